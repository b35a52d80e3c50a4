// The driver on the real-arm path, end to end: the fake arm controller in this process,
// streaming state at 1 kHz on absolute times; the real driver program in a child process that
// reaches it only over loopback TCP and UDP; the force sensor on a pseudo-terminal that streams
// frames; and a client node in this process that reaches the driver over DDS.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "dds_test_support.h"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "std_msgs/msg/bool.hpp"
#include "std_srvs/srv/set_bool.hpp"
#include "support/child_process.h"
#include "support/fake_arm.h"
#include "support/fake_controller.h"
#include "support/fake_force_control.h"
#include "support/fake_force_sensor.h"
#include "support/node_sandbox.h"
#include "support/ros_session.h"
#include "support/temp_dir.h"
#include "vardek_protocol/srv/arm_single_force_pos_ctrl_paras.hpp"
#include "vardek_protocol/srv/armdh_paras.hpp"
#include "vardek_protocol/srv/jog_position_move.hpp"
#include "vardek_protocol/srv/one_objective_joint.hpp"

namespace real_arm_test {

using FollowJointTrajectory = control_msgs::action::FollowJointTrajectory;
using JointPositions = std::vector<double>;
using Clock = std::chrono::steady_clock;

// The arm's joints, as the driver names them.
inline const std::vector<std::string> kJointNames = {"joint1", "joint2", "joint3",
                                                     "joint4", "joint5", "joint6"};

// The controller's state period.
inline constexpr auto kStatePeriod = std::chrono::microseconds(1000);

// A fake controller with an rt port, its arm (joints at `joints`, a gripper on its RS485 port)
// and its force control, publishing state packets at kStatePeriod on absolute times.
class ArmController {
 public:
  explicit ArmController(const JointPositions& joints);

  kelmon_test::FakeController& fake() { return fake_; }
  const kelmon_test::FakeController& fake() const { return fake_; }
  kelmon_test::FakeArm& arm() { return arm_; }
  kelmon_test::FakeForceControl& force_control() { return force_control_; }

  // The commands of the motions begun so far, each the run of rising packet ids that follows
  // its "start_move" (ids restart with every motion).
  std::vector<std::vector<kelmon_test::ReceivedCommand>> Motions() const;
  // Requests named `name` on `channel` so far.
  std::size_t Requests(const std::string& name,
                       kelmon_test::Channel channel = kelmon_test::Channel::main) const;
  // When the fake took in the "stop_move" that ended the last motion begun, the first after its
  // "start_move", on the system clock (set against a command's arrival); nullopt while none has.
  std::optional<std::chrono::system_clock::time_point> LastMotionStopTime() const;

 private:
  // The requests named `name` on `channel` so far, in the order the fake took them in.
  std::vector<kelmon_test::LoggedRequest> RequestsNamed(const std::string& name,
                                                        kelmon_test::Channel channel) const;

  kelmon_test::FakeController fake_;
  kelmon_test::FakeArm arm_;
  kelmon_test::FakeForceControl force_control_;
};

// The force sensor's end of a pseudo-terminal, writing a streamed frame every millisecond
// while it lives, as the sensor does once started. Frames the port cannot take are lost.
class StreamingForceSensor {
 public:
  StreamingForceSensor();
  ~StreamingForceSensor();
  StreamingForceSensor(const StreamingForceSensor&) = delete;
  StreamingForceSensor& operator=(const StreamingForceSensor&) = delete;

  const std::string& Port() const { return sensor_.SlavePath(); }
  // Ends the stream; the port stays open.
  void Stop();

 private:
  test_support::FakeForceSensor sensor_;
  std::mutex mutex_;
  std::condition_variable stop_requested_;
  bool stopping_ = false;  // under mutex_
  std::thread writer_;
};

// The driver program in a child process: a sandbox with the robot identity file, its machine
// configuration pointed at `controller` (the library's UDP sockets on the fake's library
// address), its sensor on `sensor_port`, and a working directory of its own for the client
// library's logs and settings. It runs in the DDS domain of this process (ROS_DOMAIN_ID).
class DriverProcess {
 public:
  DriverProcess(const kelmon_test::FakeController& controller, const std::string& sensor_port,
                std::chrono::seconds lifetime);
  // Interrupts a driver still running and waits for its end.
  ~DriverProcess();
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

  const test_support::NodeSandbox& Sandbox() const { return sandbox_; }
  const std::filesystem::path& WorkingDirectory() const { return working_directory_.Path(); }

  // Starts the program and returns at once.
  void Start();
  // SIGINT, then waits for the end (at most the lifetime given).
  test_support::ChildResult Stop();
  // Waits for a driver that ends by itself (at most the lifetime given).
  test_support::ChildResult Wait();

  // Its standard output so far.
  std::string Log() const;
  std::size_t LogCount(const std::string& fragment) const;
  // Waits until the log holds `fragment` `count` times.
  bool WaitForLog(const std::string& fragment, std::chrono::milliseconds timeout,
                  std::size_t count = 1) const;
  // The child's process id; 0 before it runs.
  pid_t Pid() const;

 private:
  test_support::NodeSandbox sandbox_;
  test_support::TempDir working_directory_;
  std::chrono::seconds lifetime_;

  mutable std::mutex mutex_;
  mutable std::condition_variable log_grew_;
  std::string log_;
  pid_t pid_ = 0;

  std::atomic<bool> interrupt_{false};
  std::future<test_support::ChildResult> run_;
};

// One goal sent by the client: its acceptance, feedback, cancel and result.
class GoalRun {
 public:
  using GoalHandle = rclcpp_action::ClientGoalHandle<FollowJointTrajectory>;
  using Result = GoalHandle::WrappedResult;

  bool WaitAccepted(std::chrono::milliseconds timeout);
  // Waits until `count` feedback messages have come.
  bool WaitFeedback(std::size_t count, std::chrono::milliseconds timeout) const;
  std::size_t FeedbackCount() const;
  std::optional<Result> WaitResult(std::chrono::milliseconds timeout);

 private:
  friend class DriverClient;

  std::shared_future<GoalHandle::SharedPtr> handle_;
  std::shared_future<Result> result_;
  mutable std::mutex mutex_;
  mutable std::condition_variable feedback_came_;
  std::size_t feedback_ = 0;
};

// A client node of this process's ROS session, spun in the background: the trajectory action,
// the driver's motion, e-stop, hand-guiding and DH services, the continuous-control topic and
// the driver's joint states and drag button.
class DriverClient {
 public:
  DriverClient();
  ~DriverClient();
  DriverClient(const DriverClient&) = delete;
  DriverClient& operator=(const DriverClient&) = delete;

  // Waits until the action server and both services are there.
  bool WaitForDriver(std::chrono::milliseconds timeout);

  std::shared_ptr<GoalRun> SendGoal(const FollowJointTrajectory::Goal& goal);
  // Asks to cancel an accepted goal and waits for the answer: its return code, nullopt without
  // one in `timeout`.
  std::optional<int8_t> Cancel(GoalRun& run, std::chrono::milliseconds timeout);
  // The service's success; nullopt when it does not answer within `timeout`.
  std::optional<bool> EStop(bool stop, std::chrono::milliseconds timeout);
  std::optional<vardek_protocol::srv::ArmdhParas::Response> GetDH(
      std::chrono::milliseconds timeout);
  // The joint-move service's result (0 success, -1 failure).
  std::optional<int32_t> MoveJ(const JointPositions& target, double speed,
                               std::chrono::milliseconds timeout);
  // The jog service's answer (1 success, 0 failure) for a translation in whole metres.
  std::optional<int32_t> Jog(int32_t dx, int32_t dy, int32_t dz, std::chrono::milliseconds timeout);
  // The force point-to-point service's answer for a Cartesian move with `paras` (YAML text).
  std::optional<bool> ForceMove(const std::string& paras, std::chrono::milliseconds timeout);
  std::optional<bool> Drag(bool on, std::chrono::milliseconds timeout);
  std::optional<bool> ContinuousMode(bool on, std::chrono::milliseconds timeout);
  // One target on the continuous-control topic.
  void StreamTarget(const JointPositions& target);
  // The last joint state received, and how many have come.
  std::optional<sensor_msgs::msg::JointState> LastJointState() const;
  std::size_t JointStateCount() const;
  // When the messages of `topic` received in [from, to] came, oldest first.
  enum class Topic { joint_states, drag_button };
  std::vector<Clock::time_point> Arrivals(Topic topic, Clock::time_point from,
                                          Clock::time_point to) const;

 private:
  std::shared_ptr<rclcpp::Node> node_;
  std::shared_ptr<rclcpp::executors::MultiThreadedExecutor> executor_;
  rclcpp_action::Client<FollowJointTrajectory>::SharedPtr action_;
  rclcpp::Client<std_srvs::srv::SetBool>::SharedPtr e_stop_;
  rclcpp::Client<vardek_protocol::srv::ArmdhParas>::SharedPtr dh_;
  rclcpp::Client<vardek_protocol::srv::OneObjectiveJoint>::SharedPtr move_j_;
  rclcpp::Client<vardek_protocol::srv::JogPositionMove>::SharedPtr jog_;
  rclcpp::Client<vardek_protocol::srv::ArmSingleForcePosCtrlParas>::SharedPtr force_move_;
  rclcpp::Client<std_srvs::srv::SetBool>::SharedPtr drag_;
  rclcpp::Client<std_srvs::srv::SetBool>::SharedPtr continuous_;
  rclcpp::Publisher<sensor_msgs::msg::JointState>::SharedPtr targets_;
  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr joint_states_;
  mutable std::mutex mutex_;
  std::optional<sensor_msgs::msg::JointState> last_joint_state_;
  std::size_t joint_states_received_ = 0;
  rclcpp::Subscription<std_msgs::msg::Bool>::SharedPtr drag_button_;
  std::array<std::vector<Clock::time_point>, 2> arrivals_;  // by Topic
  std::thread spinner_;
};

// From `from` to `to` in `points` points evenly spaced over `seconds`, each joint on a smooth
// (cosine) profile that starts and ends at rest.
FollowJointTrajectory::Goal JointGoal(const JointPositions& from, const JointPositions& to,
                                      double seconds, std::size_t points = 21);
// The largest joint difference of two equally long lists; infinity when their sizes differ.
double Distance(const JointPositions& a, const JointPositions& b);

// The whole system: a DDS domain of its own, the controller, the sensor, the driver (not yet
// started) and the client session.
class RealArmSystem {
 public:
  explicit RealArmSystem(const JointPositions& joints,
                         std::chrono::seconds driver_lifetime = std::chrono::seconds(110));

  ArmController& controller() { return controller_; }
  kelmon_test::FakeController& fake() { return controller_.fake(); }
  kelmon_test::FakeArm& arm() { return controller_.arm(); }
  DriverProcess& driver() { return driver_; }
  DriverClient& client() { return *client_; }

  // Starts the driver and waits until its start-up has run and the client reaches it.
  bool StartDriver(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Stops the sensor's stream and the driver (SIGINT) and returns how the driver ended.
  test_support::ChildResult StopDriver();

 private:
  dds_test::DomainLease domain_;
  ArmController controller_;
  StreamingForceSensor sensor_;
  DriverProcess driver_;
  test_support::RosSession session_;
  std::unique_ptr<DriverClient> client_;
};

}  // namespace real_arm_test
