// Model, configuration, target pose and forward kinematics of ArmIK6DOF.
#include "kinematics/arm_ik_6dof.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ios>
#include <limits>
#include <stdexcept>
#include <string>

#include "support/stream_capture.h"

namespace {

// Checks the arm model from outside: forward kinematics against fixed numbers and a hand-written
// product of link transforms, then how the DH table, joint limits, target pose and tuning values
// are stored or refused. A test that needs an ArmIK6DOF builds its own, so no model state passes
// between tests. Two parameter tables, LastRow and SetterRange, pair each input with the expected
// verdict. solutionError measures against the stored target, so its test sets one first. The
// printing test saves and restores the format of std::cout, which the other tests in the process
// share.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ArmModel, ForwardKinematicsOfZeros) {
  const ArmIK6DOF ik;
  const Eigen::Matrix4d pose = ik.computeFk(0, 0, 0, 0, 0, 0);
  const Eigen::Matrix3d rotation = pose.topLeftCorner<3, 3>();
  EXPECT_LT((rotation - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-12) << pose;
  // The expected positions carry six decimals, so 5e-7 is half a unit in the last place given.
  EXPECT_NEAR(pose(0, 3), -0.000386, 5e-7);
  EXPECT_NEAR(pose(1, 3), 0.136, 5e-7);
  EXPECT_NEAR(pose(2, 3), 1.228411, 5e-7);
  EXPECT_EQ(pose.row(3), Eigen::RowVector4d(0, 0, 0, 1));
}

TEST(ArmModel, ForwardKinematicsIsTheProductOfTheLinkTransforms) {
  const ArmIK6DOF ik;
  const ArmIK6DOF::DHParams dh;
  // Joints 2 and 3 carry a fixed offset of about -1.4464 rad, added to the joint value before the
  // link transform. Leaving it out of either factor changes the product, so the zero pose is not a
  // row of zero DH angles.
  const double offset = -1.5707963267948966 + 0.12435505827044646;
  const double q[6] = {0.3, -0.5, 1.0, 1.0, 0.5, -0.7};
  // The order matters: each factor maps link i into link i-1, so the product from joint 1 to joint
  // 6 gives the flange in the base frame. The table has no a or alpha for the last link here,
  // hence the two zeros.
  const Eigen::Matrix4d expected = ik.dhTransform(q[0], dh.d1, dh.a1, dh.alpha1) *
                                   ik.dhTransform(q[1] + offset, dh.d2, dh.a2, dh.alpha2) *
                                   ik.dhTransform(q[2] + offset, dh.d3, dh.a3, dh.alpha3) *
                                   ik.dhTransform(q[3], dh.d4, dh.a4, dh.alpha4) *
                                   ik.dhTransform(q[4], dh.d5, dh.a5, dh.alpha5) *
                                   ik.dhTransform(q[5], dh.d6, 0, 0);
  EXPECT_TRUE(ik.computeFk(q[0], q[1], q[2], q[3], q[4], q[5]).isApprox(expected, 1e-12));

  // One link: rotation theta about z, d along z, a along the new x, twist alpha about it.
  const Eigen::Matrix4d link = ik.dhTransform(1.5707963267948966, 0.2, 0.3, 1.5707963267948966);
  Eigen::Matrix4d link_expected;
  // Rows are filled left to right. With theta and alpha both at 90 degrees, the new x axis is the
  // old y, so a = 0.3 appears in the y translation and d = 0.2 in z.
  link_expected << 0, 0, 1, 0, 1, 0, 0, 0.3, 0, 1, 0, 0.2, 0, 0, 0, 1;
  EXPECT_TRUE(link.isApprox(link_expected, 1e-12)) << link;
}

TEST(ArmModel, TarvoKinematicsFkNeedsSixValues) {
  const ArmIK6DOF ik;
  const Eigen::Matrix4d untouched = Eigen::Matrix4d::Constant(7.0);
  // One value too few and one too many: the length must be exactly six, not at least six.
  for (const std::vector<double>& q : {std::vector<double>(5, 0.1), std::vector<double>(7, 0.1)}) {
    Eigen::Matrix4d pose = untouched;
    EXPECT_FALSE(ik.tarvoKinematicsFk(q, pose)) << q.size();
    // A refused call must leave the output alone; the constant 7 would reveal a partial write.
    EXPECT_EQ(pose, untouched);
  }
  Eigen::Matrix4d pose = untouched;
  ASSERT_TRUE(ik.tarvoKinematicsFk({0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, pose));
  // Exact equality, so both entry points must give the same doubles and not just close ones.
  EXPECT_EQ(pose, ik.computeFk(0.1, 0.2, 0.3, 0.4, 0.5, 0.6));
}

TEST(ArmModel, SetDHParamsCopiesOnlyTheSixLengths) {
  using DH = ArmIK6DOF::DHParams;
  // Pointers to members let one loop write and compare the fields. A field added to DHParams has
  // to be entered in one of these two lists, or the test does not look at it.
  double DH::*const copied[] = {&DH::d1, &DH::a2, &DH::a3, &DH::d4, &DH::d5, &DH::d6};
  double DH::*const kept[] = {&DH::a1,     &DH::alpha1, &DH::d2,     &DH::alpha2, &DH::d3,
                              &DH::alpha3, &DH::a4,     &DH::alpha4, &DH::a5,     &DH::alpha5};
  DH given;
  double value = 1.0;
  // Every field gets its own value: 1.01 to 1.06 for the copied ones, then 1.07 to 1.16 for the
  // kept ones. A value landing in the wrong field therefore shows up, and none of them can pass
  // for a default length by being equal to its neighbour.
  for (auto field : copied) given.*field = (value += 0.01);
  for (auto field : kept) given.*field = (value += 0.01);

  ArmIK6DOF ik;
  ik.setDHParams(given);
  const DH got = ik.getDHParams();
  const DH defaults;
  for (auto field : copied) EXPECT_EQ(got.*field, given.*field);
  for (auto field : kept) EXPECT_EQ(got.*field, defaults.*field);
}

// Unlike setDHParams, the constructor takes the whole table: a1 and alpha4 are fields that the
// setter would have left at their defaults. q5_min is not assigned here, so it must come through
// with its default.
TEST(ArmModel, ConstructorFromTablesKeepsEveryValue) {
  ArmIK6DOF::DHParams dh;
  dh.a1 = 0.01;
  dh.alpha4 = 1.0;
  dh.d6 = 0.2;
  ArmIK6DOF::JointLimits limits;
  limits.q2_min = -1.0;
  limits.q6_max = 2.0;
  const ArmIK6DOF ik(dh, limits);
  EXPECT_EQ(ik.getDHParams().a1, 0.01);
  EXPECT_EQ(ik.getDHParams().alpha4, 1.0);
  EXPECT_EQ(ik.getDHParams().d6, 0.2);
  EXPECT_EQ(ik.getJointLimits().q2_min, -1.0);
  EXPECT_EQ(ik.getJointLimits().q6_max, 2.0);
  EXPECT_EQ(ik.getJointLimits().q5_min, -3.141592653589793);
}

TEST(ArmModel, DefaultsKeepTheirExactDoubles) {
  const ArmIK6DOF ik;
  EXPECT_EQ(ik.getDHParams().d6, 0.10350000000000001);
  // The two literals are neighbouring doubles. EXPECT_DOUBLE_EQ tolerates four units in the last
  // place and would not tell them apart, which is why these checks use exact comparison.
  EXPECT_NE(ik.getDHParams().d6, 0.1035);
  EXPECT_EQ(ik.getJointLimits().q3_max, 2.443460952792061);
  EXPECT_TRUE(ik.getTargetPose().isZero(0.0));  // a new instance starts unset
}

struct LastRowCase {
  const char* name;
  Eigen::RowVector4d last_row;
  bool accepted;
};

class LastRow : public testing::TestWithParam<LastRowCase> {};

// A refused pose must throw and leave the earlier target in place. isHomogeneousTransform and
// setTargetPose have to agree on every row of the table.
TEST_P(LastRow, AcceptsOnlyZeroZeroZeroOneWithinTolerance) {
  const LastRowCase& c = GetParam();
  ArmIK6DOF ik;
  const Eigen::Matrix4d previous = ik.computeFk(0, 0, 0, 0, 0, 0);
  // Stores a valid target first, so that the check after a refusal can tell "unchanged" from
  // "never set".
  ik.setTargetPose(previous);

  Eigen::Matrix4d pose = ik.computeFk(0.1, 0.2, 0.3, 0.4, 0.5, 0.6);
  // The rest of the pose stays a valid transform, so the verdict depends on the last row alone.
  pose.row(3) = c.last_row;
  EXPECT_EQ(ik.isHomogeneousTransform(pose), c.accepted);
  if (c.accepted) {
    ik.setTargetPose(pose);
    EXPECT_EQ(ik.getTargetPose(), pose);
    return;
  }
  try {
    ik.setTargetPose(pose);
    // FAIL records the failure and returns from the test body, so the final comparison is not
    // reached when a bad pose is accepted.
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "目标位姿矩阵无效！必须是齐次变换矩阵（最后一行为[0,0,0,1]）");
  }
  EXPECT_EQ(ik.getTargetPose(), previous);
}

// The bound is strict: a deviation of 9e-13 passes, while exactly 1e-12 does not. NaN must be
// refused too, which a check written as "reject if the deviation is too large" would miss, since
// comparisons with NaN are false. The names become part of the test names and must be unique.
INSTANTIATE_TEST_SUITE_P(Table, LastRow,
                         testing::Values(LastRowCase{"Exact", {0, 0, 0, 1}, true},
                                         LastRowCase{"TinyFirst", {1e-13, 0, 0, 1}, true},
                                         LastRowCase{"TinyThird", {0, 0, -9e-13, 1}, true},
                                         LastRowCase{"LastAbove", {0, 0, 0, 1 + 2e-12}, false},
                                         LastRowCase{"AtBoundIsOutside", {0, -1e-12, 0, 1}, false},
                                         LastRowCase{"Two", {0, 0, 0, 2}, false},
                                         LastRowCase{"NaN", {kNaN, 0, 0, 1}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SetterCase {
  const char* name;
  // A pointer to member function lets one test body serve both setters.
  void (ArmIK6DOF::*setter)(double);
  double value;
  const char* error;  // nullptr when the value is accepted
};

constexpr char kStepError[] = "搜索步长必须在(0,10]度之间";
constexpr char kToleranceError[] = "校验容差必须在(0,0.1]之间";

class SetterRange : public testing::TestWithParam<SetterCase> {};

// Both ranges are open at zero and closed at the top: 10 and 0.1 are accepted, 0 is not. The
// message is compared as a whole, so changing its wording in the solver breaks this test.
TEST_P(SetterRange, AcceptsOnlyItsRange) {
  const SetterCase& c = GetParam();
  ArmIK6DOF ik;
  if (c.error == nullptr) {
    EXPECT_NO_THROW((ik.*c.setter)(c.value));
    return;
  }
  try {
    (ik.*c.setter)(c.value);
    FAIL() << "accepted " << c.value;
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetterRange,
    testing::Values(
        SetterCase{"StepTen", &ArmIK6DOF::setSearchStep, 10, nullptr},
        SetterCase{"StepHalf", &ArmIK6DOF::setSearchStep, 0.5, nullptr},
        SetterCase{"StepZero", &ArmIK6DOF::setSearchStep, 0, kStepError},
        SetterCase{"StepAboveTen", &ArmIK6DOF::setSearchStep, 10.5, kStepError},
        SetterCase{"StepNegative", &ArmIK6DOF::setSearchStep, -1, kStepError},
        SetterCase{"StepNaN", &ArmIK6DOF::setSearchStep, kNaN, kStepError},
        SetterCase{"TolerancePointOne", &ArmIK6DOF::setTolerance, 0.1, nullptr},
        SetterCase{"ToleranceTiny", &ArmIK6DOF::setTolerance, 1e-6, nullptr},
        SetterCase{"ToleranceAbove", &ArmIK6DOF::setTolerance, 0.1000001, kToleranceError},
        SetterCase{"ToleranceZero", &ArmIK6DOF::setTolerance, 0, kToleranceError},
        SetterCase{"ToleranceNegative", &ArmIK6DOF::setTolerance, -0.01, kToleranceError},
        SetterCase{"ToleranceNaN", &ArmIK6DOF::setTolerance, kNaN, kToleranceError}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArmModel, TargetFromPositionAndRotation) {
  ArmIK6DOF ik;
  const Eigen::Vector3d position(0.1, -0.2, 0.9);
  const Eigen::Matrix3d rotation = Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitY()).matrix();
  ik.setTargetPose(position, rotation);
  Eigen::Matrix4d expected = Eigen::Matrix4d::Identity();
  expected.topLeftCorner<3, 3>() = rotation;
  expected.topRightCorner<3, 1>() = position;
  // Exact comparison: the rotation and position blocks are taken over without any rounding or
  // re-orthogonalising.
  EXPECT_EQ(ik.getTargetPose(), expected);

  // The quaternion is used as given: a norm of 2 gives a scaled, non-orthogonal matrix.
  ik.setTargetPose(position, Eigen::Quaterniond(0, 0, 0, 2));
  // Eigen takes w first, so this is z = 2. The first matrix entry is 1 - 2(y² + z²) = 1 - 8 = -7;
  // a normalised quaternion would give -1.
  EXPECT_DOUBLE_EQ(ik.getTargetPose()(0, 0), -7.0);
  EXPECT_EQ(ik.getTargetPose().row(3), Eigen::RowVector4d(0, 0, 0, 1));
}

TEST(ArmModel, SolutionErrorIsTheFrobeniusNormToTheTarget) {
  ArmIK6DOF ik;
  const ArmIK6DOF::JointSolution on_target{0.3, -0.5, 1.0, 1.0, 0.5, 0.0};
  // Differs from the target in joint 6 alone. The last link has a = 0, so turning it leaves the
  // position as it was and the error is purely rotational: 2√2·sin(0.1), about 0.282.
  const ArmIK6DOF::JointSolution off_target{0.3, -0.5, 1.0, 1.0, 0.5, 0.2};
  ik.setTargetPose(ik.solutionFk(on_target));
  EXPECT_NEAR(ik.solutionError(on_target), 0.0, 1e-15);
  EXPECT_DOUBLE_EQ(ik.solutionError(off_target),
                   (ik.solutionFk(off_target) - ik.solutionFk(on_target)).norm());
}

TEST(JointSolution, ToVectorAndPrint) {
  const ArmIK6DOF::JointSolution s{0.1, -0.2, 0.3, 3.141592653589793, 0.5, -1.0};
  EXPECT_EQ(s.toVector(),
            (Eigen::VectorXd(6) << 0.1, -0.2, 0.3, 3.141592653589793, 0.5, -1.0).finished());

  // print changes the format of the global stream and does not put it back, so the settings are
  // saved here for the tests that follow.
  const std::ios_base::fmtflags flags = std::cout.flags();
  const std::streamsize precision = std::cout.precision();
  std::string radians;
  std::string degrees;
  {
    // The inner scope ends the first capture before the second begins, so the two texts do not
    // mix.
    test_support::StreamCapture capture(std::cout);
    s.print(true);
    radians = capture.Text();
  }
  {
    test_support::StreamCapture capture(std::cout);
    s.print(false);
    degrees = capture.Text();
  }
  // The stream keeps the fixed notation with precision 4.
  EXPECT_TRUE(std::cout.flags() & std::ios_base::fixed);
  EXPECT_EQ(std::cout.precision(), 4);
  std::cout.flags(flags);
  std::cout.precision(precision);

  EXPECT_EQ(radians,
            "关节解（弧度）: q1=0.1000, q2=-0.2000, q3=0.3000, q4=3.1416, q5=0.5000, "
            "q6=-1.0000\n");
  EXPECT_EQ(degrees,
            "关节解（度）: q1=5.7296, q2=-11.4592, q3=17.1887, q4=180.0000, q5=28.6479, "
            "q6=-57.2958\n");
}

}  // namespace
