/*
 * Implements the part of an action client that needs no action type: readiness, cancel requests
 * and goal ids. StartCommon creates the cancel client and must run before SendCancel. What
 * AddService and AddTopic register is what action_server_is_ready checks, and WaitForActionServer
 * waits on that same check.
 */
#include "rclcpp_action/client.hpp"

#include <algorithm>
#include <mutex>
#include <random>

namespace rclcpp_action {

ClientBase::ClientBase(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base,
                       const std::string& name, const rcl_action_client_options_t& options,
                       rclcpp::CallbackGroup::SharedPtr group)
    : protocol_(std::move(node_base), name, std::move(group)), options_(options) {}

ClientBase::~ClientBase() = default;

void ClientBase::StartCommon() {
  cancel_client_ = protocol_.MakeClient<action_msgs::srv::CancelGoal>("cancel_goal",
                                                                      options_.cancel_service_qos);
  AddService(cancel_client_);
}

void ClientBase::AddService(std::shared_ptr<rclcpp::ClientBase> service) {
  services_.push_back(std::move(service));
}

void ClientBase::AddTopic(std::shared_ptr<rclcpp::SubscriptionBase> topic) {
  topics_.push_back(std::move(topic));
}

// An empty list passes, as all_of is true for no elements, so the answer means something only
// after registration.
bool ClientBase::action_server_is_ready() const {
  return std::all_of(services_.begin(), services_.end(),
                     [](const auto& service) { return service->service_is_ready(); }) &&
         std::all_of(topics_.begin(), topics_.end(),
                     [](const auto& topic) { return topic->get_publisher_count() > 0; });
}

bool ClientBase::WaitForActionServer(std::chrono::nanoseconds timeout) {
  return protocol_.WaitForGraph(timeout, [this] { return action_server_is_ready(); });
}

std::shared_future<std::shared_ptr<ClientBase::CancelResponse>> ClientBase::SendCancel(
    const GoalUUID& uuid, CancelCallback cancel_callback) {
  auto request = std::make_shared<action_msgs::srv::CancelGoal::Request>();
  request->goal_info.goal_id.uuid = uuid;
  // Shared, because a promise can only be moved while the callback holding it may be copied.
  auto promise = std::make_shared<std::promise<std::shared_ptr<CancelResponse>>>();
  auto future = promise->get_future().share();
  cancel_client_->async_send_request(
      request, [promise, cancel_callback = std::move(cancel_callback)](
                   rclcpp::Client<action_msgs::srv::CancelGoal>::SharedFuture answer) {
        // Set before the callback runs, so the returned future is already ready inside it.
        promise->set_value(answer.get());
        if (cancel_callback) cancel_callback(answer.get());
      });
  return future;
}

GoalUUID ClientBase::NewGoalId() {
  static std::mutex mutex;
  static std::mt19937_64 engine(std::random_device{}());
  GoalUUID uuid{};
  std::lock_guard<std::mutex> lock(mutex);
  // An all-zero id is drawn again, because ServerBase reads it in a cancel request as no id given,
  // which could cancel every goal.
  do {
    for (std::size_t i = 0; i < uuid.size(); i += 8) {
      const uint64_t bits = engine();
      // Each draw fills eight bytes, lowest first: 0x0102 gives 2, 1 and six zeros.
      for (std::size_t k = 0; k < 8; ++k) uuid[i + k] = static_cast<uint8_t>(bits >> (8 * k));
    }
  } while (std::all_of(uuid.begin(), uuid.end(), [](uint8_t byte) { return byte == 0; }));
  return uuid;
}

}  // namespace rclcpp_action
