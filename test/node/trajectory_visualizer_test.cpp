/*
 * Tests what a visualiser sends out, as a capture node on the receiving side sees it: arrow
 * markers, paths and single float values. The fixture holds a time value that the visualiser reads
 * through a callback. A test sets that time, calls a publish method, then waits for the messages
 * and compares them. Two clocks are therefore at work: the throttle follows the set time, while
 * delivery takes real time and is awaited with a limit. GoogleTest builds a new fixture for each
 * test, so time and captured messages start afresh.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "nav_msgs/msg/path.hpp"
#include "std_msgs/msg/float32.hpp"
#include "support/capture_node.h"
#include "support/ros_session.h"
#include "vardek_machine/machine_centre/trajectory_visualizer.h"
#include "visualization_msgs/msg/marker.hpp"

namespace node_test {
namespace {

using nav_msgs::msg::Path;
using orvis::arm_control::utils::TrajectoryVisualizer;
using visualization_msgs::msg::Marker;
using Clock = std::chrono::steady_clock;
using State = TrajectoryVisualizer::RobotState;
using Point = TrajectoryVisualizer::TrajectoryPoint;

// Limits the waits for delivery in real time; it has no bearing on the time the throttle sees.
constexpr auto kMessageWait = std::chrono::seconds(10);

// The height is 0.25 for every state, and the arrow test expects it back as z.
State At(double x, double y, double yaw) {
  State state;
  state.position = {x, y, 0.25};
  state.yaw = yaw;
  return state;
}

// Waits until the last message of `captured` holds `value`.
bool WaitForValue(const test_support::Captured<std_msgs::msg::Float32>& captured, float value) {
  const auto deadline = Clock::now() + kMessageWait;
  while (Clock::now() < deadline) {
    const auto messages = captured.Messages();
    // Only the newest message counts. The exact comparison works for values a float holds exactly,
    // such as 9.
    if (!messages.empty() && messages.back().data == value) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The visualiser runs on a time the test sets: the throttle sees exactly the gaps planned.
class Visualizer : public ::testing::Test {
 protected:
  // The captures are in place before a test publishes anything, so their counts start at the first
  // message. The frame "odom" is what the tests expect back in the headers.
  Visualizer() {
    markers_ = capture_->Capture<Marker>(TrajectoryVisualizer::kMarkerTopicName);
    paths_ = capture_->Capture<Path>(TrajectoryVisualizer::kTrajectoryTopicName);
    references_ = capture_->Capture<Path>(TrajectoryVisualizer::kRefTrajectoryTopicName);
    current_x_ =
        capture_->Capture<std_msgs::msg::Float32>(TrajectoryVisualizer::kCurrentXTopicName);
    target_yaw_ =
        capture_->Capture<std_msgs::msg::Float32>(TrajectoryVisualizer::kTargetYawTopicName);
    visualizer_.Initialize("odom");
  }

  // Sets the visualiser's time to `seconds` after its construction.
  void SetTime(double seconds) { now_ = kStart + rclcpp::Duration::from_seconds(seconds); }

  // Publishes a marker pair past the default throttle of 0.1 s and waits for it.
  void PublishFirstPair() {
    SetTime(0.15);
    visualizer_.PublishPositionMarkers(At(1, 2, M_PI / 2), At(3, 4, 0));
    // A failed ASSERT leaves only this helper, not the test that called it, so a test has to check
    // the number of markers before it indexes them.
    ASSERT_TRUE(markers_->WaitForCount(2, kMessageWait));
  }

  // The x of every captured marker, once `count` have arrived.
  std::vector<double> MarkerXs(size_t count) {
    // EXPECT, because ASSERT needs a function that returns void. The list takes in whatever has
    // been captured, so a surplus marker shows up as a mismatch too.
    EXPECT_TRUE(markers_->WaitForCount(count, kMessageWait));
    std::vector<double> xs;
    for (const Marker& marker : markers_->Messages()) xs.push_back(marker.pose.position.x);
    return xs;
  }

  // Members are built in this order and destroyed in reverse: now_ copies kStart, ros_ comes
  // before the nodes, and visualizer_ comes after node_ and now_, which it uses.
  const rclcpp::Time kStart{1000, 0};
  rclcpp::Time now_ = kStart;
  test_support::RosSession ros_;
  std::optional<test_support::CaptureNode> capture_{std::in_place};
  std::shared_ptr<rclcpp::Node> node_ = std::make_shared<rclcpp::Node>("visualizer_test");
  // The lambda reads now_ afresh at each call, so SetTime takes effect without telling the
  // visualiser.
  TrajectoryVisualizer visualizer_{node_, [this] { return now_; }};
  std::shared_ptr<test_support::Captured<Marker>> markers_;
  std::shared_ptr<test_support::Captured<Path>> paths_;
  std::shared_ptr<test_support::Captured<Path>> references_;
  std::shared_ptr<test_support::Captured<std_msgs::msg::Float32>> current_x_;
  std::shared_ptr<test_support::Captured<std_msgs::msg::Float32>> target_yaw_;
};

TEST_F(Visualizer, ArrowMarkersOfTheCurrentAndTheTargetPose) {
  PublishFirstPair();
  const std::vector<Marker> markers = markers_->Messages();
  ASSERT_EQ(markers.size(), 2u);
  const Marker& current = markers[0];
  EXPECT_EQ(current.id, 0);
  EXPECT_EQ(current.header.frame_id, "odom");
  EXPECT_EQ(current.ns, "trajectory_visualizer");
  EXPECT_EQ(current.type, Marker::ARROW);
  EXPECT_EQ(current.action, Marker::ADD);
  EXPECT_EQ(current.pose.position.x, 1.0);
  EXPECT_EQ(current.pose.position.y, 2.0);
  EXPECT_EQ(current.pose.position.z, 0.25);
  // A yaw of pi/2 about z is the quaternion (0, 0, sin(pi/4), cos(pi/4)), so z and w are both
  // about 0.7071.
  EXPECT_NEAR(current.pose.orientation.x, 0.0, 1e-12);
  EXPECT_NEAR(current.pose.orientation.y, 0.0, 1e-12);
  EXPECT_NEAR(current.pose.orientation.z, M_SQRT1_2, 1e-12);
  EXPECT_NEAR(current.pose.orientation.w, M_SQRT1_2, 1e-12);
  // The default length is 0.3, with a third of it for width and height. DOUBLE_EQ tolerates a
  // difference in the last digits, such as that between 0.3 / 3 and 0.1.
  EXPECT_DOUBLE_EQ(current.scale.x, 0.3);
  EXPECT_DOUBLE_EQ(current.scale.y, 0.1);
  EXPECT_DOUBLE_EQ(current.scale.z, 0.1);
  EXPECT_EQ(
      std::vector<float>({current.color.r, current.color.g, current.color.b, current.color.a}),
      std::vector<float>({0, 1, 0, 1}));
  EXPECT_EQ(current.lifetime.sec, 1);
  EXPECT_EQ(current.lifetime.nanosec, 0u);
  const Marker& target = markers[1];
  // The ids must differ: a viewer replaces a marker by a later one with the same namespace and id,
  // so equal ids would leave one arrow.
  EXPECT_EQ(target.id, 1);
  EXPECT_EQ(std::vector<float>({target.color.r, target.color.g, target.color.b, target.color.a}),
            std::vector<float>({1, 0, 0, 1}));

  // The float topics are delivered separately from the markers, so each needs its own wait before
  // front() may be read.
  ASSERT_TRUE(current_x_->WaitForCount(1, kMessageWait));
  ASSERT_TRUE(target_yaw_->WaitForCount(1, kMessageWait));
  EXPECT_EQ(current_x_->Messages().front().data, 1.0f);
  EXPECT_EQ(target_yaw_->Messages().front().data, 0.0f);
}

TEST_F(Visualizer, CallsWithinTheThrottlePublishNothing) {
  // The throttle also holds back the very first call: 0.05 s after construction is less than 0.1
  // s.
  SetTime(0.05);
  visualizer_.PublishPositionMarkers(At(0, 0, 0), At(0, 0, 0));
  PublishFirstPair();
  // This is 0.05 s after the pair sent at 0.15, so the call is dropped. The one at 0.26 is 0.11 s
  // after that pair and passes, which it would not if the dropped call had restarted the gap.
  SetTime(0.2);
  visualizer_.PublishPositionMarkers(At(5, 5, 0), At(5, 5, 0));
  // Whatever the dropped calls published would have arrived before this pair.
  SetTime(0.26);
  visualizer_.PublishPositionMarkers(At(9, 9, 0), At(9, 9, 0));
  // Each pair is the current x, then the target x. A 0 or a 5 in the list would come from a call
  // that should have been dropped.
  EXPECT_EQ(MarkerXs(4), std::vector<double>({1, 3, 9, 9}));
  // Once 9 is the last value, the count of 2 stands for 1 and 9 alone, so the dropped calls sent
  // no floats either.
  ASSERT_TRUE(WaitForValue(*current_x_, 9.0f));
  EXPECT_EQ(current_x_->Count(), 2u);
}

TEST_F(Visualizer, ParametersSetTheScaleAndTheRate) {
  visualizer_.SetVisualizationParameters(0.5, 2.0);
  // At 2 Hz the gap is 1 / 2 = 0.5 s, which 0.6 s after the start exceeds.
  SetTime(0.6);
  visualizer_.PublishPositionMarkers(At(1, 1, 0), At(2, 2, 0));
  ASSERT_TRUE(markers_->WaitForCount(2, kMessageWait));
  const Marker marker = markers_->Messages().front();
  EXPECT_DOUBLE_EQ(marker.scale.x, 0.5);
  EXPECT_DOUBLE_EQ(marker.scale.y, 0.5 / 3);
  EXPECT_DOUBLE_EQ(marker.scale.z, 0.5 / 3);

  // 0.3 s later the half second has not passed; a rate of 0 keeps 2 Hz.
  visualizer_.SetVisualizationParameters(0.5, 0.0);
  SetTime(0.9);
  visualizer_.PublishPositionMarkers(At(5, 5, 0), At(5, 5, 0));
  // This is 0.55 s after the pair sent at 0.6, but only 0.25 s after the dropped call, so the gap
  // has to count from the last pair sent.
  SetTime(1.15);
  visualizer_.PublishPositionMarkers(At(9, 9, 0), At(9, 9, 0));
  EXPECT_EQ(MarkerXs(4), std::vector<double>({1, 2, 9, 9}));
}

TEST_F(Visualizer, PathsCarryEveryPoseAndEmptyOnesAreNotSent) {
  Point point;
  point.position = {1, 2, 3};
  point.orientation = {0.5, 0.5, 0.5, 2.0};  // not normalised
  // The empty calls come first, so a path sent for them would raise the counts checked below. Time
  // stays at the start throughout, so paths go out without any throttle gap having passed.
  visualizer_.PublishCompleteTrajectory({});
  visualizer_.PublishReferenceTrajectory({});
  visualizer_.PublishCompleteTrajectory({point, point});
  visualizer_.PublishReferenceTrajectory({At(1, 0, M_PI)});
  ASSERT_TRUE(paths_->WaitForCount(1, kMessageWait));
  ASSERT_TRUE(references_->WaitForCount(1, kMessageWait));

  const std::vector<Path> paths = paths_->Messages();
  ASSERT_EQ(paths.size(), 1u);
  ASSERT_EQ(paths[0].poses.size(), 2u);
  EXPECT_EQ(paths[0].header.frame_id, "odom");
  const auto& pose = paths[0].poses[1];
  EXPECT_EQ(pose.header.frame_id, "odom");
  EXPECT_EQ(pose.pose.position.z, 3.0);
  // The orientation arrives as given, 2.0 included; nothing normalises it on the way.
  EXPECT_EQ(std::vector<double>({pose.pose.orientation.x, pose.pose.orientation.y,
                                 pose.pose.orientation.z, pose.pose.orientation.w}),
            std::vector<double>({0.5, 0.5, 0.5, 2.0}));
  // A pose whose stamp was never set would read 0 here.
  EXPECT_GT(pose.header.stamp.sec, 0);

  const std::vector<Path> references = references_->Messages();
  ASSERT_EQ(references.size(), 1u);
  ASSERT_EQ(references[0].poses.size(), 1u);
  // A yaw of pi gives z = sin(pi/2) = 1. A quaternion and its negative are the same rotation, so
  // the sign of z is left open.
  EXPECT_NEAR(std::abs(references[0].poses[0].pose.orientation.z), 1.0, 1e-12);
}

}  // namespace
}  // namespace node_test
