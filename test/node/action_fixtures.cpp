/*
 * Runs the node under test and an action client on one executor, and lets a test wait for each
 * goal's outcome with a timeout. StartSpinning has to succeed before Send or Cancel, because it
 * creates the client and the thread that serves its callbacks. Send returns a SentGoal whose
 * futures are filled while the executor spins, so the test thread only blocks on those futures.
 * TearDown ends the spinning.
 */
#include "action_fixtures.h"

#include <cmath>
#include <utility>

namespace node_test {

namespace {

constexpr auto kServerWait = std::chrono::seconds(10);
constexpr auto kCancelWait = std::chrono::seconds(10);

}  // namespace

SentGoal::Handle::SharedPtr SentGoal::WaitAccepted(std::chrono::milliseconds timeout) {
  if (handle_.wait_for(timeout) != std::future_status::ready) return nullptr;
  return handle_.get();
}

std::optional<SentGoal::Result> SentGoal::WaitResult(std::chrono::milliseconds timeout) {
  if (result_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return result_.get();
}

// A zero timeout polls the future without blocking.
bool SentGoal::HasResult() const {
  return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool ActionTest::StartSpinning(const std::vector<std::string>& extra) {
  if (!StartNode(extra)) return false;
  client_node_ = std::make_shared<rclcpp::Node>("trajectory_client");
  client_ =
      rclcpp_action::create_client<FollowJointTrajectory>(client_node_, node_->param_.action_name);
  executor_ = std::make_unique<rclcpp::executors::MultiThreadedExecutor>(rclcpp::ExecutorOptions(),
                                                                         8, true);
  executor_->add_node(node_);
  executor_->add_node(client_node_);
  spinner_ = std::thread([this] { executor_->spin(); });
  // Also false when no server appears in time; the spinner is then already running and TearDown
  // joins it.
  return client_->wait_for_action_server(kServerWait);
}

void ActionTest::TearDown() {
  // Shutdown has to come first: spin() returns only after it, so the join would otherwise block.
  rclcpp::shutdown();
  if (spinner_.joinable()) spinner_.join();
}

std::shared_ptr<SentGoal> ActionTest::Send(const FollowJointTrajectory::Goal& goal) {
  auto sent = std::make_shared<SentGoal>();
  // The client's goal handle keeps the callbacks, and the goal keeps the handle.
  std::weak_ptr<SentGoal> weak = sent;
  rclcpp_action::Client<FollowJointTrajectory>::SendGoalOptions options;
  options.feedback_callback =
      [weak](SentGoal::Handle::SharedPtr,
             const std::shared_ptr<const FollowJointTrajectory::Feedback> feedback) {
        // Feedback that arrives after the test has released its SentGoal is dropped.
        if (auto goal = weak.lock()) goal->feedback.Add(*feedback);
      };
  options.result_callback = [weak](const SentGoal::Result& result) {
    if (auto goal = weak.lock()) goal->result_promise_.set_value(result);
  };
  // Callbacks may run before this assignment finishes; they touch only the feedback and the
  // promise, not handle_.
  sent->handle_ = client_->async_send_goal(goal, options);
  return sent;
}

bool ActionTest::Cancel(SentGoal& goal) {
  const SentGoal::Handle::SharedPtr handle = goal.WaitAccepted();
  if (!handle) return false;
  auto answer = client_->async_cancel_goal(handle);
  if (answer.wait_for(kCancelWait) != std::future_status::ready) return false;
  // An empty list means that the server refused to cancel.
  return !answer.get()->goals_canceling.empty();
}

FollowJointTrajectory::Goal RampGoal(double target, double seconds, std::size_t points,
                                     std::size_t joints) {
  FollowJointTrajectory::Goal goal;
  for (std::size_t j = 0; j < joints; ++j) {
    goal.trajectory.joint_names.push_back("joint" + std::to_string(j + 1));
  }
  for (std::size_t i = 0; i < points; ++i) {
    // A single point gets fraction 1, which avoids 0 / 0 and puts it at the target at `seconds`.
    const double fraction = points == 1 ? 1.0 : static_cast<double>(i) / (points - 1);
    trajectory_msgs::msg::JointTrajectoryPoint point;
    point.positions.assign(joints, target * fraction);
    // With seconds = 2 and three points, the middle one has fraction 0.5 and time 1.05, stored as
    // 1 s and about 50,000,000 ns.
    const double time = 0.1 + (seconds - 0.1) * fraction;
    point.time_from_start.sec = static_cast<int32_t>(time);
    point.time_from_start.nanosec = static_cast<uint32_t>((time - std::floor(time)) * 1e9);
    goal.trajectory.points.push_back(point);
  }
  return goal;
}

}  // namespace node_test
