// An action server, built on the node's services and topics: send_goal, cancel_goal and
// get_result under "<name>/_action/", with the feedback and status topics beside them. Every
// callback runs in the server's callback group; status is published on every transition and
// the results of ended goals are kept for the result timeout.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "action_msgs/msg/goal_status_array.hpp"
#include "action_msgs/srv/cancel_goal.hpp"
#include "rcl_action/action_server.h"
#include "rclcpp/clock.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp_action/detail/action_protocol.hpp"
#include "rclcpp_action/server_goal_handle.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action {

// The part of a server that knows no action type: the goal table, the state machine, the
// status topic, cancel requests and the bookkeeping of result requests.
class ServerBase : public std::enable_shared_from_this<ServerBase> {
 public:
  ServerBase(const ServerBase&) = delete;
  ServerBase& operator=(const ServerBase&) = delete;
  virtual ~ServerBase();

 protected:
  ServerBase(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base,
             const std::string& name, const rcl_action_server_options_t& options,
             rclcpp::CallbackGroup::SharedPtr group);

  // Creates the cancel service and the status publisher; called once the server is owned by
  // a shared pointer.
  void StartCommon();

  const detail::ActionProtocol& Protocol() const { return protocol_; }
  const rcl_action_server_options_t& Options() const { return options_; }

  bool IsKnown(const GoalUUID& uuid) const;
  // A goal that is not in the table yet.
  static std::shared_ptr<detail::GoalEntry> NewGoal(const GoalUUID& uuid);
  // Enters the goal as accepted, stamped now, and publishes the status. Gives the stamp;
  // nothing when the goal's identity is already known.
  std::optional<builtin_interfaces::msg::Time> Accept(
      const std::shared_ptr<detail::GoalEntry>& entry,
      const std::shared_ptr<ServerGoalHandleBase>& handle);
  // Answers a get_result request at once for an ended or unknown goal, or when the goal ends.
  void HandleResultRequest(const rmw_request_id_t& request_id, const GoalUUID& uuid);

  // Hooks of the typed server.
  virtual CancelResponse CallCancelCallback(
      const std::shared_ptr<ServerGoalHandleBase>& handle) = 0;
  virtual void SendResult(rmw_request_id_t request_id, int8_t status,
                          const ros2_compat::MessagePtr& result) = 0;
  virtual ros2_compat::MessagePtr EmptyResult() const = 0;

 private:
  friend class ServerGoalHandleBase;
  using CancelGoal = action_msgs::srv::CancelGoal;

  void HandleCancelRequest(const CancelGoal::Request& request, CancelGoal::Response& response);
  // Transitions, each publishing the status. Execute and Finish throw on a transition the
  // state does not allow; BeginCancel answers whether the goal is canceling afterwards.
  void Execute(detail::GoalEntry& entry);
  bool BeginCancel(detail::GoalEntry& entry);
  void Finish(detail::GoalEntry& entry, int8_t status, ros2_compat::MessagePtr result);
  // The end of a goal whose last handle is gone.
  void Abandon(detail::GoalEntry& entry);
  int8_t StatusOf(const detail::GoalEntry& entry) const;
  // With the lock held.
  void PublishStatusLocked();
  void PurgeExpiredLocked();

  const detail::ActionProtocol protocol_;
  const rcl_action_server_options_t options_;
  const rclcpp::Clock clock_{RCL_ROS_TIME};
  mutable std::mutex mutex_;
  std::map<GoalUUID, std::shared_ptr<detail::GoalEntry>> goals_;
  std::shared_ptr<rclcpp::Publisher<action_msgs::msg::GoalStatusArray>> status_publisher_;
  std::shared_ptr<rclcpp::Service<CancelGoal>> cancel_service_;
};

template <typename ActionT>
class Server : public ServerBase {
  struct Key {
    explicit Key() = default;
  };

 public:
  using SharedPtr = std::shared_ptr<Server>;
  using GoalHandle = ServerGoalHandle<ActionT>;
  using GoalCallback =
      std::function<GoalResponse(const GoalUUID&, std::shared_ptr<const typename ActionT::Goal>)>;
  using CancelCallback = std::function<CancelResponse(std::shared_ptr<GoalHandle>)>;
  using AcceptedCallback = std::function<void(std::shared_ptr<GoalHandle>)>;

  // create_server's way in.
  static SharedPtr Make(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base,
                        const std::string& name, const rcl_action_server_options_t& options,
                        rclcpp::CallbackGroup::SharedPtr group, GoalCallback handle_goal,
                        CancelCallback handle_cancel, AcceptedCallback handle_accepted) {
    auto server = std::make_shared<Server>(Key(), std::move(node_base), name, options,
                                           std::move(group), std::move(handle_goal),
                                           std::move(handle_cancel), std::move(handle_accepted));
    server->StartCommon();
    server->Start();
    return server;
  }

  Server(Key, rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base,
         const std::string& name, const rcl_action_server_options_t& options,
         rclcpp::CallbackGroup::SharedPtr group, GoalCallback handle_goal,
         CancelCallback handle_cancel, AcceptedCallback handle_accepted)
      : ServerBase(std::move(node_base), name, options, std::move(group)),
        handle_goal_(std::move(handle_goal)),
        handle_cancel_(std::move(handle_cancel)),
        handle_accepted_(std::move(handle_accepted)) {}

 protected:
  CancelResponse CallCancelCallback(const std::shared_ptr<ServerGoalHandleBase>& handle) override {
    return handle_cancel_(std::static_pointer_cast<GoalHandle>(handle));
  }

  void SendResult(rmw_request_id_t request_id, int8_t status,
                  const ros2_compat::MessagePtr& result) override {
    typename GetResultService::Response response;
    response.status = status;
    response.result = *static_cast<const typename ActionT::Result*>(result.get());
    get_result_service_->send_response(request_id, response);
  }

  ros2_compat::MessagePtr EmptyResult() const override {
    return std::make_shared<const typename ActionT::Result>();
  }

 private:
  using SendGoalService = typename ActionT::Impl::SendGoalService;
  using GetResultService = typename ActionT::Impl::GetResultService;
  using FeedbackMessage = typename ActionT::Impl::FeedbackMessage;

  std::shared_ptr<Server> Self() { return std::static_pointer_cast<Server>(shared_from_this()); }

  void Start() {
    std::weak_ptr<Server> weak = Self();
    feedback_publisher_ = Protocol().template MakePublisher<FeedbackMessage>(
        "feedback", Options().feedback_topic_qos);
    get_result_service_ = Protocol().template MakeService<GetResultService>(
        "get_result", Options().result_service_qos,
        [weak](std::shared_ptr<rmw_request_id_t> request_id,
               std::shared_ptr<typename GetResultService::Request> request) {
          if (auto self = weak.lock())
            self->HandleResultRequest(*request_id, request->goal_id.uuid);
        });
    send_goal_service_ = Protocol().template MakeService<SendGoalService>(
        "send_goal", Options().goal_service_qos,
        [weak](std::shared_ptr<rmw_request_id_t> request_id,
               std::shared_ptr<typename SendGoalService::Request> request) {
          if (auto self = weak.lock()) self->HandleGoalRequest(*request_id, std::move(request));
        });
  }

  // The goal callback decides; an accepted goal is answered, executed unless deferred, and
  // handed to the accepted callback, all in this one callback of the server's group.
  void HandleGoalRequest(rmw_request_id_t request_id,
                         std::shared_ptr<typename SendGoalService::Request> request) {
    const GoalUUID uuid = request->goal_id.uuid;
    std::shared_ptr<const typename ActionT::Goal> goal(request, &request->goal);
    const GoalResponse decision = IsKnown(uuid) ? GoalResponse::REJECT : handle_goal_(uuid, goal);
    std::shared_ptr<GoalHandle> handle;
    typename SendGoalService::Response response;
    if (decision != GoalResponse::REJECT) {
      auto entry = NewGoal(uuid);
      handle = std::make_shared<GoalHandle>(Self(), entry, uuid, goal, feedback_publisher_);
      if (auto stamp = Accept(entry, handle)) {
        response.stamp = *stamp;
      } else {
        handle.reset();
      }
    }
    response.accepted = handle != nullptr;
    send_goal_service_->send_response(request_id, response);
    if (!handle) return;
    if (decision == GoalResponse::ACCEPT_AND_EXECUTE) handle->execute();
    handle_accepted_(std::move(handle));
  }

  const GoalCallback handle_goal_;
  const CancelCallback handle_cancel_;
  const AcceptedCallback handle_accepted_;
  std::shared_ptr<rclcpp::Publisher<FeedbackMessage>> feedback_publisher_;
  std::shared_ptr<rclcpp::Service<SendGoalService>> send_goal_service_;
  std::shared_ptr<rclcpp::Service<GetResultService>> get_result_service_;
};

}  // namespace rclcpp_action
