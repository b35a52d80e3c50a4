/*
 * Queues requests from the transport and answers them from callbacks. The endpoint delivers into
 * Queue, which is built with the callback group's waker; IsReady reports waiting requests, and
 * Take pops one and returns the callback that handles it. Each request travels with its id, which
 * the response needs.
 */
#include "rclcpp/service.hpp"

#include <utility>

#include "queue_depth.h"

namespace rclcpp {

using Request = std::pair<rmw_request_id_t, ros2_compat::MessagePtr>;

class ServiceBase::Queue : public ros2_compat::RequestSink,
                           public ros2_compat::KeepLastQueue<Request> {
 public:
  using KeepLastQueue::KeepLastQueue;
  void DeliverRequest(const rmw_request_id_t& request_id,
                      ros2_compat::MessagePtr request) override {
    Push({request_id, std::move(request)});
  }
};

// The queue must exist before the endpoint that delivers into it. group_ is dereferenced here, so
// `group` must not be null.
ServiceBase::ServiceBase(node_interfaces::NodeBaseInterface& node_base,
                         const std::string& service_name,
                         const ros2_compat::ServiceTypeSupport& type,
                         const rmw_qos_profile_t& qos_profile, CallbackGroup::SharedPtr group)
    : service_name_(node_base.resolve_topic_or_service_name(service_name, true)),
      group_(std::move(group)),
      queue_(std::make_shared<Queue>(ros2_compat::QueueDepth(qos_profile), group_->GetWaker())),
      endpoint_(node_base.GetTransport()->CreateService(service_name_, type, qos_profile, queue_)) {
}

ServiceBase::~ServiceBase() = default;

bool ServiceBase::IsReady(ros2_compat::SteadyTime, ros2_compat::SteadyTime&) {
  return !queue_->Empty();
}

std::function<void()> ServiceBase::Take(ros2_compat::SteadyTime) {
  Request request;
  // The queue may be empty even after IsReady returned true, if another thread took the last
  // request.
  if (!queue_->TryPop(request)) return {};
  // The callback holds `this` as a plain pointer, so the service must outlive it. An empty
  // response from Handle sends nothing here; SendResponseErased can answer later with the same id.
  return [this, request = std::move(request)] {
    if (auto response = Handle(request.first, request.second)) {
      endpoint_->SendResponse(request.first, std::move(response));
    }
  };
}

void ServiceBase::SendResponseErased(const rmw_request_id_t& request_id,
                                     ros2_compat::MessagePtr response) {
  endpoint_->SendResponse(request_id, std::move(response));
}

}  // namespace rclcpp
