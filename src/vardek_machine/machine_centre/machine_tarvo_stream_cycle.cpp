/*
 * Each call of the cycle tests the ends first, the e-stop before the stop request, then the state
 * stream, then publishes a fresh state and last turns a waiting target into a command. The machine
 * is reached through the hooks alone, so the cycle holds no lock of its own. An end goes through
 * Finish, which stores the reason that end() and StreamEndName report after the loop.
 */
#include "vardek_machine/machine_centre/machine_tarvo_stream_cycle.h"

#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "kelmon_sdk/exception.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo_detail.h"

namespace orvis::arm_control::machine::tarvo_machine {

namespace {

constexpr std::size_t kStreamJoints = 6;

tarvo::JointPosition StreamCommandOf(const StreamCycle::Joints& joints) {
  return tarvo::JointPosition(std::vector<double>(joints.begin(), joints.end()));
}

}  // namespace

const char* StreamEndName(StreamCycle::End end) {
  switch (end) {
    case StreamCycle::End::none:
      return "none";
    case StreamCycle::End::e_stop:
      return "e stop";
    case StreamCycle::End::stop_requested:
      return "stop request";
    case StreamCycle::End::bad_target:
      return "bad target";
    case StreamCycle::End::state_lost:
      return "state lost";
    case StreamCycle::End::error:
      return "error";
  }
  return "unknown";
}

StreamCycle::StreamCycle(Machine machine, const Joints& start)
    : machine_(std::move(machine)), last_command_(start) {
  filter_.reset(start);
}

tarvo::JointPosition StreamCycle::operator()() {
  // An ended stream calls no hook any more, so a late call from the controller does not reach into
  // the machine.
  if (end_ != End::none) return Finish(end_);
  try {
    return Cycle();
  } catch (const std::exception&) {
    detail::LogCycleException();
  }
  return Finish(End::error);
}

tarvo::JointPosition StreamCycle::Cycle() {
  if (machine_.e_stop()) {
    VARDEK_INFO("stream ended, e stop flag set");
    return Finish(End::e_stop);
  }
  if (machine_.stop_requested()) {
    VARDEK_INFO("stream ended, stop requested");
    return Finish(End::stop_requested);
  }
  // With the bound of 100, the 100th stale cycle in a row still passes and the 101st ends the
  // stream.
  if (!state_watch_.Update(machine_.timeout_cycles())) return Finish(End::state_lost);
  // Only a state received in this cycle is published: a stale one would pass for the arm's.
  if (state_watch_.fresh()) {
    machine_.read_state(info_);
    machine_.publish(info_);
  }
  if (machine_.take_target(point_)) {
    Joints target{};
    // Checked before the filter: a value that is not finite would stay in the filter's state.
    if (!TargetOf(point_, target)) return Finish(End::bad_target);
    last_command_ = filter_.filter(target);
  }
  return StreamCommandOf(last_command_);
}

tarvo::JointPosition StreamCycle::Finish(End why) {
  end_ = why;
  tarvo::JointPosition command(kStreamJoints, 0.0);
  command.setFinished();
  return command;
}

bool StreamCycle::TargetOf(const Point& point, Joints& target) {
  // Extra values are ignored: of seven, the first six are taken.
  if (point.joint.size() < kStreamJoints) {
    VARDEK_ERROR("stream target of {} joint values refused, {} needed", point.joint.size(),
                 kStreamJoints);
    return false;
  }
  for (std::size_t i = 0; i < kStreamJoints; ++i) {
    if (!std::isfinite(point.joint[i])) {
      VARDEK_ERROR("stream target refused, joint {} is not finite", i);
      return false;
    }
    target[i] = point.joint[i];
  }
  return true;
}

}  // namespace orvis::arm_control::machine::tarvo_machine
