/*
 * Pins how ROS names and types translate to DDS and back: topics go under "rt", requests under
 * "rq" with the suffix "Request", replies under "rr" with the suffix "Reply". One table drives
 * both directions, so a row that maps out must also map back to the same name and kind. The other
 * tests cover DDS names that are no ROS entity, the feedback topic that belongs to an action's
 * goal service, and the tag that carries a client id in user data.
 */
#include "ros_dds_names.h"

#include <gtest/gtest.h>

namespace {

using ros2_compat::dds::ClientTag;
using ros2_compat::dds::DdsTopicName;
using ros2_compat::dds::DdsTypeName;
using ros2_compat::dds::EntityKind;
using ros2_compat::dds::FeedbackTopicOf;
using ros2_compat::dds::RosEntityOf;
using ros2_compat::dds::TaggedClient;

// `ros_type` and `graph_type` differ for services: the request type "std_srvs/srv/SetBool_Request"
// is reported as the service type "std_srvs/srv/SetBool". For topics the two are equal.
struct Naming {
  std::string ros_name;
  EntityKind kind;
  std::string ros_type;  // the message type behind the DDS type
  std::string dds_topic;
  std::string dds_type;
  std::string graph_type;  // what the graph reports
};

// An action appears as three services and two topics below "/_action/". Cancelling and status use
// the common action_msgs types, the other three use types derived from the action's own name.
const Naming kNamings[] = {
    {"/joint_states", EntityKind::kTopic, "sensor_msgs/msg/JointState", "rt/joint_states",
     "sensor_msgs::msg::dds_::JointState_", "sensor_msgs/msg/JointState"},
    {"/robot/estop_service", EntityKind::kRequest, "std_srvs/srv/SetBool_Request",
     "rq/robot/estop_serviceRequest", "std_srvs::srv::dds_::SetBool_Request_",
     "std_srvs/srv/SetBool"},
    {"/robot/estop_service", EntityKind::kReply, "std_srvs/srv/SetBool_Response",
     "rr/robot/estop_serviceReply", "std_srvs::srv::dds_::SetBool_Response_",
     "std_srvs/srv/SetBool"},
    {"/robot/follow_joint_trajectory/_action/send_goal", EntityKind::kRequest,
     "control_msgs/action/FollowJointTrajectory_SendGoal_Request",
     "rq/robot/follow_joint_trajectory/_action/send_goalRequest",
     "control_msgs::action::dds_::FollowJointTrajectory_SendGoal_Request_",
     "control_msgs/action/FollowJointTrajectory_SendGoal"},
    {"/robot/follow_joint_trajectory/_action/get_result", EntityKind::kReply,
     "control_msgs/action/FollowJointTrajectory_GetResult_Response",
     "rr/robot/follow_joint_trajectory/_action/get_resultReply",
     "control_msgs::action::dds_::FollowJointTrajectory_GetResult_Response_",
     "control_msgs/action/FollowJointTrajectory_GetResult"},
    {"/robot/follow_joint_trajectory/_action/cancel_goal", EntityKind::kRequest,
     "action_msgs/srv/CancelGoal_Request",
     "rq/robot/follow_joint_trajectory/_action/cancel_goalRequest",
     "action_msgs::srv::dds_::CancelGoal_Request_", "action_msgs/srv/CancelGoal"},
    {"/robot/follow_joint_trajectory/_action/feedback", EntityKind::kTopic,
     "control_msgs/action/FollowJointTrajectory_FeedbackMessage",
     "rt/robot/follow_joint_trajectory/_action/feedback",
     "control_msgs::action::dds_::FollowJointTrajectory_FeedbackMessage_",
     "control_msgs/action/FollowJointTrajectory_FeedbackMessage"},
    {"/robot/follow_joint_trajectory/_action/status", EntityKind::kTopic,
     "action_msgs/msg/GoalStatusArray", "rt/robot/follow_joint_trajectory/_action/status",
     "action_msgs::msg::dds_::GoalStatusArray_", "action_msgs/msg/GoalStatusArray"},
};

TEST(RosDdsNames, EntitiesMapToDdsAndBack) {
  for (const Naming& naming : kNamings) {
    SCOPED_TRACE(naming.dds_topic);
    EXPECT_EQ(DdsTopicName(naming.ros_name, naming.kind), naming.dds_topic);
    EXPECT_EQ(DdsTypeName(naming.ros_type), naming.dds_type);
    const auto entity = RosEntityOf(naming.dds_topic, naming.dds_type);
    // Ends the test here on an empty result, which the lines below would otherwise dereference.
    ASSERT_TRUE(entity);
    EXPECT_EQ(entity->kind, naming.kind);
    EXPECT_EQ(entity->name, naming.ros_name);
    EXPECT_EQ(entity->type, naming.graph_type);
  }
}

TEST(RosDdsNames, ForeignDdsTopicsAreNoRosEntities) {
  // In order: no ROS prefix, nothing after the prefix, and a type without the "dds_" form. The
  // last two have a valid prefix and type form, yet disagree in direction or suffix.
  const std::pair<const char*, const char*> foreign[] = {
      {"DCPSParticipant", "ParticipantBuiltinTopicData"},
      {"rt/", "std_msgs::msg::dds_::Bool_"},
      {"rt/chatter", "Chatter"},
      {"rq/addRequest", "example::srv::dds_::Add_Response_"},  // a reply type on requests
      {"rr/add", "example::srv::dds_::Add_Response_"},         // no "Reply" suffix
  };
  for (const auto& [topic, type] : foreign) EXPECT_FALSE(RosEntityOf(topic, type)) << topic;
}

TEST(RosDdsNames, AnActionsGoalServiceIsFollowedByItsFeedback) {
  EXPECT_EQ(FeedbackTopicOf("/robot/follow_joint_trajectory/_action/send_goal"),
            "/robot/follow_joint_trajectory/_action/feedback");
  EXPECT_FALSE(FeedbackTopicOf("/robot/follow_joint_trajectory/_action/get_result"));
  EXPECT_FALSE(FeedbackTopicOf("/robot/estop_service"));
}

// User data comes from other participants: only our own form names a client.
TEST(RosDdsNames, AClientTagNamesTheClientAndNothingElseDoes) {
  // Zero is a valid id, so "no client" has to be an empty result and cannot be signalled by 0.
  EXPECT_EQ(TaggedClient(ClientTag(0)), 0u);
  EXPECT_EQ(TaggedClient(ClientTag(UINT64_MAX)), UINT64_MAX);
  // The last string is UINT64_MAX + 1: a parser that wraps would read it as client 0. The one
  // before it would turn into a huge id if a minus sign were accepted for an unsigned number.
  for (const char* user_data :
       {"", "clientid=7", "ros2_compat.client_id=", "ros2_compat.client_id=7;",
        "ros2_compat.client_id=-7", "ros2_compat.client_id=18446744073709551616"}) {
    EXPECT_FALSE(TaggedClient(user_data)) << user_data;
  }
}

}  // namespace
