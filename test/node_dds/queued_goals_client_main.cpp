// A client process that leaves the driver with a moving goal and a waiting one: it sends a
// long goal, waits for its first feedback, sends a second goal, and exits 0 once the second
// was accepted.
#include <chrono>
#include <cmath>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"

namespace {

using FollowJointTrajectory = control_msgs::action::FollowJointTrajectory;
using GoalHandle = rclcpp_action::ClientGoalHandle<FollowJointTrajectory>;

constexpr char kActionName[] = "/robot/follow_joint_trajectory";
constexpr auto kServerWait = std::chrono::seconds(20);
constexpr auto kAnswerWait = std::chrono::seconds(10);

// Six joints from 0 to `target` in 11 points over `seconds`.
FollowJointTrajectory::Goal Ramp(double target, double seconds) {
  FollowJointTrajectory::Goal goal;
  for (int j = 1; j <= 6; ++j) goal.trajectory.joint_names.push_back("joint" + std::to_string(j));
  for (int i = 0; i <= 10; ++i) {
    trajectory_msgs::msg::JointTrajectoryPoint point;
    point.positions.assign(6, target * i / 10.0);
    const double time = seconds * i / 10.0;
    point.time_from_start.sec = static_cast<int32_t>(std::floor(time));
    point.time_from_start.nanosec = static_cast<uint32_t>((time - std::floor(time)) * 1e9);
    goal.trajectory.points.push_back(point);
  }
  return goal;
}

int Run(const rclcpp_action::Client<FollowJointTrajectory>::SharedPtr& client) {
  if (!client->wait_for_action_server(kServerWait)) {
    std::cout << "no action server" << std::endl;
    return 1;
  }
  auto moving = std::make_shared<std::promise<void>>();
  auto first_feedback = std::make_shared<std::once_flag>();
  rclcpp_action::Client<FollowJointTrajectory>::SendGoalOptions options;
  options.feedback_callback = [moving, first_feedback](
                                  GoalHandle::SharedPtr,
                                  std::shared_ptr<const FollowJointTrajectory::Feedback>) {
    std::call_once(*first_feedback, [&] { moving->set_value(); });
  };
  // Long enough that the driver's SIGINT, which follows this process's end, finds it moving
  // however slow the machine.
  auto first = client->async_send_goal(Ramp(0.5, 50.0), options);
  if (first.wait_for(kAnswerWait) != std::future_status::ready || !first.get()) {
    std::cout << "first goal not accepted" << std::endl;
    return 1;
  }
  if (moving->get_future().wait_for(kAnswerWait) != std::future_status::ready) {
    std::cout << "first goal does not move" << std::endl;
    return 1;
  }
  auto second = client->async_send_goal(Ramp(-0.5, 2.0));
  if (second.wait_for(kAnswerWait) != std::future_status::ready || !second.get()) {
    std::cout << "second goal not accepted" << std::endl;
    return 1;
  }
  std::cout << "first goal moving, second goal waiting" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  rclcpp::init(argc, argv);
  int result = 1;
  {
    auto node = std::make_shared<rclcpp::Node>("vardek_queueing_client");
    auto client = rclcpp_action::create_client<FollowJointTrajectory>(node, kActionName);
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(node);
    std::thread spinner([&] { executor.spin(); });
    result = Run(client);
    rclcpp::shutdown();
    spinner.join();
  }
  return result;
}
