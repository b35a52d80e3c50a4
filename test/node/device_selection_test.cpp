/*
 * Starts the node with fake devices that are told to fail and reads from the log which types were
 * tried and which was selected. Type 0 is tried only with use_sim; type 1 follows when it fails,
 * or comes first without simulation. The machine is selected before the force sensor, and without
 * a machine the start fails before any sensor is tried. The last test provokes the failure through
 * the content of a configuration file instead.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <fstream>
#include <string>
#include <vector>

#include "node_fixtures.h"

namespace node_test {
namespace {

using Hook = test_support::FakeMachine::Hook;

struct SelectionCase {
  const char* name;
  bool use_sim;
  bool machine_works[2];           // type 0 fails its configuration, type 1 its start
  bool sensor_works[2];            // type 0 fails its configuration, type 1 its start
  std::vector<std::string> lines;  // "M" and "S" stand for the two configuration paths
  bool init;
};

// The fragments are copied from the log messages and must keep their spelling. "machine type" also
// matches the failure lines of the sensors, which use the same words.
bool IsSelectionLine(const std::string& message) {
  for (const char* fragment : {"machine type", "select type", "cloud not select",
                               "sensor force cloud not select", "(use_sim) failed"}) {
    if (message.find(fragment) != std::string::npos) return true;
  }
  return false;
}

std::string Replace(std::string text, const std::string& token, const std::string& value) {
  // Replaces only the first occurrence and returns the text unchanged if there is none, so both
  // replacements can be applied to every expected line.
  const size_t at = text.find(token);
  return at == std::string::npos ? text : text.replace(at, token.size(), value);
}

class DeviceSelection : public NodeTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(DeviceSelection, TriesTheTypesInOrder) {
  const SelectionCase& c = GetParam();
  // The devices are chosen while the node starts, so the results have to be set before StartNode.
  devices_.MachineConfig(0)->my_config_result = c.machine_works[0];
  devices_.Machine(1)->SetResult(Hook::InitMyClass, c.machine_works[1]);
  devices_.SensorConfig(0)->load_result = c.sensor_works[0];
  devices_.Sensor(1)->init_result = c.sensor_works[1];

  EXPECT_EQ(StartNode({}, c.use_sim), c.init);

  // The sandbox folder is known only at run time, which is why the table holds M and S in place of
  // the paths.
  const std::string machine_path = (sandbox_.ConfigDir() / "machine_config.yaml").string();
  const std::string sensor_path = (sandbox_.ConfigDir() / "force_sensor_config.yaml").string();
  std::vector<std::string> expected;
  for (const std::string& line : c.lines) {
    expected.push_back(Replace(Replace(line, "path M ", "path " + machine_path + " "), "path S ",
                               "path " + sensor_path + " "));
  }
  std::vector<std::string> lines;
  for (const std::string& message : Messages(log_)) {
    // Cuts off the source location after " file "; without one, find returns npos and the whole
    // message is kept.
    if (IsSelectionLine(message)) lines.push_back(message.substr(0, message.find(" file ")));
  }
  // Comparing the whole list also catches a type tried too often, in the wrong order or after a
  // success.
  EXPECT_EQ(lines, expected);
}

// In the rows without simulation type 0 would work, yet no line mentions it. In the rows without a
// machine no sensor line follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceSelection,
    ::testing::Values(
        SelectionCase{"simulated_first",
                      true,
                      {true, true},
                      {true, true},
                      {"select type machine 0", "select type force sensor 0"},
                      true},
        SelectionCase{
            "simulated_falls_back_to_real",
            true,
            {false, true},
            {false, true},
            {"load machine config path M machine type 0 failed", "select type machine 1",
             "load sensor force config path S machine type 0 failed", "select type force sensor 1"},
            true},
        SelectionCase{"no_machine_at_all",
                      true,
                      {false, false},
                      {true, true},
                      {"load machine config path M machine type 0 failed",
                       "init machine config path M machine type 1 failed",
                       "cloud not select machine model", "InitMachine(use_sim) failed"},
                      false},
        SelectionCase{"real_only_without_simulation",
                      false,
                      {true, true},
                      {true, true},
                      {"select type machine 1", "select type force sensor 1"},
                      true},
        SelectionCase{"real_failing_without_simulation",
                      false,
                      {true, false},
                      {true, true},
                      {"init machine config path M machine type 1 failed",
                       "cloud not select machine model", "InitMachine(use_sim) failed"},
                      false},
        SelectionCase{
            "no_sensor_at_all",
            true,
            {true, true},
            {false, false},
            {"select type machine 0", "load sensor force config path S machine type 0 failed",
             "load sensor force config path S machine type 1 failed",
             "sensor force cloud not select", "InitForceSensor(use_sim) failed"},
            false}),
    [](const auto& info) { return std::string(info.param.name); });

using MachineLoader = NodeTest;

TEST_F(MachineLoader, AnExceptionFailsItsTypeAndTheNextIsTried) {
  YAML::Node config = YAML::LoadFile((sandbox_.ConfigDir() / "machine_config.yaml").string());
  // Five values where six are required. Both types read this file, so both must fail and the
  // message is expected twice.
  config["admittance_control_config"]["force_sensor_offset"] = std::vector<double>(5, 0.0);
  const std::string path = (sandbox_.ConfigDir() / "five_offsets.yaml").string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the node reads it.
  std::ofstream(path) << YAML::Dump(config);

  // Only the file name is passed; the log lines below show it resolved against the configuration
  // folder.
  EXPECT_FALSE(StartNode({"-p", "machine_config_path:=five_offsets.yaml"}));
  EXPECT_EQ(CountLines(log_, "force_sensor_offset must contain 6 element!"), 2);
  EXPECT_EQ(CountLines(log_, "load machine config path " + path + " machine type 0 failed"), 1);
  EXPECT_EQ(CountLines(log_, "load machine config path " + path + " machine type 1 failed"), 1);
  EXPECT_EQ(CountLines(log_, "cloud not select machine model"), 1);
}

}  // namespace
}  // namespace node_test
