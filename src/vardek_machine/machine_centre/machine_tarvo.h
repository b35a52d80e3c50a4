// The real arm: the machine that drives the six-axis collaborative arm through the arm client
// library's robot object, and its configuration (the controller's address, the computer's
// address on its network and the per-joint force-control limits).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "kelmon_sdk/types.h"
#include "vardek_machine/log_throttle.h"
#include "vardek_machine/loop_hand_over.h"
#include "vardek_machine/machine_centre/machine_base.h"
#include "vardek_machine/machine_centre/machine_config_base.h"
#include "vardek_machine/machine_centre/machine_tarvo_e_stop_presses.h"
#include "vardek_machine/machine_centre/machine_tarvo_e_stop_watch.h"

namespace tarvo {
class pavlinRobot;
template <unsigned short DoF>
class RtMotionControlCobot;
}  // namespace tarvo

namespace orvis::arm_control::machine::tarvo_machine {

// The node "tarvo_config" of the machine configuration file. No defaults: empty until loaded.
struct TarvoConfig {
  std::string arm_ip;                // the arm controller
  std::string host_ip;               // this computer on the controller's network
  std::vector<double> max_energy;    // per joint, six values
  std::vector<double> max_momentum;  // per joint, six values
};

class MachineTarvoConfig : public MachineConfigBase {
 public:
  ~MachineTarvoConfig() override = default;

  // Unlocked: the settings are written only while the file is loaded.
  const TarvoConfig& get_tarvo_config() const { return tarvo_config_; }
  void set_tarvo_config(const TarvoConfig& config);

 protected:
  // "tarvo_config" of the file at `path`: both addresses as text, both limits as six numbers.
  // False, with an ERROR line, for anything else; the keys read before the failing one keep
  // their new values.
  bool LoadMyConfig(const std::string& path) override;

 private:
  TarvoConfig tarvo_config_;
  std::mutex tarvo_config_mutex_;  // taken by set_tarvo_config
};

// The fixed pauses of the machine's conversation with the controller.
struct TarvoWaits {
  // Start-up: after the emergency-stop recovery, between power off and on, after power on.
  std::chrono::milliseconds after_recover{500};
  std::chrono::milliseconds power_off_to_on{500};
  std::chrono::milliseconds after_power_on{500};
  // Start-up: the tool port unpowered, then the settling after 24 V.
  std::chrono::milliseconds tool_port_off{1000};
  std::chrono::milliseconds tool_port_on{100};
  // After each change of the motor power.
  std::chrono::milliseconds power_change{100};
  // The wait for the end of a motion: before each operation-state query, and the pause while
  // the controller saves diagnosis data.
  std::chrono::milliseconds motion_poll{100};
  std::chrono::milliseconds diagnosis_pause{15000};
  // Before the real-time set-up's mode steps; after the force sensor's calibration; between the
  // end of a trajectory's loop and its settling move.
  std::chrono::milliseconds rt_init{10};
  std::chrono::milliseconds sensor_calibration{200};
  std::chrono::milliseconds before_settling{500};
  // The non-real-time joint move: before and after its command is sent; before the
  // non-real-time set-up reads the joints.
  std::chrono::milliseconds nrt_command{100};
  std::chrono::milliseconds before_nrt_init{200};
  // Force point-to-point move: before each sample of the flange, and after the last step
  // before force control stops. Hand guiding: between the sensor's calibration and the switch.
  std::chrono::milliseconds force_sample{100};
  std::chrono::milliseconds force_hold{1000};
  std::chrono::milliseconds before_drag{200};
  // The controller's e-stop watched while it stands: its power state read this often while it
  // is "estop", its log while a press is not recovered; a recovery whose outcome stays in doubt
  // may leave its "estop" lingering for this long once its outcome is known.
  std::chrono::milliseconds e_stop_power_poll{20};
  std::chrono::milliseconds e_stop_log_poll{500};
  std::chrono::milliseconds recovery_linger{2000};
};

class MachineTarvo : public MachineBase {
 public:
  enum OperateMode : int { OPERATE_MODE_MANUAL = 0, OPERATE_MODE_AUTO_MATIC = 1 };
  enum TarvoControlMode : int {
    TARVO_CONTROL_MODE_IDLE = 0,
    TARVO_CONTROL_MODE_NRT_COMMAND = 1,
    TARVO_CONTROL_MODE_NRT_RL_TASK = 2,
    TARVO_CONTROL_MODE_RT_COMMAND = 3,
  };
  // Who reads the state stream: the real-time loop's callback while a real-time trajectory
  // runs, the status thread otherwise.
  enum GetInfoSourceType : int { GET_INFO_SOURCE_RT_LOOP = 0, GET_INFO_SOURCE_QUERY = 1 };

  // Talks to nothing; the robot object comes with the start-up.
  MachineTarvo();
  explicit MachineTarvo(const TarvoWaits& waits);
  // Ends the status threads first, then closes the robot's connections.
  ~MachineTarvo() override;

  bool SolveInverseKinematics(const Eigen::Matrix4d& pose, const std::vector<double>& seed,
                              std::vector<double>& joints) override;

  // Switches the motors off, best effort, after a start-up that failed once the machine had
  // started (the node's sensor or handles): the arm is not left powered behind a dead node.
  void SwitchOffAfterFailedStart();

  // A real-time loop's statuses not yet handed on.
  bool StatusesWaiting() const override { return loop_statuses_.Waiting() != 0; }

 protected:
  // Connects and prepares the robot: recovery, automatic mode, a power cycle, the real-time
  // network tolerance, 24 V on the tool port in RS485 mode and the state stream. A failure
  // after power-on switches the motors off again.
  bool InitMyClass() override;
  // On false, `finish_index` -1 when the move ended in doubt: no retry.
  bool MyMoveJ(const SingleTrajectoryPoint& point, int& finish_index) override;
  bool MyMoveIt(const Trajectories& trajectories, int& finish_index) override;
  // The recovery alone: a running motion is left alone.
  bool MyReset() override;
  bool MyEStop(bool stop) override;
  // Aborts the kept real-time motion and runs the stop hook (a force move's stop of force
  // control); a stream and a force move also end at their next cycle or sample, on the stop
  // counted before.
  void MyStopMotion() override;
  // The hook every stop runs at once (MyStopMotion); empty for none. Set under the lock a running
  // hook holds: once cleared, it runs no more.
  void SetStopHook(std::function<void()> hook);
  // A link lost before the operation is no reason to stop it.
  void MyBeginOperation() override { link_lost_.store(false); }
  // The power state read: true only for "on" and "off" ("estop" counts the controller's e-stop);
  // otherwise false, with an ERROR line naming the reading.
  bool MyBeforeRetry() override;
  bool MyRS485Reader(const std::vector<uint8_t>& send, std::vector<uint8_t>& receive) override;
  bool GetDHFromRobot(DHPara& dh) override;
  bool MyEnableDrag(bool enable) override;
  // The newest state of the stream, and the panel's drag key on every 500th call. Steps aside
  // (false after one state period, 1 ms) while the real-time loop supplies the status.
  bool GetInfo(Info& info) override;
  // The real arm has no second status source: false.
  bool GetOtherInfo(Info& info) override;
  bool ContinuousMoveFunc() override;
  bool MyForceP2P(const ForceP2PConfig& config) override;
  // Whether a force move must end, with an ERROR line: the operation's end (a stop, an e-stop
  // since it began), the power state other than on (or unreadable), no fresh state packet (an
  // error flag in it included).
  bool ForceMoveStopped();
  bool MyCollisionSet(const std::vector<double>& values) override;
  bool MyMoveCatDiff(const CatTrajectoryDiff& diff) override;
  // In e-stop and while hand guiding is on (or being switched on): true, with an ERROR line.
  bool MyMotionRefused(const char* motion) override;
  // Hand guiding switched on or possibly on; not while it is being switched on, which holds
  // the arm.
  bool MyHandGuidingOn() const override { return drag_enabled_.load(); }

  // ---- Modes ------------------------------------------------------------------------------

  // Each changes the arm only when it is not already as asked (the control mode as last set
  // here); false, logged, on failure.
  bool ArmSetPowerState(bool on);
  bool ArmSetOperateMode(OperateMode mode);
  // A value outside the modes sets Idle.
  bool ArmSetControlMode(TarvoControlMode mode);
  // Drops the cached control mode, so that the next request reaches the library: the
  // controller leaves its control mode in an emergency stop, on a refused start and when its
  // link drops. Any thread, without a lock.
  void ForgetControlMode();
  // 0 to 100 percent of lost real-time packets the controller tolerates.
  bool SetRtNetworkTolerance(int percent);

  // ---- Status -----------------------------------------------------------------------------

  // The six streamed fields into `info`. With `poll` the waiting packets are drained first
  // and one more is awaited for up to the control period (false, `info` untouched, when none
  // comes or the real-time loop has taken the stream); without, the values the real-time loop
  // decoded last.
  bool GetSingleInfo(Info& info, bool poll);
  // A real-time loop's status, on the loop's thread: left in the loop's hand-over without a
  // lock, an allocation or a wait; the status thread takes it from there into the status
  // queues.
  void PublishLoopStatus(const Info& info);
  // On the status thread: the next status the loop left, waited for at most a state period
  // (false when none was handed over): the oldest once the readers took the one before, or the
  // newest once the oldest has waited kLoopStatusAgeBound; for an empty ring, looked for once
  // more at the period's end.
  bool HandOverLoopStatus(Info& info);
  // On the status thread: a WARN line with the loop's statuses passed over since the last one,
  // at most once a second.
  void ReportPassedOverLoopStatuses();

  // ---- Real-time motion ---------------------------------------------------------------------

  using RtController = tarvo::RtMotionControlCobot<6>;

  // Locks the robot's real-time controller for one operation and keeps it where MyEStop
  // reaches it while any scope lasts (the robot has one controller). Throws what
  // getRtMotionController throws, and tarvo::RealtimeStateException when the controller is
  // gone.
  class RtControllerScope {
   public:
    explicit RtControllerScope(MachineTarvo& machine);
    ~RtControllerScope();
    RtControllerScope(const RtControllerScope&) = delete;
    RtControllerScope& operator=(const RtControllerScope&) = delete;
    RtController& operator*() const { return *controller_; }
    RtController* operator->() const { return controller_.get(); }

   private:
    MachineTarvo& machine_;
    std::shared_ptr<RtController> controller_;
  };

  // The abort window: an abort reaches only a started motion, so the flags are read again
  // right before each start on the controller. True, with an INFO line naming `what`, when the
  // operation must end (OperationEndReason), hand guiding is on or the controller's link
  // dropped.
  bool MotionStopRequested(const char* what) const;
  // True, with an ERROR line "{what} stopped, {reason}", when the operation must end: read
  // between the steps of a motion that the controller runs without a kept real-time motion.
  bool OperationEnds(const char* what) const;
  // Why a recovery or a set-up sends nothing more: an e-stop (the flag, or one since the
  // operation began, pressed and released again or not) or the node's stop; nullptr when it
  // may go on.
  const char* SetUpEndReason() const;
  // True, with an INFO line naming `what`, when SetUpEndReason gives one: read before each
  // request of a recovery or a set-up, so that none follows an e-stop that lands among them.
  bool SetUpStops(const char* what) const;
  // Runs `start` (a start of a motion on the kept controller, or a blocking move) unless
  // MotionStopRequested(`what`); false when it did not run. An abort that comes while it is
  // under way waits until the library takes it. A start that throws drops the cached control
  // mode (the controller may have left it) and rethrows.
  template <typename Start>
  bool StartKeptMotion(const char* what, Start&& start);
  // The same with `refused(what)` in place of MotionStopRequested.
  template <typename Refused, typename Start>
  bool StartKeptMotion(const char* what, Refused&& refused, Start&& start);
  // Ends the kept controller's motion, or the one being started, within a few cycles; logs
  // INFO "{why} aborted the real-time motion" when one was there. Any thread; call it after
  // raising the flag that stops the starts that follow.
  void AbortKeptMotion(const char* why);

  // A trajectory: one point as a blocking joint move, more played in the real-time loop. On
  // false, `finish_index` -1 for a motion that ended in doubt (the e-stop, a lost link, the power
  // stopped, a move not confirmed, no fresh state packet before a retry).
  bool RTExecutor(const Trajectories& trajectories, int& finish_index);
  // Power on, automatic mode, real-time command mode.
  bool RTInit();
  // A blocking real-time joint move to six joints at `speed` (above 0; above 1 taken as 1),
  // confirmed at its end; on false `finish_index` -1 when it ended in doubt.
  bool ArmMoveJRT(const std::vector<double>& joints, double speed, int& finish_index);
  // Plays the points one per control cycle; on false `finish_index` holds the points handed
  // out, or -1 when the arm is in e-stop or its power cannot be read.
  bool ArmMoveIT(const Trajectories& trajectories, int& finish_index);
  // The controller's force control set up (not started) for `force_type`; none needs nothing.
  bool FCInit(ForceType force_type);
  // Zeroes the controller's force sensor on every axis.
  bool CalibrateSensor();

  // ---- Fresh state and the arrival of blocking moves ------------------------------------------

  // Six joints of a state packet that came after this call, within kFreshStateWait: the stream
  // taken as a real-time loop takes it (the status thread stands aside meanwhile), the queued
  // packets read through, one more awaited. False, with an ERROR line naming `what`, when none
  // comes, it carries an error flag or its joints are not finite.
  bool AwaitFreshState(const char* what, std::array<double, 6>& joints);
  // Whether a blocking joint move ended at `target`: the joints of a fresh state packet within
  // kArrivalJointTolerance of it. False, with an ERROR line naming both, otherwise.
  bool JointsArrived(const char* what, const std::array<double, 6>& target);
  // Whether the jog ended at `target` (a pose matrix, row-major): a fresh state packet, then
  // the flange within kArrivalDistance and kArrivalAngle of it. False, with an ERROR line naming
  // both, otherwise.
  bool FlangeArrived(const char* what, const std::array<double, 16>& target);
  // After an attempt that failed but allows a retry (`finish_index` not negative): the retry
  // would start from a state nobody saw unless a fresh state packet comes; without one
  // `finish_index` becomes -1.
  void RefuseRetryWithoutState(int& finish_index);

  // ---- Joint moves ------------------------------------------------------------------------

  // One non-real-time joint move to six joints at `speed` (the library's unit, sent divided
  // by 1000); returns once the controller is idle again. Refused in e-stop.
  bool ArmMoveJNRT(const std::vector<double>& joints, double speed);
  // A non-real-time move to the current joints, then the wrist-singularity avoidance.
  bool NRTInit();
  // ---- Streamed joint control --------------------------------------------------------------

  // True, with an INFO line naming `what`, when a start on the controller must not happen: the
  // abort window's flags, or the machine going away.
  bool StreamStartRefused(const char* what) const;
  // Whether the running stream is to end: a stop since it began, or the machine going away.
  bool StreamEndRequested() const;
  // StartKeptMotion, refused as StreamStartRefused says.
  template <typename Start>
  bool StartStreamMotion(const char* what, Start&& start);

  // ---- Recovery ---------------------------------------------------------------------------

  // The controller's e-stop recovered when a recovery is asked for (EStopPresses) and the power
  // state, read first, names a state; then the servo alarms cleared and the motors on. One at a
  // time (reset_mutex_).
  bool ArmReset();
  // The recovery of the presses `counted` before it: sent, then settled; false when it failed
  // (true when the operation must end: the next step's check ends it).
  bool Recover(std::uint64_t counted);
  // What the power state shows after recoverState: it left "estop", the operation must end
  // (SetUpEndReason), or, with an ERROR line, it did not (the library does not read the
  // recovery's answer): still "estop", or a doubt or a guard stop.
  enum class Settled { recovered, stopped, outlasted, failed };
  // After recoverState: the power state read until it leaves "estop", for up to
  // `waits_.after_recover`, as the recovery's aftermath and not a new e-stop; still "estop"
  // after that counts as one, a reading not read or a state the library does not know is a
  // doubt, and "gstop" a recovery that did not take.
  Settled SettleRecoveredPower();

  // ---- The controller's own e-stop ------------------------------------------------------------
  // Each press counted in the e-stop generation as soon as the machine sees it: every operation
  // that took the generation before it then ends without a reset, a power-on or a move. Only a
  // recovery asked for after it (ArmReset) undoes it.

  // What a state packet brought: none within the time-out, a state, or the controller's e-stop
  // flag (the packet's fields decoded all the same).
  enum class StatePacket { none, state, e_stop };
  // At most one state packet within `timeout`, as updateRobotState receives it; its e-stop flag
  // is seen (SeeStatePacketEStop), any other error flag throws as the library throws it.
  StatePacket ReceiveStatePacket(std::chrono::nanoseconds timeout);
  // Whether the state packet just seen carries the e-stop flag: each rise is a press.
  void SeeStatePacketEStop(bool flagged);
  // A library exception of a real-time motion or the state stream: the e-stop flag's is seen
  // as a state packet's.
  void SeeRealtimeError(const std::exception& error);
  // The power state as powerState reads it (under robot_mutex_), then seen (SeePowerReading).
  tarvo::PowerState ReadPowerState(std::error_code& ec, bool log_read_owed = true);
  // The power reading numbered `read`: not read, or a state the library does not know, is a
  // doubt, which may hide a press and so counts as one, taken for no sign; an "estop" counts as
  // EStopPresses tells (SeePress, `log_read_owed`). Called with no lock held but the watch's
  // reset_mutex_: a count aborts the running motion.
  void SeePowerReading(std::uint64_t read, tarvo::PowerState state, const std::error_code& ec,
                       bool log_read_owed);
  // Whether a power reading lets an operation go on that was asked for before it: read, and
  // "on" or "off" (not "estop", "gstop" or a text the library does not know).
  static bool PowerAllowsGoingOn(tarvo::PowerState state, const std::error_code& ec);
  // Whether a power reading is in doubt: not read, or a state the library does not know.
  static bool PowerInDoubt(tarvo::PowerState state, const std::error_code& ec);
  // A power reading in doubt counts as a press it may hide (CountEStop): true for one.
  bool SeenInDoubt(tarvo::PowerState state, const std::error_code& ec);
  // The controller's "log.user" notification (the library's code and text): each that reports
  // an e-stop pressed is a press.
  void SeeUserLog(int code, const std::string& text);
  // Reads the newest error entries of the controller's log: those new since the read before
  // (all of them while that is not known) ask for a recovery, and count an e-stop when they
  // report presses that no e-stop state stands for. `ec` set when it fails.
  void ReadLogErrors(std::error_code& ec);
  // A press the count took, seen in `where`: counted (CountEStop) and watched; the watch reads
  // the log for it when `log_read_owed` (not for a read of the log, nor for the watch's own
  // power reading).
  void SeePress(const char* where, bool log_read_owed);
  // Counts an e-stop: the generation advances and the kept real-time motion ends.
  void CountEStop(const char* where);
  // The watch's requests: a read of the log and a power reading, each under reset_mutex_ and
  // not made while a reset holds it (nor a power reading while a recovery's "estop" may
  // linger); a failed log read changes nothing but a WARN line, a reading in doubt counts.
  EStopWatcher::Read WatchLog();
  EStopWatcher::Read WatchPower();
  // The power state read for `what` (seen as every reading is); false, with an ERROR line
  // "{what} refused, power state not read: ...", when it cannot be read.
  bool ReadPowerFor(const char* what, tarvo::PowerState& state);

  // ---- Members ----------------------------------------------------------------------------

  std::shared_ptr<MachineTarvoConfig> tarvo_machine_config_;  // set by InitMyClass
  std::unique_ptr<tarvo::pavlinRobot> robot_;                 // created by InitRobot
  std::mutex robot_mutex_;
  std::thread machine_status_thread_;
  std::atomic<GetInfoSourceType> info_source_{GET_INFO_SOURCE_QUERY};
  // The real-time loops' statuses on their way to the status thread, in their order while the
  // oldest waiting is younger than this; an older one goes unpublished, and the newest goes
  // next: the readers see the arm as it is now, never a backlog.
  static constexpr std::chrono::milliseconds kLoopStatusAgeBound{20};
  // A quarter of a second of the controller's 1 kHz stream, far more than the age bound lets
  // wait (some 0.5 KiB a slot).
  static constexpr std::size_t kLoopStatusSlots = 256;
  // A status as the loop fills it: six values in each joint list.
  static Info LoopStatusShape();
  orvis::utils::LoopHandOver<Info> loop_statuses_{kLoopStatusSlots, LoopStatusShape()};
  static constexpr int kNoControlMode = 4;
  // The first request after kNoControlMode reaches the library; under mode_mutex_.
  int control_mode_ = kNoControlMode;

  const TarvoWaits waits_;
  // One query-and-change of the operate or control mode at a time.
  std::mutex mode_mutex_;
  // Held by whoever receives state packets: the status thread's poll, the real-time loop.
  std::mutex stream_mutex_;
  // One inverse-kinematics solution at a time on the shared solver.
  std::mutex ik_mutex_;
  // The real-time controller of the running operation, for MyEStop's abort.
  std::mutex kept_rt_mutex_;
  std::shared_ptr<RtController> kept_rt_controller_;
  int kept_rt_scopes_ = 0;
  // Streamed joint control: whether a stream's task runs.
  std::atomic<bool> stream_running_{false};
  // Hand guiding switched on, or possibly on after a switch-on the controller left unanswered,
  // until a switch-off is answered or an e-stop ends it; and being switched on.
  std::atomic<bool> drag_enabled_{false};
  std::atomic<bool> drag_switching_on_{false};
  // Either: the arm takes no motion and nothing powers it.
  bool HandGuiding() const { return drag_enabled_.load() || drag_switching_on_.load(); }
  // The stop hook, under stop_hook_mutex_.
  std::mutex stop_hook_mutex_;
  std::function<void()> stop_hook_;
  // Starts of a motion under way (StartKeptMotion): an abort waits for them to take it.
  std::atomic<int> starts_in_flight_{0};
  // The controller's main or real-time link dropped since the operation began
  // (MyBeginOperation): its motion ends and is not retried.
  std::atomic<bool> link_lost_{false};
  // Set by ForgetControlMode, applied by the next ArmSetControlMode.
  std::atomic<bool> control_mode_stale_{false};
  // The last state packet seen carried the e-stop flag.
  std::atomic<bool> packet_e_stop_{false};
  // The signs of the controller's e-stop told apart into presses, and their watch (run by
  // machine_status_thread_).
  EStopPresses e_stop_presses_{waits_.recovery_linger};
  EStopWatcher e_stop_watch_{{[this] { return e_stop_presses_.Watching(); },
                              [this] { return WatchLog(); }, [this] { return WatchPower(); }},
                             {waits_.e_stop_power_poll, waits_.e_stop_log_poll}};
  // Held by a reset from its first request to its last.
  std::mutex reset_mutex_;

 private:
  bool InitRobot();
  // The newest error entries of the controller's log, kept as what the next reading compares
  // with; best effort.
  void TakeNewestLogErrors();
  // The library's connection handler, on the link's I/O thread: a dropped link ends the
  // real-time motion at once.
  void OnLinkChange(bool up);
  // The same for the real-time link: the controller ends the real-time motion whose link
  // dropped, and so does the machine.
  void OnRealtimeLinkChange(bool up);
  // The start-up's steps after power-on, under robot_mutex_.
  bool PreparePoweredRobot();
  // After a start-up that failed once the motors were on; under robot_mutex_, best effort.
  void SwitchOffMotors();
  bool Rs485Init();
  bool StartRec();
  void MachineStatus();

  int get_info_calls_ = 0;                 // GetInfo's calls modulo 500; the status thread's alone
  vardek::LogThrottle get_info_failures_;  // GetInfo's line of a failed read, once a second
  // ReportPassedOverLoopStatuses's, the status thread's alone: the counts its last line took
  // in, and the line's pace.
  struct PassedOverReport {
    std::uint64_t skipped = 0;
    std::uint64_t dropped = 0;
    vardek::LogThrottle pace;
  } passed_over_report_;

  // ---- Streamed joint control ----
  // Raised by the destructor: a running stream ends at its next cycle, one still starting
  // before it moves.
  std::atomic<bool> stream_closing_{false};
  // ---- Real-time trajectory ----
  // ArmMoveIT from the filter set-up on: the loop from `start` (the arm's position), the power
  // check and the settling move.
  bool PlayTrajectory(RtController& controller, const Trajectories& trajectories,
                      const MachineConfigBase::MachineConfig& config,
                      const std::array<double, 6>& start, int& finish_index);
  // After the loop: the arm settled on the first point not played (the last when all were).
  bool SettleTrajectory(RtController& controller, const Trajectories& trajectories, int handed_out,
                        int& finish_index);
  // StartKeptMotion for a trajectory's motions; when it did not run, `finish_index` -1 for the
  // e-stop and a lost link, which allow no retry.
  template <typename Start>
  bool StartTrajectoryMotion(const char* what, int& finish_index, Start&& start);
  // After the trajectory's motion ended: a retry is allowed (`finish_index` kept) unless the
  // e-stop flag is set or the link dropped.
  void RefuseRetryAfterStop(int& finish_index) const;
  // True, with an INFO line, unless the power state allows going on (PowerAllowsGoingOn).
  bool TrajectoryPowerStopped();
  // After a blocking move that threw: as RefuseRetryAfterStop, and no retry either when the
  // power state cannot be read or is an e-stop, as after the loop.
  void RefuseRetryAfterFailedMove(int& finish_index);
  // RTExecutor for MyMoveJ and MyMoveIt (`what` names it in the line of an exception), then
  // RefuseRetryWithoutState after a failure.
  bool RunTrajectoryAttempt(const char* what, const Trajectories& trajectories, int& finish_index);
};

template <typename Start>
bool MachineTarvo::StartKeptMotion(const char* what, Start&& start) {
  return StartKeptMotion(
      what, [this](const char* name) { return MotionStopRequested(name); },
      std::forward<Start>(start));
}

template <typename Refused, typename Start>
bool MachineTarvo::StartKeptMotion(const char* what, Refused&& refused, Start&& start) {
  // Raised before the flags are read: an abort that raised its flag first is seen here, one
  // that comes after sees this and waits until it lands.
  ++starts_in_flight_;
  struct Lower {
    std::atomic<int>& starts;
    ~Lower() { --starts; }
  } lower{starts_in_flight_};
  if (refused(what)) return false;
  try {
    start();
  } catch (...) {
    ForgetControlMode();
    throw;
  }
  return true;
}

template <typename Start>
bool MachineTarvo::StartTrajectoryMotion(const char* what, int& finish_index, Start&& start) {
  if (StartKeptMotion(what, std::forward<Start>(start))) return true;
  RefuseRetryAfterStop(finish_index);
  return false;
}

}  // namespace orvis::arm_control::machine::tarvo_machine
