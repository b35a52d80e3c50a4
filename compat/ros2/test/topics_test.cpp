// Delivery on topics: keep-last queues, durability, matching, and who gets which object.
#include <gtest/gtest.h>

#include <mutex>

#include "ros2_test_support.h"
#include "std_msgs/msg/float32.hpp"
#include "std_msgs/msg/u_int16.hpp"

namespace {

using std_msgs::msg::Float32;
using std_msgs::msg::UInt16;

// Runs publishers and subscriptions of a single node against each other. Publishing only fills the
// queues of the matching subscriptions; the callbacks run once an executor spins the node on the
// test's own thread. Delivery tests therefore create the endpoints, publish, spin, and then look
// at what arrived, while the matching test mainly reads the endpoints' counts of each other.
class Topics : public ::testing::Test {
 protected:
  // Declared ahead of node_, so it is constructed first and destroyed only after the fixture has
  // let go of the node.
  ros2_test::Session session_;
  std::shared_ptr<rclcpp::Node> node_ = std::make_shared<rclcpp::Node>("topics");
};

// Collects what a subscription receives.
struct Received {
  // Guards values, so that Add and Get may run on different threads.
  std::mutex mutex;
  std::vector<uint16_t> values;
  void Add(uint16_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    values.push_back(value);
  }
  // Hands out a copy made under the lock, which the caller can compare while further messages come
  // in.
  std::vector<uint16_t> Get() {
    std::lock_guard<std::mutex> lock(mutex);
    return values;
  }
};

// The callback holds `received` by reference, so that object must outlive the subscription; the
// tests declare it first for this reason. The caller must keep the returned pointer, as the
// subscription lives only as long as it is held.
std::shared_ptr<rclcpp::Subscription<UInt16>> Subscribe(rclcpp::Node& node, const rclcpp::QoS& qos,
                                                        Received& received) {
  return node.create_subscription<UInt16>("numbers", qos,
                                          [&received](const UInt16& m) { received.Add(m.data); });
}

// Sends 1 to 5 in order, so the values that arrive show which messages a queue dropped.
void PublishFive(rclcpp::Publisher<UInt16>& publisher) {
  for (uint16_t i = 1; i <= 5; ++i) {
    UInt16 message;
    message.data = i;
    publisher.publish(message);
  }
}

TEST_F(Topics, KeepLastQueueFillsWhileNothingSpinsAndDrainsInOrder) {
  Received depth_one, depth_ten;
  auto publisher = node_->create_publisher<UInt16>("numbers", 10);
  auto one = Subscribe(*node_, 1, depth_one);
  auto ten = Subscribe(*node_, 10, depth_ten);
  PublishFive(*publisher);
  EXPECT_TRUE(depth_one.Get().empty()) << "no callback runs on the publisher's thread";

  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node_);
  // Five messages wait in the longer queue; ten rounds suffice even if a round takes just one
  // message per subscription.
  for (int i = 0; i < 10; ++i) executor.spin_some();
  // With depth 1 each new message pushes out the one before, so only the last survives.
  EXPECT_EQ(depth_one.Get(), std::vector<uint16_t>({5}));
  EXPECT_EQ(depth_ten.Get(), std::vector<uint16_t>({1, 2, 3, 4, 5}));
}

TEST_F(Topics, LateJoinersGetTheHistoryOnlyWhenBothAreTransientLocal) {
  // The depth of 3 bounds the history: of the five messages published before anyone subscribes, 3,
  // 4 and 5 remain.
  auto latched = node_->create_publisher<UInt16>("numbers", rclcpp::QoS(3).transient_local());
  PublishFive(*latched);
  Received late_volatile, late_latched;
  auto volatile_subscription = Subscribe(*node_, 10, late_volatile);
  auto latched_subscription = Subscribe(*node_, rclcpp::QoS(10).transient_local(), late_latched);
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node_);
  for (int i = 0; i < 5; ++i) executor.spin_some();
  EXPECT_TRUE(late_volatile.Get().empty());
  EXPECT_EQ(late_latched.Get(), std::vector<uint16_t>({3, 4, 5}));
}

struct MatchCase {
  const char* description;
  rclcpp::QoS publisher;
  rclcpp::QoS subscription;
  bool connects;
};

// A pair connects when the publisher offers at least what the subscription asks for: reliable also
// serves best effort, and transient local also serves volatile, but not the other way round.
TEST_F(Topics, QualityOfServiceMatching) {
  const std::vector<MatchCase> cases = {
      {"defaults", rclcpp::QoS(5), rclcpp::QoS(5), true},
      {"reliable to best effort", rclcpp::QoS(5), rclcpp::QoS(5).best_effort(), true},
      {"best effort to reliable", rclcpp::QoS(5).best_effort(), rclcpp::QoS(5), false},
      {"transient local to volatile", rclcpp::QoS(5).transient_local(), rclcpp::QoS(5), true},
      {"volatile to transient local", rclcpp::QoS(5), rclcpp::QoS(5).transient_local().reliable(),
       false},
      {"best effort both", rclcpp::QoS(5).best_effort(), rclcpp::QoS(5).best_effort(), true},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.description);
    // Both endpoints live for one pass of the loop. If they outlasted it, they could match those
    // of the next row on the same topic and spoil its counts.
    auto publisher = node_->create_publisher<UInt16>("numbers", c.publisher);
    Received received;
    auto subscription = Subscribe(*node_, c.subscription, received);
    EXPECT_EQ(publisher->get_subscription_count(), c.connects ? 1u : 0u);
    EXPECT_EQ(subscription->get_publisher_count(), c.connects ? 1u : 0u);
  }
  // A different type on the same name does not connect either.
  auto floats = node_->create_publisher<Float32>("numbers", 5);
  Received received;
  auto subscription = Subscribe(*node_, 5, received);
  EXPECT_EQ(floats->get_subscription_count(), 0u);
  floats->publish(Float32());
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node_);
  executor.spin_some();
  EXPECT_TRUE(received.Get().empty());
}

TEST_F(Topics, ConstConsumersShareOneObjectMutableOnesGetCopies) {
  std::vector<const void*> seen;
  std::shared_ptr<const UInt16> kept;
  auto by_const =
      node_->create_subscription<UInt16>("numbers", 1, [&](std::shared_ptr<const UInt16> m) {
        seen.push_back(m.get());
        // Holding the message beyond the callback allows the check, after all consumers have run,
        // that the 99 written by the mutable one did not reach it.
        kept = m;
      });
  auto by_reference = node_->create_subscription<UInt16>(
      "numbers", 1, [&](const UInt16& m) { seen.push_back(&m); });
  auto by_mutable = node_->create_subscription<UInt16>("numbers", 1, [&](UInt16::SharedPtr m) {
    m->data = 99;
    seen.push_back(m.get());
  });
  auto by_unique = node_->create_subscription<UInt16>(
      "numbers", 1, [&](UInt16::UniquePtr m) { seen.push_back(m.get()); });
  auto publisher = node_->create_publisher<UInt16>("numbers", 1);
  auto message = std::make_unique<UInt16>();
  message->data = 7;
  // The address has to be taken before the move, and serves for comparison only.
  const UInt16* published = message.get();
  publisher->publish(std::move(message));
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node_);
  executor.spin_some();
  // Stops the test here on a wrong count, as the lines below index into the vector. They also rely
  // on callbacks running in the order in which the subscriptions were created.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], published);
  EXPECT_EQ(seen[1], published);
  EXPECT_NE(seen[2], published);
  EXPECT_NE(seen[3], published);
  EXPECT_EQ(kept->data, 7) << "a mutable consumer must not change what others see";
}

TEST_F(Topics, PublishingAfterShutdownIsDropped) {
  Received received;
  auto subscription = Subscribe(*node_, 10, received);
  auto publisher = node_->create_publisher<UInt16>("numbers", 10);
  rclcpp::shutdown();
  EXPECT_NO_THROW(PublishFive(*publisher));
  // Shutdown does not undo the match: the subscription still counts its publisher.
  EXPECT_EQ(subscription->get_publisher_count(), 1u);
}

}  // namespace
