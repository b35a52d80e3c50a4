/*
 * Checks the control law over whole cycles: how far a force moves the target, which inputs are
 * refused, what becomes of the joint output, and what is recorded. The tests hold the arm still
 * and repeat a cycle, so movement of the target relative to the flange comes from the law alone.
 * Distances are read from the debug recording once the controller is gone. The output starts with
 * a marker value where a test must tell untouched joints from cleared ones. The last test covers
 * the helpers that limit twists and choose among joint solutions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "admittance_fixtures.h"
#include "machine/machine_fixtures.h"

namespace {

using namespace admittance_test;
using machine_test::Logged;

// The rows of the target and flange positions (slot 6): target x, y, z, then flange x, y, z.
struct Positions {
  std::vector<std::vector<double>> rows;
  // Column 0 is the time stamp, so target z is column 3 and flange z column 6.
  double Along(size_t step) const { return rows[step][3] - rows[step][6]; }
  double AcrossX(size_t step) const { return rows[step][1] - rows[step][4]; }
  double AcrossY(size_t step) const { return rows[step][2] - rows[step][5]; }
};

class AdmittanceLaw : public AdmittanceTest {
 protected:
  // Debug is switched on before the first cycle, so the position file has one row for each cycle
  // that is carried out.
  std::shared_ptr<Controller> Start(const Config& config = ValidConfig()) {
    auto controller = Make(config);
    controller->SetSaveDebug(true);
    controller->setInitialPose(ToFloat(UprightJoints()));
    return controller;
  }
  // Measured and commanded joints are the same, so there is no position error and the force alone
  // moves the target.
  Cycle At(const Vector6f& force, float dt = 0.001f) const {
    return Cycle{UprightJoints(), UprightJoints(), force, Eigen::Vector3f::UnitZ(), dt};
  }
  // The pointer is taken by reference so that the caller's own controller is destroyed here, which
  // completes the file before it is read.
  Positions Finish(std::shared_ptr<Controller>& controller) {
    controller.reset();
    return Positions{ReadRows(DebugFile("cat_xyz_data.yaml"))};
  }
};

struct ForceCase {
  const char* name;
  Vector6f force;
  double step;  // m per cycle along the direction
};

class ForceAlongTheDirection : public AdmittanceLaw,
                               public ::testing::WithParamInterface<ForceCase> {};

// The flange's axes are the base's: the direction (0, 0, 1) is the base's z. The commanded
// joints stay where the arm is, so the commanded position is the flange's.
TEST_P(ForceAlongTheDirection, MovesTheTargetAlongItOnly) {
  auto controller = Start();
  for (int cycle = 0; cycle < 3; ++cycle) {
    std::vector<double> joints;
    EXPECT_EQ(RunCycle(*controller, At(GetParam().force), joints), 0);
    EXPECT_EQ(joints.size(), 6u);
  }
  const Positions positions = Finish(controller);
  ASSERT_EQ(positions.rows.size(), 3u);
  for (size_t step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    // Row 0 already contains one step, and the steps add up because the measured joints never
    // follow: at 20 N the three rows are 19.6, 39.2 and 58.8 µm. The tolerance is well below the
    // smallest step of 2.94 µm.
    EXPECT_NEAR(positions.Along(step), (step + 1) * GetParam().step, 4e-7);
    EXPECT_NEAR(positions.AcrossX(step), 0.0, 1e-7);
    EXPECT_NEAR(positions.AcrossY(step), 0.0, 1e-7);
  }
}

// Above the dead band a cycle moves 1.96 µm per newton: 1.5 N gives 2.94 and 2 N gives 3.92. The
// threshold itself counts as outside and is not subtracted. 20 N would give 39.2 but is held at
// 19.6. The dead band looks at the part along the direction only, so 10 N across with 1 N along
// still moves nothing.
INSTANTIATE_TEST_SUITE_P(
    Forces, ForceAlongTheDirection,
    ::testing::Values(ForceCase{"InsideTheDeadBand", Wrench(0, 0, 1.4f), 0.0},
                      ForceCase{"AtTheDeadBand", Wrench(0, 0, 1.5f), 2.94e-6},
                      ForceCase{"SpeedLimited", Wrench(0, 0, 20), 19.6e-6},
                      ForceCase{"SpeedLimitedDown", Wrench(0, 0, -20), -19.6e-6},
                      ForceCase{"AcrossInsideTheDeadBand", Wrench(10, 0, 1), 0.0},
                      ForceCase{"AcrossOutsideTheDeadBand", Wrench(10, 0, 2), 3.92e-6}),
    [](const ::testing::TestParamInfo<ForceCase>& info) { return std::string(info.param.name); });

TEST_F(AdmittanceLaw, RefusesAPeriodBelowOneMillisecond) {
  auto controller = Start();
  // The 7 is a marker: a refused period has to leave the caller's joints as they were.
  std::vector<double> joints = {7.0};
  EXPECT_EQ(RunCycle(*controller, At(Wrench(0, 0, 20), 0.0009f), joints), -1);
  EXPECT_TRUE(Logged(log_, spdlog::level::err, "time_interval cant less than 0.001!"));
  EXPECT_EQ(joints, std::vector<double>{7.0});

  // Exactly 0.001 is accepted, so the limit itself is a valid period.
  EXPECT_EQ(RunCycle(*controller, At(Wrench(0, 0, 20), 0.001f), joints), 0);
  const Positions positions = Finish(controller);
  ASSERT_EQ(positions.rows.size(), 1u);
  EXPECT_NEAR(positions.Along(0), 19.6e-6, 4e-7);  // one step: the refused one moved nothing
}

TEST_F(AdmittanceLaw, RefusesAPeriodThatIsNotANumber) {
  // NaN is neither below nor above the limit, so a plain "less than" check would let it through.
  // It must be refused like a period that is too short.
  auto controller = Start();
  std::vector<double> joints = {7.0};
  EXPECT_EQ(RunCycle(*controller, At(Wrench(0, 0, 20), std::nanf("")), joints), -1);
  EXPECT_TRUE(Logged(log_, spdlog::level::err, "time_interval cant less than 0.001!"));
  EXPECT_EQ(joints, std::vector<double>{7.0});
}

TEST_F(AdmittanceLaw, NonFiniteWrenchLeavesNoJoints) {
  auto controller = Start();
  std::vector<double> joints = {7.0};
  EXPECT_EQ(RunCycle(*controller, At(Wrench(0, 0, std::nanf(""))), joints), -1);
  EXPECT_TRUE(Logged(log_, spdlog::level::err, "admittance target pose is not finite"));
  // Unlike a refused period, a failure inside the step empties the output, so old joints can't be
  // taken for a new result.
  EXPECT_TRUE(joints.empty());
}

TEST_F(AdmittanceLaw, CommandedJointsGoOutWhenConfigured) {
  Config config = ValidConfig();
  config.use_cmd_output = true;
  auto controller = Start(config);
  // 20 N would move the target, and the shift of 0.01 sets the command apart from the measured
  // joints. Only the command passed straight through can match.
  Cycle cycle = At(Wrench(0, 0, 20));
  cycle.commanded[0] += 0.01;
  std::vector<double> joints;
  EXPECT_EQ(RunCycle(*controller, cycle, joints), 0);
  // Commands are held as floats, so the expected joints are rounded the same way before the exact
  // comparison.
  const std::vector<float> sent = ToFloat(cycle.commanded);
  EXPECT_EQ(joints, std::vector<double>(sent.begin(), sent.end()));
}

// Along the direction the target keeps the height of the upright arm, across it it takes the
// far-out commanded position: out of reach.
TEST_F(AdmittanceLaw, UnreachableTargetLeavesNoJoints) {
  auto controller = Start();
  // With no force, the far-out command is the only thing that puts the target out of reach.
  Cycle cycle = At(Vector6f::Zero());
  cycle.commanded = OutstretchedJoints();
  std::vector<double> joints = {7.0};
  EXPECT_EQ(RunCycle(*controller, cycle, joints), -1);
  EXPECT_TRUE(Logged(log_, spdlog::level::err, "inverse kinematics did not converge"));
  EXPECT_TRUE(joints.empty());
}

TEST_F(AdmittanceLaw, RecordsEveryCycleWhileDebugIsOn) {
  auto controller = Start();
  // 1.4 N lies inside the dead band, so the two force files must differ in z.
  const Vector6f force = Wrench(0, 0, 1.4f, 0.1f, 0.2f, 0.3f);
  std::vector<double> joints;
  for (int cycle = 0; cycle < 3; ++cycle) RunCycle(*controller, At(force), joints);
  controller.reset();

  const auto external = ReadRows(DebugFile("external_force_data.yaml"));
  ASSERT_EQ(external.size(), 3u);
  // The processed wrench has lost the 1.4 N but keeps its torques: the dead band doesn't touch
  // them here.
  ExpectNear({external[2].begin() + 1, external[2].end()}, Wrench(0, 0, 0, 0.1f, 0.2f, 0.3f), 1e-6);
  const auto raw = ReadRows(DebugFile("original_external_force_data.yaml"));
  ASSERT_EQ(raw.size(), 2u);  // its recorder appears in the first step, after that update
  ExpectNear({raw[0].begin() + 1, raw[0].end()}, force, 1e-6);
  EXPECT_EQ(ReadRows(DebugFile("cat_vel_acc_data.yaml")).size(), 3u);
  EXPECT_EQ(ReadRows(DebugFile("cat_xyz_data.yaml")).size(), 3u);
}

TEST_F(AdmittanceLaw, RecordsNothingWhileDebugIsOff) {
  // Start is not used because it switches debug on.
  auto controller = Make();
  controller->setInitialPose(ToFloat(UprightJoints()));
  std::vector<double> joints;
  EXPECT_EQ(RunCycle(*controller, At(Wrench(0, 0, 5)), joints), 0);
  controller.reset();
  EXPECT_TRUE(std::filesystem::is_empty(debug_dir_.Path()));
  // The ordinary log is independent of the debug switch and still shows the pose.
  EXPECT_TRUE(log_.Contains("current_pose_:\n"));
}

TEST_F(AdmittanceTest, SolutionHelpers) {
  const auto controller = Make();
  // Each component is cut to ±2 by itself. Scaling the whole vector would also have changed the -1
  // and the 1.
  const Vector6f limited = controller->LimitTwist(Wrench(-3, -1, 0, 1, 3, 2), 2);
  EXPECT_EQ(limited, Wrench(-2, -1, 0, 1, 2, 2));

  const std::vector<std::vector<double>> solutions = {{0, 0, 0, 0, 0, -1}, {1, 1, 1, 1, 1, 0}};
  // Each solution is followed by a copy whose sixth joint is one full turn away, in the direction
  // opposite to its sign. -1 becomes about 5.28, and 0 counts as positive and becomes -2π.
  const auto turned = controller->AddSolution(solutions);
  ASSERT_EQ(turned.size(), 4u);
  EXPECT_EQ(turned[0], solutions[0]);
  EXPECT_DOUBLE_EQ(turned[1][5], -1 + 6.283185307179586);
  EXPECT_EQ(turned[2], solutions[1]);
  EXPECT_DOUBLE_EQ(turned[3][5], -6.283185307179586);

  EXPECT_TRUE(controller->findClosestIkSolution({}, {0, 0, 0, 0, 0, 0}).empty());
  // The second solution is off by 0.5 in the last joint only, while its turned copy is off by
  // about 6.78.
  EXPECT_EQ(controller->findClosestIkSolution(turned, {1, 1, 1, 1, 1, 0.5f}), solutions[1]);
  const std::vector<std::vector<double>> ties = {{1, 0}, {0, 1}};
  // Both candidates are equally far from (0.5, 0.5), and the earlier one wins.
  EXPECT_EQ(controller->findClosestIkSolution(ties, {0.5f, 0.5f}), ties[0]);
}

}  // namespace
