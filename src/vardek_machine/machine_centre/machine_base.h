// The arm-independent six-axis machine: the records that cross its border, its latest-value
// queues fed by two status threads, its safety flags, and the pure virtual operations through
// which a concrete arm (real or simulated) is driven.
#pragma once

#include <Eigen/Core>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kinematics/arm_ik_6dof.h"
#include "vardek_machine/blocking_queue.h"
#include "vardek_machine/machine_centre/machine_config_base.h"

namespace YAML {
class Node;
}

namespace orvis::arm_control::machine {

namespace pid {
class ArmJointController;
}

class MachineBase {
 public:
  // ---- Records ----------------------------------------------------------------------------

  // A part of a status sample: `valid` is true when the producer filled `values`.
  struct StatusValues {
    bool valid = false;
    std::vector<double> values;
  };
  struct Effort : StatusValues {};          // joint torques, one per joint
  struct Joint : StatusValues {};           // joint positions, rad
  struct JointVel : StatusValues {};        // joint velocities, rad/s
  struct CatForceTorque : StatusValues {};  // fx, fy, fz, tx, ty, tz

  struct KeyState {
    bool valid = false;
    bool state = false;  // drag button on the arm's panel
  };

  // Cartesian state of the arm's end as the machine reports it.
  struct CatInfo {
    bool valid = false;
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    Eigen::Vector3d orientation = Eigen::Vector3d::Zero();  // a, b, c as the controller gives them
    Eigen::Vector3d linear_velocity = Eigen::Vector3d::Zero();
    Eigen::Vector3d linear_acceleration = Eigen::Vector3d::Zero();
    Eigen::Vector3d angular_velocity = Eigen::Vector3d::Zero();
    Eigen::Vector3d angular_acceleration = Eigen::Vector3d::Zero();
  };

  // One status sample of the arm.
  struct Info {
    double time_stamp = 0.0;  // system-clock seconds since the Unix epoch
    Effort effort;
    Joint joint;
    JointVel joint_vel;
    KeyState key_state;
    Effort ext_effort;  // external joint torques
    CatInfo cat_info;
  };

  // One force-sensor sample handed to the machine.
  struct ForceTorque {
    CatForceTorque cat;
  };

  enum class ForceType : int { joint = 0, cartesian_tool = 1, none = 2, cartesian_base = 3 };
  enum class InterpMethod : int { linear = 0, cubic = 1, new_cubic = 2 };

  // One point of a joint trajectory; the member names are its YAML keys.
  struct SingleTrajectoryPoint {
    std::vector<double> joint;  // rad
    std::vector<double> cat_force_torque;
    std::vector<double> stiff;
    std::vector<double> dumping;
    std::vector<double> vel;       // rad/s
    double time_from_start = 0.0;  // s
    double mov_j_speed = 0.0;

    YAML::Node ToYAMLNode() const;
  };

  struct Trajectories {
    double start_time = 0.0;  // s
    std::vector<SingleTrajectoryPoint> points;
    ForceType force_type = ForceType::none;

    YAML::Node ToYAMLNode() const;
    // Replaces the file at `path` with the YAML text of the trajectory. Silent: a file that
    // cannot be opened (missing directory, symbolic link at `path`) is left alone.
    void Save(const std::string& path) const;
  };

  // Cartesian jog: an offset added to the current position of the arm's end.
  struct CatTrajectoryDiff {
    Eigen::Vector3d translation = Eigen::Vector3d::Zero();
    double speed = 1.0;
  };

  struct ForceP2PConfig {
    std::vector<double> force;  // fx, fy, fz, tx, ty, tz, or joint torques for ForceType::joint
    std::vector<double> stiffness;
    ForceType force_type = ForceType::none;
    int force_steps = 10;                                             // steps of the force ramp
    double move_distance = std::numeric_limits<double>::quiet_NaN();  // NaN: no limit
  };

  // Force command of one control cycle.
  struct CmdInfo {
    std::vector<float> joint;      // rad
    std::vector<float> damping;    // along, then across the force direction
    std::vector<float> stiffness;  // along, then across the force direction
    std::vector<float> direction = std::vector<float>(3, 0.0f);
    int force_type = static_cast<int>(ForceType::none);
    int tool_id = 1;
  };

  // Denavit-Hartenberg table, one value per joint, in the units of its source.
  struct DHPara {
    std::vector<double> a;
    std::vector<double> d;
    std::vector<double> alpha;
    std::vector<double> offset;
  };

  // ---- Lifecycle, status and safety -------------------------------------------------------

  MachineBase() = default;
  MachineBase(const MachineBase&) = delete;
  MachineBase& operator=(const MachineBase&) = delete;
  // Stops the status threads. A derived machine must call StopStatusThreads() first in its own
  // destructor: once it has run, the hooks of the derived class are gone.
  virtual ~MachineBase();

  virtual bool SolveInverseKinematics(const Eigen::Matrix4d& pose, const std::vector<double>& seed,
                                      std::vector<double>& q) = 0;

  // Creates the queues, keeps `config`, starts the machine and then the status threads. Once.
  bool Init(const std::shared_ptr<MachineConfigBase>& config);

  // The latest status sample: with `pop` taken out of the status queue, so that the next call
  // gets the next sample (the state publisher's); without, a copy of the newest sample of the
  // status thread, which no other reader takes away (the goal feedback's), only while it is
  // fresh (FreshStatus). A time-out below 1 ms waits without limit for a sample to pop, and at
  // most 1 s for a fresh one to copy; otherwise the wait ends at the time-out (whole
  // milliseconds). `info` is left as it was when nothing arrives. Always true.
  bool GetStatus(Info& info, double timeout_s, bool pop);
  // The status thread's newest sample when its time_stamp is within a few state periods of now,
  // else the first such sample to come within `timeout_s`; false, `info` left as it was, when
  // none comes. A copy: the sample stays for the other readers.
  bool FreshStatus(Info& info, double timeout_s);
  // Whether more status samples wait, beyond the status queue, to be handed on one at a time (a
  // real-time loop's): a reader that takes each need not wait for anything else before its next
  // take. None by default.
  virtual bool StatusesWaiting() const { return false; }

  // Readies the arm for the motion that holds it: the machine's recovery, then the streamed
  // targets and force samples dropped and the admittance controller released; the newest status
  // stays. A motion that runs is left alone.
  bool Reset();
  // A stop: the running motion ends at once (its real-time motion aborted, a stream or a force
  // move ended) and no attempt follows it; then Reset, whose answer this is. Any thread.
  bool StopMotion();
  // The cancel of the goal that holds the arm or waits for it: raises the cancel flag, which
  // only a trajectory heeds, and stops the trajectory that holds the arm, if one does, as
  // StopMotion does; any other motion is left alone, and a trajectory that starts later ends
  // at its start. False only when the recovery after the stop failed.
  bool CancelTrajectory();
  // Continuous mode off: stops the running stream as StopMotion does and leaves any other
  // motion alone. False when no stream ran or the recovery failed.
  bool EndContinuousMove();
  // The node's stop: refuses every motion from now on and stops whatever motion runs as
  // StopMotion does. False only when the recovery after a stop failed.
  bool StopEveryMotion();
  // Engages (true) or releases the arm's emergency stop. Once the arm has engaged it, the flag
  // is raised before the stop, so it holds also when the stop's reset fails. Each e-stop
  // engaged advances the e-stop generation.
  bool EStop(bool flag);
  // Advanced by every e-stop engaged: an operation that took it at its start ends once it has
  // moved on, whether the e-stop was released since or not.
  uint64_t EStopGeneration() const { return e_stop_generation_.load(); }

  bool set_tool_id(int id);
  int get_tool_id() const { return tool_id_.load(); }
  // Name of the mounted tool in the configured tool table; empty when the id is not there.
  std::string GetCurToolName() const;

  void SetCancelFlag(bool flag) { cancel_flag_.store(flag); }
  void SetMoveItFlag(bool flag) { move_it_flag_.store(flag); }
  bool GetMoveItFlag() const { return move_it_flag_.load(); }

  // ---- Configuration and DH parameters ----------------------------------------------------

  // From the DH file, else from the arm.
  bool GetDH(DHPara& dh);
  // The DH file at `dh_config_path`, millimetres and degrees, read anew on every call.
  bool GetDHFromFile(DHPara& dh);

  // ---- Trajectory execution ---------------------------------------------------------------

  // A joint move to the point's six joints: a reset before each of up to `retry_num` attempts.
  // It waits for the motion that holds the arm, then is refused while a stream runs. False in
  // e-stop, for a target of other than six joints, and once a stop or an e-stop came.
  bool MoveJ(const SingleTrajectoryPoint& point);
  // Retimes and interpolates the trajectory at the control period, then runs it with up to
  // `retry_num` attempts, each after a reset (and the force set-up of a Cartesian force
  // trajectory), each resuming where the previous one stopped. It waits for the motion that
  // holds the arm, then is refused while a stream runs. False in e-stop, for a malformed
  // trajectory, once a cancel or a stop came, and once the e-stop generation has moved on from
  // `e_stop_generation` (by default the one at the call).
  bool MoveIt(const Trajectories& trajectories);
  bool MoveIt(const Trajectories& trajectories, uint64_t e_stop_generation);
  // The points of `input` from `finish_index` on. A force trajectory's first point takes the
  // stiffness and force lists of the last point that has six of each. False when the index is
  // negative or beyond the points.
  static bool FixTrajectoryIndex(const Trajectories& input, int finish_index, Trajectories& output);

  // ---- Trajectory interpolation -----------------------------------------------------------

  // Resamples a retimed trajectory every `interp_time_step` seconds with the interpolator of
  // `method`; any method but cubic and new_cubic samples linearly. False when it fails.
  bool InterTrajectory(const Trajectories& trajectories_in, double interp_time_step,
                       Trajectories& trajectories_out, InterpMethod method) const;
  // Linear sampling from the first point's time; a single point is copied. Replaces `output`.
  bool InterTrajectoryLinear(const Trajectories& input, double step, Trajectories& output) const;
  // One cubic spline per joint, at rest at both ends, sampled at 0, step, … short of the span
  // of the input times. One point, or a span shorter than a step, is copied; two points are
  // refused. Appends to `output`, which is expected empty.
  bool InterTrajectoryCubic(const Trajectories& input, double step, Trajectories& output) const;
  // The cubic spline planner at 0.2 rad/s on six joints, sampled from the first point's time.
  // Points that all stand at one place are copied; points the planner refuses fail. Appends to
  // `output`, which is expected empty.
  bool NewInterTrajectoryCubic(const Trajectories& input, double step, Trajectories& output) const;

  // ---- Joint controller -------------------------------------------------------------------

  // Replaces the joint controller by one with the arm's limits and gains, cycle time dt (s).
  // Always 0.
  int InitArmPidController(double dt);
  // One controller cycle towards `target` from the arm status `info`. On false (no controller,
  // joint or velocity part invalid or not six values, stop answer) `output` equals `target`.
  bool PidFilter(const std::vector<double>& target, const Info& info, std::vector<double>& output);

  // ---- Force control -----------------------------------------------------------------------

  // One admittance cycle of a force-controlled trajectory, on the real-time thread; never
  // waits. True: `joints` holds the cycle's joint targets, or is left empty when the step
  // failed and the motion must end. False: no admittance this cycle, the point's own joints go.
  bool ForceControlCat(const Info& info, const CmdInfo& cmd, std::vector<double>& joints);
  // Hands the latest force-sensor sample to the machine; an unread older one is dropped.
  bool PutForceTorque(const ForceTorque& force_torque);
  // A force-controlled point-to-point move, after a reset. False in e-stop and while another
  // motion holds the arm or a stream runs.
  bool ForceP2P(const ForceP2PConfig& config);

  // ---- Continuous control ------------------------------------------------------------------

  // The latest streamed target; an unread older one is dropped.
  bool PutSingleTrajectoryPoint(const SingleTrajectoryPoint& point);
  // Starts a continuous task that follows the streamed targets until a stop ends it, after a
  // reset. Refused while another motion holds the arm or a stream runs.
  bool ContinuousMove();

  // ---- Pass-through operations -------------------------------------------------------------

  // One exchange on the tool's RS485 bus; with `crc` the Modbus CRC-16 goes out behind the
  // request, low byte first. The reply is the machine's, unchecked.
  bool RS485Reader(const std::vector<uint8_t>& send_data, std::vector<uint8_t>& rec_data, bool crc);
  // Hand guiding on or off, after a reset. Refused while another motion holds the arm or a
  // stream runs, and holds the arm while it switches; switching off while hand guiding is on
  // (MyHandGuidingOn) goes ahead at once.
  bool EnableDrag(bool flag);
  // Collision thresholds, passed to the machine as they are.
  bool SetCollision(const std::vector<double>& values);
  // A Cartesian jog of the arm's end, after a reset. Refused while another motion holds the
  // arm or a stream runs.
  bool MoveCat(const CatTrajectoryDiff& cat_trajectory_diff);

 protected:
  // ---- Operations of the concrete arm, in slot order after SolveInverseKinematics -----------

  virtual bool InitMyClass() = 0;
  // On false, a negative `finish_index` (0 on entry): no retry.
  virtual bool MyMoveJ(const SingleTrajectoryPoint& point, int& finish_index) = 0;
  // On false, `finish_index` holds the point to resume from, or a negative value: no retry.
  virtual bool MyMoveIt(const Trajectories& trajectories, int& finish_index) = 0;
  virtual bool MyReset() = 0;
  virtual bool MyEStop(bool flag) = 0;
  virtual bool MyRS485Reader(const std::vector<uint8_t>& send_data,
                             std::vector<uint8_t>& rec_data) = 0;
  virtual bool GetDHFromRobot(DHPara& dh) = 0;
  virtual bool MyEnableDrag(bool flag) = 0;
  // Called back to back by the status thread: the implementation paces itself.
  virtual bool GetInfo(Info& info) = 0;
  // A second, slower status source, polled every 10 ms.
  virtual bool GetOtherInfo(Info& info) = 0;
  virtual bool ContinuousMoveFunc() = 0;
  virtual bool MyForceP2P(const ForceP2PConfig& config) = 0;
  virtual bool MyCollisionSet(const std::vector<double>& values) = 0;
  virtual bool MyMoveCatDiff(const CatTrajectoryDiff& cat_trajectory_diff) = 0;
  // Whether the arm takes no `motion` now, checked with the arm held, before the reset that
  // opens each motion (joint move, trajectory, force move, jog, continuous control); the arm
  // logs why.
  virtual bool MyMotionRefused(const char* /*motion*/) { return false; }
  // Whether the arm's hand guiding is on, or may be: then no motion runs. Off by default.
  virtual bool MyHandGuidingOn() const { return false; }
  // Ends the arm's running motion at once; any thread, called by every stop once it is
  // counted. None by default: the machine's own reset stops its motion.
  virtual void MyStopMotion() {}
  // Before a retry's reset: whether the arm allows the retry, read after the attempt ended (an
  // e-stop it reports is counted, CountArmEStop); false, with an ERROR line naming why, ends the
  // operation as a failure. True by default.
  virtual bool MyBeforeRetry() { return true; }
  // Once an operation has taken the arm (StartOperation): what the arm keeps for the running
  // operation starts afresh.
  virtual void MyBeginOperation() {}

  // ---- The running operation: what ends it ----------------------------------------------------

  // The e-stop flag, or an e-stop since the operation that holds the arm (or the last one)
  // began.
  bool EStopRequested() const { return EStopReason() != nullptr; }
  // Why an e-stop ends the operation: "e stop flag set" or "e stop since the operation began";
  // nullptr when none does.
  const char* EStopReason() const;
  // An e-stop the arm engaged by itself: the e-stop generation advances, so that every operation
  // that took the one before ends, and nothing is reset. Any thread.
  void CountArmEStop() { e_stop_generation_.fetch_add(1); }
  // The node's stop came (StopEveryMotion): no motion from now on.
  bool EveryMotionStopped() const { return stopping_.load(); }
  // A stop since the operation began, or the cancel flag when the operation is a trajectory.
  bool StopRequested() const;
  // Why the operation must end: "e stop flag set", "e stop since the operation began", "cancel
  // flag set" or "stop requested"; nullptr when nothing ends it. Never blocks.
  const char* OperationEndReason() const;
  // Counts a stop and ends the running motion (MyStopMotion), when `applies` holds (always
  // without one); whether it did. Operations begin and end under the same lock.
  bool RaiseStop(const std::function<bool()>& applies = {});

  enum class OperationKind { trajectory, other };
  // Whether the machine is asked (MyMotionRefused) before an operation takes the arm.
  enum class Refusal { machine_and_arm, arm_only };
  // The operation `what` takes the arm (`arm`, the motion mutex, owned) with the e-stop
  // generation it took when it was asked for. Refused, with an ERROR line, when another motion
  // holds the arm (`arm` not owned) or a stream runs, when the machine refuses `what`, once an
  // e-stop came since it was asked for, and once the node stops.
  bool StartOperation(const std::unique_lock<std::mutex>& arm, const char* what, OperationKind kind,
                      uint64_t e_stop_generation, Refusal refusal = Refusal::machine_and_arm);
  // The operation `what` (not a trajectory) takes the arm only when no other motion holds it:
  // StartOperation on a try-lock, with the e-stop generation of now. The held arm, or an empty
  // lock when refused.
  std::unique_lock<std::mutex> TakeFreeArm(const char* what,
                                           Refusal refusal = Refusal::machine_and_arm);
  // The same with the e-stop generation taken when the operation was asked for.
  std::unique_lock<std::mutex> TakeFreeArm(const char* what, uint64_t e_stop_generation,
                                           Refusal refusal = Refusal::machine_and_arm);
  // The trajectory that began has ended: a cancel no longer reaches the arm.
  void EndTrajectory();

  // Ends and joins both status threads; harmless when they never ran or already ended.
  void StopStatusThreads();
  // Waits for the continuous task to end. A derived destructor makes its ContinuousMoveFunc
  // return, then calls this, before it releases anything the hook uses.
  void WaitContinuousTask();

  // ---- Configuration and latest-value queues (capacity 1, created by Init) ------------------

  std::shared_ptr<MachineConfigBase> machine_config_;
  // Taken by the state publisher.
  std::shared_ptr<orvis::utils::BlockingQueue<Info>> status_queue_ptr_;
  // The status thread's samples too, never taken: its newest, for the readers that copy it (the
  // goal feedback, the force set-up of a trajectory).
  std::shared_ptr<orvis::utils::BlockingQueue<Info>> second_status_queue_ptr_;
  std::shared_ptr<orvis::utils::BlockingQueue<SingleTrajectoryPoint>> single_point_queue_ptr_;
  std::shared_ptr<orvis::utils::BlockingQueue<ForceTorque>> force_torque_queue_ptr_;

  // ---- Safety and state flags --------------------------------------------------------------

  std::atomic<bool> e_stop_flag_{false};
  // The cancel of a goal: heeded by a trajectory only.
  std::atomic<bool> cancel_flag_{false};
  std::atomic<bool> move_it_flag_{false};  // the real-time trajectory loop runs
  // A continuous task runs: from its start, with the arm held, to the end of its hook.
  std::atomic<bool> continuous_task_running_{false};
  std::atomic<int> tool_id_{1};

  // ---- Kinematics --------------------------------------------------------------------------

  ArmIK6DOF arm_ik_;  // calibrated DH table after Init

  // ---- Locks -------------------------------------------------------------------------------

  std::mutex move_mutex_;  // one motion at a time
  // Hand guiding's switch-off decides and acts under it, and every motion's refusal check
  // (MyMotionRefused) takes it: no motion starts between the two.
  std::mutex hand_guiding_mutex_;
  std::mutex rs485_mutex_;  // one RS485 exchange at a time

  // ---- Force control -----------------------------------------------------------------------

  // A new admittance controller for a force trajectory: ten force samples, the current joints
  // and the first point. The machine holds it only when all of it succeeded.
  bool PrepareForceControl(const Trajectories& trajectories);

  // Read and released with std::atomic_load / std::atomic_store only.
  std::shared_ptr<force_control::admittanceControl> admittance_control_ptr_;

  // ---- Joint controller --------------------------------------------------------------------

  std::shared_ptr<pid::ArmJointController> arm_joint_controller_;  // built by InitArmPidController

 private:
  void GetStatusThread();
  void GetOtherStatusThread();
  // Waits until `deadline` or until StopStatusThreads is called, whichever comes first.
  void PauseStatusThread(std::chrono::steady_clock::time_point deadline);
  // Body of the continuous task: the hook, its failure logged.
  bool ContinuousThread();
  // The attempt loop of MoveIt on the interpolated trajectory.
  bool RunAttempts(Trajectories trajectories_out, const MachineConfigBase::MachineConfig& config);

  // ---- Operations: one holds the arm at a time ----

  // The continuous task has ended.
  void EndContinuousTask();
  // The reason a trajectory's attempt ends, logged; false when it may go on.
  bool AttemptStopped() const;

  // Advanced by every e-stop engaged, and by every stop.
  std::atomic<uint64_t> e_stop_generation_{0};
  std::atomic<uint64_t> stop_generation_{0};
  // The generations the operation that holds the arm took at its start.
  std::atomic<uint64_t> operation_e_stop_generation_{0};
  std::atomic<uint64_t> operation_stop_generation_{0};
  std::atomic<bool> trajectory_running_{false};
  std::atomic<bool> stopping_{false};  // the node's stop: no motion from now on
  // Orders the start and end of operations against the stops that look at them.
  std::mutex operation_mutex_;

  std::future<bool> future_async_continuous_;  // the continuous task last started

  std::atomic<bool> stop_status_threads_{false};
  std::mutex status_stop_mutex_;
  std::condition_variable status_stop_cv_;  // StopStatusThreads
  std::thread status_thread_;
  std::thread other_status_thread_;
};

}  // namespace orvis::arm_control::machine
