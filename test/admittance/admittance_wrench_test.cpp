/*
 * Checks an admittance controller by calling it directly and by reading the lines it logs. Update
 * builds one control step at zero joints; results the controller does not return, such as the
 * sensor offset or the external force, are read back from its log blocks, so their wording is part
 * of what is tested. Filter windows, offset and call count live in the controller, which is why
 * the tests make their own and the order of calls within one matters.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <array>
#include <cmath>

#include "admittance_fixtures.h"
#include "machine/machine_fixtures.h"

namespace {

using namespace admittance_test;
using machine_test::Logged;

using machine_test::kPi;
const Eigen::Vector3f kGravity(0, 0, -9.81f);

// One update at zero joints with the raw wrench, the wanted force and the tool id.
int Update(Controller& controller, const Vector6f& raw, std::vector<float> wanted = {0, 0, 0},
           int tool_id = 0) {
  Controller::StateInfo state;
  state.joints = ZeroJoints();
  state.sensor_force = raw;
  Controller::CmdInfo command;
  command.joints = ToFloat(ZeroJoints());
  command.cat_force_torque = std::move(wanted);
  command.tool_id = tool_id;
  return controller.updateData(state, command);
}

TEST_F(AdmittanceTest, RemovesTheToolsWeightAndItsMoment) {
  const auto controller = Make();
  // The weight is (0, 0, -9.81) N and its moment about the sensor (0.1, 0, 0) x (0, 0, -9.81) =
  // (0, 0.981, 0). Taking both off a zero reading leaves +9.81 and -0.981.
  const Vector6f level = controller->removeToolGravity(
      Vector6f::Zero(), Eigen::Matrix4f::Identity(), {0.1f, 0, 0}, 1.0f, kGravity);
  EXPECT_TRUE(level.isApprox(Wrench(0, 0, 9.81f, 0, -0.981f, 0), 1e-6f)) << level.transpose();

  Eigen::Matrix4f upside_down = Eigen::Matrix4f::Identity();
  upside_down.topLeftCorner<3, 3>() =
      Eigen::AngleAxisf(static_cast<float>(kPi), Eigen::Vector3f::UnitX()).toRotationMatrix();
  // Turned over, the sensor sees the 2 kg weight along its own +z, 2 * 9.81 = 19.62 N. The centre
  // of mass lies on that axis, so there is no moment and the reading cancels.
  const Vector6f weight = Wrench(0, 0, 19.62f);
  const Vector6f hanging =
      controller->removeToolGravity(weight, upside_down, {0, 0, 0.05f}, 2.0f, kGravity);
  EXPECT_LT(hanging.cwiseAbs().maxCoeff(), 1e-5f) << hanging.transpose();
}

TEST_F(AdmittanceTest, RotatesTheWrenchIntoBaseAxesOnly) {
  const auto controller = Make();
  Eigen::Matrix4f pose = Eigen::Matrix4f::Identity();
  pose.topLeftCorner<3, 3>() =
      Eigen::AngleAxisf(static_cast<float>(kPi / 2), Eigen::Vector3f::UnitZ()).toRotationMatrix();
  // The position is there to be ignored: moving the reference point as well would add (0.4, -0.2,
  // 1) x (0, 1, 0) = (-1, 0, 0.4) to the torque.
  pose.topRightCorner<3, 1>() << 0.4f, -0.2f, 1.0f;
  const Vector6f base = controller->transformSensorToBase(Wrench(1, 0, 0, 0, 0, 1), pose);
  EXPECT_TRUE(base.isApprox(Wrench(0, 1, 0, 0, 0, 1), 1e-6f)) << base.transpose();
}

TEST_F(AdmittanceTest, FiltersAverageAndSmooth) {
  const auto controller = Make();
  // Type 0 averages the last four inputs, or as many as have come: (4 + 8) / 2 = 6. The fifth
  // pushes out the first: (8 + 12 + 16 + 20) / 4 = 14.
  const float averages[][2] = {{4, 4}, {8, 6}, {12, 8}, {16, 10}, {20, 14}};
  for (const auto& [input, output] : averages) {
    Vector6f value = Vector6f::Constant(input);
    EXPECT_EQ(controller->filtering(value, 0), 0);
    EXPECT_EQ(value, Vector6f::Constant(output)) << "input " << input;
  }

  // Type 1 takes its first input as the starting value, so 10 comes back unchanged; then 0.97 * 10
  // + 0.03 * 20 = 10.3.
  Vector6f smooth = Vector6f::Constant(10);
  EXPECT_EQ(controller->filtering(smooth, 1), 0);
  EXPECT_EQ(smooth, Vector6f::Constant(10));
  smooth = Vector6f::Constant(20);
  controller->filtering(smooth, 1);
  EXPECT_FLOAT_EQ(smooth[0], 10.3f);

  Eigen::Vector3f anchor;
  for (int i = 1; i <= 25; ++i) {
    anchor = Eigen::Vector3f::Constant(static_cast<float>(i));
    controller->anchorPoseFilter(anchor);
  }
  EXPECT_EQ(anchor, Eigen::Vector3f::Constant(15.5f));  // mean of 6 ... 25

  Vector6f unchanged = Vector6f::Constant(3);
  EXPECT_EQ(controller->filtering(unchanged, 2), -1);
  EXPECT_EQ(unchanged, Vector6f::Constant(3));
  EXPECT_TRUE(Logged(log_, spdlog::level::info, "filter_type is wrong!!!!"));
}

struct Calibration {
  const char* name;
  Controller::ToolPara tool;
  Vector6f sample;  // every one of the ten
};

class ZeroDrift : public AdmittanceTest, public ::testing::WithParamInterface<Calibration> {};

// At zero joints the sensor's axes are the base's, so a 2 kg tool adds (0, 0, -19.62) N.
TEST_P(ZeroDrift, OffsetIsTheMeanWithoutTheToolsWeight) {
  Config config = ValidConfig();
  config.tool_list[4] = GetParam().tool;
  const auto controller = Make(config);
  std::array<Vector6f, 10> samples;
  samples.fill(GetParam().sample);
  EXPECT_EQ(controller->zeroDriftCalibration(samples, ZeroJoints(), 4), 0);
  const Vector6f drift = Wrench(0.5f, -1, 2, 0.1f, -0.2f, 0.3f);
  ExpectNear(LoggedBlock(log_, "!!!!!!!!!!!!!!!!force_sensor_offset_ is : "), drift, 1e-5);

  // The reading that gave the offset must now come out as zero, once offset and tool weight are
  // taken off.
  Update(*controller, GetParam().sample, {0, 0, 0}, 4);
  ExpectNear(LoggedBlock(log_, "external_force_ in base is: "), Vector6f::Zero(), 1e-5);
}

// Both readings hide the same drift; the second is lowered by the weight, 2 - 19.62 = -17.62 N.
// Its centre of mass lies on the line of the pull, so the torques stay the same.
INSTANTIATE_TEST_SUITE_P(
    Tools, ZeroDrift,
    ::testing::Values(Calibration{"Massless", Tool(0, {0, 0, 0}),
                                  Wrench(0.5f, -1, 2, 0.1f, -0.2f, 0.3f)},
                      Calibration{"TwoKilograms", Tool(2, {0, 0, 0.05f}),
                                  Wrench(0.5f, -1, 2 - 19.62f, 0.1f, -0.2f, 0.3f)}),
    [](const ::testing::TestParamInfo<Calibration>& info) { return std::string(info.param.name); });

TEST_F(AdmittanceTest, ZeroDriftRefusesAnAllZeroSampleAndKeepsTheOffset) {
  Config config = ValidConfig();
  config.tool_list[1] = Tool(0, {0, 0, 0});
  config.force_sensor_offset = Wrench(1, 2, 3);
  const auto controller = Make(config);
  std::array<Vector6f, 10> samples;
  samples.fill(Wrench(4, 4, 4));
  // Entries of 1e-6 still count as zero, and one such sample among ten refuses them all. Averaging
  // regardless would make the force offset about 3.6 on each axis.
  samples[9] = Wrench(1e-6f, 0, -1e-6f);
  EXPECT_EQ(controller->zeroDriftCalibration(samples, ZeroJoints(), 1), -1);
  EXPECT_TRUE(Logged(log_, spdlog::level::err, "force sensor data contain all zero data!!!"));
  Update(*controller, Vector6f::Zero(), {0, 0, 0}, 1);
  ExpectNear(LoggedBlock(log_, "force_sensor_offset_ is: "), Wrench(1, 2, 3), 0);
}

TEST_F(AdmittanceTest, ZeroDriftRefusesAToolWithoutEntrySilently) {
  Config config = ValidConfig();
  config.tool_list[1] = Tool(0, {0, 0, 0});
  const auto controller = Make(config);
  std::array<Vector6f, 10> samples;
  samples.fill(Wrench(4, 4, 4));
  for (const int id : {0, 2, -1}) {
    log_.Clear();
    EXPECT_EQ(controller->zeroDriftCalibration(samples, ZeroJoints(), id), -1) << id;
    EXPECT_TRUE(log_.Lines().empty()) << id;
  }
}

// Yaw lies in [0, pi]: a quarter turn clockwise about z reads as roll pi, pitch pi, yaw pi/2.
TEST_F(AdmittanceTest, InitialPoseAnglesAreRollPitchYaw) {
  const auto controller = Make();
  std::vector<double> joints = ZeroJoints();
  joints[0] = -kPi / 2;
  controller->setInitialPose(ToFloat(joints));
  const std::vector<double> pose = LoggedBlock(log_, "initial current_pose_");
  ASSERT_EQ(pose.size(), 6u);
  const double expected[] = {kPi, kPi, kPi / 2};
  for (int i = 0; i < 3; ++i) {
    // Half turns about x and y make a half turn about z, and pi/2 + pi is the same heading as
    // -pi/2. The remainder drops full turns, so -pi passes for pi.
    EXPECT_NEAR(std::remainder(pose[3 + i] - expected[i], 2 * kPi), 0.0, 1e-4) << "angle " << i;
  }
  EXPECT_TRUE(log_.Contains("initial current_joints_: -1.5708, 0, 0, 0, 0, 0, "));
}

TEST_F(AdmittanceTest, ExternalWrenchHoldsTheWantedForce) {
  const auto controller = Make();
  EXPECT_EQ(Update(*controller, Vector6f::Zero(), {0, 0, 5}), 0);
  ExpectNear(LoggedBlock(log_, "external_force_ in base is: "), Wrench(0, 0, 5), 1e-6);
  EXPECT_EQ(LoggedBlock(log_, "original wanted_force is: "), (std::vector<double>{0, 0, 5}));
  EXPECT_TRUE(log_.Contains("mass: 0"));
}

TEST_F(AdmittanceTest, UpdateLogsItsBlockEveryPeriodOfCountedCalls) {
  const auto controller = Make();
  EXPECT_EQ(Update(*controller, Vector6f::Zero()), 0);
  EXPECT_EQ(CountLines(log_, "tool id: "), 1);
  for (int call = 2; call <= 1500; ++call) Update(*controller, Vector6f::Zero());
  EXPECT_EQ(CountLines(log_, "tool id: "), 1);

  // A refused update must not count: as the 1501st call it would use up the turn, and the next
  // good one would log no block.
  EXPECT_EQ(Update(*controller, Vector6f::Zero(), {0, 0, 0}, 9), 1);
  EXPECT_TRUE(Logged(log_, spdlog::level::info, "didnt find tool of id: 9!"));
  EXPECT_EQ(CountLines(log_, "tool id: "), 1);

  Update(*controller, Vector6f::Zero());  // the 1501st counted call
  EXPECT_EQ(CountLines(log_, "tool id: "), 2);
  EXPECT_EQ(CountLines(log_, "external_force_ in base is: "), 2);
}

TEST_F(AdmittanceTest, ContactNeedsAFullWindowAndASpreadAboveTheThreshold) {
  for (const float peak : {5.0f, 5.1f}) {
    SCOPED_TRACE(peak);
    const auto controller = Make();
    log_.Clear();
    // The peak comes first and is still in the window when call 1000 fills it. The spread is then
    // peak - 0: 5.0 only equals the threshold, 5.1 exceeds it.
    controller->contactDetect(Eigen::Vector3f(0, peak, 0));
    for (int call = 2; call <= 999; ++call) controller->contactDetect(Eigen::Vector3f::Zero());
    EXPECT_EQ(CountLines(log_, "detected contact"), 0);
    controller->contactDetect(Eigen::Vector3f::Zero());
    EXPECT_EQ(CountLines(log_, "detected contact !!!!!!!!!!!!!!"), peak > 5.0f ? 1 : 0);
  }
}

}  // namespace
