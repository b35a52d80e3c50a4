/*
 * Carries serialized samples between this process and Cyclone DDS. On the way out, ready bytes or
 * a serializing callback become a serdata of the topic's sertype, which goes to the library. On
 * the way in, a listener on a library thread takes samples one by one and passes them to the
 * callback given at construction. Each endpoint keeps a heap-allocated State that its listener
 * writes and its own methods read, so State must be filled before the DDS entity exists and must
 * outlive it. Matches update a count there and bump the graph signal, which is what
 * WaitUntilReaches sleeps on.
 */
#include "dds_endpoint.h"

#include <dds/ddsi/ddsi_serdata.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>

#include "matched_endpoints.h"
#include "raw_sertype.h"
#include "rcutils/logging_macros.h"

namespace ros2_compat::dds {
namespace {

std::runtime_error DdsError(const std::string& what, dds_return_t code) {
  return std::runtime_error(what + ": " + dds_strretcode(code));
}

// The DDS policies of a ROS 2 profile. System defaults are ROS 2's: reliable, volatile,
// keep last.
class Qos {
 public:
  explicit Qos(const rmw_qos_profile_t& profile) : qos_(dds_create_qos()) {
    if (profile.reliability == RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT) {
      dds_qset_reliability(qos_, DDS_RELIABILITY_BEST_EFFORT, 0);
    } else {
      // The second is how long a write may block while the writer's history is full. Any profile
      // value other than best effort, system default included, ends up here.
      dds_qset_reliability(qos_, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
    }
    dds_qset_durability(qos_, profile.durability == RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL
                                  ? DDS_DURABILITY_TRANSIENT_LOCAL
                                  : DDS_DURABILITY_VOLATILE);
    // What a transient-local writer keeps for late joiners is its durability history.
    const bool keep_all = profile.history == RMW_QOS_POLICY_HISTORY_KEEP_ALL;
    const dds_history_kind_t history = keep_all ? DDS_HISTORY_KEEP_ALL : DDS_HISTORY_KEEP_LAST;
    // DDS rejects a keep-last depth below 1, so 0 becomes 1 while 10 stays 10. With keep-all the
    // depth has no effect.
    const int32_t depth = profile.depth == 0 ? 1 : static_cast<int32_t>(profile.depth);
    dds_qset_history(qos_, history, depth);
    // Without this call the durability service would keep its default of one sample, so a late
    // joiner would get one message even from a profile of depth 10.
    dds_qset_durability_service(qos_, 0, history, depth, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED,
                                DDS_LENGTH_UNLIMITED);
    // Messages within the process already travel over the in-process transport; a local match here
    // would deliver them a second time.
    dds_qset_ignorelocal(qos_, DDS_IGNORELOCAL_PARTICIPANT);
    const dds_data_representation_id_t xcdr1 = DDS_DATA_REPRESENTATION_XCDR1;
    dds_qset_data_representation(qos_, 1, &xcdr1);
  }
  ~Qos() { dds_delete_qos(qos_); }
  Qos(const Qos&) = delete;
  Qos& operator=(const Qos&) = delete;

  void SetUserData(const std::string& data) { dds_qset_userdata(qos_, data.data(), data.size()); }
  const dds_qos_t* Get() const { return qos_; }

 private:
  dds_qos_t* qos_;
};

// Listeners are copied into the entity, so one built here serves for its creation only.
class Listener {
 public:
  // The argument comes back as the last parameter of each callback, so it has to outlive the
  // entity the listener is given to.
  explicit Listener(void* argument) : listener_(dds_create_listener(argument)) {}
  ~Listener() { dds_delete_listener(listener_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  dds_listener_t* Get() const { return listener_; }

 private:
  dds_listener_t* listener_;
};

}  // namespace

void Warn(const std::string& text) {
  // The text goes through "%s" so that a percent sign in a topic name or error message is not read
  // as a format.
  RCUTILS_LOG_WARN_NAMED("ros2_compat.dds", "%s", text.c_str());
}

// --- topic ------------------------------------------------------------------------------------

RawTopic::RawTopic(const Participant& participant, const std::string& name,
                   const std::string& type) {
  ddsi_sertype* sertype = MakeRawSertype(type);
  // The type is passed by address because the library may swap in an equal one it already knows.
  // On success it takes over the reference; on failure the type still belongs to this constructor,
  // which frees it before throwing.
  handle_ = dds_create_topic_sertype(participant.Handle(), name.c_str(), &sertype, nullptr, nullptr,
                                     nullptr);
  if (handle_ < 0) {
    sertype->ops->free(sertype);
    throw DdsError("DDS topic '" + name + "' of type '" + type + "'", handle_);
  }
  // Read back only after the call, so that samples are made with the type the topic really uses.
  sertype_ = sertype;
}

RawTopic::~RawTopic() { dds_delete(handle_); }

// --- writer -----------------------------------------------------------------------------------

struct Writer::State {
  // Written on a library thread and read by Matched() on the caller's, hence atomic.
  std::atomic<std::size_t> matched{0};
  std::shared_ptr<GraphSignal> graph;

  static void OnMatched(dds_entity_t, const dds_publication_matched_status_t status,
                        void* argument) {
    auto* state = static_cast<State*>(argument);
    // The status carries the current total, not a difference: when one of three readers leaves, 2
    // is stored. The store comes before the signal so that a woken waiter reads the new count.
    state->matched = status.current_count;
    state->graph->Changed();
  }
};

Writer::Writer(const EndpointContext& context, const std::string& topic, const std::string& type,
               const rmw_qos_profile_t& qos)
    : context_(context),
      state_(std::make_unique<State>()),
      topic_(*context.participant, topic, type) {
  // Set before the writer is created, because OnMatched can run before dds_create_writer returns.
  state_->graph = context.graph;
  Listener listener(state_.get());
  dds_lset_publication_matched(listener.Get(), &State::OnMatched);
  writer_ = dds_create_writer(context.participant->Handle(), topic_.Handle(), Qos(qos).Get(),
                              listener.Get());
  // The destructor does not run after this throw, but the members already built, topic included,
  // are still released.
  if (writer_ < 0) throw DdsError("DDS writer on '" + topic + "'", writer_);
  dds_get_instance_handle(writer_, &instance_handle_);
}

// This body runs before the members are destroyed, so the writer is gone before the topic and
// State it uses.
Writer::~Writer() { dds_delete(writer_); }

bool Writer::Write(CdrBytes bytes) {
  return Written(MakeRawSerdata(topic_.Sertype(), std::move(bytes)));
}

bool Writer::Write(const std::function<void(CdrWriter&)>& write) {
  return Written(MakeRawSerdata(topic_.Sertype(), write));
}

bool Writer::Written(ddsi_serdata* serdata) {
  if (serdata == nullptr) return false;
  // dds_writecdr consumes the reference to the sample whatever it returns, so there is no unref
  // here.
  return dds_writecdr(writer_, serdata) == DDS_RETCODE_OK;
}

std::size_t Writer::Matched() const { return state_->matched; }

std::vector<MatchedEndpoint> Writer::ReachedReaders() const { return MatchedReaders(writer_); }

bool Writer::WaitUntilReaches(const std::function<bool(const MatchedEndpoint&)>& wanted,
                              std::chrono::steady_clock::time_point deadline) const {
  for (;;) {
    // The version is read before the readers. A match that arrives between the two steps then
    // counts as a change since that version, and the wait below does not sleep through it. The
    // signal is shared with other endpoints, so a wake-up may have nothing to do with this writer
    // and the list is checked again.
    const uint64_t version = context_.graph->Version();  // matches bump it
    const std::vector<MatchedEndpoint> readers = ReachedReaders();
    if (std::any_of(readers.begin(), readers.end(), wanted)) return true;
    // The deadline is tested after the readers, so even a deadline already past gets one check.
    if (std::chrono::steady_clock::now() >= deadline ||
        !context_.graph->WaitForChange(version, deadline)) {
      return false;
    }
  }
}

// --- reader -----------------------------------------------------------------------------------

struct Reader::State {
  std::atomic<std::size_t> matched{0};
  std::shared_ptr<GraphSignal> graph;
  OnSample on_sample;
  std::string topic;

  static void OnMatched(dds_entity_t, const dds_subscription_matched_status_t status,
                        void* argument) {
    auto* state = static_cast<State*>(argument);
    state->matched = status.current_count;
    state->graph->Changed();
  }

  static void OnData(dds_entity_t reader, void* argument) {
    auto* state = static_cast<State*>(argument);
    ddsi_serdata* serdata = nullptr;
    dds_sample_info_t info;
    // Drains the reader one sample at a time until nothing is left, since one callback may stand
    // for several arrivals.
    while (dds_takecdr(reader, &serdata, 1, &info, DDS_ANY_STATE) == 1) {
      // Samples without valid data only report a state change, such as a writer going away, and
      // have no payload to hand on. They still carry a reference that must be released.
      if (info.valid_data) state->Hand(serdata, info.publication_handle);
      ddsi_serdata_unref(serdata);
    }
  }

  // An exception must not unwind through the C library's frames, so it ends here. Only the one
  // sample is lost, and OnData goes on to release it and take the next.
  void Hand(const ddsi_serdata* serdata, dds_instance_handle_t writer) noexcept {
    try {
      on_sample(RawSampleBytes(serdata), writer);
    } catch (const std::exception& error) {
      Warn("a sample on '" + topic + "' was dropped: " + error.what());
    } catch (...) {
      Warn("a sample on '" + topic + "' was dropped");
    }
  }
};

Reader::Reader(const EndpointContext& context, const std::string& topic, const std::string& type,
               const rmw_qos_profile_t& qos, OnSample on_sample, const std::string& user_data)
    : context_(context),
      state_(std::make_unique<State>()),
      topic_(*context.participant, topic, type) {
  // The first sample may arrive before dds_create_reader returns, so the callback, the topic name
  // and the graph are all in place beforehand.
  state_->graph = context.graph;
  state_->on_sample = std::move(on_sample);
  state_->topic = topic;
  Listener listener(state_.get());
  dds_lset_subscription_matched(listener.Get(), &State::OnMatched);
  dds_lset_data_available(listener.Get(), &State::OnData);
  Qos reader_qos(qos);
  if (!user_data.empty()) reader_qos.SetUserData(user_data);
  reader_ = dds_create_reader(context.participant->Handle(), topic_.Handle(), reader_qos.Get(),
                              listener.Get());
  if (reader_ < 0) throw DdsError("DDS reader on '" + topic + "'", reader_);
}

// Deletes the reader while State, which its callbacks use, is still alive.
Reader::~Reader() { dds_delete(reader_); }

std::size_t Reader::Matched() const { return state_->matched; }

std::vector<MatchedEndpoint> Reader::HeardWriters() const { return MatchedWriters(reader_); }

std::optional<MatchedEndpoint> Reader::WriterOf(dds_instance_handle_t writer) const {
  return MatchedWriter(reader_, writer);
}

}  // namespace ros2_compat::dds
