// The driver node spun as the program spins it (8 threads), with a client node of the test's
// own on the same executor that sends FollowJointTrajectory goals and records what comes back.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "node_fixtures.h"
#include "rclcpp_action/rclcpp_action.hpp"

namespace node_test {

using FollowJointTrajectory = control_msgs::action::FollowJointTrajectory;

// One goal of the test's client: the server's answer, its feedback and its result.
class SentGoal {
 public:
  using Handle = rclcpp_action::ClientGoalHandle<FollowJointTrajectory>;
  using Result = Handle::WrappedResult;

  // The goal's handle once the server answered within `timeout`; empty when it rejected the
  // goal or did not answer.
  Handle::SharedPtr WaitAccepted(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The result, when it arrives within `timeout`.
  std::optional<Result> WaitResult(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool HasResult() const;

  test_support::Captured<FollowJointTrajectory::Feedback> feedback;

 private:
  friend class ActionTest;
  std::shared_future<Handle::SharedPtr> handle_;
  std::promise<Result> result_promise_;
  std::shared_future<Result> result_ = result_promise_.get_future().share();
};

class ActionTest : public NodeTest {
 protected:
  // StartNode, then spins the node and the client; false when Init fails.
  bool StartSpinning(const std::vector<std::string>& extra = {});
  // Shuts ROS down, which ends spinning, before the node goes.
  void TearDown() override;

  std::shared_ptr<SentGoal> Send(const FollowJointTrajectory::Goal& goal);
  // True when the server accepted the cancel of the goal.
  bool Cancel(SentGoal& goal);

  std::shared_ptr<rclcpp::Node> client_node_;
  rclcpp_action::Client<FollowJointTrajectory>::SharedPtr client_;

 private:
  std::unique_ptr<rclcpp::executors::MultiThreadedExecutor> executor_;
  std::thread spinner_;
};

// A goal from every joint at 0 to every joint at `target` in `points` points (the first at
// 0.1 s), the last at `seconds`; six positions each unless `joints` says otherwise.
FollowJointTrajectory::Goal RampGoal(double target, double seconds, std::size_t points = 10,
                                     std::size_t joints = 6);

}  // namespace node_test
