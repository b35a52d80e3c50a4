// Real-time trajectories on the real arm: the set-up for real-time commands, the single-point
// joint move, the trajectory played one point per control cycle, the force-control set-up and
// the force sensor's calibration, and the real-time controller kept for the running operation.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/force_control.h"
#include "kelmon_sdk/robot.h"
#include "kelmon_sdk/rt_helpers.h"
#include "kelmon_sdk/rt_motion_control.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"
#include "vardek_machine/machine_centre/machine_tarvo_cycle.h"
#include "vardek_machine/machine_centre/machine_tarvo_detail.h"
#include "vardek_machine/utility/step_timer.h"
#include "vardek_machine/utility/vector_log.h"

namespace orvis::arm_control::machine::tarvo_machine {

using utility::StepTimer;

namespace {

using TrajectoryJoints = std::array<double, 6>;

// The same as the upper bound that ArmMoveJRT puts on a point's own speed.
constexpr double kTrajectoryMoveSpeed = 1.0;
constexpr double kTrajectoryFilterCutoffHz = 10.0;
constexpr double kTrajectoryFilterFrequencyHz = 10.0;
constexpr double kTrajectoryStepsPerCycle = 4.0;  // the largest joint step: 4 cycles at top speed

// True for an empty list as well: ArmMoveIT meets that case at its first points.at(0).
bool TrajectoryPointsValid(const MachineBase::Trajectories& trajectories) {
  return std::all_of(trajectories.points.begin(), trajectories.points.end(),
                     [](const MachineBase::SingleTrajectoryPoint& point) {
                       return point.joint.size() == 6 && detail::AllFinite(point.joint);
                     });
}

// The measured joints; false, logged, for a failed read or a value that is not finite.
bool ReadTrajectoryJoints(tarvo::pavlinRobot& robot, TrajectoryJoints& joints) {
  std::error_code ec;
  // Written before the checks, so after a false the caller must not use `joints`.
  joints = robot.jointPos(ec);
  if (VARDEK_EC_FAILED(ec)) return false;
  if (!detail::AllFinite(joints)) {
    VARDEK_ERROR("measured joints not finite");
    return false;
  }
  return true;
}

// Runs `action` when the scope ends, however it ends.
template <typename Action>
class TrajectoryScopeExit {
 public:
  explicit TrajectoryScopeExit(Action action) : action_(std::move(action)) {}
  // Runs during stack unwinding too, so the action must not throw: an exception leaving a
  // destructor ends the program.
  ~TrajectoryScopeExit() { action_(); }
  TrajectoryScopeExit(const TrajectoryScopeExit&) = delete;
  TrajectoryScopeExit& operator=(const TrajectoryScopeExit&) = delete;

 private:
  Action action_;
};

}  // namespace

// The robot hands out a weak reference; the scope turns it into a shared one and also keeps it in
// the machine. Scopes nest, as RTExecutor's does around ArmMoveIT's, hence the count. The throw
// comes before the count is touched, because the destructor does not run for a constructor that
// failed.
MachineTarvo::RtControllerScope::RtControllerScope(MachineTarvo& machine) : machine_(machine) {
  controller_ = machine.robot_->getRtMotionController().lock();
  if (!controller_) throw tarvo::RealtimeStateException("real-time controller gone");
  std::lock_guard<std::mutex> lock(machine.kept_rt_mutex_);
  machine.kept_rt_controller_ = controller_;
  ++machine.kept_rt_scopes_;
}

MachineTarvo::RtControllerScope::~RtControllerScope() {
  std::lock_guard<std::mutex> lock(machine_.kept_rt_mutex_);
  // Only the last scope lets go: RTExecutor counts to 1 and ArmMoveIT to 2, so the end of
  // ArmMoveIT leaves 1 and the controller stays kept for the rest of RTExecutor.
  if (--machine_.kept_rt_scopes_ == 0) machine_.kept_rt_controller_.reset();
}

// True means that the motion named by `what` must not start; the first reason found is the one
// logged. Streamed motions ask this as well, through StreamStartRefused, so a new reason added
// here holds for them too.
bool MachineTarvo::MotionStopRequested(const char* what) const {
  if (const char* why = OperationEndReason()) {
    VARDEK_INFO("{} not started, {}", what, why);
    return true;
  }
  if (HandGuiding()) {
    VARDEK_INFO("{} not started, hand guiding on", what);
    return true;
  }
  if (link_lost_.load()) {
    VARDEK_INFO("{} not started, controller link lost", what);
    return true;
  }
  return false;
}

// A narrower test than MotionStopRequested: a lost link, hand guiding or a plain stop request does
// not hold back the set-up by this test. Null means that the set-up may go on.
const char* MachineTarvo::SetUpEndReason() const {
  if (const char* why = EStopReason()) return why;
  if (EveryMotionStopped()) return "the node stops";
  return nullptr;
}

bool MachineTarvo::SetUpStops(const char* what) const {
  const char* why = SetUpEndReason();
  if (why == nullptr) return false;
  VARDEK_INFO("{} not sent, {}", what, why);
  return true;
}

// The error code goes into the decision together with the state, so a failed read is judged as
// well and not taken for a good state. Callers use it after a motion has ended, to tell whether
// another may follow.
bool MachineTarvo::TrajectoryPowerStopped() {
  std::error_code ec;
  const tarvo::PowerState state = ReadPowerState(ec);
  VARDEK_INFO("state_power finish state power is {}", static_cast<int>(state));
  return !PowerAllowsGoingOn(state, ec);
}

// A finish_index of -1 tells the caller not to retry. Without a stop or a lost link the index is
// left alone, so a count of points already handed out survives.
void MachineTarvo::RefuseRetryAfterStop(int& finish_index) const {
  if (EStopRequested() || link_lost_.load()) finish_index = -1;
}

// The return of the link is ignored: link_lost_ stays set as far as this handler goes, and motions
// remain refused. The flag is set before the abort, so that PlayTrajectory, when the abort ends
// its loop, already finds it and refuses both the settling move and the retry.
void MachineTarvo::OnRealtimeLinkChange(bool up) {
  if (up) return;
  link_lost_.store(true);
  ForgetControlMode();
  if (stream_closing_.load()) return;  // the machine's own end closes the links
  VARDEK_ERROR("controller real-time link lost");
  AbortKeptMotion("the lost real-time link");
}

void MachineTarvo::RefuseRetryAfterFailedMove(int& finish_index) {
  RefuseRetryAfterStop(finish_index);
  // The power state is read only while a retry is still open, which spares a call to the
  // controller after an e-stop or a lost link.
  if (finish_index >= 0 && TrajectoryPowerStopped()) finish_index = -1;
}

bool MachineTarvo::MyMoveIt(const Trajectories& trajectories, int& finish_index) {
  return RunTrajectoryAttempt("move it", trajectories, finish_index);
}

bool MachineTarvo::RunTrajectoryAttempt(const char* what, const Trajectories& trajectories,
                                        int& finish_index) {
  // The lambda gives VARDEK_CHECK a scope of its own to leave: whichever way a failed check ends
  // the attempt, control comes to RefuseRetryWithoutState below.
  const auto attempt = [&] {
    VARDEK_CHECK(RTExecutor(trajectories, finish_index));
    return true;
  };
  try {
    if (attempt()) return true;
  } catch (const std::exception& e) {
    VARDEK_ERROR("{} failed, message is {}", what, e.what());
  }
  RefuseRetryWithoutState(finish_index);
  return false;
}

// Sets the arm up and plays the trajectory, choosing by the number of points: exactly one is a
// joint move at that point's own speed, any other number goes to ArmMoveIT. The controller scope
// spans the whole operation, so the scopes opened further down only add to its count.
bool MachineTarvo::RTExecutor(const Trajectories& trajectories, int& finish_index) {
  // Tested before RTInit, which would power the arm on.
  if (e_stop_flag_.load()) {
    VARDEK_ERROR("real-time trajectory refused, e stop flag set");
    finish_index = -1;
    return false;
  }
  const StepTimer init;
  VARDEK_CHECK(RTInit());
  init.Report("RTInit");
  try {
    const RtControllerScope controller(*this);
    if (trajectories.points.size() == 1) {
      VARDEK_CHECK(ArmMoveJRT(trajectories.points.at(0).joint,
                              trajectories.points.at(0).mov_j_speed, finish_index));
    } else {
      VARDEK_CHECK(ArmMoveIT(trajectories, finish_index));
    }
  } catch (const tarvo::RealtimeMotionException& e) {
    // Exceptions of other kinds pass through; RunTrajectoryAttempt catches those derived from
    // std::exception.
    VARDEK_ERROR("Unknown exception occurred! {}", e.what());
    return false;
  }
  return true;
}

// Brings the arm to real-time commands in three steps, in this order: power, automatic mode,
// real-time mode. SetUpStops is asked again before each step, since an e-stop may come while the
// one before runs, and going on would power or switch an arm that was just stopped. On false the
// steps already taken are not undone.
bool MachineTarvo::RTInit() {
  if (HandGuiding()) {
    VARDEK_ERROR("RTInit refused, hand guiding on");
    return false;
  }
  try {
    // The wait precedes the first question, so a stop that comes during it is still seen before
    // the power goes on.
    std::this_thread::sleep_for(waits_.rt_init);
    if (SetUpStops("RTInit power on")) return false;
    {
      const StepTimer timer;
      VARDEK_CHECK(ArmSetPowerState(true));
      timer.Report("ArmSetPowerState");
    }
    if (SetUpStops("RTInit automatic mode")) return false;
    {
      const StepTimer timer;
      VARDEK_CHECK(ArmSetOperateMode(OperateMode::OPERATE_MODE_AUTO_MATIC));
      timer.Report("ArmSetOperateMode");
    }
    if (SetUpStops("RTInit real-time mode")) return false;
    const StepTimer timer;
    VARDEK_CHECK(ArmSetControlMode(TarvoControlMode::TARVO_CONTROL_MODE_RT_COMMAND));
    timer.Report("ArmSetControlMode");
  } catch (const std::exception& e) {
    VARDEK_ERROR("RTInit failed, message is {}", e.what());
    return false;
  }
  return true;
}

// Moves from the measured joints to `joints` and confirms the arrival. Refused input returns false
// with finish_index unchanged, while a move that ended away from its target sets it to -1.
bool MachineTarvo::ArmMoveJRT(const std::vector<double>& joints, double speed, int& finish_index) {
  // Written as a negation so that NaN is refused too, which a test for speed <= 0.0 would let
  // through.
  if (!(speed > 0.0)) {
    VARDEK_ERROR("Invalid speed: {}", speed);
    return false;
  }
  // A speed of 1.7 becomes 1.0, and 0.4 stays.
  speed = std::min(speed, 1.0);
  if (joints.size() != 6) {
    VARDEK_ERROR("Invalid joints size: {}", joints.size());
    return false;
  }
  if (!detail::AllFinite(joints)) {
    VARDEK_ERROR("Invalid joints: not finite");
    return false;
  }
  const TrajectoryJoints target = detail::VectorToArray<6>(joints);
  try {
    TrajectoryJoints current{};
    // Read just before the move, because MoveJ is given its starting joints and they have to match
    // where the arm stands.
    if (!ReadTrajectoryJoints(*robot_, current)) return false;
    const RtControllerScope controller(*this);
    if (!StartTrajectoryMotion("rt movj", finish_index,
                               [&] { controller->MoveJ(speed, current, target); })) {
      return false;
    }
  } catch (const std::exception& e) {
    VARDEK_ERROR("rt movj error: {}", e.what());
    SeeRealtimeError(e);
    RefuseRetryAfterFailedMove(finish_index);
    return false;
  }
  // The end of MoveJ is not taken as proof of arrival. An arm that stands elsewhere gets no retry.
  if (JointsArrived("rt movj", target)) return true;
  finish_index = -1;
  return false;
}

// Plays a trajectory in stages: check the input, move to the first point, set up force control,
// then hand over to PlayTrajectory. The first move matters because the loop plays the points one
// per cycle and expects the arm to stand where they begin.
bool MachineTarvo::ArmMoveIT(const Trajectories& trajectories, int& finish_index) {
  const MachineConfigBase::MachineConfig config = machine_config_->get_machine_config();
  // The status thread reads again and the joint-and-chassis action goes on, however this ends.
  const TrajectoryScopeExit restore_status([this] {
    SetMoveItFlag(false);
    info_source_.store(GET_INFO_SOURCE_QUERY);
  });
  const RtControllerScope controller(*this);
  // The same input would fail again: no retry.
  if (!TrajectoryPointsValid(trajectories)) {
    VARDEK_ERROR("arm move it refused, every point needs six finite joint values");
    finish_index = -1;
    return false;
  }
  // One point per cycle: a period longer than a cycle's wait plays the trajectory too fast.
  const std::chrono::milliseconds receive_timeout = controller->getTimeout();
  // An equal period passes: 4 ms against a time-out of 4 ms is accepted, 5 ms is refused. Both
  // values are fixed for the attempt, so a retry would be refused again.
  if (config.control_loop_ms > receive_timeout.count()) {
    VARDEK_ERROR("arm move it refused, control loop {} ms above the receive time-out {} ms",
                 config.control_loop_ms, receive_timeout.count());
    finish_index = -1;
    return false;
  }

  TrajectoryJoints current{};
  // A failed read leaves finish_index alone, so this does not rule out a retry, unlike the
  // refusals above.
  if (!ReadTrajectoryJoints(*robot_, current)) return false;
  TrajectoryJoints first{};
  try {
    // An empty trajectory ends here: at(0) throws, and the catch below logs it and returns false
    // before any motion starts.
    first = detail::VectorToArray<6>(trajectories.points.at(0).joint);
    VARDEK_INFO("arm move it first move j, largest joint distance {} rad",
                detail::LargestJointDistance(current, first));
    if (!StartTrajectoryMotion("arm move it first move j", finish_index,
                               [&] { controller->MoveJ(kTrajectoryMoveSpeed, current, first); })) {
      return false;
    }
  } catch (const std::exception& e) {
    VARDEK_ERROR("arm move it first move j failed, message is {}", e.what());
    SeeRealtimeError(e);
    RefuseRetryAfterFailedMove(finish_index);
    return false;
  }
  // Away from the first point the first command of the loop would be a jump, so the trajectory is
  // not played.
  if (!JointsArrived("arm move it first move j", first)) {
    finish_index = -1;
    return false;
  }
  utility::vardekLogInfoStd("trajectories.points.at(0).joint", trajectories.points.at(0).joint);

  // Held for the whole trajectory; its creation sets up the controller's force-control callback.
  [[maybe_unused]] const tarvo::ForceControl_T<6> force_control = robot_->forceControl();
  VARDEK_CHECK(FCInit(trajectories.force_type));
  TrajectoryJoints start{};
  // Read anew: `current` dates from before the first move, and the cycle needs the position the
  // arm holds now as its start.
  if (!ReadTrajectoryJoints(*robot_, start)) return false;
  return PlayTrajectory(*controller, trajectories, config, start, finish_index);
}

// Runs the control loop and judges how it ended. True comes only from SettleTrajectory, after the
// whole trajectory was handed out. Otherwise finish_index tells the caller what is left: the count
// of points handed out once the loop was entered, or -1 when no retry may follow. The checks after
// the loop stand before the settling move because each of them forbids moving the arm.
bool MachineTarvo::PlayTrajectory(RtController& controller, const Trajectories& trajectories,
                                  const MachineConfigBase::MachineConfig& config,
                                  const std::array<double, 6>& start, int& finish_index) {
  TrajectoryCycle::Settings settings;
  settings.enable_admittance_control = config.enable_admittance_control;
  settings.enable_filter = config.enable_filter;
  // The factor 0.001 turns the period from milliseconds into seconds. With max_angle_vel 2.0 and a
  // 4 ms loop the bound is 4.0 * 2.0 * 0.001 * 4 = 0.032 per cycle, where top speed needs 0.008.
  settings.max_joint_step =
      kTrajectoryStepsPerCycle * config.max_angle_vel * 0.001 * config.control_loop_ms;
  settings.max_stale_cycles = kStateLostCycles;
  TrajectoryCycle::Machine hooks;
  hooks.e_stop = [this] { return EStopRequested(); };
  hooks.canceled = [this] { return StopRequested(); };
  // Without polling: the loop receives the packets itself, and this function holds stream_mutex_
  // while it runs.
  hooks.read_state = [this](Info& info) { GetSingleInfo(info, false); };
  hooks.publish = [this](const Info& info) { PublishLoopStatus(info); };
  hooks.admittance = [this](const Info& info, const CmdInfo& cmd, std::vector<double>& joints) {
    return ForceControlCat(info, cmd, joints);
  };
  hooks.tool_id = [this] { return get_tool_id(); };
  hooks.timeout_cycles = [&controller] { return controller.timeoutCycles(); };
  hooks.now = [] { return detail::GetNow(); };
  // The controller keeps its callback after the loop, when the cycle and what it refers to are
  // gone: the callback then only finishes.
  const auto shared_cycle =
      std::make_shared<TrajectoryCycle>(trajectories, settings, std::move(hooks), start);
  TrajectoryCycle& cycle = *shared_cycle;

  // Tells the catch path below whether the cycle's count means anything: before the loop, zero
  // points handed out would overwrite the index the caller or a refused start left.
  bool loop_entered = false;
  try {
    controller.setFilterLimit(true, kTrajectoryFilterCutoffHz);
    std::error_code ec;
    controller.setFilterFrequency(kTrajectoryFilterFrequencyHz, kTrajectoryFilterFrequencyHz,
                                  kTrajectoryFilterFrequencyHz, ec);
    // The early returns need no clean-up of their own: the scope exit in ArmMoveIT resets the flag
    // and the status source.
    if (VARDEK_EC_FAILED(ec)) return false;
    double start_time = 0.0;
    {
      // setControlLoop puts this thread under SCHED_FIFO; the caller gets its own back.
      const tarvo::ScopedSchedulingRestore scheduling;
      controller.setControlLoop<tarvo::JointPosition>(
          [weak_cycle = std::weak_ptr<TrajectoryCycle>(shared_cycle)] {
            // The lock keeps the cycle alive for the length of this call, even if its owner lets
            // go meanwhile.
            if (const std::shared_ptr<TrajectoryCycle> running = weak_cycle.lock()) {
              return (*running)();
            }
            tarvo::JointPosition finished(6, 0.0);
            finished.setFinished();
            return finished;
          },
          0, true);
      // Only joint force control runs under joint impedance; the Cartesian kinds and no force
      // control run under joint position.
      if (!StartTrajectoryMotion("start_move", finish_index, [&] {
            controller.startMove(trajectories.force_type == ForceType::joint
                                     ? tarvo::RtControllerMode::joint_impedance
                                     : tarvo::RtControllerMode::joint_position);
          })) {
        return false;
      }
      cycle.StartRateLog(detail::GetNow());
      start_time = detail::GetNow();
      // Stored before the stream is locked: the status thread looks at the source again after it
      // gets the lock, so it stops polling at once, and the lock below waits at most for a poll
      // already under way.
      info_source_.store(GET_INFO_SOURCE_RT_LOOP);
      SetMoveItFlag(true);
      VARDEK_INFO("ArmMoveIT start");
      // The loop alone receives state packets until it has ended.
      const std::lock_guard<std::mutex> stream(stream_mutex_);
      loop_entered = true;
      controller.startLoop(true);
    }
    // Put back here and not left to the scope exit in ArmMoveIT, so that the status thread reads
    // the arm again during the settling move.
    SetMoveItFlag(false);
    info_source_.store(GET_INFO_SOURCE_QUERY);
    const double end_time = detail::GetNow();
    // A count, not an index: after 40 points it is 40, which is also the index of the next point
    // to play.
    finish_index = cycle.handed_out();
    // Points per second: 500 points in 2 s give 250.
    VARDEK_INFO("move it exec hz is {}",
                static_cast<double>(finish_index) / (end_time - start_time));
    // Asked first, since an arm without power can take no settling move whatever ended the loop.
    if (TrajectoryPowerStopped()) {
      finish_index = -1;
      return false;
    }
    // An e-stop's reset has powered the arm again: it must not move on.
    if (cycle.end() == TrajectoryCycle::End::e_stop || EStopRequested()) {
      VARDEK_INFO("arm move it ended by the e stop flag, no settling move");
      finish_index = -1;
      return false;
    }
    // The guard refused the next command: no move toward it, now or in a retry.
    if (cycle.end() == TrajectoryCycle::End::jump ||
        cycle.end() == TrajectoryCycle::End::bad_correction) {
      VARDEK_ERROR("arm move it ended by a refused command, no settling move, no retry");
      finish_index = -1;
      return false;
    }
    if (link_lost_.load()) {
      VARDEK_ERROR("arm move it ended by the lost controller link, no settling move, no retry");
      finish_index = -1;
      return false;
    }
    // Any other end of the loop settles on the point that the count names.
    return SettleTrajectory(controller, trajectories, cycle.handed_out(), finish_index);
  } catch (const tarvo::Exception& e) {
    SeeRealtimeError(e);
    // A stop or e-stop aborts the motion, which surfaces here as an exception; that is an expected
    // end and not logged as an error.
    if (OperationEndReason() != nullptr) {
      VARDEK_INFO("arm move it stopped, {}", e.what());
    } else {
      VARDEK_ERROR("ArmMoveIT tarvo::exception ,{}", e.what());
    }
  } catch (const std::exception& e) {
    VARDEK_ERROR("ArmMoveIT std::exception ,{}", e.what());
  }
  // The exception jumped over the same two steps after the loop.
  SetMoveItFlag(false);
  info_source_.store(GET_INFO_SOURCE_QUERY);
  if (loop_entered) finish_index = cycle.handed_out();
  if (link_lost_.load()) {
    VARDEK_ERROR("arm move it ended by the lost controller link, no settling move, no retry");
    finish_index = -1;
    return false;
  }
  // Reached for every exception, also one thrown before the loop began; the index stays only if
  // the power allows going on and no e-stop is set.
  if (TrajectoryPowerStopped() || EStopRequested()) finish_index = -1;
  return false;
}

// Brings the arm to rest on a point of the trajectory by a plain joint move. The move may succeed
// and the result still be false: that means the trajectory was cut short, and finish_index then
// says where it can go on.
bool MachineTarvo::SettleTrajectory(RtController& controller, const Trajectories& trajectories,
                                    int handed_out, int& finish_index) {
  const std::size_t count = trajectories.points.size();
  // The next point to play, or the last one when all were handed out: of 100 points, a count of 40
  // gives index 40 and a count of 100 gives 99. The list must not be empty, as count - 1 would
  // wrap around; ArmMoveIT has already read point 0 by then.
  const std::size_t target_index = std::min(count - 1, static_cast<std::size_t>(handed_out));
  std::this_thread::sleep_for(waits_.before_settling);
  // A loop that lost its state stream ended where nobody saw the arm: no move without a fresh
  // state.
  TrajectoryJoints seen{};
  if (!AwaitFreshState("arm move it settling move j", seen)) {
    VARDEK_ERROR("arm move it ended without a fresh state, no settling move, no retry");
    finish_index = -1;
    return false;
  }
  TrajectoryJoints current{};
  // Read after both waits, so that the move starts from where the arm came to rest.
  if (!ReadTrajectoryJoints(*robot_, current)) return false;
  const TrajectoryJoints target = detail::VectorToArray<6>(trajectories.points[target_index].joint);
  VARDEK_INFO("arm move it settling move j, largest joint distance {} rad",
              detail::LargestJointDistance(current, target));
  if (!StartTrajectoryMotion("arm move it settling move j", finish_index,
                             [&] { controller.MoveJ(kTrajectoryMoveSpeed, current, target); })) {
    return false;
  }
  if (!JointsArrived("arm move it settling move j", target)) {
    finish_index = -1;
    return false;
  }
  // With 100 points, 100 handed out gives true, 40 gives false even though the arm now stands on
  // point 40.
  return static_cast<std::size_t>(handed_out) >= count;
}

// Sends the force-control settings one by one and stops at the first refusal, leaving those before
// it in place. The limits on joint energy and momentum go in before the monitor is switched on, so
// it starts with the configured values.
bool MachineTarvo::FCInit(ForceType force_type) {
  if (force_type == ForceType::none) {
    VARDEK_INFO("no need force control");
    return true;
  }
  try {
    const TarvoConfig config = tarvo_machine_config_->get_tarvo_config();
    tarvo::ForceControl_T<6> force_control = robot_->forceControl();
    // Checked before anything is sent, so a tool without a name leaves the controller's settings
    // as they were.
    if (GetCurToolName().empty()) {
      VARDEK_ERROR("get tool name of id {} failed", get_tool_id());
      return false;
    }
    std::error_code ec;
    // Joint force control takes the tool frame as well: only cartesian_base selects the base
    // frame.
    force_control.fcInit(
        force_type == ForceType::cartesian_base ? tarvo::FrameType::base : tarvo::FrameType::tool,
        ec);
    if (VARDEK_EC_FAILED(ec)) return false;
    force_control.setJointMaxEnergy(detail::VectorToArray<6>(config.max_energy), ec);
    if (VARDEK_EC_FAILED(ec)) return false;
    force_control.setJointMaxMomentum(detail::VectorToArray<6>(config.max_momentum), ec);
    if (VARDEK_EC_FAILED(ec)) return false;
    force_control.fcMonitor(true, ec);
    if (VARDEK_EC_FAILED(ec)) return false;
    force_control.setControlType(force_type == ForceType::joint ? 0 : 1, ec);
    if (VARDEK_EC_FAILED(ec)) return false;
  } catch (const std::exception& e) {
    VARDEK_ERROR("FCInit failed, message is {}", e.what());
    return false;
  }
  return true;
}

// Starts the calibration and waits for it. The wait is spent after a refusal too, because the
// error code is looked at only afterwards.
bool MachineTarvo::CalibrateSensor() {
  std::error_code ec;
  robot_->calibrateForceSensor(true, 0, ec);
  std::this_thread::sleep_for(waits_.sensor_calibration);
  return !VARDEK_EC_FAILED(ec);
}

}  // namespace orvis::arm_control::machine::tarvo_machine
