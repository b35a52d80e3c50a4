// The FollowJointTrajectory action: goals are accepted at once (up to a bound of waiting ones)
// and executed one after another, each on its own thread, which waits for the thread of the
// goal before it.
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
// The server marks a goal canceling right after the cancel callback that accepted it returns;
// only a stalled process takes longer.
constexpr auto kCancelSettle = std::chrono::seconds(10);
constexpr auto kCancelSettlePoll = std::chrono::milliseconds(1);

std::shared_ptr<FollowJointTrajectory::Result> Result(int32_t code, const char* text) {
  auto result = std::make_shared<FollowJointTrajectory::Result>();
  result->error_code = code;
  result->error_string = text;
  return result;
}

// Ends a goal whose cancel the node accepted, once the server has marked it canceling.
void EndCanceled(
    const std::shared_ptr<rclcpp_action::ServerGoalHandle<FollowJointTrajectory>>& goal_handle) {
  const auto deadline = std::chrono::steady_clock::now() + kCancelSettle;
  while (!goal_handle->is_canceling() && goal_handle->is_active() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kCancelSettlePoll);
  }
  const auto result = Result(-1, "cancle succeess");
  if (goal_handle->is_canceling()) {
    goal_handle->canceled(result);
  } else if (goal_handle->is_active()) {
    VARDEK_ERROR("goal with an accepted cancel not marked canceling within {} s",
                 std::chrono::duration<double>(kCancelSettle).count());
    goal_handle->abort(result);
  }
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
  std::lock_guard<std::mutex> lock(move_turn_mutex_);
  const std::size_t waiting = WaitingGoals();
  if (waiting >= kMaxWaitingGoals) {
    VARDEK_ERROR("trajectory goal refused: {} goals already wait for the arm", waiting);
    return rclcpp_action::GoalResponse::REJECT;
  }
  // Taken before the answer goes out: an e-stop from now on ends the goal, however long it
  // waits for its turn.
  asked_e_stop_generations_[uuid] = machine_->EStopGeneration();
  return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
}

void RosCommunication::HandleAccepted(std::shared_ptr<FollowJointTrajectoryHandle> goal_handle) {
  const rclcpp_action::GoalUUID uuid = goal_handle->get_goal_id();
  {
    std::lock_guard<std::mutex> lock(move_turn_mutex_);
    uint64_t e_stop_generation = machine_->EStopGeneration();
    const auto asked = asked_e_stop_generations_.find(uuid);
    if (asked != asked_e_stop_generations_.end()) {
      e_stop_generation = asked->second;
      asked_e_stop_generations_.erase(asked);
    }
    goal_turns_[uuid] = GoalTurn{GoalTurn::State::kWaiting, false, e_stop_generation};
  }
  // The new thread takes the previous one over; should it not start, the previous one stays.
  auto previous = std::make_shared<std::thread>(std::move(execute_thread_));
  try {
    execute_thread_ = start_thread_([this, goal_handle, previous] {
      if (previous->joinable()) previous->join();
      ExecuteMove(goal_handle);
    });
  } catch (const std::exception& error) {
    execute_thread_ = std::move(*previous);
    ForgetGoalTurn(uuid);
    VARDEK_ERROR("trajectory goal not started, no thread for it: {}", error.what());
    goal_handle->abort(Result(-1, "goal not started"));
    return;
  }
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
  const auto found = goal_turns_.find(goal_handle->get_goal_id());
  if (found == goal_turns_.end() || found->second.state == GoalTurn::State::kEnding) {
    VARDEK_INFO("the goal's outcome is decided, cancel refused");
    return rclcpp_action::CancelResponse::REJECT;
  }
  GoalTurn& turn = found->second;
  // The stop runs first and holds: a recovery after it that fails changes nothing of the
  // cancel, and a trajectory still waiting for the arm ends at its start.
  if (turn.state == GoalTurn::State::kMoving && !machine_->CancelTrajectory()) {
    VARDEK_ERROR("the recovery after the cancel failed; the goal ends canceled all the same");
  }
  // The goal ends canceled: this record, not the server's state, decides.
  turn.cancel_accepted = true;
  return rclcpp_action::CancelResponse::ACCEPT;
}

std::size_t RosCommunication::WaitingGoals() const {
  std::size_t waiting = 0;
  for (const auto& [uuid, turn] : goal_turns_) waiting += turn.state == GoalTurn::State::kWaiting;
  return waiting;
}

bool RosCommunication::Stopping() const { return stop_ || !rclcpp::ok(); }

RosCommunication::MoveTurn RosCommunication::TakeMoveTurn(const rclcpp_action::GoalUUID& uuid,
                                                          uint64_t& e_stop_generation) {
  std::lock_guard<std::mutex> lock(move_turn_mutex_);
  GoalTurn& turn = goal_turns_[uuid];
  e_stop_generation = turn.e_stop_generation;
  if (turn.cancel_accepted) {
    turn.state = GoalTurn::State::kEnding;
    return MoveTurn::kCanceled;
  }
  if (Stopping()) {
    turn.state = GoalTurn::State::kEnding;
    return MoveTurn::kStopped;
  }
  turn.state = GoalTurn::State::kMoving;
  // A cancel flag left from before would stop this goal.
  machine_->SetCancelFlag(false);
  return MoveTurn::kMove;
}

bool RosCommunication::EndMoveTurn(const rclcpp_action::GoalUUID& uuid) {
  std::lock_guard<std::mutex> lock(move_turn_mutex_);
  GoalTurn& turn = goal_turns_[uuid];
  turn.state = GoalTurn::State::kEnding;
  machine_->SetCancelFlag(false);
  return turn.cancel_accepted;
}

void RosCommunication::ForgetGoalTurn(const rclcpp_action::GoalUUID& uuid) {
  std::lock_guard<std::mutex> lock(move_turn_mutex_);
  goal_turns_.erase(uuid);
}

void RosCommunication::StopMoves() {
  // Without move_turn_mutex_: a cancel may hold it for as long as its recovery takes. A goal
  // whose turn comes meanwhile is refused by the machine, which stops every motion first.
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    if (stop_.exchange(true)) return;
  }
  stop_raised_.notify_all();
  // Whatever moves ends as a stop ends it (a goal, a joint move, a jog, a force move, a
  // stream), and nothing moves from now on.
  if (machine_ && !machine_->StopEveryMotion()) {
    VARDEK_ERROR("the recovery after the node's stop failed");
  }
}

void RosCommunication::ExecuteMove(
    const std::shared_ptr<FollowJointTrajectoryHandle>& goal_handle) {
  const rclcpp_action::GoalUUID uuid = goal_handle->get_goal_id();
  uint64_t e_stop_generation = 0;
  switch (TakeMoveTurn(uuid, e_stop_generation)) {
    case MoveTurn::kMove:
      MoveGoal(goal_handle, e_stop_generation);
      break;
    case MoveTurn::kCanceled:
      VARDEK_INFO("goal canceled before its turn, not moved");
      EndCanceled(goal_handle);
      break;
    case MoveTurn::kStopped:
      VARDEK_WARN("goal not moved: node stopping");
      goal_handle->abort(Result(-1, "node stopping"));
      break;
  }
  ForgetGoalTurn(uuid);
}

void RosCommunication::MoveGoal(const std::shared_ptr<FollowJointTrajectoryHandle>& goal_handle,
                                uint64_t e_stop_generation) {
  vardek::trace::FlowTrace& trace = vardek::trace::FlowTrace::GetInstance();
  const FlowTraceGuard guard(kTask);
  const rclcpp_action::GoalUUID uuid = goal_handle->get_goal_id();
  const std::shared_ptr<const FollowJointTrajectory::Goal> goal = goal_handle->get_goal();
  if (param_.save_debug) StartForceRecording();
  SaveMoveItInput(*goal);

  MachineBase::Trajectories trajectories;
  trajectory_msgs::msg::JointTrajectory fixed;
  FixTrajectoryWithForceConfig(*goal, std::atomic_exchange(&force_config_, {}), fixed);
  const machine::utility::StepTimer conversion;
  if (!ToMachineTrajectory(fixed, trajectories)) {
    VARDEK_ERROR("trajectory to inner struct failed");
    if (EndMoveTurn(uuid)) {
      EndCanceled(goal_handle);
    } else {
      goal_handle->abort(Result(-1, "trajectory to inner struct failed"));
    }
    return;
  }
  conversion.Report("ToMachineTrajectory");
  VARDEK_INFO("in goal");

  trace.ResetFlow(kTask);
  trace.Trace(kTask, "arm_action", true);
  std::future<bool> move = std::async(
      std::launch::async, [&] { return machine_->MoveIt(trajectories, e_stop_generation); });
  while (move.wait_for(kFeedbackPeriod) != std::future_status::ready) {
    MachineBase::Info info;
    if (machine_->GetStatus(info, kFeedbackStatusWait, false) && info.joint.valid) {
      auto feedback = std::make_shared<FollowJointTrajectory::Feedback>();
      feedback->actual.positions = info.joint.values;
      goal_handle->publish_feedback(feedback);
    }
  }
  StopForceRecording();
  const bool moved = move.get();
  const bool canceled = EndMoveTurn(uuid);

  if (canceled) {
    EndCanceled(goal_handle);
  } else if (moved) {
    goal_handle->succeed(Result(0, "success"));
    VARDEK_INFO("move it success");
    trace.Trace(kTask, "task_completed", true);
  } else if (Stopping()) {
    goal_handle->abort(Result(-1, "node stopping"));
    VARDEK_WARN("move it stopped: node stopping");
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
