/*
 * Carries topics and services between endpoints of one process by calling the receivers' sinks
 * directly on the sending thread. A Graph, shared by the transport and its endpoints, records
 * publishers, subscriptions, servers and clients; the endpoint objects are thin handles that pass
 * calls on with their id and take their record out when destroyed. Topics are matched when their
 * endpoints change, so publishing picks up a ready list of sinks, whereas a request looks for its
 * server as it is sent. Adding or removing an endpoint raises the version in GraphSignal, on which
 * WaitForGraphChange waits.
 */
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "graph_signal.h"
#include "ros2_compat/transport.hpp"

namespace ros2_compat {
namespace {

using Sinks = std::vector<std::shared_ptr<MessageSink>>;

// Whatever is not best effort counts as reliable, the system default included.
bool Reliable(const rmw_qos_profile_t& qos) {
  return qos.reliability != RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT;
}

// Just the explicit setting counts, so a system default is treated as volatile.
bool TransientLocal(const rmw_qos_profile_t& qos) {
  return qos.durability == RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL;
}

// ROS 2's request/offer rule: a best-effort publisher does not reach a reliable subscription,
// a volatile one not a transient-local subscription.
bool Compatible(const rmw_qos_profile_t& publisher, const rmw_qos_profile_t& subscription) {
  // An offer may exceed the request but not fall short of it: a reliable, volatile publisher
  // reaches a best-effort, volatile subscription but not a reliable, transient-local one.
  if (!Reliable(publisher) && Reliable(subscription)) return false;
  if (!TransientLocal(publisher) && TransientLocal(subscription)) return false;
  return true;
}

// How many messages a transient-local publisher keeps for late subscriptions.
std::size_t HistoryDepth(const rmw_qos_profile_t& qos) {
  constexpr std::size_t kKeepAllLimit = 1000;
  // Keep-all and a depth of 0 both end at 1000 messages, so these histories are bounded too. A
  // keep-last depth of 10 keeps 10.
  if (qos.history == RMW_QOS_POLICY_HISTORY_KEEP_ALL || qos.depth == 0) return kKeepAllLimit;
  return qos.depth;
}

// The client's id travels in the first eight bytes of writer_guid, with the rest left zero, and
// ClientId reads it back when the response is sent. Native byte order will do, as both ends are in
// one process.
rmw_request_id_t RequestId(uint64_t client_id, int64_t sequence_number) {
  rmw_request_id_t id{};
  std::memcpy(id.writer_guid, &client_id, sizeof(client_id));
  id.sequence_number = sequence_number;
  return id;
}

uint64_t ClientId(const rmw_request_id_t& id) {
  uint64_t client_id = 0;
  std::memcpy(&client_id, id.writer_guid, sizeof(client_id));
  return client_id;
}

struct PublisherRecord {
  std::string type;
  rmw_qos_profile_t qos;
  std::deque<MessagePtr> history;  // transient-local publishers only
  // Rematch replaces the list as a whole and does not alter one already in place, so Publish can
  // copy the pointer under the lock and walk the list without it. It must not be null, because
  // Publish uses it unchecked.
  std::shared_ptr<const Sinks> matched = std::make_shared<Sinks>();
};

struct SubscriptionRecord {
  std::string type;
  rmw_qos_profile_t qos;
  std::shared_ptr<MessageSink> sink;
};

// Endpoints of different types can share a topic name; they are recorded side by side but not
// matched.
struct TopicRecord {
  std::map<uint64_t, PublisherRecord> publishers;
  std::map<uint64_t, SubscriptionRecord> subscriptions;
};

struct ServerRecord {
  std::string type;
  std::shared_ptr<RequestSink> sink;
};

// Name and type are kept, not a server, so that each request finds whichever server is there at
// that moment.
struct ClientRecord {
  std::string name;
  std::string type;
  std::shared_ptr<ResponseSink> sink;
};

// The graph of all endpoints of one transport. Sinks are called after the lock is released.
class Graph {
 public:
  uint64_t AddPublisher(const std::string& topic, const std::string& type,
                        const rmw_qos_profile_t& qos) {
    std::lock_guard<std::mutex> lock(mutex_);
    // One counter serves all kinds of endpoint, so an id is unique across the whole graph and is
    // not used again after removal.
    const uint64_t id = ++last_id_;
    TopicRecord& record = topics_[topic];
    record.publishers[id] = PublisherRecord{type, qos, {}, std::make_shared<Sinks>()};
    Rematch(record);
    Changed();
    return id;
  }

  uint64_t AddSubscription(const std::string& topic, const std::string& type,
                           const rmw_qos_profile_t& qos, std::shared_ptr<MessageSink> sink) {
    std::vector<MessagePtr> late;
    uint64_t id = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      id = ++last_id_;
      TopicRecord& record = topics_[topic];
      // The sink is copied here, not moved, because the late messages go to it after the lock is
      // released.
      record.subscriptions[id] = SubscriptionRecord{type, qos, sink};
      Rematch(record);
      // A volatile subscription gets no earlier messages, even from a transient-local publisher
      // that it matches.
      if (TransientLocal(qos)) {
        for (const auto& [publisher_id, publisher] : record.publishers) {
          if (publisher.type == type && Compatible(publisher.qos, qos)) {
            // Messages are gathered by publisher id, oldest first within each: if publisher 1
            // holds A and B and publisher 4 holds C, the order is A, B, C, whatever order they
            // were published in.
            late.insert(late.end(), publisher.history.begin(), publisher.history.end());
          }
        }
      }
      Changed();
    }
    for (MessagePtr& message : late) sink->Deliver(std::move(message));
    return id;
  }

  void RemoveTopicEndpoint(const std::string& topic, uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = topics_.find(topic);
    if (found == topics_.end()) return;
    // The caller does not say which kind of endpoint it is. As ids are unique, one of the two
    // erases simply finds nothing.
    found->second.publishers.erase(id);
    found->second.subscriptions.erase(id);
    // A Publish already under way keeps the old list, so a sink may still get a message shortly
    // after its endpoint has gone.
    Rematch(found->second);
    // An empty record would still be listed by TopicNamesAndTypes, with no types.
    if (found->second.publishers.empty() && found->second.subscriptions.empty()) {
      topics_.erase(found);
    }
    Changed();
  }

  void Publish(const std::string& topic, uint64_t id, MessagePtr message) {
    std::shared_ptr<const Sinks> sinks;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Throws when the publisher is not in the graph; its TopicMembership keeps it there for as
      // long as the endpoint lives.
      PublisherRecord& publisher = topics_.at(topic).publishers.at(id);
      // The sinks are picked and the history is extended under one lock. A transient-local
      // subscription added at the same time is therefore either in this list or finds the message
      // in the history, but does not get it both ways.
      sinks = publisher.matched;
      if (TransientLocal(publisher.qos)) {
        publisher.history.push_back(message);
        // With a depth of 2, publishing A, B and C leaves B and C.
        while (publisher.history.size() > HistoryDepth(publisher.qos)) {
          publisher.history.pop_front();
        }
      }
    }
    // Runs without the lock, so a sink can publish or make other calls on the graph from Deliver;
    // mutex_ is not recursive and would deadlock.
    for (const auto& sink : *sinks) sink->Deliver(message);
  }

  // Copies the message only for subscriptions to hand it to, or a history to keep it in.
  void PublishCopyOf(const std::string& topic, uint64_t id, const void* message,
                     const TypeSupport& type) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const PublisherRecord& publisher = topics_.at(topic).publishers.at(id);
      // A volatile publisher without subscriptions drops the message here. A subscription that
      // joins just afterwards misses it, as it would any earlier message.
      if (publisher.matched->empty() && !TransientLocal(publisher.qos)) return;
    }
    // The copy is made without the lock, so a large message does not hold up the rest of the
    // graph. Publish then reads the list of sinks afresh.
    Publish(topic, id, type.copy(message));
  }

  std::size_t MatchedSubscriptions(const std::string& topic, uint64_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return topics_.at(topic).publishers.at(id).matched->size();
  }

  // Counted on each call, since the matched list is kept on the publisher's side alone. The test
  // is the same as in Rematch, so both sides agree on who is matched.
  std::size_t MatchedPublishers(const std::string& topic, uint64_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const TopicRecord& record = topics_.at(topic);
    const SubscriptionRecord& subscription = record.subscriptions.at(id);
    std::size_t count = 0;
    for (const auto& [publisher_id, publisher] : record.publishers) {
      if (publisher.type == subscription.type && Compatible(publisher.qos, subscription.qos)) {
        ++count;
      }
    }
    return count;
  }

  uint64_t AddServer(const std::string& name, const std::string& type,
                     std::shared_ptr<RequestSink> sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t id = ++last_id_;
    servers_[name][id] = ServerRecord{type, std::move(sink)};
    Changed();
    return id;
  }

  void RemoveServer(const std::string& name, uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = servers_.find(name);
    if (found == servers_.end()) return;
    found->second.erase(id);
    if (found->second.empty()) servers_.erase(found);
    Changed();
  }

  uint64_t AddClient(const std::string& name, const std::string& type,
                     std::shared_ptr<ResponseSink> sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t id = ++last_id_;
    clients_[id] = ClientRecord{name, type, std::move(sink)};
    Changed();
    return id;
  }

  void RemoveClient(uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.erase(id);
    Changed();
  }

  // Returns false when no server has the client's service name and type; the request is then
  // dropped, not kept for a server that comes later.
  bool SendRequest(uint64_t client_id, int64_t sequence_number, MessagePtr request) {
    std::shared_ptr<RequestSink> sink;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sink = FindServer(clients_.at(client_id));
    }
    if (!sink) return false;
    sink->DeliverRequest(RequestId(client_id, sequence_number), std::move(request));
    return true;
  }

  // Uses the same lookup as SendRequest, but the server may go between the two calls, so the
  // result of SendRequest still counts.
  bool IsServiceAvailable(uint64_t client_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return FindServer(clients_.at(client_id)) != nullptr;
  }

  void SendResponse(const rmw_request_id_t& request_id, MessagePtr response) {
    std::shared_ptr<ResponseSink> sink;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = clients_.find(ClientId(request_id));
      // The response is dropped. Since ids are not reused, it cannot reach a client created later.
      if (found == clients_.end()) return;  // the caller is gone
      sink = found->second.sink;
    }
    sink->DeliverResponse(request_id.sequence_number, std::move(response));
  }

  NamesAndTypes TopicNamesAndTypes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    NamesAndTypes result;
    for (const auto& [name, record] : topics_) {
      // The set removes repeats and sorts: two publishers and a subscription of one type give a
      // single entry.
      std::set<std::string> types;
      for (const auto& entry : record.publishers) types.insert(entry.second.type);
      for (const auto& entry : record.subscriptions) types.insert(entry.second.type);
      result[name].assign(types.begin(), types.end());
    }
    return result;
  }

  NamesAndTypes ServiceNamesAndTypes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<std::string, std::set<std::string>> types;
    for (const auto& [name, servers] : servers_) {
      for (const auto& entry : servers) types[name].insert(entry.second.type);
    }
    // Clients count as well, so a service can be listed while no server offers it.
    for (const auto& entry : clients_) types[entry.second.name].insert(entry.second.type);
    NamesAndTypes result;
    for (const auto& [name, names] : types) result[name].assign(names.begin(), names.end());
    return result;
  }

  // Counts endpoints whatever their type and QoS, so the number can be higher than that of matched
  // ones. An unknown topic gives 0.
  std::size_t Count(const std::string& topic, bool publishers) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = topics_.find(topic);
    if (found == topics_.end()) return 0;
    return publishers ? found->second.publishers.size() : found->second.subscriptions.size();
  }

  // Handed out without taking mutex_: the signal has its own lock, so a thread that waits for a
  // change does not block the graph.
  GraphSignal& Signal() { return signal_; }

 private:
  // Called with the lock held.
  void Rematch(TopicRecord& record) {
    // Any change on a topic rebuilds the lists of all its publishers. That costs publishers times
    // subscriptions, but only when an endpoint comes or goes, not for each message.
    for (auto& [publisher_id, publisher] : record.publishers) {
      auto matched = std::make_shared<Sinks>();
      for (const auto& [subscription_id, subscription] : record.subscriptions) {
        if (subscription.type == publisher.type && Compatible(publisher.qos, subscription.qos)) {
          matched->push_back(subscription.sink);
        }
      }
      publisher.matched = std::move(matched);
    }
  }

  // Called with the lock held. The map is ordered by id, so the oldest server of the right type
  // wins: with servers 3 and 8 of the same type, requests go to 3 until it is removed.
  std::shared_ptr<RequestSink> FindServer(const ClientRecord& client) const {
    auto found = servers_.find(client.name);
    if (found == servers_.end()) return nullptr;
    for (const auto& entry : found->second) {
      if (entry.second.type == client.type) return entry.second.sink;
    }
    return nullptr;
  }

  // Called with the lock held.
  void Changed() { signal_.Changed(); }

  // Guards the maps and last_id_. The signal's own mutex is taken inside this one and not the
  // other way round, as GraphSignal calls nothing back.
  mutable std::mutex mutex_;
  GraphSignal signal_;
  uint64_t last_id_ = 0;
  std::map<std::string, TopicRecord> topics_;
  std::map<std::string, std::map<uint64_t, ServerRecord>> servers_;
  std::map<uint64_t, ClientRecord> clients_;
};

// A publisher's or subscription's place in the graph, left when destroyed.
class TopicMembership {
 public:
  TopicMembership(std::shared_ptr<Graph> graph, std::string topic, uint64_t id)
      : graph(std::move(graph)), topic(std::move(topic)), id(id) {}
  ~TopicMembership() { graph->RemoveTopicEndpoint(topic, id); }
  // A copy would remove the same endpoint a second time when destroyed, and while the first was
  // still in use.
  TopicMembership(const TopicMembership&) = delete;
  TopicMembership& operator=(const TopicMembership&) = delete;

  // Shared, so an endpoint can outlive the transport that made it and still leave the graph
  // properly.
  const std::shared_ptr<Graph> graph;
  const std::string topic;
  const uint64_t id;
};

class InProcessPublisher : public PublisherEndpoint {
 public:
  InProcessPublisher(std::shared_ptr<Graph> graph, std::string topic, uint64_t id)
      : member_(std::move(graph), std::move(topic), id) {}
  void Publish(MessagePtr message) override {
    member_.graph->Publish(member_.topic, member_.id, std::move(message));
  }
  void PublishCopyOf(const void* message, const TypeSupport& type) override {
    member_.graph->PublishCopyOf(member_.topic, member_.id, message, type);
  }
  std::size_t MatchedSubscriptions() const override {
    return member_.graph->MatchedSubscriptions(member_.topic, member_.id);
  }

 private:
  TopicMembership member_;
};

class InProcessSubscription : public SubscriptionEndpoint {
 public:
  InProcessSubscription(std::shared_ptr<Graph> graph, std::string topic, uint64_t id)
      : member_(std::move(graph), std::move(topic), id) {}
  std::size_t MatchedPublishers() const override {
    return member_.graph->MatchedPublishers(member_.topic, member_.id);
  }

 private:
  TopicMembership member_;
};

class InProcessService : public ServiceEndpoint {
 public:
  InProcessService(std::shared_ptr<Graph> graph, std::string name, uint64_t id)
      : graph_(std::move(graph)), name_(std::move(name)), id_(id) {}
  // Requests go to the next server of the same name and type from here on, or fail if there is
  // none.
  ~InProcessService() override { graph_->RemoveServer(name_, id_); }
  void SendResponse(const rmw_request_id_t& request_id, MessagePtr response) override {
    graph_->SendResponse(request_id, std::move(response));
  }

 private:
  std::shared_ptr<Graph> graph_;
  std::string name_;
  uint64_t id_;
};

class InProcessClient : public ClientEndpoint {
 public:
  InProcessClient(std::shared_ptr<Graph> graph, uint64_t id) : graph_(std::move(graph)), id_(id) {}
  ~InProcessClient() override { graph_->RemoveClient(id_); }
  bool SendRequest(int64_t sequence_number, MessagePtr request) override {
    return graph_->SendRequest(id_, sequence_number, std::move(request));
  }
  bool IsServiceAvailable() const override { return graph_->IsServiceAvailable(id_); }

 private:
  std::shared_ptr<Graph> graph_;
  uint64_t id_;
};

class InProcessTransport : public Transport {
 public:
  std::unique_ptr<PublisherEndpoint> CreatePublisher(const std::string& topic,
                                                     const TypeSupport& type,
                                                     const rmw_qos_profile_t& qos) override {
    return std::make_unique<InProcessPublisher>(graph_, topic,
                                                graph_->AddPublisher(topic, type.name, qos));
  }

  std::unique_ptr<SubscriptionEndpoint> CreateSubscription(
      const std::string& topic, const TypeSupport& type, const rmw_qos_profile_t& qos,
      std::shared_ptr<MessageSink> sink) override {
    return std::make_unique<InProcessSubscription>(
        graph_, topic, graph_->AddSubscription(topic, type.name, qos, std::move(sink)));
  }

  // The QoS is not used: a client and a service are matched by name and type alone.
  std::unique_ptr<ServiceEndpoint> CreateService(const std::string& name,
                                                 const ServiceTypeSupport& type,
                                                 const rmw_qos_profile_t&,
                                                 std::shared_ptr<RequestSink> sink) override {
    return std::make_unique<InProcessService>(graph_, name,
                                              graph_->AddServer(name, type.name, std::move(sink)));
  }

  std::unique_ptr<ClientEndpoint> CreateClient(const std::string& name,
                                               const ServiceTypeSupport& type,
                                               const rmw_qos_profile_t&,
                                               std::shared_ptr<ResponseSink> sink) override {
    return std::make_unique<InProcessClient>(graph_,
                                             graph_->AddClient(name, type.name, std::move(sink)));
  }

  NamesAndTypes GetTopicNamesAndTypes() const override { return graph_->TopicNamesAndTypes(); }
  NamesAndTypes GetServiceNamesAndTypes() const override { return graph_->ServiceNamesAndTypes(); }
  std::size_t CountPublishers(const std::string& topic) const override {
    return graph_->Count(topic, true);
  }
  std::size_t CountSubscribers(const std::string& topic) const override {
    return graph_->Count(topic, false);
  }
  uint64_t GraphVersion() const override { return graph_->Signal().Version(); }
  void WaitForGraphChange(uint64_t version,
                          std::chrono::steady_clock::time_point deadline) override {
    // The result, false after a shutdown, is not passed on; WaitForGraph tests its context and
    // deadline itself after each return.
    graph_->Signal().WaitForChange(version, deadline);
  }
  void Shutdown() override { graph_->Signal().Shutdown(); }

 private:
  std::shared_ptr<Graph> graph_ = std::make_shared<Graph>();
};

}  // namespace

std::shared_ptr<Transport> MakeInProcessTransport() {
  return std::make_shared<InProcessTransport>();
}

}  // namespace ros2_compat
