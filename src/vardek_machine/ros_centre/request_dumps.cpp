/*
 * Saves service requests as YAML files for later inspection when save_input is on. The two Dump
 * methods build the YAML, and WriteRequestDump puts it in a new directory under the path for the
 * task.
 */
#include "vardek_machine/ros_centre/request_dumps.h"

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vardek_machine/ros_centre/ros_centre.h"
#include "vardek_machine/utility/driver_utils.h"

namespace orvis::arm_control::ros_centre {

void WriteRequestDump(const std::string& save_input_path, const std::string& task,
                      const std::string& file_name, const std::string& text) {
  std::string directory;
  const std::string base = (std::filesystem::path(save_input_path) / task).string();
  // Dumps are best effort: when the directory or the file cannot be created, nothing is written
  // and the caller is not told.
  if (!machine::utility::create_timestamped_dir(base, directory)) return;
  std::ofstream file(std::filesystem::path(directory) / file_name);
  if (file.is_open()) file << text;
}

void RosCommunication::DumpForceP2PRequest(
    const vardek_protocol::srv::ArmSingleForcePosCtrlParas::Request& request) {
  // Tested first, so no YAML is built when saving is off.
  if (!param_.save_input) return;
  YAML::Node content;
  content["force"] = request.force;
  content["paras"] = request.paras;
  content["mode"] = request.mode;
  content["dir"] = request.dir;
  content["threshold"] = request.threshold;
  WriteRequestDump(param_.save_input_path, "force_p2p", "force_p2p.yaml", YAML::Dump(content));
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
  // The request and the flag passed in are kept under separate keys, so one file shows both input
  // and result.
  content["req"] = req;
  content["res"]["flag"] = flag;
  WriteRequestDump(param_.save_input_path, "arm_moveJ_task", "arm_moveJ_task.yaml",
                   YAML::Dump(content));
}

}  // namespace orvis::arm_control::ros_centre
