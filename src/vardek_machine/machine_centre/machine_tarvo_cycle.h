// One control cycle of a real-time trajectory on the real arm: the next point handed out, the
// arm's state published, and for Cartesian force trajectories in the tool frame the point
// corrected by one admittance step and smoothed. It runs on the library's loop thread, never
// waits, and holds the loop's state between cycles, so tests and benchmarks run it without a
// loop.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "kelmon_sdk/types.h"
#include "vardek_machine/machine_centre/machine_base.h"
#include "vardek_machine/machine_centre/machine_tarvo_state_watch.h"
#include "vardek_machine/utility/joint_filters.h"

namespace orvis::arm_control::machine::tarvo_machine {

class TrajectoryCycle {
 public:
  using Info = MachineBase::Info;
  using CmdInfo = MachineBase::CmdInfo;
  using Trajectories = MachineBase::Trajectories;
  using Joints = std::array<double, 6>;

  // What a cycle asks of the machine, each called on the loop thread.
  struct Machine {
    std::function<bool()> e_stop;    // the e-stop flag
    std::function<bool()> canceled;  // the cancel flag
    // The state the loop decoded last (GetSingleInfo without polling).
    std::function<void(Info&)> read_state;
    // The loop's status for the status queues; takes no lock and allocates nothing.
    std::function<void(const Info&)> publish;
    // One admittance step (MachineBase::ForceControlCat).
    std::function<bool(const Info&, const CmdInfo&, std::vector<double>&)> admittance;
    std::function<int()> tool_id;
    // Cycles of the running loop without a packet within the receive time-out.
    std::function<std::uint64_t()> timeout_cycles;
    // Seconds of the wall clock (GetNow).
    std::function<double()> now;
  };

  struct Settings {
    bool enable_admittance_control = false;
    bool enable_filter = false;
    // The largest joint step from one command to the next, rad.
    double max_joint_step = std::numeric_limits<double>::infinity();
    // Consecutive cycles without a fresh state packet that end the motion.
    int max_stale_cycles = kStateLostCycles;
    // Cycles between two rate lines.
    int rate_log_cycles = 3000;
  };

  // How the cycles ended the motion; none while they hand out points.
  enum class End {
    none,
    completed,         // every point handed out
    e_stop,            // the e-stop flag
    canceled,          // the cancel flag
    empty_correction,  // the admittance step succeeded without joints
    bad_correction,    // a corrected list of other than six finite values
    jump,              // a command too far from the previous one
    link_lost,         // too many cycles without a state packet
    error,             // an exception inside the cycle
  };

  // `trajectory` outlives the cycle; every point holds six finite joint values. `start` is the
  // arm's position read before the loop: the filter's first sample and the reference of the
  // first command's step.
  TrajectoryCycle(const Trajectories& trajectory, const Settings& settings, Machine machine,
                  const Joints& start);

  // Starts the rate count at `now` (right after the motion starts).
  void StartRateLog(double now);

  // The command of one cycle; marked finished (six zeros) when the motion ends. Catches every
  // exception. Once ended, every further call returns the finished command.
  tarvo::JointPosition operator()();

  // Points handed out: the index of the next point.
  int handed_out() const { return next_index_; }
  End end() const { return end_; }

 private:
  tarvo::JointPosition Cycle();
  tarvo::JointPosition Finish(End why);
  // The point's admittance correction and smoothing of `joints` (the planned point on entry);
  // false ends the motion (`end_` set).
  bool ApplyForceControl(const MachineBase::SingleTrajectoryPoint& point, Joints& joints);
  // The admittance step; false ends the motion (`end_` set).
  bool Correct(const Joints& planned, Joints& joints);
  // The command sent after `last_command_`, unless its step is too large (`end_` set).
  bool StepAllowed(const Joints& joints);
  void LogRate(double now);

  const Trajectories& trajectory_;
  const Settings settings_;
  const Machine machine_;

  int next_index_ = 0;
  End end_ = End::none;
  int rate_cycles_ = 0;
  double rate_log_time_ = 0.0;
  std::uint64_t rate_log_timeouts_ = 0;  // receive time-outs up to the last rate line
  StateWatch state_watch_;

  utility::JointPositionFilter filter_;
  bool filtering_ = false;       // the previous point took part in the smoothing
  Joints last_command_{};        // the previous command sent (first: the start)
  Joints last_correction_{};     // corrected minus planned of the last successful step
  bool has_correction_ = false;  // an admittance step has succeeded

  // Scratch of the current point, kept to spare allocations.
  Info info_;
  CmdInfo cmd_;
  std::vector<double> corrected_;
};

}  // namespace orvis::arm_control::machine::tarvo_machine
