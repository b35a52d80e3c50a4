/*
 * Checks how the controller takes its configuration: which ones it refuses, what a refusal leaves
 * in force, and how the sensor mounting turns a measured wrench into base axes. Each test builds a
 * controller, reads its gains through the getters, and reads values that have no getter out of the
 * captured log after one update at zero joints. The refusal and mounting cases are tables that run
 * through one shared test body. Gains are compared exactly, wrenches within a tolerance. The two
 * range and array helpers are tested at the end without a controller.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <Eigen/Geometry>

#include <array>
#include <cmath>
#include <limits>

#include "admittance_fixtures.h"
#include "machine/machine_fixtures.h"
#include "support/fake_machine.h"
#include "vardek_machine/machine_centre/admittance_detail.h"

namespace {

using namespace admittance_test;
using machine_test::Logged;
using orvis::arm_control::machine::force_control::detail::ArrayToVector;
using orvis::arm_control::machine::force_control::detail::inRange;
using Matrix6f = Controller::Matrix6f;

using machine_test::kNaN;
constexpr float kInf = std::numeric_limits<float>::infinity();
using machine_test::kPi;

// One update at zero joints with tool 0 (no entry): logs the wrench block.
void UpdateAtZeroJoints(Controller& controller, const Vector6f& sensor_force) {
  // The return value is checked here, so a caller only has to read the log. The wanted contact
  // force is zero, which leaves the sensor's wrench as the only load the test supplies.
  Controller::StateInfo state;
  state.joints = ZeroJoints();
  state.sensor_force = sensor_force;
  Controller::CmdInfo command;
  command.joints = ToFloat(ZeroJoints());
  command.cat_force_torque = {0, 0, 0};
  EXPECT_EQ(controller.updateData(state, command), 0);
}

// Stiffness 100 and 4 and damping 50 and 2 differ from the 500, 10, 100 and 5 of ValidConfig, so a
// refused configuration that was taken in part would show here. An identity inverse mass means
// unit masses.
void ExpectBuiltInGains(const Controller& controller) {
  EXPECT_EQ(controller.GetK(), Diag(100, 100, 100, 4, 4, 4));
  EXPECT_EQ(controller.GetKBase(), Diag(100, 100, 100, 4, 4, 4));
  EXPECT_EQ(controller.GetD(), Diag(50, 50, 50, 2, 2, 2));
  EXPECT_EQ(controller.GetMInv(), Matrix6f::Identity());
}

// Ten equal samples have no spread, so a calibration that returns -1 on them can't be blamed on
// noisy readings.
std::array<Vector6f, 10> EqualSamples(const Vector6f& sample) {
  std::array<Vector6f, 10> samples;
  samples.fill(sample);
  return samples;
}

// A default configuration fails the six-element check, yet the controller is still constructed and
// can run an update.
TEST_F(AdmittanceTest, DefaultConfigurationIsRefusedYetKeepsASensorFrame) {
  Config config;
  // Tool 0 gets zero mass, so no tool weight enters the logged wrench.
  config.tool_list[0] = Tool(0, {0, 0, 0});
  const auto controller = Make(config);
  EXPECT_TRUE(Logged(log_, spdlog::level::err,
                     "YAML admittance config size error, must be 6 elements each."));
  EXPECT_TRUE(Logged(log_, spdlog::level::err, "load config from config failed"));
  ExpectBuiltInGains(*controller);

  // Six different values come back in the same order and size, so the sensor's axes act as the
  // base's although no mounting was configured.
  UpdateAtZeroJoints(*controller, Wrench(1, 2, 3, 0.1f, 0.2f, 0.3f));
  ExpectNear(LoggedBlock(log_, "external_force_ in base is: "), Wrench(1, 2, 3, 0.1f, 0.2f, 0.3f),
             1e-5);

  // A refused configuration also blocks calibration: the call must return -1 even though the
  // update above succeeded.
  auto samples = EqualSamples(Wrench(1, 1, 1));
  EXPECT_EQ(controller->zeroDriftCalibration(samples, ZeroJoints(), 0), -1);
}

// One way to spoil a valid configuration. The edit is a plain function pointer, so the lambdas in
// the table must not capture anything.
struct Refusal {
  const char* name;
  void (*edit)(Config&);
  const char* message;
};

class RefusedConfiguration : public AdmittanceTest,
                             public ::testing::WithParamInterface<Refusal> {};

// The edit runs first and the offset and tool are set after it, so a single field is at fault in
// each case. The offset has to survive the refusal of the gains.
TEST_P(RefusedConfiguration, KeepsTheBuiltInGainsAndTakesTheRest) {
  Config config = ValidConfig();
  GetParam().edit(config);
  config.force_sensor_offset = Wrench(1, 0, 0);
  config.tool_list[0] = Tool(0, {0, 0, 0});
  config.use_cmd_output = true;
  const auto controller = Make(config);
  EXPECT_TRUE(Logged(log_, spdlog::level::err, GetParam().message));
  EXPECT_TRUE(Logged(log_, spdlog::level::err, "load config from config failed"));
  ExpectBuiltInGains(*controller);

  UpdateAtZeroJoints(*controller, Wrench(0, 0, 0));
  // Tolerance 0 asks for the exact offset: it was taken from the same configuration whose gains
  // were refused.
  ExpectNear(LoggedBlock(log_, "force_sensor_offset_ is: "), Wrench(1, 0, 0), 0);
  auto samples = EqualSamples(Wrench(1, 1, 1));
  EXPECT_EQ(controller->zeroDriftCalibration(samples, ZeroJoints(), 0), -1);
}

const char kSizeError[] = "YAML admittance config size error, must be 6 elements each.";
const char kMassError[] = "YAML admittance config mass must be positive and finite";

// The size cases go one below and one above six elements. The mass cases each need their own
// check: zero has no inverse, NaN compares false with everything and so passes a plain "not above
// zero" test, and infinity is positive.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedConfiguration,
    ::testing::Values(
        Refusal{"FiveStiffnessValues", [](Config& c) { c.stiffness_vec.pop_back(); }, kSizeError},
        Refusal{"SevenDampingValues", [](Config& c) { c.dumping_vec.push_back(1); }, kSizeError},
        Refusal{"ZeroMass", [](Config& c) { c.mass[0] = 0; }, kMassError},
        Refusal{"NegativeMass", [](Config& c) { c.mass[3] = -1; }, kMassError},
        Refusal{"NaNMass", [](Config& c) { c.mass[5] = kNaN; }, kMassError},
        Refusal{"InfiniteMass", [](Config& c) { c.mass[1] = kInf; }, kMassError}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// The counterpart of the refusals: with six usable values in each list the gains are those
// configured, and no error is logged.
TEST_F(AdmittanceTest, TakesTheConfiguredGains) {
  Config config = ValidConfig();
  // The controller keeps the inverse of the mass, so 2 must come back as 0.5 and 1 as 1. The
  // uneven damping values below would reveal swapped axes.
  config.mass = {2, 2, 2, 1, 1, 1};
  config.dumping_vec = {80, 81, 82, 3, 4, 5};
  const auto controller = Make(config);
  EXPECT_FALSE(Logged(log_, spdlog::level::err, "load config from config failed"));
  EXPECT_EQ(controller->GetMInv(), Diag(0.5f, 0.5f, 0.5f, 1, 1, 1));
  EXPECT_EQ(controller->GetK(), Diag(500, 500, 500, 10, 10, 10));
  EXPECT_EQ(controller->GetKBase(), Diag(500, 500, 500, 10, 10, 10));
  EXPECT_EQ(controller->GetD(), Diag(80, 81, 82, 3, 4, 5));
}

struct SensorMount {
  const char* name;
  std::vector<float> rotation_vector;
};

// Each case goes through the YAML loader instead of filling the struct, so the conversion of the
// rotation vector is tested along with its use.
class SensorRotation : public AdmittanceTest, public ::testing::WithParamInterface<SensorMount> {};

// From the machine configuration file to the wrench in base axes at zero joints, where the
// flange's axes are the base's.
TEST_P(SensorRotation, IsTheRotationOfTheConfiguredVector) {
  test_support::TempDir dir;
  YAML::Node root = machine_test::ValidMachineConfig((dir / "dh.yaml").string());
  root["admittance_control_config"]["sensor_r_vec"] = GetParam().rotation_vector;
  // A zero offset keeps the logged wrench a pure rotation of the measured one.
  root["admittance_control_config"]["force_sensor_offset"] = std::vector<float>(6, 0.0f);
  test_support::FakeMachineConfig loader;
  ASSERT_TRUE(loader.LoadFromFile(machine_test::WriteYaml((dir / "m.yaml").string(), root)));
  const auto controller = Make(loader.get_machine_config().admittance_control_config);

  // The expected matrix is built independently of the controller: the vector's length is the angle
  // in radians and its direction the axis. The asymmetric case turns by about 0.911 rad, the root
  // of 0.83.
  const Eigen::Vector3d r(GetParam().rotation_vector[0], GetParam().rotation_vector[1],
                          GetParam().rotation_vector[2]);
  const Eigen::Matrix3f R =
      Eigen::AngleAxisd(r.norm(), r.normalized()).toRotationMatrix().cast<float>();
  const Eigen::Vector3f force(1, 2, 3), torque(-0.5f, 0.25f, 1);
  UpdateAtZeroJoints(*controller, (Vector6f() << force, torque).finished());
  // Force and torque are turned by the same matrix. For the quarter turn about z, force (1, 2, 3)
  // becomes (-2, 1, 3) and torque (-0.5, 0.25, 1) becomes (-0.25, -0.5, 1).
  ExpectNear(LoggedBlock(log_, "external_force_ in base is: "),
             (Vector6f() << R * force, R * torque).finished(), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Cases, SensorRotation,
                         ::testing::Values(SensorMount{"QuarterTurnAboutZ", {0, 0, kPi / 2}},
                                           SensorMount{"Asymmetric", {0.3f, -0.5f, 0.7f}}),
                         [](const ::testing::TestParamInfo<SensorMount>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(AdmittanceTest, QuarterTurnAboutZMapsXOntoY) {
  Config config = ValidConfig();
  // The fourth value of the pose is the turn about z. The sensor also sits 0.03 along z, but the
  // expected torque has no x part: moving the force (0, 1, 0) over that distance would add -0.03
  // there, so the wrench is only rotated.
  config.sensor_pose = {0, 0, 0.03f, static_cast<float>(kPi / 2), 0, 0};
  const auto controller = Make(config);
  UpdateAtZeroJoints(*controller, Wrench(1, 0, 0, 0, 0, 1));
  ExpectNear(LoggedBlock(log_, "external_force_ in base is: "), Wrench(0, 1, 0, 0, 0, 1), 1e-6);
}

// A fresh controller has no velocity, steps in the base frame and logs its first update.
TEST_F(AdmittanceTest, FreshControllerStepsInTheBaseFrame) {
  auto controller = Make();
  controller->SetSaveDebug(true);
  controller->setInitialPose(ToFloat(UprightJoints()));
  Controller::StateInfo state;
  state.joints = UprightJoints();
  state.sensor_force = Wrench(1, 2, 3);
  Controller::CmdInfo command;
  // Commanded, measured and initial joints agree, so no position error adds to the force.
  command.joints = ToFloat(UprightJoints());
  command.cat_force_torque = {0, 0, 0};
  ASSERT_EQ(controller->updateData(state, command), 0);
  EXPECT_EQ(CountLines(log_, "tool id: 0"), 1);

  std::vector<double> joints;
  float dt = 0.001f;
  // No direction was set before this step, which is what leaves the controller in its initial
  // frame.
  controller->computeAdmittance(dt, joints);
  EXPECT_EQ(CountLines(log_, "twist_error_"), 0);
  // The controller has to be destroyed before its recording is read.
  controller.reset();
  const auto rows = ReadRows(DebugFile("cat_vel_acc_data.yaml"));
  ASSERT_EQ(rows.size(), 1u);
  // The first value is the time stamp. Unit masses turn force (1, 2, 3) into the same
  // acceleration, and the last three values stay zero: speeds taken after 1 ms of it would be
  // 0.001 to 0.003, well outside the tolerance.
  const std::vector<double> acc_and_velocity(rows[0].begin() + 1, rows[0].end());
  ExpectNear(acc_and_velocity, Wrench(1, 2, 3, 0, 0, 0), 1e-4);
}

TEST(AdmittanceHelpers, InRangeIncludesBothEnds) {
  struct Case {
    float value;
    bool expected;
  };
  // Near 1000 neighbouring floats lie about 0.00006 apart, so 1000.0001f is still a different
  // number from the limit. NaN must count as outside.
  for (const Case& c : {Case{0, true}, Case{1000, true}, Case{1000.0001f, false},
                        Case{-0.0001f, false}, Case{kNaN, false}}) {
    EXPECT_EQ(inRange(c.value, 0, 1000), c.expected) << c.value;
  }
}

TEST(AdmittanceHelpers, ArrayToVectorKeepsTheOrder) {
  EXPECT_EQ(ArrayToVector<7>({1, 2, 3, 4, 5, 6, 7}), (std::vector<double>{1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
