// The fixed places that a driver node under test would read or write, moved into one
// temporary directory: a package prefix holding the driver's configuration, the request dumps
// (save_input_path), the debug directory and the robot identity file. While the sandbox lives,
// this process's AMENT_PREFIX_PATH, VARDEK_TRAJ_DIR and VARDEK_ROBOT_ID_FILE point into it;
// ChildEnvironment gives a child node the same.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace test_support {

class NodeSandbox {
 public:
  NodeSandbox();

  std::filesystem::path Prefix() const { return dir_ / "prefix"; }
  // The driver's configuration directory, a copy of the project's config/.
  std::filesystem::path ConfigDir() const;
  std::filesystem::path ParamsFile() const { return ConfigDir() / "vardek_tarvo_driver.yaml"; }
  std::filesystem::path SaveInputPath() const { return dir_ / "input"; }
  std::filesystem::path TrajDir() const { return dir_ / "traj"; }
  // Absent, so the node runs the simulated arm, unless the test creates it.
  std::filesystem::path RobotIdFile() const { return dir_ / "robot_id"; }

  // The node's ROS arguments: the driver's params file and the sandbox's save_input_path,
  // then `extra` (inside the same --ros-args).
  std::vector<std::string> NodeArguments(const std::vector<std::string>& extra = {}) const;
  // The variables of a node in a child process.
  std::map<std::string, std::optional<std::string>> ChildEnvironment() const;

 private:
  TempDir dir_;
  ScopedEnv prefix_path_;
  ScopedEnv traj_dir_;
  ScopedEnv robot_id_file_;
};

}  // namespace test_support
