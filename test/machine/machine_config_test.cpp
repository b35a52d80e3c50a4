/*
 * Tests how a machine's YAML file is loaded into its configuration record. Most tests go through
 * Load, which takes a valid file, applies one edit, writes it to a temporary directory and loads
 * it with a fake loader. That loader records the paths handed to its own section's step and
 * returns a chosen result for it. The tests then compare the result, the record and the logged
 * errors; the sensor pose tests feed rotation vectors through the same route.
 */
#include "vardek_machine/machine_centre/machine_config_base.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <Eigen/Geometry>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "machine_fixtures.h"
#include "support/fake_machine.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using machine_test::ValidMachineConfig;
using machine_test::WriteYaml;
using test_support::FakeMachineConfig;
using MachineConfig = orvis::arm_control::machine::MachineConfigBase::MachineConfig;

using machine_test::kPi;

// Holds copies, so a test can look at them after the loader in Load is gone.
struct LoadResult {
  bool ok = false;
  MachineConfig config;
  std::vector<std::string> my_config_paths;
};

// Loads the valid file after `edit` changed it.
LoadResult Load(const std::function<void(YAML::Node&)>& edit, test_support::LogCapture& log,
                bool my_config_result = true) {
  test_support::TempDir dir;
  YAML::Node root = ValidMachineConfig((dir / "dh.yaml").string());
  if (edit) edit(root);
  const std::string path = WriteYaml((dir / "machine.yaml").string(), root);
  FakeMachineConfig loader;
  loader.my_config_result = my_config_result;
  // Cleared just before the load, so the lines a test finds come from the load and not from the
  // preparation.
  log.Clear();
  LoadResult result;
  result.ok = loader.LoadFromFile(path);
  // Read after a failed load too, which lets a test check what a refused file left in the record.
  result.config = loader.get_machine_config();
  result.my_config_paths = loader.my_config_paths;
  return result;
}

// Returns an edit for Load. The value is YAML text, so "0" gives a scalar and "[0.1, 0.2]" a
// sequence. The strings are captured by value because the edit outlives this call's arguments.
std::function<void(YAML::Node&)> Set(const std::string& section, const std::string& key,
                                     const std::string& yaml) {
  return [=](YAML::Node& root) { root[section][key] = YAML::Load(yaml); };
}

std::function<void(YAML::Node&)> Remove(const std::string& section, const std::string& key) {
  return [=](YAML::Node& root) { root[section].remove(key); };
}

TEST(MachineConfigLoad, ValidFileFillsEveryField) {
  test_support::LogCapture log;
  const LoadResult result = Load(nullptr, log);
  ASSERT_TRUE(result.ok);
  ASSERT_EQ(result.my_config_paths.size(), 1u);
  const MachineConfig& c = result.config;
  EXPECT_EQ(c.control_loop_ms, 2);
  EXPECT_EQ(c.retry_num, 4);
  EXPECT_EQ(c.interp_method, 2);
  // The file's keys give degrees and the record holds radians: 90 degrees becomes kPi / 2, and 45
  // becomes kPi / 4.
  EXPECT_DOUBLE_EQ(c.max_angle_vel, kPi / 2);
  EXPECT_DOUBLE_EQ(c.max_angle_acc, kPi / 4);
  EXPECT_FALSE(c.enalbe_contact_first_point);
  EXPECT_FALSE(c.enable_admittance_control);
  EXPECT_TRUE(c.enable_filter);
  EXPECT_FALSE(c.save_debug);

  const auto& a = c.admittance_control_config;
  EXPECT_EQ(a.dumping_vec, (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(a.mass, (std::vector<float>{2, 2, 2, 1, 1, 1}));
  EXPECT_EQ(a.stiffness_vec, (std::vector<float>{10, 20, 30, 40, 50, 60}));
  // Copied into a vector so that the six values are compared, and printed on a mismatch, as a
  // whole.
  const std::vector<float> offset(a.force_sensor_offset.data(), a.force_sensor_offset.data() + 6);
  EXPECT_EQ(offset, (std::vector<float>{0.5f, -1, 1.5f, -2, 2.5f, -3}));
  EXPECT_TRUE(a.use_cmd_output);
  ASSERT_EQ(a.tool_list.size(), 2u);
  const auto& second = a.tool_list.at(2);
  EXPECT_EQ(second.id, 2u);
  EXPECT_EQ(second.tool_name, "second");
  EXPECT_EQ(second.tool_com, (std::vector<float>{0, 0, 0.2f}));
  EXPECT_FLOAT_EQ(second.tool_mass, 0.75f);
  // The list has two tools, yet at(7) finds one: tools are keyed by id, not by position.
  EXPECT_EQ(a.tool_list.at(7).tool_name, "gripper");
}

// Each row edits the valid file once.
TEST(MachineConfigLoad, VariantsOfTheFile) {
  // A row changes one thing, so a refusal can be traced to it. A null check means that the record
  // is not looked at, and a check may also be given for a file that is refused.
  const struct Case {
    const char* name;
    std::function<void(YAML::Node&)> edit;
    bool ok;
    std::string log;  // a fragment of an ERROR line, empty for none
    std::function<void(const MachineConfig&)> check;
  } cases[] = {
      {"no tool list", Remove("admittance_control_config", "tool_list"), true, "",
       [](const MachineConfig& c) { EXPECT_TRUE(c.admittance_control_config.tool_list.empty()); }},
      {"no dh path", Remove("machine_config", "dh_config_path"), true, "",
       [](const MachineConfig& c) { EXPECT_EQ(c.dh_config_path, "/etc/vardek/arm_paras.yaml"); }},
      {"retry 0", Set("machine_config", "retry_num", "0"), false,
       "machine_config_.retry_num >= 1 failed file ",
       [](const MachineConfig& c) {
         // The valid file gives 2, kPi / 2 and kPi / 4 for these fields. The other values here
         // show that they were not taken from the file once retry_num was refused.
         EXPECT_EQ(c.interp_method, 0);
         EXPECT_EQ(c.max_angle_vel, kPi);
         EXPECT_EQ(c.max_angle_acc, kPi / 2);
       }},
      {"control period 0", Set("machine_config", "control_loop_ms", "0"), false,
       "machine_config_.control_loop_ms >= 1 failed file ", nullptr},
      {"speed limit 0", Set("machine_config", "max_angle_vel_deg", "0"), false,
       "IsPositiveFinite(machine_config_.max_angle_vel) failed file ", nullptr},
      {"speed limit nan", Set("machine_config", "max_angle_vel_deg", ".nan"), false,
       "IsPositiveFinite(machine_config_.max_angle_vel) failed file ", nullptr},
      {"acceleration limit -1", Set("machine_config", "max_angle_acc_deg", "-1"), false,
       "IsPositiveFinite(machine_config_.max_angle_acc) failed file ", nullptr},
      {"five offsets", Set("admittance_control_config", "force_sensor_offset", "[1, 2, 3, 4, 5]"),
       false, "read force_sensor_offset must contain 6 element! of machine config failed", nullptr},
      {"short rotation vector", Set("admittance_control_config", "sensor_r_vec", "[0.1, 0.2]"),
       false, "read sensor_r_vec must contain at least 3 element! of machine config failed",
       [](const MachineConfig& c) { EXPECT_TRUE(c.enable_filter); }},
      {"short tool centre",
       [](YAML::Node& root) {
         // Index 1 is the position in the file's list, its second entry, and not a tool id. Two
         // numbers stand where at least three are needed.
         root["admittance_control_config"]["tool_list"][1]["tool_com"] = YAML::Load("[0, 0]");
       },
       false, "read tool_com must contain at least 3 element! of machine config failed", nullptr},
      {"no use_cmd_output", Remove("admittance_control_config", "use_cmd_output"), false,
       "use_cmd_output\" of machine config failed", nullptr},
      {"wrong type", Set("machine_config", "retry_num", "many"), false, "of machine config failed",
       nullptr},
      {"no machine section", [](YAML::Node& root) { root.remove("machine_config"); }, false,
       "of machine config failed", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each row, so an error logged for one row cannot satisfy the next.
    test_support::LogCapture log;
    const LoadResult result = Load(c.edit, log);
    EXPECT_EQ(result.ok, c.ok);
    // The loader's own section comes after the shared fields have passed: an accepted file hands
    // over its path once, a refused one not at all.
    EXPECT_EQ(result.my_config_paths.size(), c.ok ? 1u : 0u);
    if (!c.log.empty()) {
      EXPECT_TRUE(machine_test::Logged(log, spdlog::level::err, c.log));
    }
    if (c.check) c.check(result.config);
  }
}

TEST(MachineConfigLoad, OwnSectionFailureIsReported) {
  test_support::LogCapture log;
  // The shared part is valid here and just the loader's own step reports failure, so the path is
  // recorded although the load as a whole fails.
  const LoadResult result = Load(nullptr, log, false);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.my_config_paths.size(), 1u);
  EXPECT_TRUE(machine_test::Logged(log, spdlog::level::err, "LoadMyConfig(path) failed file "));
}

TEST(MachineConfigLoad, AbsentFileLeavesTheRecordUntouched) {
  test_support::LogCapture log;
  FakeMachineConfig loader;
  const std::string path = "/nonexistent/machine.yaml";
  EXPECT_FALSE(loader.LoadFromFile(path));
  EXPECT_TRUE(
      machine_test::Logged(log, spdlog::level::err, "path of config file " + path + " not exist"));
  EXPECT_TRUE(loader.my_config_paths.empty());
  // These are the record's initial values and differ from the valid file's, which gives 4 retries
  // and 0.03 for this place of the pose.
  EXPECT_EQ(loader.get_machine_config().retry_num, 3);
  EXPECT_EQ(loader.get_machine_config().admittance_control_config.sensor_pose[2], 0.01f);
}

// Returns the pose that the load derives from a rotation vector given as YAML text. A failed load
// is reported with EXPECT because ASSERT needs a function returning void; callers therefore check
// the size before they index.
std::vector<float> SensorPose(const std::string& r_vec) {
  test_support::LogCapture log;
  const LoadResult result = Load(Set("admittance_control_config", "sensor_r_vec", r_vec), log);
  EXPECT_TRUE(result.ok);
  return result.config.admittance_control_config.sensor_pose;
}

// The last three values of a pose are the angles about Z, Y and X, in that order. A quarter turn
// about Z therefore appears at index 3, and 0.5 about X at index 5.
TEST(MachineConfigSensorPose, SingleAxisRotationsGiveTheirAngle) {
  const struct {
    const char* r_vec;
    std::vector<float> pose;
  } cases[] = {
      {"[0, 0, 0]", {0, 0, 0.03f, 0, 0, 0}},
      {"[0, 0, 1.5707963267948966]", {0, 0, 0.03f, static_cast<float>(kPi / 2), 0, 0}},
      {"[0.5, 0, 0]", {0, 0, 0.03f, 0, 0, 0.5f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.r_vec);
    const std::vector<float> pose = SensorPose(c.r_vec);
    ASSERT_EQ(pose.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
      // The zero vector has no direction, so dividing by its length would give NaN; this names
      // that case plainly.
      ASSERT_FALSE(std::isnan(pose[i]));
      EXPECT_NEAR(pose[i], c.pose[i], 1e-6) << "value " << i + 1;
    }
  }
}

// Compares rotation matrices rather than angles, since different sets of three angles can describe
// the same rotation.
TEST(MachineConfigSensorPose, ZyxAnglesComposeBackToTheRotationVector) {
  for (const Eigen::Vector3d& r : {Eigen::Vector3d(0.3, -0.5, 0.7), Eigen::Vector3d(0, 0, -2.0),
                                   Eigen::Vector3d(-1.2, 0.4, 0.1)}) {
    SCOPED_TRACE(r.transpose());
    std::ostringstream text;
    // 17 significant digits bring a double back unchanged from its text, so the file adds no
    // rounding of its own.
    text.precision(17);
    text << "[" << r[0] << ", " << r[1] << ", " << r[2] << "]";
    const std::vector<float> pose = SensorPose(text.str());
    ASSERT_EQ(pose.size(), 6u);
    // The order of the factors matters: Z times Y times X, taken from indices 3, 4 and 5.
    const Eigen::Matrix3d composed = (Eigen::AngleAxisd(pose[3], Eigen::Vector3d::UnitZ()) *
                                      Eigen::AngleAxisd(pose[4], Eigen::Vector3d::UnitY()) *
                                      Eigen::AngleAxisd(pose[5], Eigen::Vector3d::UnitX()))
                                         .toRotationMatrix();
    // The vector's length is the angle and its direction the axis: (0, 0, -2.0) is a turn by 2
    // radians about negative Z. None of the vectors is zero, so each has a direction.
    const Eigen::Matrix3d expected = Eigen::AngleAxisd(r.norm(), r.normalized()).toRotationMatrix();
    // The pose is stored as floats, so the largest difference between matrix entries is held to
    // 1e-6 and not to double precision.
    EXPECT_LT((composed - expected).cwiseAbs().maxCoeff(), 1e-6) << composed << "\n\n" << expected;
  }
}

}  // namespace
