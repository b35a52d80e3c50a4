/*
 * Takes one action goal through sending, first feedback, cancel and result as a plain sequence of
 * waits with limits. Run blocks its own thread while an executor on another thread runs the
 * callbacks. These pass the feedback and the result on through promises, and the joint states
 * through a member guarded by a mutex. Without the spinning executor the futures would not become
 * ready, and Run would give up at a time limit.
 */
#include "canceling_client.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

namespace node_dds_test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kActionName[] = "/robot/follow_joint_trajectory";
constexpr char kJointStateTopic[] = "/joint_states";
// Long enough that the cancel at the first feedback lands early in it.
constexpr double kMoveSeconds = 30.0;
// 31 points make 30 gaps of one second each over the 30 s.
constexpr int kPoints = 31;
constexpr auto kServerWait = std::chrono::seconds(10);
// Applies anew to the goal's answer, the first feedback, the cancel's answer and the result, not
// to Run as a whole.
constexpr auto kAnswerWait = std::chrono::seconds(10);
constexpr auto kJointStateWait = std::chrono::seconds(2);
// The arm stops within a control cycle or two of the cancel.
constexpr auto kSettleWait = std::chrono::milliseconds(300);

// A template because the action client hands out shared futures and the promises plain ones.
// Waiting takes no value, so get() still works afterwards.
template <typename Future>
bool WaitReady(const Future& future, std::chrono::seconds timeout) {
  return future.wait_for(timeout) == std::future_status::ready;
}

// From `start` to all zeros in kPoints points over kMoveSeconds.
control_msgs::action::FollowJointTrajectory::Goal HomingGoal(
    const sensor_msgs::msg::JointState& start) {
  control_msgs::action::FollowJointTrajectory::Goal goal;
  goal.trajectory.joint_names = start.name;
  for (int i = 0; i < kPoints; ++i) {
    // The cast avoids an integer division, which would give 0 for all but the last point. For i =
    // 15 the fraction is 0.5: half the start position, due at 15 s.
    const double fraction = static_cast<double>(i) / (kPoints - 1);
    trajectory_msgs::msg::JointTrajectoryPoint point;
    for (const double position : start.position)
      point.positions.push_back(position * (1 - fraction));
    const double time = kMoveSeconds * fraction;
    // Rounding down leaves a rest below one second for the nanoseconds: 12.5 s would become 12 s
    // and 500000000 ns.
    point.time_from_start.sec = static_cast<int32_t>(std::floor(time));
    point.time_from_start.nanosec = static_cast<uint32_t>((time - std::floor(time)) * 1e9);
    goal.trajectory.points.push_back(std::move(point));
  }
  return goal;
}

}  // namespace

CancelingClient::CancelingClient(std::ostream& out)
    : out_(out), node_(std::make_shared<rclcpp::Node>("vardek_canceling_client")) {
  client_ = rclcpp_action::create_client<FollowJointTrajectory>(node_, kActionName);
  joint_states_ = node_->create_subscription<sensor_msgs::msg::JointState>(
      kJointStateTopic, 10, [this](const sensor_msgs::msg::JointState& message) {
        // This runs on the executor's thread while Run may be reading the state on its own.
        std::lock_guard<std::mutex> lock(mutex_);
        last_joint_state_ = message;
      });
}

bool CancelingClient::Run() {
  if (!client_->wait_for_action_server(kServerWait)) {
    Print(fmt::format("second goal: no action server {}", kActionName));
    return false;
  }
  // Returns at once if a state has already come in, for instance while another goal ran on the
  // same executor.
  const auto start = WaitJointState();
  if (!start) {
    Print("second goal: no joint states to start from");
    return false;
  }
  const FollowJointTrajectory::Goal goal = HomingGoal(*start);
  Print(fmt::format("second goal: sending {} points over {} s to [{:.3f}]",
                    goal.trajectory.points.size(), kMoveSeconds,
                    fmt::join(goal.trajectory.points.back().positions, ", ")));

  // Shared with the callbacks, because Run can return on a time limit while the client still holds
  // them. A late callback then still finds its promise alive.
  auto first_feedback = std::make_shared<std::promise<std::vector<double>>>();
  auto feedback_seen = std::make_shared<std::once_flag>();
  auto result_promise = std::make_shared<std::promise<GoalHandle::WrappedResult>>();
  rclcpp_action::Client<FollowJointTrajectory>::SendGoalOptions callbacks;
  callbacks.feedback_callback =
      [first_feedback, feedback_seen](
          GoalHandle::SharedPtr,
          const std::shared_ptr<const FollowJointTrajectory::Feedback> feedback) {
        // Feedback arrives repeatedly, but a promise takes one value and throws on a second, so
        // only the first message gets through.
        std::call_once(*feedback_seen,
                       [&] { first_feedback->set_value(feedback->actual.positions); });
      };
  callbacks.result_callback = [result_promise](const GoalHandle::WrappedResult& result) {
    result_promise->set_value(result);
  };
  std::future<std::vector<double>> feedback = first_feedback->get_future();
  std::future<GoalHandle::WrappedResult> result = result_promise->get_future();

  auto handle = client_->async_send_goal(goal, callbacks);
  // The wait comes first because get() alone would block without limit. A null handle means that
  // the server rejected the goal.
  if (!WaitReady(handle, kAnswerWait) || !handle.get()) {
    Print("second goal: rejected or not answered");
    return false;
  }
  Print("second goal: accepted");
  if (!WaitReady(feedback, kAnswerWait)) {
    Print("second goal: no feedback");
    return false;
  }
  Print(fmt::format("second goal: first feedback [{:.4f}], canceling",
                    fmt::join(feedback.get(), ", ")));

  auto cancel = client_->async_cancel_goal(handle.get());
  if (!WaitReady(cancel, kAnswerWait)) {
    Print("second goal: cancel not answered");
    return false;
  }
  const auto answer = cancel.get();
  Print(fmt::format("second goal: cancel answered with return_code {}, {} goal(s) canceling",
                    answer->return_code, answer->goals_canceling.size()));

  // The answer to the cancel only tells that the request was taken. How the goal ended comes with
  // its result, so that has a wait of its own.
  if (!WaitReady(result, kAnswerWait)) {
    Print("second goal: no result in time");
    return false;
  }
  const GoalHandle::WrappedResult outcome = result.get();
  const bool canceled = outcome.code == rclcpp_action::ResultCode::CANCELED;
  Print(fmt::format("result: {}, error_code {}, error_string \"{}\"",
                    canceled ? "CANCELED" : "not CANCELED", outcome.result->error_code,
                    outcome.result->error_string));

  // Joint states keep coming in during the pause; without it the line below could show joints
  // still in motion.
  std::this_thread::sleep_for(kSettleWait);
  // If there is no joint state, only this line of output is left out; the return value does not
  // depend on it.
  if (const auto joints = WaitJointState()) {
    Print(fmt::format("final joint states: {} = [{:.4f}]", fmt::join(joints->name, ", "),
                      fmt::join(joints->position, ", ")));
  }
  return canceled && outcome.result->error_code == -1;
}

std::optional<sensor_msgs::msg::JointState> CancelingClient::WaitJointState() {
  const auto deadline = Clock::now() + kJointStateWait;
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // At the deadline this returns the member as it is, empty if nothing ever came. The lock
      // ends before the sleep, so the callback can store a message in between.
      if (last_joint_state_ || Clock::now() >= deadline) return last_joint_state_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void CancelingClient::Print(const std::string& line) {
  // The mutex is not recursive, so a caller must not hold it. It also keeps the callback waiting
  // while a line is written and flushed.
  std::lock_guard<std::mutex> lock(mutex_);
  out_ << line << std::endl;
}

}  // namespace node_dds_test
