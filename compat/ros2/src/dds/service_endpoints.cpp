/*
 * Carries service calls over DDS while leaving calls within the process to a local endpoint. A
 * client writes each request with its own id and a sequence number in front; the server turns
 * these, with the request writer's handle, into the request id it gives the sink. The same id
 * later comes back with the response and tells the server whether to answer locally or over DDS,
 * and whom to wait for. Replies on a topic reach every client listening there, so each client
 * keeps only those with its own id.
 */
#include "service_endpoints.h"

#include <algorithm>
#include <cstring>

#include "graph_member.h"
#include "matched_endpoints.h"
#include "ros_dds_names.h"
#include "service_sample.h"

namespace ros2_compat::dds {
namespace {

// A client is ready once it has discovered the server; the server discovers the client's
// reply reader on its own schedule, usually within milliseconds.
constexpr std::chrono::milliseconds kReplyMatchBound{500};

// A request from another participant is known by its header and by the handle this
// participant knows the request's writer by, which is never zero; the in-process transport
// leaves those bytes zero.
static_assert(sizeof(rmw_request_id_t::writer_guid) ==
              sizeof(uint64_t) + sizeof(dds_instance_handle_t));
constexpr std::size_t kWriterOffset = sizeof(uint64_t);

// Bytes 0 to 7 hold the client id and bytes 8 to 15 the writer's handle. RequestWriterOf and
// HeaderOf read the same layout back, so the three must change together.
rmw_request_id_t RemoteRequestId(const ServiceHeader& header, dds_instance_handle_t writer) {
  rmw_request_id_t id{};
  std::memcpy(id.writer_guid, &header.client_id, sizeof(header.client_id));
  std::memcpy(id.writer_guid + kWriterOffset, &writer, sizeof(writer));
  id.sequence_number = header.sequence_number;
  return id;
}

dds_instance_handle_t RequestWriterOf(const rmw_request_id_t& id) {
  dds_instance_handle_t writer = DDS_HANDLE_NIL;
  std::memcpy(&writer, id.writer_guid + kWriterOffset, sizeof(writer));
  return writer;
}

ServiceHeader HeaderOf(const rmw_request_id_t& id) {
  ServiceHeader header;
  std::memcpy(&header.client_id, id.writer_guid, sizeof(header.client_id));
  header.sequence_number = id.sequence_number;
  return header;
}

// A reply reader of the caller's participant that is the caller's own, or one of a client
// that does not name itself.
bool IsReplyReaderOf(const MatchedEndpoint& reader, const dds_guid_t& participant,
                     uint64_t client_id) {
  if (!SameGuid(reader.participant, participant)) return false;
  // The tag matters when clients share a participant: for a request from client 7, a matched
  // reader tagged 9 must not count, or the reply could go out before 7's reader is reached.
  const std::optional<uint64_t> tagged = TaggedClient(reader.user_data);
  return !tagged || *tagged == client_id;
}

// The server side: requests arrive through a reader callback, and SendResponse answers them later
// by request id. `type` is kept by reference here and in the callback, so it must outlive the
// service.
class DdsService : public ServiceEndpoint {
 public:
  DdsService(const EndpointContext& context, std::shared_ptr<const WriterDirectory> writers,
             const std::string& name, const ServiceTypeSupport& type, const rmw_qos_profile_t& qos,
             std::shared_ptr<RequestSink> sink, std::unique_ptr<ServiceEndpoint> local)
      : member_(context.graph),
        type_(type),
        local_(std::move(local)),
        writers_(std::move(writers)),
        feedback_topic_(FeedbackTopicOf(name)),
        reply_topic_(DdsTopicName(name, EntityKind::kReply)),
        replies_(context, reply_topic_, DdsTypeName(type.response->name), qos),
        requests_(context, DdsTopicName(name, EntityKind::kRequest),
                  DdsTypeName(type.request->name), qos,
                  [&type, sink](const SampleBytes& sample, dds_instance_handle_t writer) {
                    // The header has to be decoded first, as it leaves the reader at the start of
                    // the fields that DecodeServiceBody expects.
                    CdrReader reader(sample.data(), sample.size());
                    const ServiceHeader header = DecodeServiceHeader(reader);
                    sink->DeliverRequest(RemoteRequestId(header, writer),
                                         DecodeServiceBody(reader, *type.request));
                  }) {}

  // For a remote caller this may block the calling thread for up to 500 ms while discovery catches
  // up.
  void SendResponse(const rmw_request_id_t& request_id, MessagePtr response) override {
    const dds_instance_handle_t request_writer = RequestWriterOf(request_id);
    if (request_writer == DDS_HANDLE_NIL) {
      local_->SendResponse(request_id, std::move(response));
      return;
    }
    const ServiceHeader header = HeaderOf(request_id);
    // A reply written before the caller's reader is matched could miss it, so the write waits for
    // the match.
    if (!WaitUntilCallerIsReached(request_writer, header.client_id)) {
      Warn("a reply on '" + reply_topic_ + "' was dropped: its client was not reached within " +
           std::to_string(kReplyMatchBound.count()) + " ms");
      return;
    }
    replies_.Write(EncodeServiceSample(header, *type_.response, response.get()));
  }

 private:
  // False when the reply writer does not reach the caller in time. The feedback that follows
  // an action's goal reply is waited for too, by participant, but a caller without a feedback
  // reader still gets its reply.
  bool WaitUntilCallerIsReached(dds_instance_handle_t request_writer, uint64_t client_id) const {
    // One deadline covers all the waits below: if the reply reader takes 300 ms to match, 200 ms
    // are left for all feedback writers together.
    const auto deadline = std::chrono::steady_clock::now() + kReplyMatchBound;
    // The request's writer is looked up to learn its participant. If it is no longer matched there
    // is nobody to wait for, and the reply is dropped at once.
    const std::optional<MatchedEndpoint> caller = requests_.WriterOf(request_writer);
    if (!caller) return false;
    const dds_guid_t participant = caller->participant;
    if (!replies_.WaitUntilReaches(
            [&](const MatchedEndpoint& reader) {
              return IsReplyReaderOf(reader, participant, client_id);
            },
            deadline)) {
      return false;
    }
    if (feedback_topic_) {
      for (const auto& writer : writers_->Find(*feedback_topic_)) {
        // The result is ignored on purpose: a missing feedback reader delays the reply until the
        // deadline but does not stop it.
        writer->WaitUntilReaches(
            [&](const MatchedEndpoint& reader) {
              return SameGuid(reader.participant, participant);
            },
            deadline);
      }
    }
    return true;
  }

  // Members are built in this order and destroyed in reverse: `replies_` needs `reply_topic_`, and
  // `requests_` goes first so that no callback runs on a half-destroyed service.
  GraphMember member_;
  const ServiceTypeSupport& type_;
  std::unique_ptr<ServiceEndpoint> local_;
  const std::shared_ptr<const WriterDirectory> writers_;
  const std::optional<std::string> feedback_topic_;
  const std::string reply_topic_;
  Writer replies_;
  Reader requests_;  // last: requests can only come once replies can go
};

// The client side: it tries the local endpoint first, then a remote server. Its id is the instance
// handle of its own request writer, which also goes into the reply reader's user data for the
// server to find.
class DdsClient : public ClientEndpoint {
 public:
  DdsClient(const EndpointContext& context, const std::string& name, const ServiceTypeSupport& type,
            const rmw_qos_profile_t& qos, std::shared_ptr<ResponseSink> sink,
            std::unique_ptr<ClientEndpoint> local)
      : member_(context.graph),
        type_(type),
        local_(std::move(local)),
        requests_(context, DdsTopicName(name, EntityKind::kRequest),
                  DdsTypeName(type.request->name), qos),
        client_id_(requests_.InstanceHandle()),
        replies_(
            context, DdsTopicName(name, EntityKind::kReply), DdsTypeName(type.response->name), qos,
            [this, sink](const SampleBytes& sample, dds_instance_handle_t) {
              CdrReader reader(sample.data(), sample.size());
              const ServiceHeader header = DecodeServiceHeader(reader);
              // Checked before the body is decoded, so replies for others cost no more than
              // reading their header.
              if (header.client_id != client_id_) return;  // another client's reply
              sink->DeliverResponse(header.sequence_number,
                                    DecodeServiceBody(reader, *type_.response));
            },
            ClientTag(client_id_)) {}

  // A server in this process takes precedence over servers elsewhere.
  bool SendRequest(int64_t sequence_number, MessagePtr request) override {
    // `request` is passed on without a move, as it is still needed below when no local server
    // takes it.
    if (local_->SendRequest(sequence_number, request)) return true;
    // Without a reachable server the request is not written at all, and the caller learns so from
    // the false.
    if (!RemoteServerReachable()) return false;
    return requests_.Write(
        EncodeServiceSample({client_id_, sequence_number}, *type_.request, request.get()));
  }

  bool IsServiceAvailable() const override {
    return local_->IsServiceAvailable() || RemoteServerReachable();
  }

 private:
  bool RemoteServerReachable() const {
    // Without a match on either side there can be no common participant, so the endpoint lists
    // need not be built.
    if (requests_.Matched() == 0 || replies_.Matched() == 0) return false;
    const std::vector<MatchedEndpoint> takers = requests_.ReachedReaders();
    const std::vector<MatchedEndpoint> repliers = replies_.HeardWriters();
    // Both halves must belong to one participant: if A only takes requests and B only sends
    // replies, no server is complete yet and the result is false.
    return std::any_of(takers.begin(), takers.end(), [&](const MatchedEndpoint& taker) {
      return std::any_of(repliers.begin(), repliers.end(), [&](const MatchedEndpoint& replier) {
        return SameGuid(taker.participant, replier.participant);
      });
    });
  }

  // The order matters: `client_id_` is read from `requests_`, and `replies_` comes last because
  // its callback uses `client_id_` and `type_` through `this`.
  GraphMember member_;
  const ServiceTypeSupport& type_;
  std::unique_ptr<ClientEndpoint> local_;
  Writer requests_;
  const uint64_t client_id_;
  Reader replies_;
};

}  // namespace

std::unique_ptr<ServiceEndpoint> MakeDdsService(
    const EndpointContext& context, std::shared_ptr<const WriterDirectory> writers,
    const std::string& name, const ServiceTypeSupport& type, const rmw_qos_profile_t& qos,
    std::shared_ptr<RequestSink> sink, std::unique_ptr<ServiceEndpoint> local) {
  return std::make_unique<DdsService>(context, std::move(writers), name, type, qos, std::move(sink),
                                      std::move(local));
}

std::unique_ptr<ClientEndpoint> MakeDdsClient(const EndpointContext& context,
                                              const std::string& name,
                                              const ServiceTypeSupport& type,
                                              const rmw_qos_profile_t& qos,
                                              std::shared_ptr<ResponseSink> sink,
                                              std::unique_ptr<ClientEndpoint> local) {
  return std::make_unique<DdsClient>(context, name, type, qos, std::move(sink), std::move(local));
}

}  // namespace ros2_compat::dds
