// Round trips FK -> IK on random joint vectors, with the default and a calibrated table.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kinematics/arm_ik_6dof.h"
#include "support/calibrated_arm.h"
#include "support/stream_capture.h"

namespace {

using Joints = std::vector<double>;

constexpr double kHalfPi = 1.5707963267948966;

Eigen::Matrix4d fkOf(const ArmIK6DOF& ik, const Joints& q) {
  return ik.computeFk(q[0], q[1], q[2], q[3], q[4], q[5]);
}

// Smallest singular value of the flange Jacobian (linear rows in m/rad, angular in rad/rad).
double smallestSingularValue(const ArmIK6DOF& ik, const Joints& q) {
  constexpr double kStep = 1e-7;
  const Eigen::Matrix4d pose = fkOf(ik, q);
  Eigen::Matrix<double, 6, 6> jacobian;
  for (int k = 0; k < 6; ++k) {
    Joints moved = q;
    moved[k] += kStep;
    const Eigen::Matrix4d next = fkOf(ik, moved);
    jacobian.block<3, 1>(0, k) =
        (next.topRightCorner<3, 1>() - pose.topRightCorner<3, 1>()) / kStep;
    const Eigen::AngleAxisd turn(next.topLeftCorner<3, 3>() *
                                 pose.topLeftCorner<3, 3>().transpose());
    jacobian.block<3, 1>(3, k) = turn.axis() * turn.angle() / kStep;
  }
  return Eigen::JacobiSVD<Eigen::Matrix<double, 6, 6>>(jacobian).singularValues()(5);
}

// Joint vectors within the limits, away from the arm's singular configurations and from those
// of the solver's parametrisation by joint 4 (sin q4 = 0, q5 = 0 or +-pi/2 or +-pi).
std::vector<Joints> wellConditionedSamples(const ArmIK6DOF& ik, size_t count) {
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<Joints> samples;
  while (samples.size() < count) {
    const Joints q = {6.0 * unit(rng), 1.2 * unit(rng), 1.2 * unit(rng),
                      6.0 * unit(rng), 2.8 * unit(rng), 6.0 * unit(rng)};
    const double wrist = std::abs(q[4]);
    if (std::abs(std::sin(q[3])) < 0.3 || wrist < 0.3 || std::abs(wrist - kHalfPi) < 0.3) continue;
    if (smallestSingularValue(ik, q) < 0.1) continue;
    samples.push_back(q);
  }
  return samples;
}

double largestDifference(const Joints& a, const Joints& b) {
  double worst = 0.0;
  for (size_t k = 0; k < a.size(); ++k) worst = std::max(worst, std::abs(a[k] - b[k]));
  return worst;
}

// The full search reports joints within one turn, so whole turns do not count.
double largestAngularDifference(const Joints& a, const Joints& b) {
  double worst = 0.0;
  for (size_t k = 0; k < a.size(); ++k) {
    worst = std::max(worst, std::abs(std::remainder(a[k] - b[k], 2 * 3.141592653589793)));
  }
  return worst;
}

struct TableCase {
  const char* name;
  ArmIK6DOF::DHParams dh;
};

class RoundTrip : public testing::TestWithParam<TableCase> {
 protected:
  RoundTrip() { ik_.setDHParams(GetParam().dh); }
  ArmIK6DOF ik_;
  test_support::StreamCapture quiet_{std::cout};
};

TEST_P(RoundTrip, LocalSolveReturnsTheJointsFromANearbySeed) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> perturbation(-0.004, 0.004);
  for (const Joints& q : wellConditionedSamples(ik_, 40)) {
    const Eigen::Matrix4d pose = fkOf(ik_, q);
    Joints exact = q;
    ASSERT_TRUE(ik_.tarvoKinematicsIK_Fast(pose, exact));
    EXPECT_LT(largestDifference(exact, q), 1e-6);

    Joints nearby = q;
    for (double& value : nearby) value += perturbation(rng);
    ASSERT_TRUE(ik_.tarvoKinematicsIK_Fast(pose, nearby));
    EXPECT_LT(largestDifference(nearby, q), 1e-6);
  }
}

TEST_P(RoundTrip, EveryFullSolutionReproducesThePose) {
  // The solver checks its equations to 0.01; that bounds the pose error of a solution.
  constexpr double kPoseTolerance = 0.05;
  for (const Joints& q : wellConditionedSamples(ik_, 8)) {
    const Eigen::Matrix4d pose = fkOf(ik_, q);
    std::vector<Joints> solutions;
    ASSERT_TRUE(ik_.kinematicsIK_All(pose, solutions));
    bool found = false;
    for (const Joints& s : solutions) {
      EXPECT_LT((fkOf(ik_, s) - pose).norm(), kPoseTolerance);
      found = found || largestAngularDifference(s, q) < 1e-6;
    }
    EXPECT_TRUE(found);
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, RoundTrip,
                         testing::Values(TableCase{"Default", ArmIK6DOF::DHParams{}},
                                         TableCase{"Calibrated",
                                                   test_support::CalibratedDHParams()}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
