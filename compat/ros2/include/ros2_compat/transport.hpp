// The interface between the client library and whatever carries its messages. A transport
// keeps the graph of endpoints, keyed by expanded name, type name and quality of service,
// matches them as ROS 2 does, and hands what arrives for an endpoint to that endpoint's sink.
// Messages travel as type-erased shared pointers of the endpoint's type; a transport that
// leaves the process serialises them through their TypeSupport's visit hook.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rmw/types.h"
#include "ros2_compat/type_support.hpp"

namespace ros2_compat {

using MessagePtr = std::shared_ptr<const void>;
using NamesAndTypes = std::map<std::string, std::vector<std::string>>;

// Receivers of what arrives for an endpoint. A transport calls them from any thread, never
// while it holds a lock of its own; they queue and return at once.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void Deliver(MessagePtr message) = 0;
};

class RequestSink {
 public:
  virtual ~RequestSink() = default;
  virtual void DeliverRequest(const rmw_request_id_t& request_id, MessagePtr request) = 0;
};

class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  virtual void DeliverResponse(int64_t sequence_number, MessagePtr response) = 0;
};

// Endpoints leave the graph when they are destroyed.
class PublisherEndpoint {
 public:
  virtual ~PublisherEndpoint() = default;
  // Safe from any thread; the message is not changed afterwards by anyone.
  virtual void Publish(MessagePtr message) = 0;
  // The same for a message of `type` that stays the caller's: whatever keeps it past the call
  // keeps a copy. This one copies it at once; a transport that can do without a copy where
  // nothing keeps it overrides it.
  virtual void PublishCopyOf(const void* message, const TypeSupport& type) {
    Publish(type.copy(message));
  }
  virtual std::size_t MatchedSubscriptions() const = 0;
};

class SubscriptionEndpoint {
 public:
  virtual ~SubscriptionEndpoint() = default;
  virtual std::size_t MatchedPublishers() const = 0;
};

class ServiceEndpoint {
 public:
  virtual ~ServiceEndpoint() = default;
  // Sends the response to the client that made the request, and to no other. Safe from any
  // thread: a deferred response goes out from whichever thread has it.
  virtual void SendResponse(const rmw_request_id_t& request_id, MessagePtr response) = 0;
};

class ClientEndpoint {
 public:
  virtual ~ClientEndpoint() = default;
  // False when no server is there to take it.
  virtual bool SendRequest(int64_t sequence_number, MessagePtr request) = 0;
  virtual bool IsServiceAvailable() const = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;

  virtual std::unique_ptr<PublisherEndpoint> CreatePublisher(const std::string& topic,
                                                             const TypeSupport& type,
                                                             const rmw_qos_profile_t& qos) = 0;
  virtual std::unique_ptr<SubscriptionEndpoint> CreateSubscription(
      const std::string& topic, const TypeSupport& type, const rmw_qos_profile_t& qos,
      std::shared_ptr<MessageSink> sink) = 0;
  virtual std::unique_ptr<ServiceEndpoint> CreateService(const std::string& name,
                                                         const ServiceTypeSupport& type,
                                                         const rmw_qos_profile_t& qos,
                                                         std::shared_ptr<RequestSink> sink) = 0;
  virtual std::unique_ptr<ClientEndpoint> CreateClient(const std::string& name,
                                                       const ServiceTypeSupport& type,
                                                       const rmw_qos_profile_t& qos,
                                                       std::shared_ptr<ResponseSink> sink) = 0;

  virtual NamesAndTypes GetTopicNamesAndTypes() const = 0;
  virtual NamesAndTypes GetServiceNamesAndTypes() const = 0;
  virtual std::size_t CountPublishers(const std::string& topic) const = 0;
  virtual std::size_t CountSubscribers(const std::string& topic) const = 0;

  // A number that changes whenever an endpoint comes or goes.
  virtual uint64_t GraphVersion() const = 0;
  // Waits until the graph version differs from `version`, `deadline` passes or Shutdown().
  virtual void WaitForGraphChange(uint64_t version,
                                  std::chrono::steady_clock::time_point deadline) = 0;
  // Wakes every waiter for good; called when the owning context shuts down.
  virtual void Shutdown() = 0;
};

using TransportFactory = std::function<std::shared_ptr<Transport>()>;

// The transport of every context initialised from now on. By default the DDS transport, or
// the in-process one when ROS2_COMPAT_TRANSPORT is "inproc".
void SetTransportFactory(TransportFactory factory);
std::shared_ptr<Transport> CreateTransport();

// Connects the nodes of this process; nothing is serialised.
std::shared_ptr<Transport> MakeInProcessTransport();

// Connects the nodes of this process in process and puts every endpoint on DDS too, with
// ROS 2's names and plain CDR, for other processes and hosts. The domain is ROS_DOMAIN_ID
// (default 0); the DDS configuration is CYCLONEDDS_URI, or one that keeps all traffic on
// 127.0.0.1 when that is not set. Throws std::runtime_error when DDS is not to be had.
std::shared_ptr<Transport> MakeDdsTransport();

}  // namespace ros2_compat
