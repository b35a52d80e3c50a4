// How ROS 2 names topics, services and their types on DDS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ros2_compat::dds {

enum class EntityKind { kTopic, kRequest, kReply };

// "/joint_states" -> "rt/joint_states"; a service "/robot/estop_service" ->
// "rq/robot/estop_serviceRequest" and "rr/robot/estop_serviceReply".
std::string DdsTopicName(const std::string& ros_name, EntityKind kind);

// "sensor_msgs/msg/JointState" -> "sensor_msgs::msg::dds_::JointState_".
std::string DdsTypeName(const std::string& ros_type);

// What a DDS endpoint is in ROS terms: a topic with its message type, or one side of a
// service with the service type ("std_srvs/srv/SetBool").
struct RosEntity {
  EntityKind kind;
  std::string name;
  std::string type;
};

// The topic on which what follows a reply of `service` goes to the same client: for an
// action's "/a/_action/send_goal", its feedback "/a/_action/feedback". Nothing for others.
std::optional<std::string> FeedbackTopicOf(const std::string& service);

// A service client of this transport names itself in the user data of its reply reader, so
// that a server can tell it from other clients of its participant.
std::string ClientTag(uint64_t client_id);
// The client a reader's user data names; nothing for user data of another form.
std::optional<uint64_t> TaggedClient(const std::string& user_data);

// Undoes the naming above; nothing for a DDS topic that does not follow it.
std::optional<RosEntity> RosEntityOf(const std::string& dds_topic, const std::string& dds_type);

}  // namespace ros2_compat::dds
