/*
 * Connects a service client to its transport: requests go out under increasing sequence numbers,
 * and responses wait in a queue until an executor takes them. The transport fills the queue
 * through the sink interface, while IsReady and Take empty it.
 */
#include "rclcpp/client.hpp"

#include <utility>

#include "queue_depth.h"
#include "ros2_compat/graph_wait.hpp"

namespace rclcpp {

using Response = std::pair<int64_t, ros2_compat::MessagePtr>;

class ClientBase::Queue : public ros2_compat::ResponseSink,
                          public ros2_compat::KeepLastQueue<Response> {
 public:
  using KeepLastQueue::KeepLastQueue;
  void DeliverResponse(int64_t sequence_number, ros2_compat::MessagePtr response) override {
    Push({sequence_number, std::move(response)});
  }
};

ClientBase::ClientBase(node_interfaces::NodeBaseInterface& node_base,
                       const std::string& service_name, const ros2_compat::ServiceTypeSupport& type,
                       const rmw_qos_profile_t& qos_profile, CallbackGroup::SharedPtr group)
    : service_name_(node_base.resolve_topic_or_service_name(service_name, true)),
      context_(node_base.get_context()),
      transport_(node_base.GetTransport()),
      group_(std::move(group)),
      queue_(std::make_shared<Queue>(ros2_compat::QueueDepth(qos_profile), group_->GetWaker())),
      endpoint_(transport_->CreateClient(service_name_, type, qos_profile, queue_)) {}

ClientBase::~ClientBase() = default;

bool ClientBase::service_is_ready() const { return endpoint_->IsServiceAvailable(); }

bool ClientBase::WaitForService(std::chrono::nanoseconds timeout) {
  return ros2_compat::WaitForGraph(*transport_, *context_, timeout,
                                   [this] { return service_is_ready(); });
}

// The lock keeps requests leaving in the order of their numbers. The number is remembered before
// sending, because a response may arrive before SendRequest returns. The callback must not call
// Send itself, as the mutex is already held.
int64_t ClientBase::Send(ros2_compat::MessagePtr request,
                         const std::function<void(int64_t)>& remember) {
  std::lock_guard<std::mutex> lock(send_mutex_);
  const int64_t sequence = next_sequence_++;
  remember(sequence);
  endpoint_->SendRequest(sequence, std::move(request));
  return sequence;
}

bool ClientBase::IsReady(ros2_compat::SteadyTime, ros2_compat::SteadyTime&) {
  return !queue_->Empty();
}

std::function<void()> ClientBase::Take(ros2_compat::SteadyTime) {
  Response response;
  // The queue may have been emptied since IsReady; an empty function then means there is nothing
  // to run.
  if (!queue_->TryPop(response)) return {};
  // The function holds a plain this pointer, so the client must outlive it.
  return [this, response = std::move(response)] { Complete(response.first, response.second); };
}

}  // namespace rclcpp
