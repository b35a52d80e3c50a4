// DDS writers and readers of raw CDR samples on one topic each, with ROS 2 quality of service
// mapped to the DDS policies. Endpoints of the same participant never match each other: the
// transport connects those in process.
#pragma once

#include <dds/dds.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../graph_signal.h"
#include "matched_endpoints.h"
#include "participant.h"
#include "raw_sertype.h"
#include "rmw/types.h"
#include "ros2_compat/cdr.hpp"

namespace ros2_compat::dds {

// What every endpoint needs: its participant and the signal its matches bump.
struct EndpointContext {
  std::shared_ptr<const Participant> participant;
  std::shared_ptr<GraphSignal> graph;
};

// A topic of raw samples, deleted with its owner.
class RawTopic {
 public:
  RawTopic(const Participant& participant, const std::string& name, const std::string& type);
  ~RawTopic();
  RawTopic(const RawTopic&) = delete;
  RawTopic& operator=(const RawTopic&) = delete;

  dds_entity_t Handle() const { return handle_; }
  const ddsi_sertype* Sertype() const { return sertype_; }

 private:
  dds_entity_t handle_ = 0;
  const ddsi_sertype* sertype_ = nullptr;
};

class Writer {
 public:
  Writer(const EndpointContext& context, const std::string& topic, const std::string& type,
         const rmw_qos_profile_t& qos);
  ~Writer();

  // Hands one sample to the library; false when it refused it.
  bool Write(CdrBytes bytes);
  // The same for the sample `write` puts down after the encapsulation header, straight into
  // the library's sample; what `write` throws is passed on.
  bool Write(const std::function<void(CdrWriter&)>& write);
  // Readers of other participants this writer reaches: how many, and what they are.
  std::size_t Matched() const;
  std::vector<MatchedEndpoint> ReachedReaders() const;
  // Waits until this writer reaches a reader that is `wanted`; false when `deadline` passes
  // or the graph shuts down first.
  bool WaitUntilReaches(const std::function<bool(const MatchedEndpoint&)>& wanted,
                        std::chrono::steady_clock::time_point deadline) const;
  dds_instance_handle_t InstanceHandle() const { return instance_handle_; }

 private:
  // Writes a sample made for this writer; false for none or when the library refused it.
  bool Written(ddsi_serdata* serdata);

  struct State;
  EndpointContext context_;
  std::unique_ptr<State> state_;
  RawTopic topic_;
  dds_entity_t writer_ = 0;
  dds_instance_handle_t instance_handle_ = 0;
};

class Reader {
 public:
  // Runs on one of the library's threads for every sample that arrives, with the handle this
  // participant knows its writer by; what it throws is caught and reported. The bytes are the
  // library's, valid during the call.
  using OnSample = std::function<void(const SampleBytes& sample, dds_instance_handle_t writer)>;

  // `user_data` is what discovery tells other participants along with this reader.
  Reader(const EndpointContext& context, const std::string& topic, const std::string& type,
         const rmw_qos_profile_t& qos, OnSample on_sample, const std::string& user_data = "");
  // Returns once no callback of this reader runs any more.
  ~Reader();

  // Writers of other participants this reader hears: how many, and what they are.
  std::size_t Matched() const;
  std::vector<MatchedEndpoint> HeardWriters() const;
  // The writer a sample came from; nothing once it is unmatched.
  std::optional<MatchedEndpoint> WriterOf(dds_instance_handle_t writer) const;

 private:
  struct State;
  EndpointContext context_;
  std::unique_ptr<State> state_;
  RawTopic topic_;
  dds_entity_t reader_ = 0;
};

// Reports a problem on one of the library's threads, where nothing can be thrown: a WARN message
// of "ros2_compat.dds" to the logging output handler (rcutils/logging.h).
void Warn(const std::string& text);

}  // namespace ros2_compat::dds
