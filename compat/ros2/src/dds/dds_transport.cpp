// The transport that joins a DDS graph as ROS 2 nodes do. Nodes of this process keep talking
// in process; every endpoint is on DDS as well, under ROS 2's names and in plain CDR, for the
// endpoints of other participants.
#include <cstring>
#include <set>

#include "dds_endpoint.h"
#include "discovery.h"
#include "participant.h"
#include "ros2_compat/transport.hpp"
#include "ros_dds_names.h"
#include "service_sample.h"

namespace ros2_compat {
namespace dds {
namespace {

// Requests from other participants carry this mark in the last byte of their identity; the
// in-process transport leaves it zero.
constexpr int8_t kRemoteMark = 1;

rmw_request_id_t RemoteRequestId(const ServiceHeader& header) {
  rmw_request_id_t id{};
  std::memcpy(id.writer_guid, &header.client_id, sizeof(header.client_id));
  id.writer_guid[sizeof(id.writer_guid) - 1] = kRemoteMark;
  id.sequence_number = header.sequence_number;
  return id;
}

bool IsRemote(const rmw_request_id_t& id) {
  return id.writer_guid[sizeof(id.writer_guid) - 1] == kRemoteMark;
}

ServiceHeader HeaderOf(const rmw_request_id_t& id) {
  ServiceHeader header;
  std::memcpy(&header.client_id, id.writer_guid, sizeof(header.client_id));
  header.sequence_number = id.sequence_number;
  return header;
}

std::string TypeOf(const TypeSupport& type) { return DdsTypeName(type.name); }

// Leaving the graph is a change of it, after the endpoint is gone.
class GraphMember {
 public:
  explicit GraphMember(std::shared_ptr<GraphSignal> graph) : graph_(std::move(graph)) {}
  ~GraphMember() { graph_->Changed(); }
  GraphMember(const GraphMember&) = delete;
  GraphMember& operator=(const GraphMember&) = delete;

 private:
  std::shared_ptr<GraphSignal> graph_;
};

class DdsPublisher : public PublisherEndpoint {
 public:
  DdsPublisher(const EndpointContext& context, const std::string& topic, const TypeSupport& type,
               const rmw_qos_profile_t& qos, std::unique_ptr<PublisherEndpoint> local)
      : member_(context.graph),
        type_(type),
        keeps_history_(qos.durability == RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL),
        local_(std::move(local)),
        writer_(context, DdsTopicName(topic, EntityKind::kTopic), TypeOf(type), qos) {}

  void Publish(MessagePtr message) override {
    local_->Publish(message);
    // Late joiners of a transient-local topic get what was written, so it always is.
    if (keeps_history_ || writer_.Matched() > 0) writer_.Write(SerializeCdr(type_, message.get()));
  }

  std::size_t MatchedSubscriptions() const override {
    return local_->MatchedSubscriptions() + writer_.Matched();
  }

 private:
  GraphMember member_;
  const TypeSupport& type_;
  const bool keeps_history_;
  std::unique_ptr<PublisherEndpoint> local_;
  Writer writer_;
};

class DdsSubscription : public SubscriptionEndpoint {
 public:
  DdsSubscription(const EndpointContext& context, const std::string& topic, const TypeSupport& type,
                  const rmw_qos_profile_t& qos, std::shared_ptr<MessageSink> sink,
                  std::unique_ptr<SubscriptionEndpoint> local)
      : member_(context.graph),
        local_(std::move(local)),
        reader_(context, DdsTopicName(topic, EntityKind::kTopic), TypeOf(type), qos,
                [&type, sink](const CdrBytes& sample) {
                  sink->Deliver(DeserializeCdr(type, sample.data(), sample.size()));
                }) {}

  std::size_t MatchedPublishers() const override {
    return local_->MatchedPublishers() + reader_.Matched();
  }

 private:
  GraphMember member_;
  std::unique_ptr<SubscriptionEndpoint> local_;
  Reader reader_;
};

class DdsService : public ServiceEndpoint {
 public:
  DdsService(const EndpointContext& context, const std::string& name,
             const ServiceTypeSupport& type, const rmw_qos_profile_t& qos,
             std::shared_ptr<RequestSink> sink, std::unique_ptr<ServiceEndpoint> local)
      : member_(context.graph),
        type_(type),
        local_(std::move(local)),
        replies_(context, DdsTopicName(name, EntityKind::kReply), TypeOf(*type.response), qos),
        requests_(context, DdsTopicName(name, EntityKind::kRequest), TypeOf(*type.request), qos,
                  [&type, sink](const CdrBytes& sample) {
                    CdrReader reader(sample.data(), sample.size());
                    const ServiceHeader header = DecodeServiceHeader(reader);
                    sink->DeliverRequest(RemoteRequestId(header),
                                         DecodeServiceBody(reader, *type.request));
                  }) {}

  void SendResponse(const rmw_request_id_t& request_id, MessagePtr response) override {
    if (!IsRemote(request_id)) {
      local_->SendResponse(request_id, std::move(response));
      return;
    }
    replies_.Write(EncodeServiceSample(HeaderOf(request_id), *type_.response, response.get()));
  }

 private:
  GraphMember member_;
  const ServiceTypeSupport& type_;
  std::unique_ptr<ServiceEndpoint> local_;
  Writer replies_;
  Reader requests_;  // last: requests can only come once replies can go
};

class DdsClient : public ClientEndpoint {
 public:
  DdsClient(const EndpointContext& context, const std::string& name, const ServiceTypeSupport& type,
            const rmw_qos_profile_t& qos, std::shared_ptr<ResponseSink> sink,
            std::unique_ptr<ClientEndpoint> local)
      : member_(context.graph),
        type_(type),
        local_(std::move(local)),
        requests_(context, DdsTopicName(name, EntityKind::kRequest), TypeOf(*type.request), qos),
        client_id_(requests_.InstanceHandle()),
        replies_(context, DdsTopicName(name, EntityKind::kReply), TypeOf(*type.response), qos,
                 [this, sink](const CdrBytes& sample) {
                   CdrReader reader(sample.data(), sample.size());
                   const ServiceHeader header = DecodeServiceHeader(reader);
                   if (header.client_id != client_id_) return;  // another client's reply
                   sink->DeliverResponse(header.sequence_number,
                                         DecodeServiceBody(reader, *type_.response));
                 }) {}

  // A server in this process takes precedence over servers elsewhere.
  bool SendRequest(int64_t sequence_number, MessagePtr request) override {
    if (local_->SendRequest(sequence_number, request)) return true;
    if (!RemoteServerReachable()) return false;
    return requests_.Write(
        EncodeServiceSample({client_id_, sequence_number}, *type_.request, request.get()));
  }

  bool IsServiceAvailable() const override {
    return local_->IsServiceAvailable() || RemoteServerReachable();
  }

 private:
  bool RemoteServerReachable() const { return requests_.Matched() > 0 && replies_.Matched() > 0; }

  GraphMember member_;
  const ServiceTypeSupport& type_;
  std::unique_ptr<ClientEndpoint> local_;
  Writer requests_;
  const uint64_t client_id_;
  Reader replies_;
};

class DdsTransport : public Transport {
 public:
  DdsTransport()
      : context_{std::make_shared<Participant>(), std::make_shared<GraphSignal>()},
        discovery_(context_) {}

  std::unique_ptr<PublisherEndpoint> CreatePublisher(const std::string& topic,
                                                     const TypeSupport& type,
                                                     const rmw_qos_profile_t& qos) override {
    return Joined(std::make_unique<DdsPublisher>(context_, topic, type, qos,
                                                 local_->CreatePublisher(topic, type, qos)));
  }

  std::unique_ptr<SubscriptionEndpoint> CreateSubscription(
      const std::string& topic, const TypeSupport& type, const rmw_qos_profile_t& qos,
      std::shared_ptr<MessageSink> sink) override {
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
        std::make_unique<DdsService>(context_, name, type, qos, std::move(sink), std::move(local)));
  }

  std::unique_ptr<ClientEndpoint> CreateClient(const std::string& name,
                                               const ServiceTypeSupport& type,
                                               const rmw_qos_profile_t& qos,
                                               std::shared_ptr<ResponseSink> sink) override {
    auto local = local_->CreateClient(name, type, qos, sink);
    return Joined(
        std::make_unique<DdsClient>(context_, name, type, qos, std::move(sink), std::move(local)));
  }

  NamesAndTypes GetTopicNamesAndTypes() const override {
    return Merged(local_->GetTopicNamesAndTypes(), [](const RemoteEndpoint& endpoint) {
      return endpoint.entity.kind == EntityKind::kTopic;
    });
  }

  NamesAndTypes GetServiceNamesAndTypes() const override {
    return Merged(local_->GetServiceNamesAndTypes(), [](const RemoteEndpoint& endpoint) {
      return endpoint.entity.kind != EntityKind::kTopic;
    });
  }

  std::size_t CountPublishers(const std::string& topic) const override {
    return local_->CountPublishers(topic) + CountRemote(topic, true);
  }

  std::size_t CountSubscribers(const std::string& topic) const override {
    return local_->CountSubscribers(topic) + CountRemote(topic, false);
  }

  uint64_t GraphVersion() const override { return context_.graph->Version(); }

  void WaitForGraphChange(uint64_t version,
                          std::chrono::steady_clock::time_point deadline) override {
    context_.graph->WaitForChange(version, deadline);
  }

  void Shutdown() override {
    local_->Shutdown();
    context_.graph->Shutdown();
  }

 private:
  template <typename EndpointT>
  std::unique_ptr<EndpointT> Joined(std::unique_ptr<EndpointT> endpoint) {
    context_.graph->Changed();
    return endpoint;
  }

  template <typename PredicateT>
  NamesAndTypes Merged(NamesAndTypes local, PredicateT wanted) const {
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
      count += endpoint.entity.kind == EntityKind::kTopic && endpoint.writer == writers &&
               endpoint.entity.name == topic;
    }
    return count;
  }

  EndpointContext context_;
  std::shared_ptr<Transport> local_ = MakeInProcessTransport();
  Discovery discovery_;
};

}  // namespace
}  // namespace dds

std::shared_ptr<Transport> MakeDdsTransport() { return std::make_shared<dds::DdsTransport>(); }

}  // namespace ros2_compat
