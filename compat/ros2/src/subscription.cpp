/*
 * Links a transport endpoint to a bounded queue. The constructor hands the queue to the endpoint
 * as its sink, Deliver fills it, IsReady tells whether anything waits, and Take removes one
 * message and returns the call that dispatches it.
 */
#include "rclcpp/subscription.hpp"

#include "queue_depth.h"

namespace rclcpp {

class SubscriptionBase::Queue : public ros2_compat::MessageSink,
                                public ros2_compat::KeepLastQueue<ros2_compat::MessagePtr> {
 public:
  using KeepLastQueue::KeepLastQueue;
  void Deliver(ros2_compat::MessagePtr message) override { Push(std::move(message)); }
};

// The group parameter is moved away, so the queue takes its waker from group_. The endpoint needs
// topic_ and queue_ initialised before it.
SubscriptionBase::SubscriptionBase(node_interfaces::NodeBaseInterface& node_base,
                                   const std::string& topic, const ros2_compat::TypeSupport& type,
                                   const QoS& qos, CallbackGroup::SharedPtr group)
    : topic_(node_base.resolve_topic_or_service_name(topic, false)),
      qos_(qos),
      group_(std::move(group)),
      queue_(std::make_shared<Queue>(ros2_compat::QueueDepth(qos.get_rmw_qos_profile()),
                                     group_->GetWaker())),
      endpoint_(node_base.GetTransport()->CreateSubscription(topic_, type,
                                                             qos.get_rmw_qos_profile(), queue_)) {}

SubscriptionBase::~SubscriptionBase() = default;

std::size_t SubscriptionBase::get_publisher_count() const { return endpoint_->MatchedPublishers(); }

bool SubscriptionBase::IsReady(ros2_compat::SteadyTime, ros2_compat::SteadyTime&) {
  return !queue_->Empty();
}

std::function<void()> SubscriptionBase::Take(ros2_compat::SteadyTime) {
  ros2_compat::MessagePtr message;
  // Gives an empty function when the queue has run dry since IsReady was asked.
  if (!queue_->TryPop(message)) return {};
  // Holds the message but only a plain pointer to the subscription, which must outlive the call.
  return [this, message = std::move(message)] { Dispatch(message); };
}

}  // namespace rclcpp
