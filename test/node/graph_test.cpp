/*
 * Checks what initialising the node leaves in the ROS graph, how two kinds of initialisation
 * failure show up, and that a started node can be destroyed. The tests start the node through the
 * fixture, except the one that needs a node no shared pointer owns, and they tell the failing
 * stage from the log.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "node_fixtures.h"

namespace node_test {
namespace {

using Graph = NodeTest;

TEST_F(Graph, InitOffersThePublishersUnderTheirDefaultNames) {
  ASSERT_TRUE(StartNode());
  const std::vector<std::pair<std::string, std::string>> publishers = {
      {"/cmd_vel", "geometry_msgs/msg/Twist"},
      {"/joint_states", "sensor_msgs/msg/JointState"},
      {"/robot/drag_button", "std_msgs/msg/Bool"},
      {"/robot/force_torque/cat", "geometry_msgs/msg/WrenchStamped"},
      {"/robot/force_torque/ext", "sensor_msgs/msg/JointState"},
      {"/robot/tool_status_topic", "vardek_protocol/msg/ToolStatus"},
      {"/trajectory_visualizer/markers", "visualization_msgs/msg/Marker"},
      {"/trajectory_visualizer/trajectory", "nav_msgs/msg/Path"},
      {"/trajectory_visualizer/ref_trajectory", "nav_msgs/msg/Path"},
      {"/trajectory_visualizer/current_x", "std_msgs/msg/Float32"},
      {"/trajectory_visualizer/current_y", "std_msgs/msg/Float32"},
      {"/trajectory_visualizer/current_yaw", "std_msgs/msg/Float32"},
      {"/trajectory_visualizer/target_x", "std_msgs/msg/Float32"},
      {"/trajectory_visualizer/target_y", "std_msgs/msg/Float32"},
      {"/trajectory_visualizer/target_yaw", "std_msgs/msg/Float32"},
      {"/trajectory_visualizer/position_error", "std_msgs/msg/Float32"},
      {"/trajectory_visualizer/yaw_error", "std_msgs/msg/Float32"},
      {"/trajectory_visualizer/control_vx", "std_msgs/msg/Float32"},
      {"/trajectory_visualizer/control_vy", "std_msgs/msg/Float32"},
      {"/trajectory_visualizer/control_vyaw", "std_msgs/msg/Float32"},
  };
  const auto topics = node_->get_topic_names_and_types();
  for (const auto& [topic, type] : publishers) {
    // Exactly one publisher is required for each listed topic; topics outside the list are not
    // looked at.
    EXPECT_EQ(node_->count_publishers(topic), 1u) << topic;
    // Must hold before the next line, as at() throws for a topic that isn't there.
    ASSERT_TRUE(topics.count(topic)) << topic;
    EXPECT_EQ(topics.at(topic), std::vector<std::string>{type}) << topic;
  }
  EXPECT_STREQ(node_->get_name(), "vardek_arm_controller");
}

TEST_F(Graph, ANameTheRosLayerRefusesFailsInitHandle) {
  // A space is not allowed in a ROS topic name, so creating that publisher throws.
  EXPECT_FALSE(StartNode({"-p", "joint_state_name:=/joint states"}));
  EXPECT_EQ(CountLines(log_, "create the ros interface failed: "), 1);
  EXPECT_EQ(CountLines(log_, "InitHandle() failed file "), 1);
  // The failure does not undo earlier steps: this publisher was created before the refused one and
  // still exists.
  EXPECT_EQ(node_->count_publishers("/cmd_vel"), 1u);
}

TEST_F(Graph, ANodeNotOwnedBySharedPointerFailsInitOther) {
  StartRos();
  // Lives on the stack, so shared_from_this can't work. The tracker line in the log shows that
  // initialisation got past that stage before InitOther failed.
  TestNode node(devices_.Factory());
  EXPECT_FALSE(node.Init(sandbox_.ConfigDir().string(), true));
  EXPECT_EQ(CountLines(log_, "MPC tracker initialized successfully"), 1);
  EXPECT_EQ(CountLines(log_, "InitOther() failed file "), 1);
}

TEST_F(Graph, DestroyingAnInitialisedNodeOnASilentMachineEndsItsThreads) {
  ASSERT_TRUE(StartNode());
  // The state thread waits at most 0.1 s for a status sample, the sensor read 20 ms: the
  // destructor returns rather than hang until the test's time-out.
  node_.reset();
}

}  // namespace
}  // namespace node_test
