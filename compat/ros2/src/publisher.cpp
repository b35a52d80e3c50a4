/*
 * Binds a resolved topic to a transport endpoint and sends messages through it while the context
 * is valid; after shutdown, publishing returns without sending or reporting anything.
 */
#include "rclcpp/publisher.hpp"

namespace rclcpp {

// endpoint_ is created from the member topic_, which already carries namespace and remapping, so
// topic_ must be declared before it.
PublisherBase::PublisherBase(node_interfaces::NodeBaseInterface& node_base,
                             const std::string& topic, const ros2_compat::TypeSupport& type,
                             const QoS& qos)
    : type_(type),
      topic_(node_base.resolve_topic_or_service_name(topic, false)),
      qos_(qos),
      context_(node_base.get_context()),
      endpoint_(
          node_base.GetTransport()->CreatePublisher(topic_, type, qos.get_rmw_qos_profile())) {}

PublisherBase::~PublisherBase() = default;

std::size_t PublisherBase::get_subscription_count() const {
  return endpoint_->MatchedSubscriptions();
}

void PublisherBase::PublishErased(ros2_compat::MessagePtr message) {
  if (!context_->is_valid()) return;
  endpoint_->Publish(std::move(message));
}

void PublisherBase::PublishCopyOf(const void* message) {
  if (!context_->is_valid()) return;
  endpoint_->PublishCopyOf(message, type_);
}

}  // namespace rclcpp
