// Receives the messages of one topic into a keep-last queue that an executor drains.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/qos.hpp"
#include "ros2_compat/executable.hpp"
#include "ros2_compat/transport.hpp"

namespace rclcpp {

struct SubscriptionOptions {
  CallbackGroup::SharedPtr callback_group;
};

// Type-erased half of a subscription. The executor only sees IsReady and Take; the typed callback
// is reached through Dispatch, which the derived template implements, so the queueing is not
// repeated for every message type.
class SubscriptionBase : public ros2_compat::Executable {
 public:
  SubscriptionBase(node_interfaces::NodeBaseInterface& node_base, const std::string& topic,
                   const ros2_compat::TypeSupport& type, const QoS& qos,
                   CallbackGroup::SharedPtr group);
  ~SubscriptionBase() override;

  const char* get_topic_name() const { return topic_.c_str(); }
  std::size_t get_publisher_count() const;
  QoS get_actual_qos() const { return qos_; }

  bool IsReady(ros2_compat::SteadyTime now, ros2_compat::SteadyTime& wake_at) override;
  std::function<void()> Take(ros2_compat::SteadyTime now) override;

 protected:
  virtual void Dispatch(const ros2_compat::MessagePtr& message) = 0;

 private:
  class Queue;

  const std::string topic_;
  const QoS qos_;
  const CallbackGroup::SharedPtr group_;
  // The const fixes the pointer, not the queue behind it. Declared before endpoint_, so on
  // destruction the endpoint goes first, while this reference still holds the queue; keep the two
  // in this order.
  const std::shared_ptr<Queue> queue_;
  std::unique_ptr<ros2_compat::SubscriptionEndpoint> endpoint_;
};

namespace detail {

// Depends on the template parameter, so the static_assert that uses it fails only when its branch
// is instantiated, not whenever the header is parsed.
template <typename>
inline constexpr bool kUnsupportedCallback = false;

// Callbacks taking the message as const (a reference or a shared pointer to const) share the
// published object; those taking a mutable message get their own copy.
template <typename MessageT, typename CallbackT>
std::function<void(const std::shared_ptr<const MessageT>&)> AdaptSubscriptionCallback(
    CallbackT&& callback) {
  using F = std::decay_t<CallbackT>;
  using ConstPtr = std::shared_ptr<const MessageT>;
  // Each lambda below captures this by copy and ends up in a std::function, so the callable must
  // be copyable; a move-only one does not compile.
  F f(std::forward<CallbackT>(callback));
  // The first match wins, so the order matters. A callback taking MessageT by value also lands
  // here and gets its copy from the call itself.
  if constexpr (std::is_invocable_v<F&, const MessageT&>) {
    // Without mutable the captured f would be const, and a functor whose operator() is not const
    // could not be called, although the test on F& accepts it.
    return [f](const ConstPtr& message) mutable { f(*message); };
  } else if constexpr (std::is_invocable_v<F&, const ConstPtr&>) {
    // A callback taking shared_ptr<MessageT> fails this test, since a pointer to const does not
    // convert to one to non-const; it falls through to the copying branch.
    return [f](const ConstPtr& message) mutable { f(message); };
  } else if constexpr (std::is_invocable_v<F&, std::shared_ptr<MessageT>>) {
    return [f](const ConstPtr& message) mutable { f(std::make_shared<MessageT>(*message)); };
  } else if constexpr (std::is_invocable_v<F&, std::unique_ptr<MessageT>>) {
    return [f](const ConstPtr& message) mutable { f(std::make_unique<MessageT>(*message)); };
  } else {
    static_assert(kUnsupportedCallback<F>, "unsupported subscription callback signature");
  }
}

}  // namespace detail

template <typename MessageT, typename AllocatorT = std::allocator<void>>
class Subscription : public SubscriptionBase {
 public:
  using SharedPtr = std::shared_ptr<Subscription>;
  using WeakPtr = std::weak_ptr<Subscription>;
  using Callback = std::function<void(const std::shared_ptr<const MessageT>&)>;

  Subscription(node_interfaces::NodeBaseInterface& node_base, const std::string& topic,
               const QoS& qos, Callback callback, CallbackGroup::SharedPtr group)
      : SubscriptionBase(node_base, topic, ros2_compat::GetTypeSupport<MessageT>(), qos,
                         std::move(group)),
        callback_(std::move(callback)) {}

 protected:
  void Dispatch(const ros2_compat::MessagePtr& message) override {
    // The cast is unchecked and shares ownership without copying. It relies on the message being a
    // MessageT, the type whose support the constructor gave the base.
    callback_(std::static_pointer_cast<const MessageT>(message));
  }

 private:
  Callback callback_;
};

}  // namespace rclcpp
