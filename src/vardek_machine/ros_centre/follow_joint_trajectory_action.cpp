// The FollowJointTrajectory action: goals are accepted at once and executed one after another,
// each on its own thread, which waits for the thread of the goal before it.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "trajectory_msgs/msg/joint_trajectory.hpp"
#include "vardek_diagnostic_trace/flow_trace.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/ros_centre/flow_trace_guard.h"
#include "vardek_machine/ros_centre/force_config.h"
#include "vardek_machine/ros_centre/goal_conversion.h"
#include "vardek_machine/ros_centre/request_dumps.h"
#include "vardek_machine/ros_centre/ros_centre.h"
#include "vardek_machine/utility/step_timer.h"

namespace orvis::arm_control::ros_centre {

namespace {

using FollowJointTrajectory = control_msgs::action::FollowJointTrajectory;

constexpr char kTask[] = "arm_action_task";
constexpr auto kFeedbackPeriod = std::chrono::milliseconds(10);
constexpr double kFeedbackStatusWait = 0.01;  // seconds
// A cancel accepted by its callback turns the goal canceling right after the callback returns.
constexpr auto kCancelSettle = std::chrono::seconds(1);

std::shared_ptr<FollowJointTrajectory::Result> Result(int32_t code, const char* text) {
  auto result = std::make_shared<FollowJointTrajectory::Result>();
  result->error_code = code;
  result->error_string = text;
  return result;
}

}  // namespace

void RosCommunication::CreateFollowJointTrajectoryActionServer() {
  using std::placeholders::_1;
  using std::placeholders::_2;
  follow_joint_trajectory_server_ = rclcpp_action::create_server<FollowJointTrajectory>(
      this, param_.action_name, std::bind(&RosCommunication::HandleGoal, this, _1, _2),
      std::bind(&RosCommunication::HandleCancel, this, _1),
      std::bind(&RosCommunication::HandleAccepted, this, _1));
}

rclcpp_action::GoalResponse RosCommunication::HandleGoal(
    const rclcpp_action::GoalUUID& uuid, std::shared_ptr<const FollowJointTrajectory::Goal> goal) {
  VARDEK_INFO("---handle goal: {} uuid {}", goal->trajectory.joint_names.size(), uuid.size());
  return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
}

void RosCommunication::HandleAccepted(std::shared_ptr<FollowJointTrajectoryHandle> goal_handle) {
  std::thread previous = std::move(execute_thread_);
  execute_thread_ = std::thread(
      [this, goal_handle = std::move(goal_handle), previous = std::move(previous)]() mutable {
        if (previous.joinable()) previous.join();
        ExecuteMove(goal_handle);
      });
  VARDEK_INFO("in goal accept");
}

rclcpp_action::CancelResponse RosCommunication::HandleCancel(
    std::shared_ptr<FollowJointTrajectoryHandle> goal_handle) {
  VARDEK_INFO("Received request to cancel goal");
  if (!goal_handle) {
    VARDEK_ERROR("Invalid goal handle received in cancel request");
    return rclcpp_action::CancelResponse::REJECT;
  }
  std::lock_guard<std::mutex> lock(move_turn_mutex_);
  if (moving_goal_ != goal_handle->get_goal_id()) {
    canceled_before_turn_.insert(goal_handle->get_goal_id());
    return rclcpp_action::CancelResponse::ACCEPT;
  }
  if (!machine_->Reset()) {
    VARDEK_ERROR("Invalid goal handle received in cancel request");
    return rclcpp_action::CancelResponse::REJECT;
  }
  cancel_ = true;
  machine_->SetCancelFlag(true);
  return rclcpp_action::CancelResponse::ACCEPT;
}

bool RosCommunication::TakeMoveTurn(const rclcpp_action::GoalUUID& uuid) {
  std::lock_guard<std::mutex> lock(move_turn_mutex_);
  if (canceled_before_turn_.erase(uuid) != 0) return false;
  moving_goal_ = uuid;
  // A cancel that came after the previous goal's move ended would stop this one.
  cancel_ = false;
  machine_->SetCancelFlag(false);
  return true;
}

void RosCommunication::ReleaseMoveTurn() {
  std::lock_guard<std::mutex> lock(move_turn_mutex_);
  moving_goal_.reset();
}

void RosCommunication::ExecuteMove(
    const std::shared_ptr<FollowJointTrajectoryHandle>& goal_handle) {
  if (TakeMoveTurn(goal_handle->get_goal_id())) {
    MoveGoal(goal_handle);
    ReleaseMoveTurn();
    return;
  }
  VARDEK_INFO("goal canceled before its turn, not moved");
  const auto deadline = std::chrono::steady_clock::now() + kCancelSettle;
  while (!goal_handle->is_canceling() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto result = Result(-1, "cancle succeess");
  if (goal_handle->is_canceling()) {
    goal_handle->canceled(result);
  } else {
    goal_handle->abort(result);
  }
}

void RosCommunication::MoveGoal(const std::shared_ptr<FollowJointTrajectoryHandle>& goal_handle) {
  vardek::trace::FlowTrace& trace = vardek::trace::FlowTrace::GetInstance();
  const FlowTraceGuard guard(kTask);
  const std::shared_ptr<const FollowJointTrajectory::Goal> goal = goal_handle->get_goal();
  if (param_.save_debug) StartForceRecording();
  SaveMoveItInput(*goal);

  MachineBase::Trajectories trajectories;
  trajectory_msgs::msg::JointTrajectory fixed;
  FixTrajectoryWithForceConfig(*goal, std::atomic_exchange(&force_config_, {}), fixed);
  const machine::utility::StepTimer conversion;
  if (!ToMachineTrajectory(fixed, trajectories)) {
    VARDEK_ERROR("trajectory to inner struct failed");
    goal_handle->abort(Result(-1, "trajectory to inner struct failed"));
    return;
  }
  conversion.Report("ToMachineTrajectory");
  VARDEK_INFO("in goal");

  trace.ResetFlow(kTask);
  trace.Trace(kTask, "arm_action", true);
  std::future<bool> move =
      std::async(std::launch::async, [&] { return machine_->MoveIt(trajectories); });
  while (move.wait_for(kFeedbackPeriod) != std::future_status::ready) {
    MachineBase::Info info;
    if (machine_->GetStatus(info, kFeedbackStatusWait, false) && info.joint.valid) {
      auto feedback = std::make_shared<FollowJointTrajectory::Feedback>();
      feedback->actual.positions = info.joint.values;
      goal_handle->publish_feedback(feedback);
    }
  }
  machine_->SetCancelFlag(false);
  StopForceRecording();
  const bool moved = move.get();

  if (goal_handle->is_canceling()) {
    goal_handle->canceled(Result(-1, "cancle succeess"));
  } else if (moved) {
    goal_handle->succeed(Result(0, "success"));
    VARDEK_INFO("move it success");
    trace.Trace(kTask, "task_completed", true);
  } else {
    goal_handle->abort(Result(-1, "move it failed"));
    VARDEK_ERROR("move it failed");
  }
}

void RosCommunication::SaveMoveItInput(const FollowJointTrajectory::Goal& goal) {
  if (!param_.save_input) return;
  WriteRequestDump(param_.save_input_path, "move_it", "move_it.yaml",
                   control_msgs::action::to_yaml(goal));
}

}  // namespace orvis::arm_control::ros_centre
