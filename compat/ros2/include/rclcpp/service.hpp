// Serves requests of one service type. Requests queue to the profile's depth; the response
// goes to its caller when the callback returns, or later through send_response for a callback
// that defers it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rmw/types.h"
#include "ros2_compat/executable.hpp"
#include "ros2_compat/transport.hpp"

namespace rclcpp {

class ServiceBase : public ros2_compat::Executable {
 public:
  ServiceBase(node_interfaces::NodeBaseInterface& node_base, const std::string& service_name,
              const ros2_compat::ServiceTypeSupport& type, const rmw_qos_profile_t& qos_profile,
              CallbackGroup::SharedPtr group);
  ~ServiceBase() override;

  const char* get_service_name() const { return service_name_.c_str(); }

  bool IsReady(ros2_compat::SteadyTime now, ros2_compat::SteadyTime& wake_at) override;
  std::function<void()> Take(ros2_compat::SteadyTime now) override;

 protected:
  // Runs the callback and gives the response to send; none when the callback answers later.
  virtual ros2_compat::MessagePtr Handle(const rmw_request_id_t& request_id,
                                         const ros2_compat::MessagePtr& request) = 0;
  // Safe from any thread.
  void SendResponseErased(const rmw_request_id_t& request_id, ros2_compat::MessagePtr response);

 private:
  class Queue;

  const std::string service_name_;
  const CallbackGroup::SharedPtr group_;
  const std::shared_ptr<Queue> queue_;
  std::unique_ptr<ros2_compat::ServiceEndpoint> endpoint_;
};

template <typename ServiceT>
class Service : public ServiceBase {
 public:
  using SharedPtr = std::shared_ptr<Service>;
  using Request = typename ServiceT::Request;
  using Response = typename ServiceT::Response;
  using Callback = std::function<void(std::shared_ptr<Request>, std::shared_ptr<Response>)>;
  // Answers later, through send_response with the request's identity.
  using DeferredCallback =
      std::function<void(std::shared_ptr<rmw_request_id_t>, std::shared_ptr<Request>)>;

  Service(node_interfaces::NodeBaseInterface& node_base, const std::string& service_name,
          Callback callback, const rmw_qos_profile_t& qos_profile, CallbackGroup::SharedPtr group)
      : ServiceBase(node_base, service_name, ros2_compat::GetServiceTypeSupport<ServiceT>(),
                    qos_profile, std::move(group)),
        callback_(std::move(callback)) {}
  Service(node_interfaces::NodeBaseInterface& node_base, const std::string& service_name,
          DeferredCallback callback, const rmw_qos_profile_t& qos_profile,
          CallbackGroup::SharedPtr group)
      : ServiceBase(node_base, service_name, ros2_compat::GetServiceTypeSupport<ServiceT>(),
                    qos_profile, std::move(group)),
        deferred_(std::move(callback)) {}

  // Safe from any thread, callbacks included.
  void send_response(rmw_request_id_t& req_id, Response& response) {
    SendResponseErased(req_id, std::make_shared<const Response>(response));
  }

 protected:
  ros2_compat::MessagePtr Handle(const rmw_request_id_t& request_id,
                                 const ros2_compat::MessagePtr& request) override {
    // The handler may change its request: it works on its own copy.
    auto own_request = std::make_shared<Request>(*static_cast<const Request*>(request.get()));
    if (deferred_) {
      deferred_(std::make_shared<rmw_request_id_t>(request_id), std::move(own_request));
      return nullptr;
    }
    auto response = std::make_shared<Response>();
    callback_(own_request, response);
    return response;
  }

 private:
  Callback callback_;
  DeferredCallback deferred_;
};

namespace detail {

// The callback as the service stores it: one taking the request header and the request
// answers later, one taking the request and the response answers on return.
template <typename ServiceT, typename CallbackT>
auto AdaptServiceCallback(CallbackT&& callback) {
  using ServiceType = Service<ServiceT>;
  if constexpr (std::is_invocable_v<std::decay_t<CallbackT>&,
                                    std::shared_ptr<typename ServiceType::Request>,
                                    std::shared_ptr<typename ServiceType::Response>>) {
    return typename ServiceType::Callback(std::forward<CallbackT>(callback));
  } else {
    return typename ServiceType::DeferredCallback(std::forward<CallbackT>(callback));
  }
}

}  // namespace detail

}  // namespace rclcpp
