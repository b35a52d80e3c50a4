// Publishes messages of one type on one topic.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/qos.hpp"
#include "ros2_compat/transport.hpp"

namespace rclcpp {

struct PublisherOptions {
  CallbackGroup::SharedPtr callback_group;
};

class PublisherBase {
 public:
  PublisherBase(node_interfaces::NodeBaseInterface& node_base, const std::string& topic,
                const ros2_compat::TypeSupport& type, const QoS& qos);
  virtual ~PublisherBase();

  const char* get_topic_name() const { return topic_.c_str(); }
  std::size_t get_subscription_count() const;
  QoS get_actual_qos() const { return qos_; }

 protected:
  // Hands the message to every matching subscription; nothing after the context shut down.
  void PublishErased(ros2_compat::MessagePtr message);
  // The same for a message that stays the caller's, copied only for what keeps it.
  void PublishCopyOf(const void* message);

 private:
  const ros2_compat::TypeSupport& type_;
  const std::string topic_;
  const QoS qos_;
  const Context::SharedPtr context_;
  const std::unique_ptr<ros2_compat::PublisherEndpoint> endpoint_;
};

template <typename MessageT, typename AllocatorT = std::allocator<void>>
class Publisher : public PublisherBase {
 public:
  using SharedPtr = std::shared_ptr<Publisher>;
  using WeakPtr = std::weak_ptr<Publisher>;

  Publisher(node_interfaces::NodeBaseInterface& node_base, const std::string& topic, const QoS& qos)
      : PublisherBase(node_base, topic, ros2_compat::GetTypeSupport<MessageT>(), qos) {}

  // Both are safe from any thread, callbacks included. Subscriptions that take the message
  // as const share one copy of it.
  void publish(const MessageT& message) { PublishCopyOf(&message); }
  void publish(std::unique_ptr<MessageT> message) {
    PublishErased(std::shared_ptr<const MessageT>(std::move(message)));
  }
};

}  // namespace rclcpp
