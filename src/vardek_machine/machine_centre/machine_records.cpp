// YAML form of the trajectory records.
#include <yaml-cpp/yaml.h>

#include "vardek_machine/machine_centre/machine_base.h"
#include "vardek_machine/utility/debug_dump.h"

namespace orvis::arm_control::machine {

namespace {

// The node type is given explicitly so that an empty list is written as an empty sequence; a
// default node with nothing pushed would be null.
YAML::Node Sequence(const std::vector<double>& values) {
  YAML::Node node(YAML::NodeType::Sequence);
  for (const double value : values) node.push_back(value);
  return node;
}

}  // namespace

YAML::Node MachineBase::SingleTrajectoryPoint::ToYAMLNode() const {
  YAML::Node node(YAML::NodeType::Map);
  node["joint"] = Sequence(joint);
  node["cat_force_torque"] = Sequence(cat_force_torque);
  node["stiff"] = Sequence(stiff);
  node["dumping"] = Sequence(dumping);
  node["vel"] = Sequence(vel);
  node["time_from_start"] = time_from_start;
  node["mov_j_speed"] = mov_j_speed;
  return node;
}

// The force type is stored as its integer value, so renumbering that enum changes the meaning of
// files already saved. The points nest under "points_node", in trajectory order.
YAML::Node MachineBase::Trajectories::ToYAMLNode() const {
  YAML::Node points_node(YAML::NodeType::Sequence);
  for (const SingleTrajectoryPoint& point : points) points_node.push_back(point.ToYAMLNode());
  YAML::Node node(YAML::NodeType::Map);
  node["start_time"] = start_time;
  node["force_type"] = static_cast<int>(force_type);
  node["points_node"] = points_node;
  return node;
}

// The whole document is built in memory before the write call, and the emitter owns the text
// passed to it.
void MachineBase::Trajectories::Save(const std::string& path) const {
  YAML::Emitter out;
  out << ToYAMLNode();
  utility::write_file_no_follow(path, out.c_str());
}

}  // namespace orvis::arm_control::machine
