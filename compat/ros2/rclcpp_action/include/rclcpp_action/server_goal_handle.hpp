// A goal as its server sees it: the goal, its state, and the calls that move it to an end.
// Every call is safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "rclcpp/publisher.hpp"
#include "rclcpp_action/types.hpp"
#include "ros2_compat/transport.hpp"

namespace rclcpp_action {

class ServerBase;

namespace detail {
struct GoalEntry;
}  // namespace detail

class ServerGoalHandleBase {
 public:
  ServerGoalHandleBase(const ServerGoalHandleBase&) = delete;
  ServerGoalHandleBase& operator=(const ServerGoalHandleBase&) = delete;
  // A goal still active when its last handle goes ends canceled, with an empty result.
  virtual ~ServerGoalHandleBase();

  // Accepted, executing or canceling.
  bool is_active() const;
  bool is_executing() const;
  bool is_canceling() const;

 protected:
  ServerGoalHandleBase(std::shared_ptr<ServerBase> server, std::shared_ptr<detail::GoalEntry> entry,
                       const GoalUUID& uuid)
      : server_(std::move(server)), entry_(std::move(entry)), uuid_(uuid) {}

  const GoalUUID& GoalId() const { return uuid_; }
  // The transitions of the goal's state machine; one that the state does not allow throws
  // rclcpp::exceptions::RCLError.
  void Execute();
  void Finish(int8_t status, ros2_compat::MessagePtr result);

 private:
  int8_t Status() const;

  const std::shared_ptr<ServerBase> server_;
  const std::shared_ptr<detail::GoalEntry> entry_;
  const GoalUUID uuid_;
};

template <typename ActionT>
class ServerGoalHandle : public ServerGoalHandleBase {
 public:
  using SharedPtr = std::shared_ptr<ServerGoalHandle>;
  using Goal = typename ActionT::Goal;
  using Feedback = typename ActionT::Feedback;
  using Result = typename ActionT::Result;
  using FeedbackMessage = typename ActionT::Impl::FeedbackMessage;

  // Made by the server when it accepts a goal.
  ServerGoalHandle(std::shared_ptr<ServerBase> server, std::shared_ptr<detail::GoalEntry> entry,
                   const GoalUUID& uuid, std::shared_ptr<const Goal> goal,
                   std::shared_ptr<rclcpp::Publisher<FeedbackMessage>> feedback_publisher)
      : ServerGoalHandleBase(std::move(server), std::move(entry), uuid),
        goal_(std::move(goal)),
        feedback_publisher_(std::move(feedback_publisher)) {}

  const GoalUUID& get_goal_id() const { return GoalId(); }
  std::shared_ptr<const Goal> get_goal() const { return goal_; }

  // From accepted to executing, for a goal whose execution was deferred.
  void execute() { Execute(); }

  void publish_feedback(std::shared_ptr<Feedback> feedback_msg) {
    auto message = std::make_unique<FeedbackMessage>();
    message->goal_id.uuid = get_goal_id();
    if (feedback_msg) message->feedback = *feedback_msg;
    feedback_publisher_->publish(std::move(message));
  }

  // From executing or canceling. The result is copied; a null one sends an empty result.
  void succeed(std::shared_ptr<Result> result_msg) {
    Finish(GoalStatus::STATUS_SUCCEEDED, Copy(result_msg));
  }
  void abort(std::shared_ptr<Result> result_msg) {
    Finish(GoalStatus::STATUS_ABORTED, Copy(result_msg));
  }
  // Only from canceling.
  void canceled(std::shared_ptr<Result> result_msg) {
    Finish(GoalStatus::STATUS_CANCELED, Copy(result_msg));
  }

 private:
  static ros2_compat::MessagePtr Copy(const std::shared_ptr<Result>& result) {
    return result ? std::make_shared<const Result>(*result) : std::make_shared<const Result>();
  }

  const std::shared_ptr<const Goal> goal_;
  const std::shared_ptr<rclcpp::Publisher<FeedbackMessage>> feedback_publisher_;
};

}  // namespace rclcpp_action
