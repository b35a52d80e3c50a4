// The transport that joins a DDS graph as ROS 2 nodes do. Nodes of this process keep talking
// in process; every endpoint is on DDS as well, under ROS 2's names and in plain CDR, for the
// endpoints of other participants.
#include <set>

#include "dds_endpoint.h"
#include "discovery.h"
#include "graph_member.h"
#include "participant.h"
#include "ros2_compat/transport.hpp"
#include "ros_dds_names.h"
#include "service_endpoints.h"
#include "writer_directory.h"

namespace ros2_compat {
namespace dds {
namespace {

// Sends each message along two paths: the in-process endpoint for subscriptions of this process,
// and a DDS writer for those of other participants.
class DdsPublisher : public PublisherEndpoint {
 public:
  DdsPublisher(const EndpointContext& context, WriterDirectory& writers, const std::string& topic,
               const TypeSupport& type, const rmw_qos_profile_t& qos,
               std::unique_ptr<PublisherEndpoint> local)
      : member_(context.graph),
        type_(type),
        keeps_history_(qos.durability == RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL),
        local_(std::move(local)),
        writer_(std::make_shared<Writer>(context, DdsTopicName(topic, EntityKind::kTopic),
                                         DdsTypeName(type.name), qos)) {
    // Registered under the ROS topic name, not the DDS name the writer itself was created with.
    writers.Add(topic, writer_);
  }

  void Publish(MessagePtr message) override {
    // Passed on without a move, because the DDS path still reads the same message afterwards.
    local_->Publish(message);
    Write(message.get());
  }

  void PublishCopyOf(const void* message, const TypeSupport& type) override {
    local_->PublishCopyOf(message, type);
    Write(message);
  }

  std::size_t MatchedSubscriptions() const override {
    // The two counts never overlap, because DDS endpoints of one participant do not match each
    // other: 2 local and 3 remote subscriptions give 5.
    return local_->MatchedSubscriptions() + writer_->Matched();
  }

 private:
  // Late joiners of a transient-local topic get what was written, so it always is.
  void Write(const void* message) {
    // For a volatile topic that no remote reader matches, this skips the serialization altogether,
    // so purely local traffic does not pay for DDS.
    if (keeps_history_ || writer_->Matched() > 0)
      writer_->Write([&](CdrWriter& writer) { SerializeCdr(type_, message, writer); });
  }

  // Declared first so that it is destroyed last: its destructor signals the change when the writer
  // and the local endpoint have already been let go.
  GraphMember member_;
  // Only a reference is kept, so the type support must outlive the publisher.
  const TypeSupport& type_;
  const bool keeps_history_;
  std::unique_ptr<PublisherEndpoint> local_;
  const std::shared_ptr<Writer> writer_;
};

// Feeds one sink from both paths, so that the receiver need not know whether a message came from
// this process or over DDS.
class DdsSubscription : public SubscriptionEndpoint {
 public:
  DdsSubscription(const EndpointContext& context, const std::string& topic, const TypeSupport& type,
                  const rmw_qos_profile_t& qos, std::shared_ptr<MessageSink> sink,
                  std::unique_ptr<SubscriptionEndpoint> local)
      : member_(context.graph),
        local_(std::move(local)),
        reader_(context, DdsTopicName(topic, EntityKind::kTopic), DdsTypeName(type.name), qos,
                [&type, sink](const SampleBytes& sample, dds_instance_handle_t) {
                  // Runs on a library thread. The type is captured by reference and must outlive
                  // the reader, while the sink is a shared copy. If decoding or delivery throws,
                  // Reader drops the sample with a warning.
                  sink->Deliver(DeserializeCdr(type, sample.data(), sample.size()));
                }) {}

  std::size_t MatchedPublishers() const override {
    return local_->MatchedPublishers() + reader_.Matched();
  }

 private:
  GraphMember member_;
  std::unique_ptr<SubscriptionEndpoint> local_;
  // Declared last so that it is destroyed first: DDS deliveries stop before the local endpoint
  // goes, and the graph change is signalled after both.
  Reader reader_;
};

// Pairs the in-process transport with DDS: an endpoint is made on both, and graph queries add what
// discovery reports of other participants to the local answer.
class DdsTransport : public Transport {
 public:
  DdsTransport()
      : context_{std::make_shared<Participant>(), std::make_shared<GraphSignal>()},
        discovery_(context_) {}

  std::unique_ptr<PublisherEndpoint> CreatePublisher(const std::string& topic,
                                                     const TypeSupport& type,
                                                     const rmw_qos_profile_t& qos) override {
    return Joined(std::make_unique<DdsPublisher>(context_, *writers_, topic, type, qos,
                                                 local_->CreatePublisher(topic, type, qos)));
  }

  std::unique_ptr<SubscriptionEndpoint> CreateSubscription(
      const std::string& topic, const TypeSupport& type, const rmw_qos_profile_t& qos,
      std::shared_ptr<MessageSink> sink) override {
    // The local endpoint gets a copy of the sink, and the DDS one then takes over the original, so
    // both deliver to the same object.
    auto local = local_->CreateSubscription(topic, type, qos, sink);
    return Joined(std::make_unique<DdsSubscription>(context_, topic, type, qos, std::move(sink),
                                                    std::move(local)));
  }

  std::unique_ptr<ServiceEndpoint> CreateService(const std::string& name,
                                                 const ServiceTypeSupport& type,
                                                 const rmw_qos_profile_t& qos,
                                                 std::shared_ptr<RequestSink> sink) override {
    auto local = local_->CreateService(name, type, qos, sink);
    return Joined(
        MakeDdsService(context_, writers_, name, type, qos, std::move(sink), std::move(local)));
  }

  std::unique_ptr<ClientEndpoint> CreateClient(const std::string& name,
                                               const ServiceTypeSupport& type,
                                               const rmw_qos_profile_t& qos,
                                               std::shared_ptr<ResponseSink> sink) override {
    auto local = local_->CreateClient(name, type, qos, sink);
    return Joined(MakeDdsClient(context_, name, type, qos, std::move(sink), std::move(local)));
  }

  NamesAndTypes GetTopicNamesAndTypes() const override {
    return Merged(local_->GetTopicNamesAndTypes(), [](const RemoteEndpoint& endpoint) {
      return endpoint.entity.kind == EntityKind::kTopic;
    });
  }

  NamesAndTypes GetServiceNamesAndTypes() const override {
    return Merged(local_->GetServiceNamesAndTypes(), [](const RemoteEndpoint& endpoint) {
      // Any kind other than a plain topic counts towards a service here, so the two name queries
      // split the discovered endpoints between them without overlap.
      return endpoint.entity.kind != EntityKind::kTopic;
    });
  }

  std::size_t CountPublishers(const std::string& topic) const override {
    // Discovery leaves out this participant's own endpoints, so a local publisher is not counted
    // twice.
    return local_->CountPublishers(topic) + CountRemote(topic, true);
  }

  std::size_t CountSubscribers(const std::string& topic) const override {
    return local_->CountSubscribers(topic) + CountRemote(topic, false);
  }

  uint64_t GraphVersion() const override { return context_.graph->Version(); }

  void WaitForGraphChange(uint64_t version,
                          std::chrono::steady_clock::time_point deadline) override {
    // The result is dropped: the caller cannot tell a change from a timeout or shutdown here, and
    // can compare GraphVersion() to find out.
    context_.graph->WaitForChange(version, deadline);
  }

  void Shutdown() override {
    local_->Shutdown();
    // Wakes those waiting on the graph, including a WaitUntilReaches, which then returns false
    // instead of sleeping until its deadline.
    context_.graph->Shutdown();
  }

 private:
  template <typename EndpointT>
  std::unique_ptr<EndpointT> Joined(std::unique_ptr<EndpointT> endpoint) {
    // Signals only once the endpoint is fully built, so a waiter woken by it finds the endpoint in
    // place. GraphMember signals the opposite change, when the endpoint leaves.
    context_.graph->Changed();
    return endpoint;
  }

  template <typename PredicateT>
  NamesAndTypes Merged(NamesAndTypes local, PredicateT wanted) const {
    // The sets drop duplicates and sort the types: with type A known locally for a topic and A and
    // B remotely, the result lists A and B once each.
    std::map<std::string, std::set<std::string>> merged;
    for (auto& [name, types] : local) merged[name].insert(types.begin(), types.end());
    for (const RemoteEndpoint& endpoint : discovery_.Endpoints()) {
      if (wanted(endpoint)) merged[endpoint.entity.name].insert(endpoint.entity.type);
    }
    NamesAndTypes result;
    for (const auto& [name, types] : merged) result[name].assign(types.begin(), types.end());
    return result;
  }

  std::size_t CountRemote(const std::string& topic, bool writers) const {
    std::size_t count = 0;
    for (const RemoteEndpoint& endpoint : discovery_.Endpoints()) {
      // The condition adds 1 or 0. Checking the kind keeps the endpoints behind services out of
      // topic counts.
      count += endpoint.entity.kind == EntityKind::kTopic && endpoint.writer == writers &&
               endpoint.entity.name == topic;
    }
    return count;
  }

  // Must stay declared before discovery_, whose constructor copies it and creates readers on its
  // participant.
  EndpointContext context_;
  const std::shared_ptr<WriterDirectory> writers_ = std::make_shared<WriterDirectory>();
  std::shared_ptr<Transport> local_ = MakeInProcessTransport();
  Discovery discovery_;
};

}  // namespace
}  // namespace dds

// Throws if the participant cannot be created, for instance when ROS_DOMAIN_ID is malformed.
std::shared_ptr<Transport> MakeDdsTransport() { return std::make_shared<dds::DdsTransport>(); }

}  // namespace ros2_compat
