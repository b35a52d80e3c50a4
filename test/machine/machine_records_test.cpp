/*
 * Pins down the YAML form of trajectories and their points, how Save treats the file system, and
 * one computed default of the admittance configuration. The trajectory tests look at the output as
 * a reader would, either by emitting and parsing a node again or by loading the saved file. Key
 * order is compared as well as content, so reordering the written fields fails here.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine_fixtures.h"
#include "support/temp_dir.h"
#include "vardek_machine/machine_centre/admittance_control.h"
#include "vardek_machine/machine_centre/machine_base.h"

namespace {

namespace fs = std::filesystem;
using orvis::arm_control::machine::MachineBase;

// The node as a reader of the dump sees it.
YAML::Node Reparse(const YAML::Node& node) {
  YAML::Emitter out;
  out << node;
  return YAML::Load(out.c_str());
}

// yaml-cpp iterates a map in the order its keys were written, so comparing this list also checks
// their order.
std::vector<std::string> Keys(const YAML::Node& map) {
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(entry.first.as<std::string>());
  return keys;
}

TEST(MachineRecords, DefaultTrajectoryWritesForceTypeNoneAndNoPoints) {
  const YAML::Node node = Reparse(MachineBase::Trajectories().ToYAMLNode());
  EXPECT_EQ(Keys(node), (std::vector<std::string>{"start_time", "force_type", "points_node"}));
  EXPECT_EQ(node["start_time"].as<double>(), 0.0);
  // The force type is written as its number: 2 for the default here, 3 for cartesian_base in the
  // save test.
  EXPECT_EQ(node["force_type"].as<int>(), 2);
  // An empty list must come out as an empty sequence; a null node would also have size 0 but is
  // not a sequence.
  ASSERT_TRUE(node["points_node"].IsSequence());
  EXPECT_EQ(node["points_node"].size(), 0u);
}

TEST(MachineRecords, EmptyPointWritesFiveEmptySequencesAndTwoScalars) {
  const YAML::Node node = Reparse(MachineBase::SingleTrajectoryPoint().ToYAMLNode());
  const std::vector<std::string> lists = {"joint", "cat_force_torque", "stiff", "dumping", "vel"};
  std::vector<std::string> expected = lists;
  expected.insert(expected.end(), {"time_from_start", "mov_j_speed"});
  EXPECT_EQ(Keys(node), expected);
  for (const std::string& key : lists) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(node[key].IsSequence());
    EXPECT_EQ(node[key].size(), 0u);
  }
  EXPECT_EQ(node["time_from_start"].as<double>(), 0.0);
  EXPECT_EQ(node["mov_j_speed"].as<double>(), 0.0);
}

TEST(MachineRecords, SaveReplacesAFileWithTheTrajectory) {
  test_support::TempDir dir;
  const fs::path path = dir / "orin.yaml";
  // The old content is one long YAML comment without a line end. If Save appended to it, the first
  // key, start_time, would vanish into that comment.
  std::ofstream(path) << std::string(4096, '#');

  MachineBase::Trajectories trajectories;
  trajectories.start_time = 12.5;
  trajectories.force_type = MachineBase::ForceType::cartesian_base;
  MachineBase::SingleTrajectoryPoint point;
  point.joint = {0.1, -0.2};
  point.stiff = {300, 30};
  point.time_from_start = 1.5;
  point.mov_j_speed = 0.25;
  // The default point comes first, so finding the filled one at index 1 shows that the order of
  // the points is kept.
  trajectories.points = {MachineBase::SingleTrajectoryPoint(), point};
  trajectories.Save(path);

  const YAML::Node node = YAML::LoadFile(path);
  EXPECT_EQ(node["start_time"].as<double>(), 12.5);
  EXPECT_EQ(node["force_type"].as<int>(), 3);
  ASSERT_EQ(node["points_node"].size(), 2u);
  const YAML::Node second = node["points_node"][1];
  EXPECT_EQ(second["joint"].as<std::vector<double>>(), point.joint);
  EXPECT_EQ(second["stiff"].as<std::vector<double>>(), point.stiff);
  EXPECT_EQ(second["time_from_start"].as<double>(), 1.5);
  EXPECT_EQ(second["mov_j_speed"].as<double>(), 0.25);
}

TEST(MachineRecords, SaveWritesNothingIntoAMissingDirectoryOrThroughALink) {
  test_support::TempDir dir;
  const MachineBase::Trajectories trajectories;

  const fs::path missing = dir / "traj" / "orin.yaml";
  // Save neither throws nor creates the parent directory when it is missing.
  EXPECT_NO_THROW(trajectories.Save(missing));
  EXPECT_FALSE(fs::exists(missing.parent_path()));

  const fs::path target = dir / "elsewhere.txt";
  std::ofstream(target) << "untouched";
  const fs::path link = dir / "orin.yaml";
  // The link bears the name that is saved to. Following it would overwrite the target, whose text
  // is compared afterwards.
  fs::create_symlink(target, link);
  EXPECT_NO_THROW(trajectories.Save(link));
  EXPECT_EQ(machine_test::ReadText(target), "untouched");
}

TEST(AdmittanceRecords, ReservedValueIsComputedInDoubleNotRounded) {
  const double value =
      orvis::arm_control::machine::force_control::admittanceControl::AdmittanceControlConfig()
          .reserved_value;
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  // Comparing bits makes a difference in the last place fail. A value that had passed through
  // float would have its low 29 bits zero, which this pattern does not.
  EXPECT_EQ(bits, 0x402FD4BBAB8B494Du);
}

}  // namespace
