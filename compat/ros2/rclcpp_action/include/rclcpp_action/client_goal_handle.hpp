// A goal as its client sees it: identity, last known status and the result once it comes.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "rclcpp/time.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action {

// Keeps the state of one goal, which Client creates and feeds through the private methods while
// users read it through the public ones. Status updates flow in through SetStatus until SetResult
// stores the final one, fulfils the future and runs the result callback. One mutex guards the
// changing fields, and callbacks run with it released, so they may call back into the handle.
template <typename ActionT>
class Client;

template <typename ActionT>
class ClientGoalHandle {
 public:
  using SharedPtr = std::shared_ptr<ClientGoalHandle>;
  using Feedback = typename ActionT::Feedback;
  using Result = typename ActionT::Result;

  struct WrappedResult {
    GoalUUID goal_id;
    typename Result::SharedPtr result;
    ResultCode code;
  };
  using FeedbackCallback = std::function<void(SharedPtr, const std::shared_ptr<const Feedback>)>;
  using ResultCallback = std::function<void(const WrappedResult& result)>;

  ClientGoalHandle(const ClientGoalHandle&) = delete;
  ClientGoalHandle& operator=(const ClientGoalHandle&) = delete;

  const GoalUUID& get_goal_id() const { return info_.goal_id.uuid; }
  rclcpp::Time get_goal_stamp() const { return rclcpp::Time(info_.stamp); }
  int8_t get_status() {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }
  bool is_feedback_aware() const { return static_cast<bool>(feedback_callback_); }
  bool is_result_aware() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tells that a result was asked for, not that it has arrived.
    return result_requested_;
  }

 private:
  friend class Client<ActionT>;

  ClientGoalHandle(const GoalInfo& info, FeedbackCallback feedback_callback,
                   ResultCallback result_callback)
      : info_(info),
        feedback_callback_(std::move(feedback_callback)),
        result_callback_(std::move(result_callback)),
        result_future_(result_promise_.get_future().share()) {}

  void SetStatus(int8_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The result's status is final: after a result with status 4, a late status message saying 2
    // is dropped.
    if (!has_result_) status_ = status;
  }
  // True the first time only: the caller then asks the server for the result. A callback
  // given once the result is there runs at once.
  bool RequestResult(ResultCallback result_callback) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!has_result_) {
        // An empty callback keeps the one already stored, so Client can ask for the result without
        // losing the callback given with the goal.
        if (result_callback) result_callback_ = std::move(result_callback);
        return !std::exchange(result_requested_, true);
      }
    }
    // Runs on the caller's thread. SetResult raises has_result_ before it fulfils the promise, so
    // get() may wait briefly for that; holding no lock here keeps the wait harmless.
    if (result_callback) result_callback(result_future_.get());
    return false;
  }
  void SetResult(const WrappedResult& result) {
    ResultCallback callback;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Only the first result counts; a second set_value on the promise would throw
      // std::future_error.
      if (std::exchange(has_result_, true)) return;
      status_ = static_cast<int8_t>(result.code);
      callback = result_callback_;
    }
    // Fulfilled before the callback runs, so the callback finds the future ready.
    result_promise_.set_value(result);
    if (callback) callback(result);
  }
  const GoalInfo info_;
  // Const, hence read without the mutex.
  const FeedbackCallback feedback_callback_;
  std::mutex mutex_;
  int8_t status_ = GoalStatus::STATUS_ACCEPTED;
  bool result_requested_ = false;
  bool has_result_ = false;
  ResultCallback result_callback_;
  // Must stay declared before result_future_, which the constructor takes from it: members are
  // initialised in declaration order.
  std::promise<WrappedResult> result_promise_;
  const std::shared_future<WrappedResult> result_future_;
};

}  // namespace rclcpp_action
