// The entities of one action: its services and topics under "<action name>/_action/", each
// served in the action's callback group.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/client.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/service.hpp"
#include "rclcpp/subscription.hpp"
#include "rmw/types.h"

namespace rclcpp_action::detail {

// Builds the endpoints of one action, so that its server and client agree on their names. The
// constructor fixes the node, the callback group and the resolved action name; the Make methods
// combine these with a suffix and a QoS profile. Everything but publishers passes through Served,
// which registers it with the group before the caller gets it. No member changes after
// construction, so the Make methods are const.
class ActionProtocol {
 public:
  // Resolves the action name for the node. A null group means the node's default group; a
  // group of another node throws.
  ActionProtocol(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base,
                 const std::string& action_name, rclcpp::CallbackGroup::SharedPtr group);

  const std::string& ActionName() const { return action_name_; }

  // Waits until `ready` holds, as wait_for_service does.
  bool WaitForGraph(std::chrono::nanoseconds timeout, const std::function<bool()>& ready) const;

  template <typename ServiceT, typename CallbackT>
  std::shared_ptr<rclcpp::Service<ServiceT>> MakeService(const char* suffix,
                                                         const rmw_qos_profile_t& qos,
                                                         CallbackT&& callback) const {
    // The adapter lets callers pass either a (request, response) callback, as for cancel_goal, or
    // a (request id, request) callback that answers later through send_response, as for
    // get_result.
    return Served(std::make_shared<rclcpp::Service<ServiceT>>(
        *node_base_, Name(suffix),
        rclcpp::detail::AdaptServiceCallback<ServiceT>(std::forward<CallbackT>(callback)), qos,
        group_));
  }

  template <typename ServiceT>
  std::shared_ptr<rclcpp::Client<ServiceT>> MakeClient(const char* suffix,
                                                       const rmw_qos_profile_t& qos) const {
    return Served(
        std::make_shared<rclcpp::Client<ServiceT>>(*node_base_, Name(suffix), qos, group_));
  }

  template <typename MessageT>
  std::shared_ptr<rclcpp::Publisher<MessageT>> MakePublisher(const char* suffix,
                                                             const rmw_qos_profile_t& qos) const {
    // A publisher has no callback to run, so it is not registered with the group.
    return std::make_shared<rclcpp::Publisher<MessageT>>(*node_base_, Name(suffix), Qos(qos));
  }

  template <typename MessageT, typename CallbackT>
  std::shared_ptr<rclcpp::Subscription<MessageT>> MakeSubscription(const char* suffix,
                                                                   const rmw_qos_profile_t& qos,
                                                                   CallbackT&& callback) const {
    return Served(std::make_shared<rclcpp::Subscription<MessageT>>(
        *node_base_, Name(suffix), Qos(qos),
        typename rclcpp::Subscription<MessageT>::Callback(std::forward<CallbackT>(callback)),
        group_));
  }

 private:
  // For the action /fibonacci and the suffix status this gives /fibonacci/_action/status.
  std::string Name(const char* suffix) const { return action_name_ + "/_action/" + suffix; }
  // History and depth come from the initialization part, the remaining policies from the profile
  // itself.
  static rclcpp::QoS Qos(const rmw_qos_profile_t& profile) {
    return rclcpp::QoS(rclcpp::QoSInitialization::from_rmw(profile), profile);
  }
  template <typename EntityT>
  std::shared_ptr<EntityT> Served(std::shared_ptr<EntityT> entity) const {
    group_->AddEntity(entity);
    return entity;
  }

  // Must stay declared before the other two: members are initialized in this order, and both are
  // derived from it.
  const rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base_;
  const rclcpp::CallbackGroup::SharedPtr group_;
  const std::string action_name_;
};

}  // namespace rclcpp_action::detail
