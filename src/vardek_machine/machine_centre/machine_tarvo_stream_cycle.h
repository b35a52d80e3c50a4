// One control cycle of streamed joint control on the real arm: the arm's state published, the
// newest streamed target taken without waiting and smoothed, the last command held between
// arrivals. It runs on the library's loop thread and holds the stream's state between cycles,
// so tests and benchmarks run it without a loop.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

#include "kelmon_sdk/types.h"
#include "vardek_machine/machine_centre/machine_base.h"
#include "vardek_machine/machine_centre/machine_tarvo_state_watch.h"
#include "vardek_machine/utility/joint_filters.h"

namespace orvis::arm_control::machine::tarvo_machine {

// The pause the loop's callback takes before each cycle; the cycle itself never waits.
inline constexpr std::chrono::microseconds kStreamCyclePause{500};

class StreamCycle {
 public:
  using Info = MachineBase::Info;
  using Point = MachineBase::SingleTrajectoryPoint;
  using Joints = std::array<double, 6>;

  // What a cycle asks of the machine, each called on the loop thread.
  struct Machine {
    std::function<bool()> e_stop;          // the e-stop flag
    std::function<bool()> stop_requested;  // the stream's stop request (a reset, the end)
    // The newest streamed target, without waiting; false when none is there.
    std::function<bool(Point&)> take_target;
    // The state the loop decoded last (GetSingleInfo without polling).
    std::function<void(Info&)> read_state;
    // The loop's status for the status queues; takes no lock and allocates nothing.
    std::function<void(const Info&)> publish;
    // Cycles of the running loop without a packet within the receive time-out.
    std::function<std::uint64_t()> timeout_cycles;
  };

  // How the cycles ended the stream; none while it runs.
  enum class End {
    none,
    e_stop,          // the e-stop flag
    stop_requested,  // the stop request
    bad_target,      // a target of fewer than six or non-finite joint values
    state_lost,      // too many cycles without a state packet
    error,           // an exception inside the cycle
  };

  // `start` is the arm's position read before the loop: the first command, and the filter's
  // only sample.
  StreamCycle(Machine machine, const Joints& start);

  // The command of one cycle; marked finished (six zeros) when the stream ends. Catches every
  // exception. Once ended, every further call returns the finished command.
  tarvo::JointPosition operator()();

  End end() const { return end_; }

 private:
  tarvo::JointPosition Cycle();
  tarvo::JointPosition Finish(End why);
  // The first six joint values of `point`; false when it has fewer or one is not finite.
  static bool TargetOf(const Point& point, Joints& target);

  const Machine machine_;
  End end_ = End::none;
  StateWatch state_watch_{kStateLostCycles};
  utility::JointPositionFilter filter_;
  Joints last_command_;  // held between arrivals

  // Scratch of the current cycle, kept to spare allocations.
  Info info_;
  Point point_;
};

const char* StreamEndName(StreamCycle::End end);

}  // namespace orvis::arm_control::machine::tarvo_machine
