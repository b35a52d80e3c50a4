// The transform listener fed by the broadcasters, in one process: /tf as it is sent, and
// /tf_static also for a listener that comes later.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "ros2_test_support.h"
#include "tf2_ros/buffer.h"
#include "tf2_ros/static_transform_broadcaster.h"
#include "tf2_ros/transform_broadcaster.h"
#include "tf2_ros/transform_listener.h"

namespace {

using namespace std::chrono_literals;

// Sets a translation along x and leaves the rotation at the message's default. The stamp of zero
// serves the static edges, which hold for every time.
geometry_msgs::msg::TransformStamped Edge(const char* parent, const char* child, double x,
                                          const rclcpp::Time& stamp = rclcpp::Time(0)) {
  geometry_msgs::msg::TransformStamped transform;
  transform.header.frame_id = parent;
  transform.header.stamp = stamp;
  transform.child_frame_id = child;
  transform.transform.translation.x = x;
  return transform;
}

// The session comes first because the node needs an initialised rclcpp, and the buffer last
// because it takes the node's clock.
class Listener : public ::testing::Test {
 protected:
  ros2_test::Session session_;
  std::shared_ptr<rclcpp::Node> node_ = std::make_shared<rclcpp::Node>("broadcaster");
  tf2_ros::Buffer buffer_{node_->get_clock()};
};

TEST_F(Listener, BroadcastTransformsReachTheBuffer) {
  tf2_ros::TransformListener listener(buffer_);
  tf2_ros::TransformBroadcaster broadcaster(node_);
  const rclcpp::Time stamp = node_->now();
  broadcaster.sendTransform(Edge("map", "base_footprint", 1.5, stamp));
  // The test spins nothing itself. The listener has to bring the message into the buffer, so the
  // lookup waits up to 5 s for it.
  const auto transform = buffer_.lookupTransform("map", "base_footprint", stamp, 5s);
  EXPECT_EQ(rclcpp::Time(transform.header.stamp), stamp);
  EXPECT_DOUBLE_EQ(transform.transform.translation.x, 1.5);
}

// All three transforms are sent before the listener exists, so what the buffer learns must have
// been kept for late subscribers. Two different edges are needed to link base_footprint to tool,
// so keeping just the last message would not do.
TEST_F(Listener, LateListenerStillGetsEveryStaticTransform) {
  tf2_ros::StaticTransformBroadcaster broadcaster(*node_);
  broadcaster.sendTransform(Edge("base_footprint", "arm_base_link", 0.25));
  broadcaster.sendTransform(Edge("arm_base_link", "tool", 0.5));
  broadcaster.sendTransform(Edge("base_footprint", "arm_base_link", 0.75));  // replaces the first
  tf2_ros::TransformListener listener(buffer_);
  // Waits until both edges have arrived, so that the lookup below needs no timeout of its own.
  ASSERT_TRUE(buffer_.canTransform("base_footprint", "tool", tf2::TimePointZero, 5s));
  // 0.75 + 0.5 = 1.25; with the replaced first transform it would be 0.25 + 0.5 = 0.75.
  EXPECT_DOUBLE_EQ(
      buffer_.lookupTransform("base_footprint", "tool", tf2::TimePointZero).transform.translation.x,
      1.25);
}

}  // namespace
