/*
 * Builds the inputs of the admittance tests and reads back what the controller leaves behind.
 * Small builders give configurations, joints, wrenches and gain matrices, and one function runs a
 * whole control cycle in the order the controller needs. The readers turn log text and YAML
 * recordings into numbers, so tests compare values and not strings. A recording is read only after
 * the controller that writes it has been destroyed.
 */
#include "admittance_fixtures.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <sstream>

namespace admittance_test {

Config ValidConfig() {
  Config config;
  config.stiffness_vec = {500, 500, 500, 10, 10, 10};
  config.dumping_vec = {100, 100, 100, 5, 5, 5};
  config.mass = std::vector<float>(6, 1.0f);
  config.sensor_pose = {0, 0, 0.03f, 0, 0, 0};
  return config;
}

std::vector<double> ZeroJoints() { return std::vector<double>(6, 0.0); }
// Tests that equate tool axes with base axes rely on these angles, so a change to one of them
// alters their expected values.
std::vector<double> UprightJoints() { return {0, 0.3, 1.0, 0, -0.7, 0}; }
std::vector<double> OutstretchedJoints() { return {0, 1.5, 0, 0, 0.3, 0}; }

// Each value is rounded to the nearest float. An expected joint that passed through a command must
// take the same round trip to compare equal.
std::vector<float> ToFloat(const std::vector<double>& values) {
  return std::vector<float>(values.begin(), values.end());
}

Vector6f Wrench(float fx, float fy, float fz, float tx, float ty, float tz) {
  return (Vector6f() << fx, fy, fz, tx, ty, tz).finished();
}

Controller::ToolPara Tool(float mass, std::vector<float> com) {
  Controller::ToolPara tool;
  tool.tool_mass = mass;
  tool.tool_com = std::move(com);
  return tool;
}

// Wrench serves here as a plain vector of six. The diagonal view is turned into a full matrix in
// the return statement, while that temporary is still alive.
Controller::Matrix6f Diag(float a, float b, float c, float d, float e, float f) {
  return Wrench(a, b, c, d, e, f).asDiagonal();
}

void ExpectNear(const std::vector<double>& actual, const Vector6f& expected, double tolerance) {
  // A failed size check leaves this helper only, which protects the loop from reading past the
  // end; the calling test carries on.
  ASSERT_EQ(actual.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "index " << i;
}

std::vector<double> LoggedBlock(const test_support::LogCapture& log, const std::string& label) {
  const std::vector<test_support::CapturedLine> lines = log.Lines();
  // The separator is added to whatever the label holds, so a label that ends in ": " is searched
  // as ": :" and a line break.
  const std::string marker = label + ":\n";
  // Going backwards finds the newest block when the same label was logged in several cycles.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const size_t at = line->text.find(marker);
    if (at == std::string::npos) continue;
    std::istringstream numbers(line->text.substr(at + marker.size()));
    // Reading stops at the first text that is not a number. A matrix comes out row by row in one
    // flat list.
    std::vector<double> values;
    double value;
    while (numbers >> value) values.push_back(value);
    return values;
  }
  // The test is marked failed but goes on, and the empty result then fails the size check of
  // ExpectNear.
  ADD_FAILURE() << "no block \"" << label << "\" logged";
  return {};
}

int CountLines(const test_support::LogCapture& log, const std::string& fragment) {
  const std::vector<test_support::CapturedLine> lines = log.Lines();
  // A captured line counts once however often it holds the fragment, and a block of several text
  // lines is one captured line.
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
    return line.text.find(fragment) != std::string::npos;
  }));
}

std::vector<std::vector<double>> ReadRows(const std::string& path) {
  const YAML::Node file = YAML::LoadFile(path);
  // A recording without rows is an empty map and gives no rows. A file that doesn't exist makes
  // LoadFile throw, which fails the test.
  if (!file["joints"]) return {};
  return file["joints"].as<std::vector<std::vector<double>>>();
}

std::shared_ptr<Controller> AdmittanceTest::Make(const Config& config) {
  return std::make_shared<Controller>(config);
}

std::string AdmittanceTest::DebugFile(const std::string& name) const {
  return (debug_dir_ / name).string();
}

int RunCycle(Controller& controller, const Cycle& cycle, std::vector<double>& joints) {
  // Gains come first, then the state, then the step that uses both. The result is that of the step
  // alone.
  controller.setDirectionalStiffnessAndDamping(Controller::TOOL, cycle.dir, 500, 500, 100, 50);
  Controller::StateInfo state;
  state.joints = cycle.measured;
  state.sensor_force = cycle.sensor_force;
  Controller::CmdInfo command;
  command.joints = ToFloat(cycle.commanded);
  command.cat_force_torque = {0, 0, 0};
  controller.updateData(state, command);
  float dt = cycle.dt;
  return controller.computeAdmittance(dt, joints);
}

}  // namespace admittance_test
