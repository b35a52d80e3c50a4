/*
 * Translates names between ROS 2 and DDS in both directions, driven by one table of prefixes and
 * suffixes. DdsTopicName and DdsTypeName build the DDS side, and RosEntityOf takes it apart again
 * with the same table, so a change to a row affects both ways. The client tag is likewise written
 * and parsed from a single constant.
 */
#include "ros_dds_names.h"

#include <charconv>
#include <vector>

namespace ros2_compat::dds {
namespace {

struct Convention {
  EntityKind kind;
  const char* topic_prefix;
  const char* topic_suffix;
  const char* type_suffix;  // what the DDS type adds to the service type's last part
};

const Convention kConventions[] = {
    {EntityKind::kTopic, "rt", "", ""},
    {EntityKind::kRequest, "rq", "Request", "_Request"},
    {EntityKind::kReply, "rr", "Reply", "_Response"},
};

constexpr char kClientTag[] = "ros2_compat.client_id=";

const Convention& ConventionOf(EntityKind kind) {
  for (const Convention& convention : kConventions) {
    if (convention.kind == kind) return convention;
  }
  return kConventions[0];
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Gives at least one part, and an empty one between adjacent separators. `separator` must not be
// empty, or the search would never advance.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos;) {
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

// "pkg::msg::dds_::Name_" -> "pkg/msg/Name"; empty when it is not of that form.
std::string RosTypeName(const std::string& dds_type) {
  const std::vector<std::string> parts = Split(dds_type, "::");
  // The last part needs a character before its closing underscore, so "_" alone is no name.
  if (parts.size() != 4 || parts[2] != "dds_" || parts[3].size() < 2 || parts[3].back() != '_') {
    return "";
  }
  return parts[0] + "/" + parts[1] + "/" + parts[3].substr(0, parts[3].size() - 1);
}

}  // namespace

std::string DdsTopicName(const std::string& ros_name, EntityKind kind) {
  const Convention& convention = ConventionOf(kind);
  // One leading slash is dropped because the line below adds its own: "/scan" and "scan" both
  // become "rt/scan".
  const std::string relative =
      !ros_name.empty() && ros_name[0] == '/' ? ros_name.substr(1) : ros_name;
  return std::string(convention.topic_prefix) + "/" + relative + convention.topic_suffix;
}

std::string DdsTypeName(const std::string& ros_type) {
  const std::vector<std::string> parts = Split(ros_type, "/");
  // A name that is not of three parts is passed through unchanged.
  if (parts.size() != 3) return ros_type;
  return parts[0] + "::" + parts[1] + "::dds_::" + parts[2] + "_";
}

std::optional<std::string> FeedbackTopicOf(const std::string& service) {
  const std::string goal_service = "/_action/send_goal";
  if (!EndsWith(service, goal_service)) return std::nullopt;
  return service.substr(0, service.size() - goal_service.size()) + "/_action/feedback";
}

std::string ClientTag(uint64_t client_id) { return kClientTag + std::to_string(client_id); }

std::optional<uint64_t> TaggedClient(const std::string& user_data) {
  const std::size_t prefix = sizeof(kClientTag) - 1;
  if (user_data.compare(0, prefix, kClientTag) != 0) return std::nullopt;
  const char* end = user_data.data() + user_data.size();
  uint64_t client_id = 0;
  const auto [stop, error] = std::from_chars(user_data.data() + prefix, end, client_id);
  // The number must fill the rest of the text: no digits, trailing characters or a value beyond 64
  // bits all count as no tag.
  if (error != std::errc() || stop != end) return std::nullopt;
  return client_id;
}

std::optional<RosEntity> RosEntityOf(const std::string& dds_topic, const std::string& dds_type) {
  for (const Convention& convention : kConventions) {
    const std::string prefix = std::string(convention.topic_prefix) + "/";
    if (dds_topic.compare(0, prefix.size(), prefix) != 0 ||
        !EndsWith(dds_topic, convention.topic_suffix)) {
      continue;
    }
    // Cannot go below zero: the prefix ends in a slash and no suffix contains one, so the two
    // never overlap. "rq/robot/estop_serviceRequest" gives 29 - 3 - 7 = 19, the length of
    // "robot/estop_service".
    const std::size_t name_size =
        dds_topic.size() - prefix.size() - std::string(convention.topic_suffix).size();
    if (name_size == 0) return std::nullopt;
    std::string type = RosTypeName(dds_type);
    // Giving up here is final, as no other row shares this prefix. For a request,
    // "std_srvs/srv/SetBool_Request" passes and is cut to "std_srvs/srv/SetBool".
    if (type.empty() || !EndsWith(type, convention.type_suffix)) return std::nullopt;
    type.resize(type.size() - std::string(convention.type_suffix).size());
    return RosEntity{convention.kind, "/" + dds_topic.substr(prefix.size(), name_size), type};
  }
  return std::nullopt;
}

}  // namespace ros2_compat::dds
