// Fixtures of the admittance tests: the arm's description on the package path, debug files and
// log lines in temporary places, configurations, joint poses of the arm, and readers of what
// the controller logs and records.
#pragma once

#include <gtest/gtest.h>

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/package_prefix.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "vardek_machine/machine_centre/admittance_control.h"

namespace admittance_test {

using Controller = orvis::arm_control::machine::force_control::admittanceControl;
using Vector6f = Controller::Vector6f;
using Config = Controller::AdmittanceControlConfig;

// Taken as it stands: six gains each, unit masses, the sensor's axes those of the flange.
Config ValidConfig();

std::vector<double> ZeroJoints();
// Flange axes parallel to the base's, away from the singular stretched pose of zero joints.
std::vector<double> UprightJoints();
// The arm reaching far out horizontally.
std::vector<double> OutstretchedJoints();

std::vector<float> ToFloat(const std::vector<double>& values);
Vector6f Wrench(float fx, float fy, float fz, float tx = 0, float ty = 0, float tz = 0);
Controller::ToolPara Tool(float mass, std::vector<float> com);
Controller::Matrix6f Diag(float a, float b, float c, float d, float e, float f);

// Six values within `tolerance` of `expected`.
void ExpectNear(const std::vector<double>& actual, const Vector6f& expected, double tolerance);

// The values of the last INFO block logged with `label` by the Eigen form ("label:\n...").
std::vector<double> LoggedBlock(const test_support::LogCapture& log, const std::string& label);
// Lines whose text contains `fragment`.
int CountLines(const test_support::LogCapture& log, const std::string& fragment);

// Rows of a debug recording: time stamp, then six values.
std::vector<std::vector<double>> ReadRows(const std::string& path);

// The arm description on the package path, debug files into a temporary directory, and the
// log captured; everything is undone afterwards.
class AdmittanceTest : public ::testing::Test {
 protected:
  std::shared_ptr<Controller> Make(const Config& config = ValidConfig());
  std::string DebugFile(const std::string& name) const;

  test_support::ArmDescriptionPrefix prefix_;
  test_support::TempDir debug_dir_;
  test_support::ScopedEnv traj_dir_{"VARDEK_TRAJ_DIR", debug_dir_.Path().string()};
  test_support::LogCapture log_;
};

// One cycle of the tool-frame law: direction `dir` with stiffness 500 and damping 100/50,
// measured and commanded joints as given, no wanted force, tool 0.
struct Cycle {
  std::vector<double> measured;
  std::vector<double> commanded;
  Vector6f sensor_force = Vector6f::Zero();
  Eigen::Vector3f dir = Eigen::Vector3f::UnitZ();
  float dt = 0.001f;
};
int RunCycle(Controller& controller, const Cycle& cycle, std::vector<double>& joints);

}  // namespace admittance_test
