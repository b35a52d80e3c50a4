/*
 * Supplies the messages and the running system for tests of combined joint and chassis goals. The
 * builders turn short lists of points into ROS messages whose times count from the start of the
 * motion. Start brings up ROS, the node under test and an action client, and spins both nodes on a
 * background thread; Send and WaitEnd then block the test thread while that thread handles the
 * replies. TearDown stops the spinning.
 */
#include "joint_and_chassis_fixtures.h"

#include <cmath>
#include <future>
#include <utility>

#include "support/spin_stopper.h"

namespace node_test {

builtin_interfaces::msg::Duration Seconds(double seconds) {
  builtin_interfaces::msg::Duration duration;
  // Rounding down keeps the nanoseconds non-negative, as their unsigned type requires: 1.33 gives
  // 1 s and 330000000 ns, and -0.25 gives -1 s and 750000000 ns.
  duration.sec = static_cast<int32_t>(std::floor(seconds));
  duration.nanosec = static_cast<uint32_t>(std::round((seconds - duration.sec) * 1e9));
  return duration;
}

// An exact comparison, meant for a commanded stop: a tiny remaining speed does not count as zero.
bool IsZero(const geometry_msgs::msg::Twist& twist) {
  return twist.linear.x == 0 && twist.linear.y == 0 && twist.linear.z == 0 &&
         twist.angular.x == 0 && twist.angular.y == 0 && twist.angular.z == 0;
}

nav_msgs::msg::Path ChassisPath(const std::vector<BasePoint>& points) {
  nav_msgs::msg::Path path;
  path.header.frame_id = "map";
  for (const BasePoint& point : points) {
    geometry_msgs::msg::PoseStamped pose;
    const builtin_interfaces::msg::Duration time = Seconds(point.time);
    // The stamp carries an offset from the start of the path, not a clock time. It is copied field
    // by field because Duration and Time are different message types.
    pose.header.stamp.sec = time.sec;
    pose.header.stamp.nanosec = time.nanosec;
    pose.header.frame_id = "map";
    pose.pose.position.x = point.x;
    pose.pose.position.y = point.y;
    pose.pose.orientation.w = 1.0;
    path.poses.push_back(pose);
  }
  return path;
}

trajectory_msgs::msg::MultiDOFJointTrajectory EndEffectorPath(
    const std::vector<EffectorPoint>& points) {
  trajectory_msgs::msg::MultiDOFJointTrajectory trajectory;
  trajectory.header.frame_id = "map";
  for (const EffectorPoint& point : points) {
    trajectory_msgs::msg::MultiDOFJointTrajectoryPoint message;
    geometry_msgs::msg::Transform transform;
    transform.translation.x = point.x;
    transform.translation.y = point.y;
    transform.translation.z = point.z;
    transform.rotation.w = 1.0;
    message.transforms.push_back(transform);
    message.time_from_start = Seconds(point.time);
    trajectory.points.push_back(message);
  }
  return trajectory;
}

trajectory_msgs::msg::JointTrajectory JointPath(const std::vector<JointPoint>& points) {
  trajectory_msgs::msg::JointTrajectory trajectory;
  trajectory.joint_names = {"joint1", "joint2", "joint3", "joint4", "joint5", "joint6"};
  for (const JointPoint& point : points) {
    trajectory_msgs::msg::JointTrajectoryPoint message;
    message.positions = point.positions;
    message.time_from_start = Seconds(point.time);
    trajectory.points.push_back(message);
  }
  return trajectory;
}

void JointAndChassisTest::Start(const std::vector<std::string>& extra,
                                orvis::arm_control::ros_centre::DeviceFactory devices) {
  // ROS has to be up before the capture and the nodes are created.
  ros_.emplace(sandbox_.NodeArguments(extra));
  capture_.emplace();
  // Subscribed before the node exists, so its first velocity commands aren't missed.
  twists_ = capture_->Capture<geometry_msgs::msg::Twist>("/cmd_vel");
  // A factory without make_machine stands for "none given" and selects the fixture's scripted
  // devices.
  chassis_node_ = std::make_shared<JointAndChassisNode>(devices.make_machine ? std::move(devices)
                                                                             : devices_.Factory());
  node_ = chassis_node_;
  ASSERT_TRUE(node_->Init(sandbox_.ConfigDir().string(), true));
  // Set before the executor spins, so no callback can read the limits while they change. The wait
  // for the arm shrinks to 50 polls of 1 ms, about 50 ms, and supervision lasts at most 1000
  // cycles of 20 ms, about 20 s.
  chassis_node_->joint_and_chassis_limits_.arm_start_poll = std::chrono::milliseconds(1);
  chassis_node_->joint_and_chassis_limits_.arm_start_polls = 50;
  chassis_node_->joint_and_chassis_limits_.supervision_cycle = std::chrono::milliseconds(20);
  chassis_node_->joint_and_chassis_limits_.supervision_cycles = 1000;
  // A loaded machine broadcasts the base's transform late; the node waits for it.
  chassis_node_->joint_and_chassis_limits_.arm_transform_wait = std::chrono::seconds(2);
  chassis_node_->joint_and_chassis_limits_.chassis_transform_wait = std::chrono::seconds(2);

  client_node_ = std::make_shared<rclcpp::Node>("joint_and_chassis_client");
  client_ = rclcpp_action::create_client<JointAndChassisAction>(
      client_node_, "/robot/follow_joint_and_chassis_trajectory");
  // Eight threads let other callbacks run while one of them blocks.
  executor_ = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(rclcpp::ExecutorOptions(),
                                                                         8, true);
  executor_->add_node(node_);
  executor_->add_node(client_node_);
  // The lambda holds its own shared pointer, so the executor lives at least until spin returns.
  spinner_ = std::thread([executor = executor_] { executor->spin(); });
  ASSERT_TRUE(client_->wait_for_action_server(std::chrono::seconds(10)));
}

void JointAndChassisTest::TearDown() {
  // The thread was never started if Start stopped at a failed assertion or wasn't called.
  if (spinner_.joinable()) test_support::StopSpinning(*executor_, spinner_);
}

bool JointAndChassisTest::BaseInView() {
  return WaitUntil([&] {
    // Each attempt asks for the transform at the current time, so an old one is not enough; it
    // waits up to 100 ms before the next attempt.
    return chassis_node_->tf_buffer_->canTransform("arm_base_link", "map", node_->now(),
                                                   std::chrono::milliseconds(100));
  });
}

JointAndChassisClient::GoalHandle::SharedPtr JointAndChassisTest::Send(
    const JointAndChassisGoal& goal) {
  auto future = client_->async_send_goal(goal);
  // A null handle means no answer within 10 s; a goal the server rejects gives a null handle as
  // well.
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return nullptr;
  return future.get();
}

GoalEnd JointAndChassisTest::WaitEnd(const JointAndChassisClient::GoalHandle::SharedPtr& handle,
                                     std::chrono::seconds timeout) {
  GoalEnd end;
  // A null handle or a time-out returns the default GoalEnd, so the caller's check of the code has
  // to catch it.
  if (!handle) return end;
  auto future = client_->async_get_result(handle);
  if (future.wait_for(timeout) != std::future_status::ready) return end;
  const JointAndChassisClient::WrappedResult result = future.get();
  end.code = result.code;
  if (result.result) {
    end.error_code = result.result->error_code;
    end.error_string = result.result->error_string;
  }
  return end;
}

}  // namespace node_test
