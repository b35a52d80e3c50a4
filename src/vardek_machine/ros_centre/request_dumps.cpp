#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vardek_machine/ros_centre/ros_centre.h"
#include "vardek_machine/utility/driver_utils.h"

namespace orvis::arm_control::ros_centre {

namespace {

// `content` as <save_input_path>/<task>/<local time>/<file_name>. A folder or file that cannot
// be made is skipped; the directory helper reports why.
void WriteDump(const std::string& save_input_path, const std::string& task,
               const std::string& file_name, const YAML::Node& content) {
  std::string directory;
  const std::string base = (std::filesystem::path(save_input_path) / task).string();
  if (!machine::utility::create_timestamped_dir(base, directory)) return;
  std::ofstream file(std::filesystem::path(directory) / file_name);
  if (file.is_open()) file << YAML::Dump(content);
}

}  // namespace

void RosCommunication::DumpForceP2PRequest(
    const vardek_protocol::srv::ArmSingleForcePosCtrlParas::Request& request) {
  if (!param_.save_input) return;
  YAML::Node content;
  content["force"] = request.force;
  content["paras"] = request.paras;
  content["mode"] = request.mode;
  content["dir"] = request.dir;
  content["threshold"] = request.threshold;
  WriteDump(param_.save_input_path, "force_p2p", "force_p2p.yaml", content);
}

void RosCommunication::DumpMoveJRequest(
    const vardek_protocol::srv::OneObjectiveJoint::Request& request, bool flag) {
  if (!param_.save_input) return;
  YAML::Node req;
  req["vel"] = request.vel;
  req["acc"] = request.acc;
  req["datas"] = request.datas;
  req["size"] = request.size;
  YAML::Node content;
  content["req"] = req;
  content["res"]["flag"] = flag;
  WriteDump(param_.save_input_path, "arm_moveJ_task", "arm_moveJ_task.yaml", content);
}

}  // namespace orvis::arm_control::ros_centre
