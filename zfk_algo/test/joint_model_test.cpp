// Drive envelopes, soft limits and payload records.
#include <gtest/gtest.h>

#include <cmath>

#include "g3log_capture.h"
#include "modelling/joint_model/joint_model.h"

namespace {

using Model::JointEffort;

constexpr double kTwoPi = 2.0 * M_PI;

// Torques and speeds are on the motor side, speeds in revolutions per minute. Through a ratio of
// 100 they become output torques of 120 at stall, 100 rated and 300 peak. Tests copy this motor
// and change single fields.
JointEffort::MotorData Motor() {
  JointEffort::MotorData motor;
  motor.peak_torque = 3.0;
  motor.rated_torque = 1.0;
  motor.stall_torque = 1.2;
  motor.rated_speed = 2800;
  motor.max_speed = 4000;
  motor.rated_torque_at_max_speed = 0.8;
  motor.peak_torque_at_max_speed = 1.0;
  motor.peak_corner_speed = 3000;
  motor.further_speed = 3500;
  return motor;
}

// The default limit of 1000 is far above the peak output torque of 300, so it caps nothing unless
// a test passes a lower one.
JointEffort::DriveData Drive(double ratio, double output_torque_limit = 1000.0) {
  JointEffort::DriveData drive;
  drive.gear_ratio = ratio;
  drive.output_torque_limit = output_torque_limit;
  drive.drive_speed = 3000.0;
  return drive;
}

// The ratio is cut to a whole number, -100.7 to -100, and its sign goes into `direction`. Speeds
// and torques use the magnitude, so both ratios must give the same positive values.
TEST(JointEffort, DerivedValuesByHandForEitherGearDirection) {
  for (const double ratio : {100.0, -100.7}) {
    SCOPED_TRACE(ratio);
    const JointEffort effort(Motor(), Drive(ratio));
    EXPECT_EQ(effort.ratio, ratio > 0 ? 100 : -100);
    EXPECT_EQ(effort.direction, ratio > 0 ? 1.0 : -1.0);
    // 2800 rpm is 293.2 rad/s, which the ratio of 100 brings down to 2.932. The 6000 in the lines
    // below combines the 60 seconds with that ratio.
    EXPECT_NEAR(effort.rated_speed, 2.932, 5e-4);
    EXPECT_NEAR(effort.rated_speed, 2800.0 / 60.0 * kTwoPi / 100.0, 1e-12);
    EXPECT_NEAR(effort.corner_speed, M_PI, 1e-12);
    EXPECT_NEAR(effort.further_speed, 3500.0 / 6000.0 * kTwoPi, 1e-12);
    EXPECT_NEAR(effort.drive_speed, M_PI, 1e-12);
    EXPECT_DOUBLE_EQ(effort.stall_output_torque, 120.0);
    EXPECT_DOUBLE_EQ(effort.rated_output_torque, 100.0);
    EXPECT_DOUBLE_EQ(effort.peak_output_torque, 300.0);
    // Torque drop at the output over the output speed span.
    EXPECT_NEAR(effort.k0, 20.0 / (2800.0 / 6000.0 * kTwoPi), 1e-9);
    // From 2800 to 4000 rpm the rated torque falls from 1.0 to 0.8 at the motor, 20 at the output,
    // over 1.257 rad/s: k1 is about 15.9. k0 covers the 20 between stall and rated, about 6.82.
    EXPECT_NEAR(effort.k1, 20.0 / (1200.0 / 6000.0 * kTwoPi), 1e-9);
    // k2 is about 191. In the crossing below, 680 is 150 + k2 * corner (600) - 1.5 * k1 * rated
    // (70), giving about 4.07 rad/s, between the corner at 3.14 and maximum speed at 4.19.
    EXPECT_NEAR(effort.k2, 200.0 / (1000.0 / 6000.0 * kTwoPi), 1e-9);
    // Peak line 300 - k2 (w - corner) meets 1.5 (100 - k1 (w - rated)): 680 / (k2 - 1.5 k1).
    EXPECT_NEAR(effort.crossing_speed, 680.0 / (effort.k2 - 1.5 * effort.k1), 1e-9);
  }
}

// In the first row the peak line still stands at 130 at maximum speed, above 1.5 * 80 = 120, so
// the lines have not met. In the second, 1.5 * k1 is about 286 against a k2 of 191. In the third
// both speed spans are zero, and with two flat lines the crossing formula would divide by zero.
TEST(JointEffort, CrossingFallsBackToMaximumSpeed) {
  struct Case {
    const char* what;
    int32_t rated_speed;
    int32_t corner_speed;
    double peak_at_max;
  };
  const Case cases[] = {
      {"peak at maximum speed above 1.5 times rated", 2800, 3000, 1.3},
      {"rated line steeper than the peak line", 3900, 3000, 1.0},
      {"parallel lines, both flat", 4000, 4000, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto motor = Motor();
    motor.rated_speed = c.rated_speed;
    motor.peak_corner_speed = c.corner_speed;
    motor.peak_torque_at_max_speed = c.peak_at_max;
    const JointEffort effort(motor, Drive(100.0));
    EXPECT_NEAR(effort.crossing_speed, 4000.0 / 6000.0 * kTwoPi, 1e-12);
  }
}

// The capped peak is the larger of the drive limit and 1.1 times the stall torque of 120. The
// sloping part of the peak line stays where it is, so a lower flat part meets it at a higher
// speed: for 250 the corner moves by 50 / 191 = 0.26, to about 3.40 rad/s.
TEST(JointEffort, DriveLimitCapsThePeakTorque) {
  struct Case {
    double drive_limit;
    double peak_at_max;
    double peak;
    bool k2_cleared;
  };
  const Case cases[] = {
      {250.0, 1.0, 250.0, false},     // the drive's limit
      {100.0, 1.0, 132.0, false},     // never below 1.1 times stall
      {100.0, 2.0, 132.0, true},      // peak at maximum speed above the cap: flat peak line
      {299.9995, 1.0, 300.0, false},  // within 0.001 of the peak: no cap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drive_limit);
    auto motor = Motor();
    motor.peak_torque_at_max_speed = c.peak_at_max;
    // The same motor under the default limit, as the reference for slope and corner.
    const JointEffort uncapped(motor, Drive(100.0));
    const JointEffort effort(motor, Drive(100.0, c.drive_limit));
    EXPECT_DOUBLE_EQ(effort.peak_output_torque, c.peak);
    if (c.k2_cleared) {
      // Here the peak at maximum speed is 200, above the cap of 132, so the cap holds over the
      // whole range and no corner has to move.
      EXPECT_EQ(effort.k2, 0.0);
      EXPECT_EQ(effort.corner_speed, uncapped.corner_speed);
    } else {
      EXPECT_EQ(effort.k2, uncapped.k2);
      EXPECT_NEAR(effort.corner_speed, uncapped.corner_speed + (300.0 - c.peak) / uncapped.k2,
                  1e-12);
    }
  }
}

TEST(JointModel, TorqueSpeedCurves) {
  // Ts 120, Tr 100, Tp 300, rated speed 2.932, corner speed π.
  const JointEffort effort(Motor(), Drive(100.0));
  const Model::JointModel joint("robot_joint", effort, {0.5, 0.25}, Model::JointKinematicLimits());
  const double k0 = effort.k0;
  const double k1 = effort.k1;
  const double k2 = effort.k2;
  const double rated = effort.rated_speed;
  const double corner = effort.corner_speed;
  struct Case {
    double speed;
    double torque;
    double offset;
    bool within;
  };
  // The limit is 120 - k0 * speed up to the rated speed, then 100 - k1 * (speed - rated). The
  // magnitude of the torque counts, and the offset comes on top: 110 + 10.5 exceeds 120. As speed
  // keeps its sign, -1.0 raises the limit to about 126.8.
  const Case rated_cases[] = {
      {0.0, 119.99, 0.0, true},
      {0.0, 120.0, 0.0, false},  // strictly below
      {0.0, -119.99, 0.0, true},
      {0.0, 110.0, 10.5, false},
      {1.0, 120.0 - k0 - 0.01, 0.0, true},
      {1.0, 120.0 - k0 + 0.01, 0.0, false},
      {-1.0, 120.0 + k0 - 0.01, 0.0, true},  // speed keeps its sign
      {rated + 0.5, 100.0 - 0.5 * k1 - 0.01, 0.0, true},
      {rated + 0.5, 100.0 - 0.5 * k1 + 0.01, 0.0, false},
  };
  for (const auto& c : rated_cases) {
    EXPECT_EQ(joint.IsTrqWithinRatedCurve(c.speed, c.torque, c.offset), c.within)
        << c.speed << " " << c.torque;
  }
  // Flat at 300 up to the corner, negative speeds included, then falling by k2: 0.1 rad/s past the
  // corner the limit is about 280.9. The comparison is strict, so 300 itself fails.
  const Case peak_cases[] = {
      {0.0, 299.99, 0.0, true},
      {corner, 299.99, 0.0, true},
      {-5.0, 300.0, 0.0, false},
      {corner + 0.1, 300.0 - 0.1 * k2 - 0.01, 0.0, true},
      {corner + 0.1, 300.0 - 0.1 * k2 + 0.01, 0.0, false},
      {0.0, 290.0, 10.5, false},
  };
  for (const auto& c : peak_cases) {
    EXPECT_EQ(joint.IsTrqWithinPeakCurve(c.speed, c.torque, c.offset), c.within)
        << c.speed << " " << c.torque;
  }
  EXPECT_TRUE(joint.HasEffort());
  EXPECT_EQ(joint.GetEffortParameters(), std::make_pair(0.5, 0.25));
}

TEST(JointModel, WithoutEffortHasZeroTorques) {
  const Model::JointModel joint("robot_joint", Model::JointKinematicLimits());
  EXPECT_FALSE(joint.HasEffort());
  EXPECT_EQ(joint.GetEffort().rated_output_torque, 0.0);
  // With no effort data the limit is zero, and as the comparison is strict even zero torque is
  // refused. Callers should ask HasEffort before reading anything into false.
  EXPECT_FALSE(joint.IsTrqWithinRatedCurve(0.0, 0.0, 0.0));
  EXPECT_EQ(joint.GetName(), "robot_joint");
}

// max_pos_allowed and min_pos_allowed are the hard limits; the setters change max_pos and min_pos.
// A value equal to the hard limit is accepted without a log line, and a refused one leaves the
// earlier soft limit in place.
TEST(JointModel, SoftLimitsStayWithinTheHardLimits) {
  Model::JointKinematicLimits limits;
  limits.min_pos_allowed = -2.5;
  limits.max_pos_allowed = 2.5;
  Model::JointModel joint("robot_joint", limits);
  g3log_test::G3logCapture capture;

  EXPECT_TRUE(joint.SetSoftUpperPos(2.5));
  EXPECT_TRUE(joint.SetSoftLowerPos(-2.5));
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_TRUE(joint.SetSoftUpperPos(1.0));
  EXPECT_TRUE(joint.SetSoftLowerPos(-1.0));

  EXPECT_FALSE(joint.SetSoftUpperPos(2.5 + 1e-9));
  EXPECT_FALSE(joint.SetSoftLowerPos(-2.5 - 1e-9));
  EXPECT_EQ(joint.GetLimits().max_pos, 1.0);
  EXPECT_EQ(joint.GetLimits().min_pos, -1.0);
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The log prints six significant digits, so the refused 2.5 + 1e-9 shows as 2.5 and looks equal
  // to the limit.
  EXPECT_EQ(lines[0].text, "SetValue = 2.5, max_pos_allowed = 2.5\n");
  EXPECT_EQ(lines[1].text, "SetValue = -2.5, min_pos_allowed = -2.5\n");
}

TEST(LoadInertia, FirstMomentAndInertia) {
  LoadInertia load(2.0, KDL::Vector(0.0, 0.0, 0.1));
  // The first moment is mass times centre of mass: 2.0 * 0.1 = 0.2 along z.
  EXPECT_TRUE(KDL::Equal(load.m_first_moment, KDL::Vector(0.0, 0.0, 0.2), 1e-15));
  // The constructor does not derive an inertia from the mass; all six entries are zero until
  // SetInetia stores its arguments in the order given.
  EXPECT_EQ(load.m_inertia, (std::array<double, 6>{}));
  load.SetInetia(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(load.m_inertia, (std::array<double, 6>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
