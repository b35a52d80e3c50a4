/*
 * Builds the machine configuration that tests start from, moves text and YAML to and from disk,
 * and searches captured log lines. A test typically edits the tree, writes it with WriteYaml and
 * hands the returned path to a loader.
 */
#include "machine_fixtures.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace machine_test {

YAML::Node ValidMachineConfig(const std::string& dh_config_path) {
  YAML::Node root = YAML::Load(R"(
machine_config:
  control_loop_ms: 2
  retry_num: 4
  interp_method: 2
  max_angle_acc_deg: 45
  max_angle_vel_deg: 90
admittance_control_config:
  dumping_vec: [1, 2, 3, 4, 5, 6]
  mass: [2, 2, 2, 1, 1, 1]
  stiffness_vec: [10, 20, 30, 40, 50, 60]
  force_sensor_offset: [0.5, -1, 1.5, -2, 2.5, -3]
  sensor_r_vec: [0, 0, 0]
  enalbe_contact_first_point: false
  enable_admittance_control: false
  enable_filter: true
  use_cmd_output: true
  tool_list:
    - {id: 2, tool_com: [0, 0, 0.1], tool_mass: 0.5, tool_name: first}
    - {id: 7, tool_com: [0.01, 0.02, 0.03], tool_mass: 1.25, tool_name: gripper}
    - {id: 2, tool_com: [0, 0, 0.2], tool_mass: 0.75, tool_name: second}
tarvo_config:
  arm_ip: 127.0.0.1
)");
  // Set on the parsed tree rather than spliced into the text, so no character of the path can be
  // taken for YAML syntax. Each call parses a new tree, which the caller may edit freely.
  root["machine_config"]["dh_config_path"] = dh_config_path;
  return root;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string WriteYaml(const std::string& path, const YAML::Node& node) {
  YAML::Emitter out;
  out << node;
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // path is returned.
  std::ofstream(path) << out.c_str() << "\n";
  return path;
}

bool Logged(const test_support::LogCapture& log, spdlog::level::level_enum level,
            const std::string& fragment) {
  const std::vector<test_support::CapturedLine> lines = log.Lines();
  return std::any_of(lines.begin(), lines.end(), [&](const test_support::CapturedLine& line) {
    // Level and fragment must match on the same line; two lines that each meet one condition do
    // not count.
    return line.level == level && line.text.find(fragment) != std::string::npos;
  });
}

}  // namespace machine_test
