/*
 * Builds the directory tree that a node under test works in and points the process environment at
 * it. The variables are set first, then the package is registered in the prefix, its configuration
 * copied and the output directories created. The robot identity file is only named, not created.
 */
#include "node_sandbox.h"

#include "package_prefix.h"

namespace test_support {

namespace {

constexpr char kPackage[] = "vardek_tarvo_driver";

}  // namespace

// The members are initialised from paths below dir_, which works because dir_ is declared ahead of
// them; on destruction the variables are restored before dir_ goes.
NodeSandbox::NodeSandbox()
    : prefix_path_("AMENT_PREFIX_PATH", Prefix().string()),
      traj_dir_("VARDEK_TRAJ_DIR", TrajDir().string()),
      robot_id_file_("VARDEK_ROBOT_ID_FILE", RobotIdFile().string()) {
  RegisterPackage(Prefix(), kPackage);
  std::filesystem::create_directories(ConfigDir());
  // Only the top level is scanned, and files with another extension, such as .yml, are left out.
  for (const auto& entry : std::filesystem::directory_iterator(VARDEK_NODE_CONFIG_SOURCE_DIR)) {
    if (entry.path().extension() == ".yaml") {
      std::filesystem::copy_file(entry.path(), ConfigDir() / entry.path().filename());
    }
  }
  std::filesystem::create_directories(SaveInputPath());
  std::filesystem::create_directories(TrajDir());
}

std::filesystem::path NodeSandbox::ConfigDir() const {
  return Prefix() / "share" / kPackage / "config";
}

std::vector<std::string> NodeSandbox::NodeArguments(const std::vector<std::string>& extra) const {
  std::vector<std::string> arguments = {"--ros-args", "--params-file", ParamsFile().string(), "-p",
                                        "save_input_path:=" + SaveInputPath().string()};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

std::map<std::string, std::optional<std::string>> NodeSandbox::ChildEnvironment() const {
  return {{"AMENT_PREFIX_PATH", Prefix().string()},
          {"VARDEK_TRAJ_DIR", TrajDir().string()},
          {"VARDEK_ROBOT_ID_FILE", RobotIdFile().string()}};
}

}  // namespace test_support
