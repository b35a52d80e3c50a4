// An action client, for tests and tools: sends goals and follows them through the server's
// services and topics. Its callbacks run in the client's callback group. Feedback and status
// come on topics of their own and may overtake a goal's response: what comes for a goal of
// this client before its response is kept and handed to the goal once it is accepted.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "action_msgs/msg/goal_status_array.hpp"
#include "action_msgs/srv/cancel_goal.hpp"
#include "rcl_action/action_client.h"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp_action/client_goal_handle.hpp"
#include "rclcpp_action/detail/action_protocol.hpp"
#include "rclcpp_action/exceptions.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action {

// The part of a client that knows no action type: readiness and cancel requests.
class ClientBase : public std::enable_shared_from_this<ClientBase> {
 public:
  using CancelResponse = action_msgs::srv::CancelGoal::Response;
  using CancelCallback = std::function<void(std::shared_ptr<CancelResponse>)>;

  ClientBase(const ClientBase&) = delete;
  ClientBase& operator=(const ClientBase&) = delete;
  virtual ~ClientBase();

  // True when the server's three services are there and its feedback and status topics have
  // a publisher.
  bool action_server_is_ready() const;
  // A negative timeout waits without limit; false on timeout or shutdown.
  template <typename RepT = int64_t, typename RatioT = std::milli>
  bool wait_for_action_server(
      std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1)) {
    return WaitForActionServer(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
  }

 protected:
  ClientBase(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base,
             const std::string& name, const rcl_action_client_options_t& options,
             rclcpp::CallbackGroup::SharedPtr group);

  // Creates the cancel client; called once the client is owned by a shared pointer.
  void StartCommon();
  // A typed service of the protocol, counted for readiness.
  void AddService(std::shared_ptr<rclcpp::ClientBase> service);
  // A subscription of the protocol, which needs a publisher for readiness.
  void AddTopic(std::shared_ptr<rclcpp::SubscriptionBase> topic);

  const detail::ActionProtocol& Protocol() const { return protocol_; }
  const rcl_action_client_options_t& Options() const { return options_; }

  // Cancels the goal `uuid`, or every goal for the zero identity.
  std::shared_future<std::shared_ptr<CancelResponse>> SendCancel(const GoalUUID& uuid,
                                                                 CancelCallback cancel_callback);
  // A fresh random identity, never all zeros.
  static GoalUUID NewGoalId();

 private:
  bool WaitForActionServer(std::chrono::nanoseconds timeout);

  const detail::ActionProtocol protocol_;
  const rcl_action_client_options_t options_;
  std::shared_ptr<rclcpp::Client<action_msgs::srv::CancelGoal>> cancel_client_;
  std::vector<std::shared_ptr<rclcpp::ClientBase>> services_;
  std::vector<std::shared_ptr<rclcpp::SubscriptionBase>> topics_;
};

template <typename ActionT>
class Client : public ClientBase {
  struct Key {
    explicit Key() = default;
  };

 public:
  using SharedPtr = std::shared_ptr<Client>;
  using Goal = typename ActionT::Goal;
  using Feedback = typename ActionT::Feedback;
  using Result = typename ActionT::Result;
  using GoalHandle = ClientGoalHandle<ActionT>;
  using WrappedResult = typename GoalHandle::WrappedResult;
  using GoalResponseCallback = std::function<void(typename GoalHandle::SharedPtr)>;
  using FeedbackCallback = typename GoalHandle::FeedbackCallback;
  using ResultCallback = typename GoalHandle::ResultCallback;

  struct SendGoalOptions {
    // Gets the goal's handle, or an empty one when the server rejected the goal.
    GoalResponseCallback goal_response_callback;
    FeedbackCallback feedback_callback;
    // When set, the result is asked for as soon as the goal is accepted.
    ResultCallback result_callback;
  };

  // create_client's way in.
  static SharedPtr Make(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base,
                        const std::string& name, rclcpp::CallbackGroup::SharedPtr group,
                        const rcl_action_client_options_t& options) {
    auto client =
        std::make_shared<Client>(Key(), std::move(node_base), name, options, std::move(group));
    client->StartCommon();
    client->Start();
    return client;
  }

  Client(Key, rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base,
         const std::string& name, const rcl_action_client_options_t& options,
         rclcpp::CallbackGroup::SharedPtr group)
      : ClientBase(std::move(node_base), name, options, std::move(group)) {}

  // The future holds the goal's handle once the server answered; an empty one for a
  // rejected goal.
  std::shared_future<typename GoalHandle::SharedPtr> async_send_goal(
      const Goal& goal, const SendGoalOptions& options = SendGoalOptions()) {
    auto request = std::make_shared<typename SendGoalService::Request>();
    request->goal_id.uuid = NewGoalId();
    request->goal = goal;
    auto promise = std::make_shared<std::promise<typename GoalHandle::SharedPtr>>();
    std::shared_future<typename GoalHandle::SharedPtr> future = promise->get_future().share();
    std::weak_ptr<Client> weak = Self();
    const GoalUUID uuid = request->goal_id.uuid;
    {
      std::lock_guard<std::mutex> lock(goals_mutex_);
      unanswered_[uuid];
    }
    send_goal_client_->async_send_request(
        request, [weak, uuid, options, promise](typename SendGoalClient::SharedFuture answer) {
          auto self = weak.lock();
          if (!self) return;
          self->HandleGoalResponse(uuid, *answer.get(), options, *promise);
        });
    return future;
  }

  // Asks for the result of a goal this client sent; `result_callback`, when set, replaces the
  // one given with the goal. Throws exceptions::UnknownGoalHandleError for a handle that is
  // not this client's.
  std::shared_future<WrappedResult> async_get_result(typename GoalHandle::SharedPtr goal_handle,
                                                     ResultCallback result_callback = nullptr) {
    RequireTracked(*goal_handle);
    if (goal_handle->RequestResult(std::move(result_callback))) RequestResultOf(goal_handle);
    return goal_handle->result_future_;
  }

  std::shared_future<std::shared_ptr<CancelResponse>> async_cancel_goal(
      typename GoalHandle::SharedPtr goal_handle, CancelCallback cancel_callback = nullptr) {
    RequireTracked(*goal_handle);
    return SendCancel(goal_handle->get_goal_id(), std::move(cancel_callback));
  }

  std::shared_future<std::shared_ptr<CancelResponse>> async_cancel_all_goals(
      CancelCallback cancel_callback = nullptr) {
    return SendCancel(GoalUUID{}, std::move(cancel_callback));
  }

 private:
  using SendGoalService = typename ActionT::Impl::SendGoalService;
  using GetResultService = typename ActionT::Impl::GetResultService;
  using FeedbackMessage = typename ActionT::Impl::FeedbackMessage;
  using SendGoalClient = rclcpp::Client<SendGoalService>;
  using GetResultClient = rclcpp::Client<GetResultService>;

  std::shared_ptr<Client> Self() { return std::static_pointer_cast<Client>(shared_from_this()); }

  void Start() {
    std::weak_ptr<Client> weak = Self();
    send_goal_client_ =
        Protocol().template MakeClient<SendGoalService>("send_goal", Options().goal_service_qos);
    get_result_client_ = Protocol().template MakeClient<GetResultService>(
        "get_result", Options().result_service_qos);
    AddService(send_goal_client_);
    AddService(get_result_client_);
    feedback_subscription_ = Protocol().template MakeSubscription<FeedbackMessage>(
        "feedback", Options().feedback_topic_qos,
        [weak](const std::shared_ptr<const FeedbackMessage>& message) {
          if (auto self = weak.lock()) self->HandleFeedback(message);
        });
    status_subscription_ = Protocol().template MakeSubscription<action_msgs::msg::GoalStatusArray>(
        "status", Options().status_topic_qos,
        [weak](const std::shared_ptr<const action_msgs::msg::GoalStatusArray>& message) {
          if (auto self = weak.lock()) self->HandleStatus(*message);
        });
    AddTopic(feedback_subscription_);
    AddTopic(status_subscription_);
  }

  // What came for a goal between its request and its response: the last feedback messages,
  // as many as the feedback topic keeps, and the last status.
  struct Unanswered {
    std::deque<std::shared_ptr<const FeedbackMessage>> feedback;
    std::optional<int8_t> status;
  };

  // The goal's handle is tracked in the same step that ends its wait for the response, so
  // nothing for it falls between the two; in a mutually exclusive group the feedback kept
  // reaches the feedback callback before any that comes later.
  void HandleGoalResponse(const GoalUUID& uuid, const typename SendGoalService::Response& response,
                          const SendGoalOptions& options,
                          std::promise<typename GoalHandle::SharedPtr>& promise) {
    typename GoalHandle::SharedPtr handle;
    Unanswered early;
    if (response.accepted) {
      GoalInfo info;
      info.goal_id.uuid = uuid;
      info.stamp = response.stamp;
      handle.reset(new GoalHandle(info, options.feedback_callback, options.result_callback));
    }
    {
      std::lock_guard<std::mutex> lock(goals_mutex_);
      auto waiting = unanswered_.find(uuid);
      if (waiting != unanswered_.end()) {
        early = std::move(waiting->second);
        unanswered_.erase(waiting);
      }
      if (handle) {
        if (early.status) handle->SetStatus(*early.status);
        TrackLocked(handle);
      }
    }
    if (handle && options.result_callback) async_get_result(handle);
    if (options.goal_response_callback) options.goal_response_callback(handle);
    promise.set_value(handle);
    if (!handle) return;
    for (const auto& message : early.feedback) Deliver(handle, message);
  }

  void RequestResultOf(const typename GoalHandle::SharedPtr& handle) {
    auto request = std::make_shared<typename GetResultService::Request>();
    request->goal_id.uuid = handle->get_goal_id();
    get_result_client_->async_send_request(
        request, [handle](typename GetResultClient::SharedFuture answer) {
          const auto& response = *answer.get();
          WrappedResult result{handle->get_goal_id(), std::make_shared<Result>(response.result),
                               static_cast<ResultCode>(response.status)};
          handle->SetResult(result);
        });
  }

  void HandleFeedback(const std::shared_ptr<const FeedbackMessage>& message) {
    typename GoalHandle::SharedPtr handle;
    {
      std::lock_guard<std::mutex> lock(goals_mutex_);
      auto waiting = unanswered_.find(message->goal_id.uuid);
      if (waiting != unanswered_.end()) {
        auto& kept = waiting->second.feedback;
        kept.push_back(message);
        if (kept.size() > FeedbackKept()) kept.pop_front();
        return;
      }
      handle = FindLocked(message->goal_id.uuid);
    }
    if (handle) Deliver(handle, message);
  }

  static void Deliver(const typename GoalHandle::SharedPtr& handle,
                      const std::shared_ptr<const FeedbackMessage>& message) {
    if (!handle->feedback_callback_) return;
    handle->feedback_callback_(handle,
                               std::shared_ptr<const Feedback>(message, &message->feedback));
  }

  std::size_t FeedbackKept() const {
    return std::max<std::size_t>(Options().feedback_topic_qos.depth, 1);
  }

  void HandleStatus(const action_msgs::msg::GoalStatusArray& message) {
    for (const auto& status : message.status_list) {
      typename GoalHandle::SharedPtr handle;
      {
        std::lock_guard<std::mutex> lock(goals_mutex_);
        auto waiting = unanswered_.find(status.goal_info.goal_id.uuid);
        if (waiting != unanswered_.end()) {
          waiting->second.status = status.status;
          continue;
        }
        handle = FindLocked(status.goal_info.goal_id.uuid);
      }
      if (handle) handle->SetStatus(status.status);
    }
  }

  // With goals_mutex_ held.
  void TrackLocked(const typename GoalHandle::SharedPtr& handle) {
    for (auto it = goals_.begin(); it != goals_.end();) {
      it = it->second.expired() ? goals_.erase(it) : std::next(it);
    }
    goals_[handle->get_goal_id()] = handle;
  }
  typename GoalHandle::SharedPtr FindLocked(const GoalUUID& uuid) {
    auto found = goals_.find(uuid);
    return found == goals_.end() ? nullptr : found->second.lock();
  }
  void RequireTracked(const GoalHandle& handle) {
    std::lock_guard<std::mutex> lock(goals_mutex_);
    if (FindLocked(handle.get_goal_id()).get() != &handle) {
      throw exceptions::UnknownGoalHandleError();
    }
  }

  std::shared_ptr<SendGoalClient> send_goal_client_;
  std::shared_ptr<GetResultClient> get_result_client_;
  std::shared_ptr<rclcpp::Subscription<FeedbackMessage>> feedback_subscription_;
  std::shared_ptr<rclcpp::Subscription<action_msgs::msg::GoalStatusArray>> status_subscription_;
  std::mutex goals_mutex_;
  std::map<GoalUUID, std::weak_ptr<GoalHandle>> goals_;
  std::map<GoalUUID, Unanswered> unanswered_;
};

}  // namespace rclcpp_action
