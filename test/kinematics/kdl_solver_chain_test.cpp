// Forward and inverse kinematics on the chain of the project's URDF.
#include "kinematics/kdl_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kdl_solver_fixture.h"
#include "support/calibrated_arm.h"
#include "support/package_prefix.h"

namespace {

// Runs the KDL-based solver on the robot description with the arm's own MDH table loaded, and
// compares it with the calibrated analytic model. Forward kinematics is checked first, because the
// inverse tests use it to make their targets and to judge the answers. The remaining tests cover
// refused input, unreachable targets and the Jacobian near a singularity. The fixture gives each
// test a newly loaded solver, so changes to its table do not carry over.
constexpr double kHalfPi = 1.5707963267948966;

Eigen::VectorXd joints(std::initializer_list<double> values) {
  Eigen::VectorXd q(values.size());
  Eigen::Index i = 0;
  for (double v : values) q(i++) = v;
  return q;
}

Eigen::VectorXd randomJoints(std::mt19937& rng) {
  const ArmIK6DOF::JointLimits l;
  // Captures the generator by reference so that each draw advances it; a copy would hand every
  // joint the same random number.
  const auto within = [&rng](double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(rng);
  };
  // Elements of a braced list are evaluated left to right, so joints 1 to 6 take their draws in
  // that order. As ordinary function arguments the order would be unspecified and the samples
  // could differ between compilers.
  return joints({within(l.q1_min, l.q1_max), within(l.q2_min, l.q2_max), within(l.q3_min, l.q3_max),
                 within(l.q4_min, l.q4_max), within(l.q5_min, l.q5_max),
                 within(l.q6_min, l.q6_max)});
}

class ArmChain : public ::testing::Test {
 protected:
  void SetUp() override { kdl_solver_test::LoadArmTable(solver_); }

  // Declared before the solver, so it is constructed first and destroyed last: the solver lives
  // entirely within its scope.
  test_support::ArmDescriptionPrefix prefix_;
  InverseKinematicsSolver solver_;
};

TEST_F(ArmChain, ZeroPose) {
  const Eigen::Matrix4d pose = solver_.forwardKinematics(Eigen::VectorXd::Zero(6));
  EXPECT_LT((pose.topLeftCorner<3, 3>() - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-12)
      << pose;
  EXPECT_NEAR(pose(0, 3), 0.000342, 5e-7);
  EXPECT_NEAR(pose(1, 3), 0.136021, 5e-7);
  EXPECT_NEAR(pose(2, 3), 1.233092, 5e-7);
  EXPECT_EQ(pose.row(3), Eigen::RowVector4d(0, 0, 0, 1));
}

// Pins the URDF to the analytic model with the calibrated table.
TEST_F(ArmChain, ForwardKinematicsMatchesTheAnalyticModel) {
  const ArmIK6DOF arm = test_support::CalibratedArm();
  std::mt19937 rng(20240611);
  for (int sample = 0; sample < 200; ++sample) {
    const Eigen::VectorXd q = randomJoints(rng);
    const Eigen::Matrix4d expected = arm.computeFk(q(0), q(1), q(2), q(3), q(4), q(5));
    const Eigen::Matrix4d pose = solver_.forwardKinematics(q);
    // ASSERT ends the test at the first bad sample, so one failing pose is printed rather than up
    // to 200.
    ASSERT_LT((pose - expected).cwiseAbs().maxCoeff(), 1e-9) << "q = " << q.transpose() << "\n"
                                                             << pose << "\n"
                                                             << expected;
  }
}

TEST_F(ArmChain, ForwardKinematicsNeedsOneValuePerJoint) {
  // An empty vector is refused like any other wrong length.
  for (const Eigen::Index size : {5, 7, 0}) {
    try {
      solver_.forwardKinematics(Eigen::VectorXd::Zero(size));
      ADD_FAILURE() << size << " values accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "FK q size mismatch with KDL chain.");
    }
  }
}

struct RoundTrip {
  const char* name;
  Eigen::VectorXd q;
  // Added to each joint of the known answer to form the seed. With 0 the seed already meets the
  // target, so the solver is expected to return it even where other joint values would fit too.
  double seed_offset;
  // False where joints 4 and 6 line up (q5 = 0) and only their sum is determined.
  bool unique;
};

// The pitch-90-degree poses have a flange x axis along the base z axis: their RPY angles
// take the singular branch, which must still hand the solver the target's rotation.
TEST_F(ArmChain, InverseOfForwardGivesTheJointsBack) {
  const RoundTrip cases[] = {
      {"zeros, identity rotation", Eigen::VectorXd::Zero(6), 0.0, true},
      {"zeros, seed off", Eigen::VectorXd::Zero(6), 1e-3, false},
      {"general", joints({0.3, -0.5, 1.0, 1.0, 0.5, -0.7}), 0.0, true},
      {"general, seed off", joints({0.3, -0.5, 1.0, 1.0, 0.5, -0.7}), 1e-3, true},
      {"another, seed off", joints({-1.2, 0.4, -0.6, -2.0, -1.1, 2.5}), 1e-3, true},
      {"pitch +90", joints({0.0, kHalfPi, 0.0, 0.3, 0.0, 0.0}), 0.0, true},
      {"pitch -90, seed off", joints({0.4, -kHalfPi, 0.0, 0.0, 0.0, 0.0}), 1e-3, false},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    const Eigen::Matrix4d target = solver_.forwardKinematics(c.q);
    const Eigen::VectorXd seed = c.q + Eigen::VectorXd::Constant(6, c.seed_offset);
    bool ok = false;
    const Eigen::VectorXd q = solver_.inverseKinematics(target, ok, seed);
    EXPECT_TRUE(ok);
    ASSERT_EQ(q.size(), 6);
    // The pose is checked in every case, since it must be met even where the joints are not
    // determined.
    EXPECT_TRUE(kdl_solver_test::Reaches(solver_, target, q));
    if (c.unique) {
      // Twice the largest seed offset: the solver stops at a pose tolerance, so the joints come
      // back close but not exact.
      EXPECT_LT((q - c.q).cwiseAbs().maxCoeff(), 2e-3) << q.transpose();
    }
  }
}

TEST_F(ArmChain, SingularRotationReallyIsSingular) {
  for (const double pitch : {kHalfPi, -kHalfPi}) {
    const Eigen::Matrix4d pose = solver_.forwardKinematics(joints({0.4, pitch, 0, 0, 0, 0}));
    // The length of the x axis in the base's horizontal plane is the cosine of the pitch. If the
    // table changed and this no longer vanished, the pitch cases above would silently stop
    // reaching the singular branch.
    EXPECT_LT(std::hypot(pose(0, 0), pose(1, 0)), 1e-6) << pose;
  }
}

TEST_F(ArmChain, UnreachableTargetIsNotOk) {
  Eigen::Matrix4d target = solver_.forwardKinematics(Eigen::VectorXd::Zero(6));
  target(2, 3) = 5.0;
  // Starts as true so that the solver has to clear it. A result of six values comes back even on
  // failure, so callers must look at ok and not at the size.
  bool ok = true;
  const Eigen::VectorXd q = solver_.inverseKinematics(target, ok, Eigen::VectorXd::Zero(6));
  EXPECT_FALSE(ok);
  EXPECT_EQ(q.size(), 6);
}

TEST_F(ArmChain, ShortSeedIsNotOk) {
  bool ok = true;
  const Eigen::Matrix4d target = solver_.forwardKinematics(Eigen::VectorXd::Zero(6));
  // The result has the size of the chain, not that of the short seed.
  EXPECT_EQ(solver_.inverseKinematics(target, ok, Eigen::VectorXd::Zero(5)).size(), 6);
  EXPECT_FALSE(ok);
}

// At zero the axes of joints 4 and 6 line up (wrist singularity).
TEST_F(ArmChain, SmallestSingularValueOfTheJacobian) {
  double value = -1.0;
  ASSERT_EQ(solver_.getMinEigenvalue(std::vector<double>(6, 0.0), value), 0);
  // Two parallel wrist axes make two Jacobian columns dependent, so the smallest singular value
  // drops to zero up to rounding. Bending joint 5 to 0.5 rad in the next pose separates them.
  EXPECT_LT(value, 1e-9);
  ASSERT_EQ(solver_.getMinEigenvalue({0.3, -0.5, 1.0, 1.0, 0.5, -0.7}, value), 0);
  EXPECT_GT(value, 1e-3);

  double untouched = 42.0;
  // A wrong joint count is reported by the return code, and the output keeps its old value.
  EXPECT_EQ(solver_.getMinEigenvalue(std::vector<double>(5, 0.0), untouched), -1);
  EXPECT_EQ(untouched, 42.0);
}

}  // namespace
