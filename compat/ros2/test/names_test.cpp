// Node, topic and service names: expansion, validation, remapping and the graph.
#include <gtest/gtest.h>

#include "ros2_test_support.h"
#include "sensor_msgs/msg/joint_state.hpp"
#include "std_srvs/srv/set_bool.hpp"

namespace {

using sensor_msgs::msg::JointState;
using std_srvs::srv::SetBool;

TEST(Names, TopicNamesExpandBelowTheNode) {
  ros2_test::Session session;
  // The namespace is given without a leading slash; the checks below expect it to be stored as
  // "/robot".
  rclcpp::Node node("arm", "robot");
  // A relative name goes below the namespace, an absolute one stays as it is, and ~ stands for the
  // node's full name. {node} is replaced by the bare node name: "{node}/sub" becomes "arm/sub",
  // which is relative and so ends as "/robot/arm/sub".
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"joint_states", "/robot/joint_states"}, {"/absolute", "/absolute"},
      {"~/private", "/robot/arm/private"},     {"~", "/robot/arm"},
      {"{node}/sub", "/robot/arm/sub"},        {"a/b_2", "/robot/a/b_2"},
  };
  for (const auto& [given, expanded] : cases) {
    // The temporary publisher lives until the comparison is done, so the returned character
    // pointer is still valid there.
    EXPECT_STREQ(node.create_publisher<JointState>(given, 1)->get_topic_name(), expanded);
  }
  EXPECT_STREQ(node.get_namespace(), "/robot");
  EXPECT_STREQ(node.get_fully_qualified_name(), "/robot/arm");
  // In the root namespace the separator must not be doubled to "//root".
  EXPECT_STREQ(rclcpp::Node("root").get_fully_qualified_name(), "/root");
}

TEST(Names, InvalidNamesThrow) {
  ros2_test::Session session;
  rclcpp::Node node("arm");
  auto callback = [](std::shared_ptr<SetBool::Request>, std::shared_ptr<SetBool::Response>) {};
  // In order: empty, a space, an empty segment, a trailing slash, a segment starting with a digit,
  // ~ without a slash after it, and ~ that is not at the start.
  for (const char* bad : {"", "bad name", "/double//slash", "trailing/", "1digit", "~x", "a/~"}) {
    SCOPED_TRACE(bad);
    // Topics and services reject the same names but with different exception types, so both are
    // checked.
    EXPECT_THROW(node.create_publisher<JointState>(bad, 1),
                 rclcpp::exceptions::InvalidTopicNameError);
    EXPECT_THROW(node.create_service<SetBool>(bad, callback),
                 rclcpp::exceptions::InvalidServiceNameError);
  }
  // A node name is a single segment, so even a slash that would be fine in a topic is refused.
  for (const char* bad : {"", "1arm", "my-node", "a/b"}) {
    EXPECT_THROW(rclcpp::Node{bad}, rclcpp::exceptions::InvalidNodeNameError) << bad;
  }
  EXPECT_THROW(rclcpp::Node("arm", "bad//ns"), rclcpp::exceptions::InvalidNamespaceError);
  EXPECT_THROW(rclcpp::Node("arm", "/ns/"), rclcpp::exceptions::InvalidNamespaceError);
}

struct RemapCase {
  const char* description;
  // Arguments of the whole session; local holds those passed to the one node through its options.
  std::vector<std::string> global;
  std::vector<std::string> local;
  const char* fully_qualified_name;
  // Expected result for the relative name "joint_states"; service is the one for the absolute name
  // "/robot/estop". Having both shows that a new namespace moves only relative names.
  const char* topic;
  const char* service;
};

TEST(Names, RemapRules) {
  // Rules are compared after both sides are expanded: in the root namespace "joint_states" matches
  // "/joint_states", and the replacement "x" becomes "/x". A node's own rules are tried before the
  // global ones, and the first match ends the search, so "first" wins over "second".
  const std::vector<RemapCase> cases = {
      {"none", {}, {}, "/arm", "/joint_states", "/robot/estop"},
      {"topic and service",
       {"--ros-args", "-r", "joint_states:=/robot/js", "-r", "/robot/estop:=/safety/estop"},
       {},
       "/arm",
       "/robot/js",
       "/safety/estop"},
      {"namespace",
       {"--ros-args", "-r", "__ns:=/other"},
       {},
       "/other/arm",
       "/other/joint_states",
       "/robot/estop"},
      {"node name",
       {"--ros-args", "-r", "__node:=renamed", "-r", "~/x:=y"},
       {},
       "/renamed",
       "/joint_states",
       "/robot/estop"},
      {"rule of another node",
       {"--ros-args", "-r", "other:joint_states:=x"},
       {},
       "/arm",
       "/joint_states",
       "/robot/estop"},
      {"rule of this node",
       {"--ros-args", "-r", "arm:joint_states:=x"},
       {},
       "/arm",
       "/x",
       "/robot/estop"},
      {"node rule before global rule",
       {"--ros-args", "-r", "joint_states:=global"},
       {"--ros-args", "-r", "joint_states:=local"},
       "/arm",
       "/local",
       "/robot/estop"},
      {"first matching rule",
       {"--ros-args", "-r", "joint_states:=first", "-r", "joint_states:=second"},
       {},
       "/arm",
       "/first",
       "/robot/estop"},
  };
  for (const RemapCase& c : cases) {
    SCOPED_TRACE(c.description);
    // The session has to exist before the node, which picks up the global rules when it is
    // constructed. Each case gets a new one, so rules do not carry over.
    ros2_test::Session session(c.global);
    rclcpp::Node node("arm", rclcpp::NodeOptions().arguments(c.local));
    EXPECT_STREQ(node.get_fully_qualified_name(), c.fully_qualified_name);
    EXPECT_STREQ(node.create_publisher<JointState>("joint_states", 1)->get_topic_name(), c.topic);
    auto service = node.create_service<SetBool>(
        "/robot/estop",
        [](std::shared_ptr<SetBool::Request>, std::shared_ptr<SetBool::Response>) {});
    EXPECT_STREQ(service->get_service_name(), c.service);
  }
}

TEST(Names, GraphQueries) {
  ros2_test::Session session;
  auto node = std::make_shared<rclcpp::Node>("arm");
  auto publisher = node->create_publisher<JointState>("/joint_states", 10);
  auto subscription_a =
      node->create_subscription<JointState>("/joint_states", 1, [](const JointState&) {});
  // The relative name resolves to "/joint_states" because the node is in the root namespace, so
  // both subscriptions count for the same topic.
  auto subscription_b =
      node->create_subscription<JointState>("joint_states", 1, [](const JointState&) {});
  auto service = node->create_service<SetBool>(
      "/robot/estop", [](std::shared_ptr<SetBool::Request>, std::shared_ptr<SetBool::Response>) {});

  EXPECT_EQ(node->count_publishers("/joint_states"), 1u);
  EXPECT_EQ(node->count_subscribers("joint_states"), 2u);
  EXPECT_EQ(publisher->get_subscription_count(), 2u);
  EXPECT_EQ(subscription_a->get_publisher_count(), 1u);
  const auto topics = node->get_topic_names_and_types();
  // Stops the test if the topic is absent, because at() below would throw.
  ASSERT_EQ(topics.count("/joint_states"), 1u);
  EXPECT_EQ(topics.at("/joint_states"), std::vector<std::string>{"sensor_msgs/msg/JointState"});
  const auto services = node->get_service_names_and_types();
  ASSERT_EQ(services.count("/robot/estop"), 1u);
  EXPECT_EQ(services.at("/robot/estop"), std::vector<std::string>{"std_srvs/srv/SetBool"});

  // This is the last reference, so the subscription leaves the graph at once and the count falls
  // from 2 to 1.
  subscription_b.reset();
  EXPECT_EQ(node->count_subscribers("/joint_states"), 1u);
}

}  // namespace
