// How a joint-and-chassis goal ends, from what its supervisor saw of the goal's parts.
#pragma once

#include <cstdint>
#include <string>

namespace orvis::arm_control::ros_centre {

// Values of the arm part's execution state.
inline constexpr int32_t kArmRunning = 2;
inline constexpr int32_t kArmCompleted = 0;
inline constexpr int32_t kArmStopped = -1;  // by the cancel flag or a shutdown
inline constexpr int32_t kArmFailed = -2;   // the path could not be followed

struct JointAndChassisRun {
  bool canceling = false;  // the goal's client asked to cancel it
  bool timed_out = false;  // a part still ran at the supervision limit
  bool arm_ran = false;
  int32_t arm_state = kArmRunning;
  bool chassis_ran = false;
  bool chassis_tracked = false;
  bool node_stopping = false;  // the node stopped while the goal ran or waited
  bool not_started = false;    // a part's thread could not be started
  // A cancel, the node's stop or a newer goal came before the parts the goal asks for started.
  bool stopped_before_start = false;
};

struct JointAndChassisOutcome {
  enum class End { kSucceeded, kAborted, kCanceled };
  End end;
  int32_t error_code;
  std::string error_string;
};

// The first that applies: canceled on a cancel request; aborted when the node stops, when a
// part could not be started, at the supervision limit, on an arm failure, or when the goal
// was stopped before its parts started or a part before its end; otherwise succeeded.
JointAndChassisOutcome DecideJointAndChassisOutcome(const JointAndChassisRun& run);

}  // namespace orvis::arm_control::ros_centre
