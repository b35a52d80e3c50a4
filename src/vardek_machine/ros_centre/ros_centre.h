// The driver node "vardek_arm_controller": it reads its parameters, chooses and starts the arm
// and the force/torque sensor, creates its ROS interface, and runs the force-sensor thread and
// the state-publishing thread beside the executor that serves its callbacks.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "geometry_msgs/msg/twist.hpp"
#include "geometry_msgs/msg/wrench_stamped.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "std_msgs/msg/bool.hpp"
#include "std_msgs/msg/float32.hpp"
#include "std_msgs/msg/u_int16.hpp"
#include "std_srvs/srv/set_bool.hpp"
#include "tf2_ros/buffer.h"
#include "tf2_ros/transform_listener.h"
#include "vardek_arm_perception_srvs/srv/arm_perception_common.hpp"
#include "vardek_machine/blocking_queue.h"
#include "vardek_machine/force_sensor/force_sensor_base.h"
#include "vardek_machine/machine_centre/machine_base.h"
#include "vardek_machine/machine_centre/machine_config_base.h"
#include "vardek_machine/machine_centre/mpc_trajectory_tracker.h"
#include "vardek_machine/machine_centre/trajectory_visualizer.h"
#include "vardek_machine/ros_centre/deadline_join.h"
#include "vardek_machine/ros_centre/device_factory.h"
#include "vardek_machine/ros_centre/joint_array_writer.h"
#include "vardek_protocol/action/follow_joint_and_chassis_trajectory.hpp"
#include "vardek_protocol/msg/tool_status.hpp"
#include "vardek_protocol/srv/arm_single_force_pos_ctrl_paras.hpp"
#include "vardek_protocol/srv/armdh_paras.hpp"
#include "vardek_protocol/srv/ctrl_tool.hpp"
#include "vardek_protocol/srv/jog_position_move.hpp"
#include "vardek_protocol/srv/one_objective_joint.hpp"

namespace orvis::arm_control::ros_centre {

class RosCommunication : public rclcpp::Node {
 public:
  // The node's settings; ReadParam fills every field that has a parameter of its name.
  struct RosParam {
    std::string machine_config_path;
    std::string flow_config_path;
    std::string force_sensor_config_path;
    std::string chassis_control_config_path;
    std::string joint_state_name = "/joint_states";
    std::string drag_button_status_name = "/robot/drag_button";
    std::string force_torque_cat_name = "/robot/force_torque/cat";
    std::string force_torque_ext_name = "/robot/force_torque/ext";
    std::string tool_status_name = "/robot/tool_status_topic";  // fixed
    std::string cmd_vel_name = "/cmd_vel";                      // fixed
    std::string continuous_service_name = "/robot/canfd_open";
    std::string e_stop_service_name = "/robot/estop_service";
    std::string drag_service_name = "/robot/drag_service";
    std::string ctrl_tool_service_name = "/robot/ctrl_tool_service";
    std::string force_p2p_service_name = "/robot/force_p2p_service";
    std::string dh_para_service = "/robot/get_DH_para_service";
    std::string move_j_service_name = "/robot/movj_service";
    std::string motor_ctrl_service_name = "/robot/servo_motor_ctrl";  // read, offers nothing
    std::string arm_config_set_service_name = "/robot/arm_config_set_service";
    std::string jog_position_move_service_name = "/robot/jog_position_move_service";  // fixed
    std::string force_config_service_name = "/robot/force_ctrl_config_service";
    std::string force_enable_service_name = "/robot/force_position_enable_service";
    std::string action_name = "/robot/follow_joint_trajectory";
    std::string continuous_control_topic = "/robot/movj_canfd";
    std::string motor_speed_topic = "/robot/servo_motor_ctrl_topic";
    std::string motor_angle_topic = "/robot/servo_ctrl_topic_new";
    int32_t reach_angle_try_num = 3;
    int32_t get_angle_try_num = 20;
    double angle_delta_deg = 0.17453292519943295;  // tolerance of the tool angle, radians
    std::string config_dir;                        // the configuration directory
    bool save_debug = false;
    bool save_input = true;
    std::string save_input_path = "/opt/vardek/rosbag-donot-touch-me-v2/camera/other/arm_driver";
    bool mpc_arm_control = false;
    bool mpc_car_control = false;
    double angle_res = 0.1;
  };

  struct ForceConfig;

  // Callback groups, all mutually exclusive: the e-stop has one of its own, so that no other
  // request holds it back.
  enum CallbackGroupIndex : std::size_t {
    kTimerGroup,
    kContinuousGroup,
    kServicesGroup,
    kJointMoveGroup,
    kEStopGroup,
    kCallbackGroupCount,
  };

  // Creates the node and nothing else. Init and InitOther hand out the node's own shared
  // pointer: the node must be made with std::make_shared.
  explicit RosCommunication(DeviceFactory devices = DefaultDeviceFactory());
  // Stops the goals (the moving one as a cancel would, the waiting ones before they move) and
  // joins every thread of the node, without limit, then releases the members.
  ~RosCommunication() override;

  // Parameters, arm, sensor, ROS interface, worker threads, then the flow trace (whose result
  // does not count). False at the first step that fails, after its check line.
  bool Init(const std::string& config_dir, bool use_sim);

  // The node's stop, once: raises the stop flag, ends whatever motion runs as a stop ends it
  // (a goal, a joint move, a jog, a force move, a stream) and refuses every motion from now on.
  // Any thread; the shutdown of ROS calls it before the executor waits for the callbacks.
  void StopMoves();

  // The end of the node's threads: StopMoves, then every thread of the node joined by
  // `deadline`. The names of those still running then ("trajectory goal", "state publishing",
  // ...), none when all ended. While one runs, it uses the node: the node is not to be released
  // until it has ended. Once; the destructor waits for them without limit.
  std::vector<std::string> StopAndJoinThreads(std::chrono::steady_clock::time_point deadline);

 protected:
  using MachineBase = machine::MachineBase;
  using ForceSensorBase = force_sensor::ForceSensorBase;
  using ToolStatus = vardek_protocol::msg::ToolStatus;

  // ---- Start-up ---------------------------------------------------------------------------

  // Declares and reads the 32 parameters in order, then puts the four configuration files in
  // the configuration directory. False at the first parameter that cannot be read.
  bool ReadParam();
  // Type 0, then type 1 with `use_sim`; only type 1 without. False when no type starts.
  bool InitMachine(bool use_sim);
  // The start-up steps after the machine's: the force sensor, the handles and the rest.
  bool InitAfterMachine(bool use_sim);
  bool InitForceSensor(bool use_sim);
  // The ROS interface, in the order of creation below. A name the ROS layer refuses is an
  // ERROR line and false.
  bool InitHandle();
  // Queues, the two worker threads, the chassis tracker and the visualiser.
  bool InitOther();

  // ---- Steps of InitHandle, in their order ------------------------------------------------

  void CreateTransformListener();
  void CreateVelocityPublisher();
  void CreateCallbackGroups();
  void CreateStatePublishers();
  void CreateToolStatusTimer();
  void CreateArmServices();
  void CreateConfigServices();
  void CreateSubscriptions();
  void CreateJogService();

  // A service on the default service profile in `group`, each request passed to `handler`.
  template <typename ServiceT>
  using ServiceHandler =
      void (RosCommunication::*)(const std::shared_ptr<typename ServiceT::Request>&,
                                 const std::shared_ptr<typename ServiceT::Response>&);
  template <typename ServiceT>
  typename rclcpp::Service<ServiceT>::SharedPtr CreateService(const std::string& name,
                                                              ServiceHandler<ServiceT> handler,
                                                              CallbackGroupIndex group);
  // A subscription of depth 1 in the default group, each message passed to `handler`.
  template <typename MessageT>
  typename rclcpp::Subscription<MessageT>::SharedPtr CreateSubscription(
      const std::string& topic,
      void (RosCommunication::*handler)(const std::shared_ptr<MessageT>&));

  // ---- Steps of InitOther, in their order -------------------------------------------------

  void CreateQueues();
  void StartForceSensorThread();
  void StartStatePublishThread();
  bool InitChassisTracker();
  bool InitVisualizer();

  // ---- Worker threads ---------------------------------------------------------------------

  // Reads the sensor until the node stops: every sample goes to the recorder (while one runs),
  // the state publisher and the machine. A failed read is logged once a second with the count,
  // and the next read waits a sample period.
  void ForceSensorInfoThread();
  // Waits `pause`, or less once the node stops.
  void PauseUnlessStopping(std::chrono::nanoseconds pause);
  // Publishes every status sample of the machine, waiting at most 0.1 s for one, until the
  // node stops.
  void StatePublishThread();
  // Joint state and drag button of one status sample.
  void PublishJointState(const MachineBase::Info& info);
  // External torques of one status sample, and the wrench of a force sample that comes
  // within 1 ms.
  void PublishForceTorque(const MachineBase::Info& info);

  // ---- FollowJointTrajectory action -------------------------------------------------------

  using FollowJointTrajectory = control_msgs::action::FollowJointTrajectory;
  using FollowJointTrajectoryHandle = rclcpp_action::ServerGoalHandle<FollowJointTrajectory>;

  // Goals of one action that may wait for their turn; the next one is refused.
  static constexpr std::size_t kMaxWaitingGoals = 16;

  // Accepts a goal for execution, without waiting for the goal before it; refuses it while
  // kMaxWaitingGoals goals wait for the arm.
  rclcpp_action::GoalResponse HandleGoal(const rclcpp_action::GoalUUID& uuid,
                                         std::shared_ptr<const FollowJointTrajectory::Goal> goal);
  // Starts the goal's execution thread and returns: the thread takes over the previous goal's
  // and joins it before it executes, so goals run one after another. A thread that cannot be
  // started aborts the goal.
  void HandleAccepted(std::shared_ptr<FollowJointTrajectoryHandle> goal_handle);
  // For the goal that has its turn: the machine's cancel of the trajectory, which stops it if it
  // holds the arm and touches no other motion; accepted once that ran, whatever the recovery
  // after it answers. A goal still waiting for its turn is accepted and ends canceled at its
  // turn without moving. A goal whose outcome is decided refuses.
  rclcpp_action::CancelResponse HandleCancel(
      std::shared_ptr<FollowJointTrajectoryHandle> goal_handle);
  // The execution thread of one goal: converts it, runs MoveIt with feedback every 10 ms and
  // ends the goal as succeeded, aborted or canceled. Once the node stops, a goal whose turn
  // comes ends aborted without a call on the machine.
  void ExecuteMove(const std::shared_ptr<FollowJointTrajectoryHandle>& goal_handle);
  // With save_input: the goal as YAML in move_it.yaml of a new dated directory under
  // save_input_path/move_it. A directory or file that cannot be made skips the dump.
  void SaveMoveItInput(const FollowJointTrajectory::Goal& goal);

  // ---- Joint-and-chassis action -----------------------------------------------------------

  using JointAndChassis = vardek_protocol::action::FollowJointAndChassisTrajectory;
  using JointAndChassisGoalHandle = rclcpp_action::ServerGoalHandle<JointAndChassis>;

  // How long the supervisor of a goal waits: for the arm's trajectory loop to start, then for
  // the goal's threads to end; and how long each cycle of the arm and the chassis part waits
  // for the transform it needs.
  struct JointAndChassisLimits {
    std::chrono::milliseconds arm_start_poll{10};
    int arm_start_polls = 1000;
    std::chrono::milliseconds supervision_cycle{200};
    int supervision_cycles = 400;
    std::chrono::milliseconds arm_transform_wait{50};
    std::chrono::milliseconds chassis_transform_wait{100};
  };

  // Accepts a goal without waiting; refuses it while kMaxWaitingGoals goals wait.
  rclcpp_action::GoalResponse HandleJointAndChassisGoal(
      const rclcpp_action::GoalUUID& uuid, std::shared_ptr<const JointAndChassis::Goal> goal);
  // Accepts every cancel: the goal's threads stop at their next cycle.
  rclcpp_action::CancelResponse HandleJointAndChassisCancel(
      std::shared_ptr<JointAndChassisGoalHandle> goal_handle);
  // Starts the goal's supervisor on a thread of its own, which first stops and joins the
  // supervisor of the previous goal. A thread that cannot be started aborts the goal.
  void HandleJointAndChassisAccepted(std::shared_ptr<JointAndChassisGoalHandle> goal_handle);
  // Loads the chassis path, runs the arm path thread and, for a goal with a chassis path, the
  // chassis thread as the parameters ask, waits for them within the limits and ends the goal;
  // the tracker's path is cleared at the end. A goal cancelled, preempted by a newer one (of a
  // later `sequence`) or caught by the node's stop before its parts start ends without them.
  void SuperviseJointAndChassis(const std::shared_ptr<JointAndChassisGoalHandle>& goal_handle,
                                uint64_t sequence);

  // The chassis thread: tracks the loaded path on /cmd_vel until it is tracked, the goal is
  // cancelled, TF fails or ROS shuts down; then a zero twist and the chassis-done flag.
  void ExecuteChassisTrajectory(std::shared_ptr<JointAndChassisGoalHandle> goal_handle);
  // One twist on /cmd_vel: body-frame velocities in m/s and rad/s.
  void PublishChassisVelocity(double vx, double vy, double vyaw);

  // The arm path thread: solves the arm's inverse kinematics along the end-effector
  // trajectory, every 0.02 s, until its duration has passed; stores the arm's outcome.
  void ExecuteChassisTrajectoryArm6Dof(std::shared_ptr<JointAndChassisGoalHandle> goal_handle);
  // The arm part as a machine trajectory of the goal's joint trajectory; stores the outcome.
  void ExecuteChassisTrajectoryArm(std::shared_ptr<JointAndChassisGoalHandle> goal_handle);

  // ---- Force recording --------------------------------------------------------------------

  // A recorder of the force samples into force_sensor_data.yaml of the debug directory; one
  // that runs is kept.
  void StartForceRecording();
  // Releases the recorder, which writes its file.
  void StopForceRecording();

  // ---- Arm services (the machine answers; each handler fills its response) ---------------

  // true: the continuous move (which resets first); false ends a running stream, and nothing
  // else, and answers "failed.".
  void ContinuousServiceCall(const std::shared_ptr<std_srvs::srv::SetBool::Request>& request,
                             const std::shared_ptr<std_srvs::srv::SetBool::Response>& response);
  void EStopServiceCall(const std::shared_ptr<std_srvs::srv::SetBool::Request>& request,
                        const std::shared_ptr<std_srvs::srv::SetBool::Response>& response);
  void DragServiceCall(const std::shared_ptr<std_srvs::srv::SetBool::Request>& request,
                       const std::shared_ptr<std_srvs::srv::SetBool::Response>& response);
  // Blocks for the whole move; traced as "arm_force_point_to_point_task" and dumped.
  void ForceP2PServiceCall(
      const std::shared_ptr<vardek_protocol::srv::ArmSingleForcePosCtrlParas::Request>& request,
      const std::shared_ptr<vardek_protocol::srv::ArmSingleForcePosCtrlParas::Response>& response);
  // Four empty arrays when the machine has no table.
  void DHServiceCall(const std::shared_ptr<vardek_protocol::srv::ArmdhParas::Request>& request,
                     const std::shared_ptr<vardek_protocol::srv::ArmdhParas::Response>& response);
  // Blocks for the whole move; traced as "arm_moveJ_task" and dumped.
  void MoveJServiceCall(
      const std::shared_ptr<vardek_protocol::srv::OneObjectiveJoint::Request>& request,
      const std::shared_ptr<vardek_protocol::srv::OneObjectiveJoint::Response>& response);
  // A Cartesian jog by (dx, dy, dz) as given, at speed 1.0.
  void ArmMoveLServiceCall(
      const std::shared_ptr<vardek_protocol::srv::JogPositionMove::Request>& request,
      const std::shared_ptr<vardek_protocol::srv::JogPositionMove::Response>& response);
  // The latest streamed joint target for the continuous move.
  void ContinuousControlCallBack(const std::shared_ptr<sensor_msgs::msg::JointState>& message);

  // ---- Request dumps (only with save_input; each in a new dated folder) -------------------

  void DumpForceP2PRequest(
      const vardek_protocol::srv::ArmSingleForcePosCtrlParas::Request& request);
  void DumpMoveJRequest(const vardek_protocol::srv::OneObjectiveJoint::Request& request, bool flag);

  // ---- Configuration services -------------------------------------------------------------

  // Collision thresholds from the YAML list "collision_set" (six numbers); the answer is a
  // YAML map of "success" and "message".
  void ArmConfigSetServiceCall(
      const std::shared_ptr<vardek_arm_perception_srvs::srv::ArmPerceptionCommon::Request>& request,
      const std::shared_ptr<vardek_arm_perception_srvs::srv::ArmPerceptionCommon::Response>&
          response);
  // Stores the force configuration of the next trajectory goal, replacing one not yet taken.
  // Always true: unusable `paras` leave the defaults.
  void ArmForceConfigServiceCall(
      const std::shared_ptr<vardek_protocol::srv::ArmSingleForcePosCtrlParas::Request>& request,
      const std::shared_ptr<vardek_protocol::srv::ArmSingleForcePosCtrlParas::Response>& response);
  // Answers "fake success" and does nothing.
  void ArmForceEnableServiceCall(const std::shared_ptr<std_srvs::srv::SetBool::Request>& request,
                                 const std::shared_ptr<std_srvs::srv::SetBool::Response>& response);

  // ---- Tool servo on the arm's RS485 port (Modbus slave 0xEA) -----------------------------

  // Type and status of the tool; all zero under use_sim, without any traffic.
  bool GetToolStatus(ToolStatus& status);
  // Every 20 ms: publishes an accepted status and keeps it in the tool-status queue.
  void ToolStatusTimerCallBack();
  // cmd 0: a raw frame of `size` bytes (1 to 16) whose echo counts; cmd 1 with type 0: the
  // tool-type query.
  void CtrlToolServiceCall(
      const std::shared_ptr<vardek_protocol::srv::CtrlTool::Request>& request,
      const std::shared_ptr<vardek_protocol::srv::CtrlTool::Response>& response);
  // Writes the servo speed register; true when the tool echoes the frame.
  bool MotorSpeed(int speed);
  // Writes position count (angle / angle_res, toward zero), speed and torque in one frame. A
  // count that is not finite or outside 16 bits is refused before anything is sent.
  bool MotorAngle(int torque, int speed, double angle);
  // The oldest status of the queue, waiting at most `timeout_s` for one.
  bool GetToolCurStatus(ToolStatus& status, double timeout_s);
  // Up to tries + 1 statuses until the tool angle is within |tolerance| of the target cut to
  // one decimal.
  bool WaitToolsReachAngle(int tries, double target, double tolerance, double pause_s);
  // MotorAngle, then WaitToolsReachAngle, up to reach_angle_try_num + 1 times, 1 s apart.
  bool MotorAngleReach(int torque, int speed, double angle);
  // The motor-control request in YAML ("angle" in degrees, "torque", "speed"); answers a YAML
  // map of "success" and "message". Offered under no service name.
  void MotorCtrlServiceCall(
      const std::shared_ptr<vardek_arm_perception_srvs::srv::ArmPerceptionCommon::Request>& request,
      const std::shared_ptr<vardek_arm_perception_srvs::srv::ArmPerceptionCommon::Response>&
          response);
  void MotorSpeedCallBack(const std::shared_ptr<std_msgs::msg::UInt16>& message);
  // Torque 2000, speed 200, the message's angle in radians.
  void MotorAngleCallBack(const std::shared_ptr<std_msgs::msg::Float32>& message);

  // ---- Members ----------------------------------------------------------------------------

  std::shared_ptr<ForceConfig> force_config_;  // std::atomic_store / std::atomic_exchange only
  std::thread state_thread_;
  rclcpp::Publisher<sensor_msgs::msg::JointState>::SharedPtr joint_state_pub_;
  rclcpp::Publisher<std_msgs::msg::Bool>::SharedPtr drag_button_pub_;
  rclcpp::Publisher<geometry_msgs::msg::WrenchStamped>::SharedPtr force_torque_cat_pub_;
  rclcpp::Publisher<sensor_msgs::msg::JointState>::SharedPtr force_torque_ext_pub_;
  rclcpp::Publisher<ToolStatus>::SharedPtr tool_status_pub_;
  rclcpp::Publisher<geometry_msgs::msg::Twist>::SharedPtr cmd_vel_pub_;
  rclcpp::Service<std_srvs::srv::SetBool>::SharedPtr continuous_service_;
  rclcpp::Service<std_srvs::srv::SetBool>::SharedPtr e_stop_service_;
  rclcpp::Service<std_srvs::srv::SetBool>::SharedPtr drag_service_;
  rclcpp::Service<vardek_protocol::srv::CtrlTool>::SharedPtr ctrl_tool_service_;
  rclcpp::Service<vardek_protocol::srv::ArmSingleForcePosCtrlParas>::SharedPtr force_p2p_service_;
  rclcpp::Service<vardek_protocol::srv::ArmdhParas>::SharedPtr dh_para_service_;
  rclcpp::Service<vardek_protocol::srv::OneObjectiveJoint>::SharedPtr move_j_service_;
  rclcpp::Service<vardek_arm_perception_srvs::srv::ArmPerceptionCommon>::SharedPtr
      arm_config_set_service_;
  rclcpp::Service<vardek_protocol::srv::JogPositionMove>::SharedPtr jog_position_move_service_;
  rclcpp::Service<vardek_protocol::srv::ArmSingleForcePosCtrlParas>::SharedPtr
      force_config_service_;
  rclcpp::Service<std_srvs::srv::SetBool>::SharedPtr force_enable_service_;
  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr continuous_control_sub_;
  rclcpp::Subscription<std_msgs::msg::UInt16>::SharedPtr motor_speed_sub_;
  rclcpp::Subscription<std_msgs::msg::Float32>::SharedPtr motor_angle_sub_;
  rclcpp_action::Server<control_msgs::action::FollowJointTrajectory>::SharedPtr
      follow_joint_trajectory_server_;
  rclcpp_action::Server<vardek_protocol::action::FollowJointAndChassisTrajectory>::SharedPtr
      joint_and_chassis_server_;
  std::array<rclcpp::CallbackGroup::SharedPtr, kCallbackGroupCount> callback_groups_;
  rclcpp::TimerBase::SharedPtr tool_status_timer_;
  RosParam param_;
  DeviceFactory devices_;
  std::shared_ptr<MachineBase> machine_;
  std::shared_ptr<machine::MachineConfigBase> machine_config_;
  std::shared_ptr<ForceSensorBase> force_sensor_;
  std::shared_ptr<force_sensor::ForceSensorConfigBase> force_sensor_config_;
  std::atomic<bool> stop_{false};
  std::shared_ptr<orvis::utils::BlockingQueue<ToolStatus>> tool_status_queue_;
  std::thread execute_thread_;
  std::string config_dir_;
  bool use_sim_ = false;
  std::thread force_sensor_thread_;
  std::shared_ptr<orvis::utils::BlockingQueue<ForceSensorBase::Info>> force_info_queue_;
  std::mutex force_recorder_mutex_;
  std::shared_ptr<JointArrayWriter> force_recorder_;
  std::atomic<bool> chassis_cancel_{false};
  std::shared_ptr<tf2_ros::Buffer> tf_buffer_;
  std::shared_ptr<tf2_ros::TransformListener> tf_listener_;
  std::shared_ptr<machine::MPCTrajectoryTracker> mpc_tracker_;
  std::shared_ptr<utils::TrajectoryVisualizer> visualizer_;
  std::thread chassis_thread_;
  std::thread arm_thread_;
  std::atomic<int32_t> execution_state_{0};
  std::atomic<bool> chassis_done_{false};
  std::atomic<bool> chassis_tracked_{false};  // whether the chassis thread tracked its path
  std::thread joint_and_chassis_supervisor_;
  std::atomic<uint64_t> joint_and_chassis_latest_{0};      // sequence of the newest goal
  std::atomic<std::size_t> joint_and_chassis_waiting_{0};  // supervisors not yet supervising
  JointAndChassisLimits joint_and_chassis_limits_;
  // Starts the threads of goals; throws std::system_error as std::thread does.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;
  ThreadStarter start_thread_ = [](std::function<void()> body) {
    return std::thread(std::move(body));
  };
  DeadlineJoin thread_joins_;

 private:
  // Tries one type of each; on success the parts become the node's.
  bool TryMachine(int type);
  bool TryForceSensor(int type);

  // Step 7 of InitHandle: the FollowJointTrajectory server on action_name, default group.
  void CreateFollowJointTrajectoryActionServer();
  // Where an accepted trajectory goal stands, from its acceptance to its end.
  struct GoalTurn {
    enum class State { kWaiting, kMoving, kEnding };
    State state = State::kWaiting;
    bool cancel_accepted = false;    // the goal ends canceled
    uint64_t e_stop_generation = 0;  // the machine's when the goal was decided on
  };
  enum class MoveTurn { kMove, kCanceled, kStopped };

  // True once the node stops: its destructor runs or ROS has shut down.
  bool Stopping() const;
  // With move_turn_mutex_ held.
  std::size_t WaitingGoals() const;
  // The goal's turn has come: kMove gives it the arm and clears the machine's cancel flag; a
  // goal cancelled meanwhile or caught by the node's stop does not move. `e_stop_generation`:
  // the one its acceptance took.
  MoveTurn TakeMoveTurn(const rclcpp_action::GoalUUID& uuid, uint64_t& e_stop_generation);
  // The outcome is decided from here on: clears the machine's cancel flag and answers whether
  // a cancel of the goal was accepted.
  bool EndMoveTurn(const rclcpp_action::GoalUUID& uuid);
  void ForgetGoalTurn(const rclcpp_action::GoalUUID& uuid);
  // The move, feedback and outcome of a goal that holds the arm; an e-stop since
  // `e_stop_generation` ends it.
  void MoveGoal(const std::shared_ptr<FollowJointTrajectoryHandle>& goal_handle,
                uint64_t e_stop_generation);

  // Guards goal_turns_, asked_e_stop_generations_ and the hand-over of the machine's cancel
  // flag.
  std::mutex move_turn_mutex_;
  // Signalled, with stop_mutex_, as the stop flag rises; a mutex of its own, since a cancel
  // holds move_turn_mutex_ for as long as its recovery takes.
  std::mutex stop_mutex_;
  std::condition_variable stop_raised_;
  std::map<rclcpp_action::GoalUUID, GoalTurn> goal_turns_;
  // The machine's e-stop generation when a goal was decided on, until its acceptance takes it.
  std::map<rclcpp_action::GoalUUID, uint64_t> asked_e_stop_generations_;

  void CreateJointAndChassisActionServer();
  // One chassis cycle's pose of base_footprint in the map, from TF. On failure: the cancel
  // flag, a zero twist and false.
  bool LocateChassis(const machine::MPCTrajectoryTracker::MPCConfig& config,
                     machine::MPCTrajectoryTracker::RobotState& state);
  // One arm path cycle at `elapsed` seconds; false on a TF or IK failure.
  bool SolveArmPathAt(const JointAndChassis::Goal& goal, double elapsed);
};

}  // namespace orvis::arm_control::ros_centre
