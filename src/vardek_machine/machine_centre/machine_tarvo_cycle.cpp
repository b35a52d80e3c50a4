/*
 * Turns a planned joint trajectory into one command per call of the control loop. Each call checks
 * the reasons to stop, takes the next point, lets the force correction and the filter change it,
 * and compares the result with the last command before the index moves on. The first reason to end
 * is kept in `end_`, and from then on each call returns the finished command. The last command and
 * the last correction carry over between calls, so the calls must come one after another, in
 * order.
 */
#include "vardek_machine/machine_centre/machine_tarvo_cycle.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "kelmon_sdk/exception.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo_detail.h"
#include "vardek_machine/utility/step_timer.h"

namespace orvis::arm_control::machine::tarvo_machine {

namespace cycle_detail {

constexpr std::size_t kJointCount = 6;

// The largest per-joint distance between two commands; infinite when either holds NaN.
double LargestStep(const TrajectoryCycle::Joints& from, const TrajectoryCycle::Joints& to) {
  // The negated comparison is also true for NaN, which then becomes infinity; a plain `step >
  // largest` would skip it. Steps of 0.01, 0.03 and 0.02 give 0.03.
  double largest = 0.0;
  for (std::size_t i = 0; i < kJointCount; ++i) {
    const double step = std::fabs(to[i] - from[i]);
    if (!(step <= largest))
      largest = std::isnan(step) ? std::numeric_limits<double>::infinity() : step;
  }
  return largest;
}

}  // namespace cycle_detail

// Keeps a reference to the trajectory, not a copy. With `start` as the last command, the first
// point passes the same step check as the later ones.
TrajectoryCycle::TrajectoryCycle(const Trajectories& trajectory, const Settings& settings,
                                 Machine machine, const Joints& start)
    : trajectory_(trajectory),
      settings_(settings),
      machine_(std::move(machine)),
      state_watch_(settings.max_stale_cycles),
      last_command_(start) {
  // Reserved here so that filling these lists with six values in a cycle does not allocate on the
  // loop thread.
  cmd_.joint.reserve(cycle_detail::kJointCount);
  cmd_.direction.reserve(cycle_detail::kJointCount);
  corrected_.reserve(cycle_detail::kJointCount);
}

// Without this call the first rate line would divide by the whole wall-clock time, as
// `rate_log_time_` starts at zero.
void TrajectoryCycle::StartRateLog(double now) {
  rate_log_time_ = now;
  rate_cycles_ = 0;
}

tarvo::JointPosition TrajectoryCycle::operator()() {
  // Comes before the flags are read, so a stop flag cleared later cannot set the motion going
  // again.
  if (end_ != End::none) return Finish(end_);
  try {
    return Cycle();
  } catch (const std::exception&) {
    detail::LogCycleException();
  }
  return Finish(End::error);
}

// The order decides which end is reported: an e-stop raised after the last point gives
// End::e_stop, not End::completed. Completion is noticed one call late: three points take three
// calls, and the fourth finishes.
tarvo::JointPosition TrajectoryCycle::Cycle() {
  LogRate(machine_.now());
  if (machine_.e_stop()) {
    VARDEK_INFO("rt trajectory stopped at point {}, e stop flag set", next_index_);
    return Finish(End::e_stop);
  }
  if (machine_.canceled()) {
    VARDEK_INFO("rt trajectory stopped at point {}, cancel flag set", next_index_);
    return Finish(End::canceled);
  }
  if (next_index_ >= static_cast<int>(trajectory_.points.size())) return Finish(End::completed);
  if (!state_watch_.Update(machine_.timeout_cycles())) return Finish(End::link_lost);

  const MachineBase::SingleTrajectoryPoint& point =
      trajectory_.points[static_cast<std::size_t>(next_index_)];
  // Checked before the copy, which would read past the end of a shorter list. The exception is
  // caught in operator() and ends the motion with End::error.
  if (point.joint.size() != cycle_detail::kJointCount) {
    throw std::length_error("trajectory point of " + std::to_string(point.joint.size()) +
                            " joints");
  }
  Joints joints;
  std::copy_n(point.joint.begin(), cycle_detail::kJointCount, joints.begin());

  // The admittance step takes the newest state there is; only a state received in this cycle
  // is published, a stale one would pass for the arm's.
  machine_.read_state(info_);
  if (state_watch_.fresh()) machine_.publish(info_);

  if (!ApplyForceControl(point, joints)) return Finish(end_);
  if (!StepAllowed(joints)) return Finish(end_);

  // Reached only by a point that passed every check, so a point refused for its jump is not
  // counted as handed out and does not become the reference of the next step.
  ++next_index_;
  last_command_ = joints;
  return tarvo::JointPosition(std::vector<double>(joints.begin(), joints.end()));
}

bool TrajectoryCycle::ApplyForceControl(const MachineBase::SingleTrajectoryPoint& point,
                                        Joints& joints) {
  // One missing condition is enough to send the point as planned, past both the admittance step
  // and the filter.
  const bool takes_part = point.cat_force_torque.size() == cycle_detail::kJointCount &&
                          trajectory_.force_type == MachineBase::ForceType::cartesian_tool &&
                          point.stiff.size() == 2 && point.dumping.size() == 2;
  if (!takes_part) {
    // Sent as planned: the smoothing and the kept correction start afresh with the next
    // point that takes part.
    filtering_ = false;
    has_correction_ = false;
    return true;
  }

  // Correct overwrites `joints`, while the correction has to be measured from the plan.
  const Joints planned = joints;
  if (settings_.enable_admittance_control) {
    cmd_.joint.assign(joints.begin(), joints.end());
    cmd_.damping.assign(point.dumping.begin(), point.dumping.end());
    cmd_.stiffness.assign(point.stiff.begin(), point.stiff.end());
    cmd_.direction.assign(point.cat_force_torque.begin(), point.cat_force_torque.end());
    cmd_.force_type = static_cast<int>(trajectory_.force_type);
    cmd_.tool_id = machine_.tool_id();
    if (!Correct(planned, joints)) return false;
  }

  if (settings_.enable_filter) {
    // Starts from the last command, so that the smoothed path continues from there when force
    // control sets in midway.
    if (!filtering_) filter_.reset(last_command_);
    joints = filter_.filter(joints);
    filtering_ = true;
  }
  return true;
}

// Replaces the planned joints with the admittance step's result and remembers the difference. The
// kept correction is taken before the filter, so smoothing does not build up in it.
bool TrajectoryCycle::Correct(const Joints& planned, Joints& joints) {
  corrected_.clear();
  const utility::StepTimer timer;
  const bool stepped = machine_.admittance(info_, cmd_, corrected_);
  timer.Report("ForceControlCat");

  if (!stepped) {
    // No step this cycle (no force sample yet): the last correction holds.
    if (has_correction_) {
      // The kept offset moves with the plan: planned 0.50 corrected to 0.52 keeps 0.02, so a next
      // point planned at 0.51 is sent as 0.53 before filtering. Before any correction the plan
      // stands.
      for (std::size_t i = 0; i < cycle_detail::kJointCount; ++i) {
        joints[i] = planned[i] + last_correction_[i];
      }
    }
    return true;
  }
  if (corrected_.empty()) {
    VARDEK_ERROR("rt force error, force joint empty");
    // The point counts as handed out, though it is not sent.
    ++next_index_;
    end_ = End::empty_correction;
    return false;
  }
  if (corrected_.size() != cycle_detail::kJointCount) {
    VARDEK_ERROR("rt force error, force joint size is {} at point {}", corrected_.size(),
                 next_index_);
    end_ = End::bad_correction;
    return false;
  }
  // StepAllowed cannot be relied on for this: with `max_joint_step` at its default of infinity,
  // even an infinite step passes there. Checking before the loop below also keeps such values out
  // of `last_correction_`.
  if (!detail::AllFinite(corrected_)) {
    VARDEK_ERROR("rt force error, force joint not finite at point {}", next_index_);
    end_ = End::bad_correction;
    return false;
  }
  for (std::size_t i = 0; i < cycle_detail::kJointCount; ++i) {
    joints[i] = corrected_[i];
    last_correction_[i] = corrected_[i] - planned[i];
  }
  has_correction_ = true;
  return true;
}

// Judges the command as it would be sent, after correction and filter. With a limit of 0.05 rad,
// going from 1.00 to 1.06 on one joint ends the motion.
bool TrajectoryCycle::StepAllowed(const Joints& joints) {
  const double step = cycle_detail::LargestStep(last_command_, joints);
  if (step <= settings_.max_joint_step) return true;
  VARDEK_ERROR("rt command jump of {} rad at point {}, the limit is {} rad", step, next_index_,
               settings_.max_joint_step);
  end_ = End::jump;
  return false;
}

tarvo::JointPosition TrajectoryCycle::Finish(End why) {
  end_ = why;
  tarvo::JointPosition finished(cycle_detail::kJointCount, 0.0);
  finished.setFinished();
  return finished;
}

// Counts calls and reports after `rate_log_cycles` of them: 3000 cycles in 3.0 s log 1000 Hz. The
// time-out count is a running total, so the previous total is subtracted.
void TrajectoryCycle::LogRate(double now) {
  if (++rate_cycles_ < settings_.rate_log_cycles) return;
  VARDEK_INFO("control loop hz is {}", rate_cycles_ / (now - rate_log_time_));
  const std::uint64_t timeouts = machine_.timeout_cycles();
  VARDEK_INFO("control loop receive time-outs in those cycles is {}",
              timeouts - rate_log_timeouts_);
  rate_log_timeouts_ = timeouts;
  rate_log_time_ = now;
  rate_cycles_ = 0;
}

}  // namespace orvis::arm_control::machine::tarvo_machine
