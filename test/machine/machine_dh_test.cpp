/*
 * Checks where a machine gets its DH parameters: from the YAML file that its configuration names,
 * or from the robot when that file cannot be used. A DhMachine is configured and initialised
 * before any DH file exists; a test then writes the file at dh_path, or leaves it out, and queries
 * the machine. Captured log lines and the count of GetDHFromRobot calls show which source
 * answered.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <memory>
#include <string>
#include <vector>

#include "machine_fixtures.h"
#include "support/fake_machine.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using test_support::FakeMachine;
using test_support::FakeMachineConfig;
using DHPara = FakeMachine::DHPara;
using Hook = FakeMachine::Hook;

using machine_test::kPi;

// A machine whose configuration was loaded from a file that names `dh_path`.
struct DhMachine {
  // Declared first because dh_path is built from it; being destroyed last, the directory also
  // outlives the machine.
  test_support::TempDir dir;
  std::string dh_path;
  std::shared_ptr<FakeMachineConfig> config = std::make_shared<FakeMachineConfig>();
  FakeMachine machine;

  explicit DhMachine(const std::string& dh_name) : dh_path((dir / dh_name).string()) {
    const std::string path = machine_test::WriteYaml((dir / "machine.yaml").string(),
                                                     machine_test::ValidMachineConfig(dh_path));
    EXPECT_TRUE(config->LoadFromFile(path));
    EXPECT_TRUE(machine.Init(config));
  }
};

TEST(MachineDH, FileIsConvertedToMetresAndRadians) {
  test_support::LogCapture log;
  DhMachine m("arm_paras.yaml");
  // The offset list has three entries and the others two: the read accepts this and each list
  // keeps its own length.
  machine_test::WriteYaml(m.dh_path, YAML::Load(R"(
dh:
  a: [1000, 0]
  d: [331.0338, -500]
  alpha: [90, -90]
  offset: [0, 180, 45]
)"));
  DHPara dh;
  ASSERT_TRUE(m.machine.GetDH(dh));
  EXPECT_EQ(dh.a, (std::vector<double>{1.0, 0.0}));
  ASSERT_EQ(dh.d.size(), 2u);
  // 331.0338 / 1000 may differ from the literal in its last bit, hence the tolerant comparison;
  // 1000 / 1000 above is exact.
  EXPECT_DOUBLE_EQ(dh.d[0], 0.3310338);
  EXPECT_DOUBLE_EQ(dh.d[1], -0.5);
  EXPECT_EQ(dh.alpha, (std::vector<double>{kPi / 2, -kPi / 2}));
  EXPECT_EQ(dh.offset, (std::vector<double>{0.0, kPi, kPi / 4}));
  EXPECT_TRUE(log.Contains("get dh from file"));
  EXPECT_EQ(m.machine.Count(Hook::GetDHFromRobot), 0);
}

TEST(MachineDH, UnreadableFileFallsBackToTheRobot) {
  DHPara robot;
  robot.a = {0.1, 0.2};
  const struct {
    const char* name;
    const char* file;  // nullptr: no file
    bool robot_answers;
  } cases[] = {
      {"missing file, robot answers", nullptr, true},
      {"missing key, robot answers", "dh: {a: [1], d: [2], alpha: [3]}\n", true},
      {"missing file, robot silent", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    DhMachine m("arm_paras.yaml");
    if (c.file) machine_test::WriteYaml(m.dh_path, YAML::Load(c.file));
    m.machine.SetRobotDH(robot);
    m.machine.SetResult(Hook::GetDHFromRobot, c.robot_answers);
    DHPara dh;
    EXPECT_EQ(m.machine.GetDH(dh), c.robot_answers);
    EXPECT_TRUE(machine_test::Logged(log, spdlog::level::warn,
                                     "read dh " + m.dh_path + " failed, msg is "));
    EXPECT_EQ(m.machine.Count(Hook::GetDHFromRobot), 1);
    EXPECT_EQ(log.Contains("get dh from robot"), c.robot_answers);
    // The second case's file holds a valid a of 1 but no offset. The result must still be the
    // robot's {0.1, 0.2}, so a partly readable file contributes nothing to a.
    if (c.robot_answers) {
      EXPECT_EQ(dh.a, robot.a);
    }
  }
}

TEST(MachineDH, FileIsReadAnewOnEveryQuery) {
  DhMachine m("arm_paras.yaml");
  DHPara dh;
  // The same machine and the same dh serve both rounds: the second must give {2.0}, neither a
  // remembered {1.0} nor an appended {1.0, 2.0}.
  for (const double a : {1000.0, 2000.0}) {
    YAML::Node file = YAML::Load("dh: {d: [0], alpha: [0], offset: [0]}");
    file["dh"]["a"] = std::vector<double>{a};
    machine_test::WriteYaml(m.dh_path, file);
    ASSERT_TRUE(m.machine.GetDHFromFile(dh));
    EXPECT_EQ(dh.a, std::vector<double>{a / 1000.0});
  }
}

}  // namespace
