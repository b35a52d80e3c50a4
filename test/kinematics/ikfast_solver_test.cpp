// Forward and inverse kinematics of the closed-form solver.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kinematics/arm_ik_6dof.h"
#include "kinematics/ikfast_tarvo.h"

namespace {

using ikfast_tarvo::ComputeFk;
using ikfast_tarvo::ComputeIk;
using Joints = std::vector<double>;

constexpr double kPi = 3.141592653589793;

struct Pose {
  double trans[3];
  double rot[9];
};

Pose fk(const Joints& q) {
  Pose pose;
  ComputeFk(q.data(), pose.trans, pose.rot);
  return pose;
}

double poseDistance(const Pose& a, const Pose& b) {
  double worst = 0;
  for (int i = 0; i < 3; ++i) worst = std::max(worst, std::fabs(a.trans[i] - b.trans[i]));
  for (int i = 0; i < 9; ++i) worst = std::max(worst, std::fabs(a.rot[i] - b.rot[i]));
  return worst;
}

double jointDistance(const Joints& a, const Joints& b) {
  double worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    worst = std::max(worst, std::fabs(std::remainder(a[i] - b[i], 2 * kPi)));
  }
  return worst;
}

std::vector<Joints> solve(const Pose& pose) {
  ikfast::IkSolutionList<double> list;
  ComputeIk(pose.trans, pose.rot, nullptr, list);
  std::vector<Joints> out;
  Joints q;
  for (std::size_t i = 0; i < list.GetNumSolutions(); ++i) {
    list.GetSolution(i).GetSolution(q, {});
    out.push_back(q);
  }
  return out;
}

// Joints in (-pi, pi) with joint 4 at least 0.1 rad away from 0, +-pi/2 and pi.
Joints genericJoints(std::mt19937& rng) {
  std::uniform_real_distribution<double> any(-kPi + 0.01, kPi - 0.01);
  Joints q(6);
  for (double& value : q) value = any(rng);
  while (std::fabs(std::remainder(q[3], kPi / 2)) < 0.1) q[3] = any(rng);
  return q;
}

TEST(IkFastSolverFk, HomePose) {
  const Pose pose = fk(Joints(6, 0.0));
  EXPECT_NEAR(pose.trans[0], -0.00000161, 1e-8);
  EXPECT_NEAR(pose.trans[1], 0.136, 1e-8);
  EXPECT_NEAR(pose.trans[2], 1.23149729, 1e-8);
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(pose.rot[i], identity[i], 1e-12) << i;
}

TEST(IkFastSolverFk, AgreesWithAnalyticModelUpToTheUpperArm) {
  const ArmIK6DOF analytic;
  std::mt19937 rng(3);
  for (int n = 0; n < 50; ++n) {
    const Joints q = genericJoints(rng);
    const Pose pose = fk(q);
    const Eigen::Matrix4d other = analytic.computeFk(q[0], q[1], q[2], q[3], q[4], q[5]);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(pose.rot[3 * r + k], other(r, k), 1e-12);
    const double gap = std::hypot(pose.trans[0] - other(0, 3), pose.trans[1] - other(1, 3),
                                  pose.trans[2] - other(2, 3));
    EXPECT_NEAR(gap, 0.00311, 5e-6);
  }
}

// Every solution reproduces the pose; one of them is the joint vector it came from.
void expectRoundTrip(const Joints& q) {
  const Pose pose = fk(q);
  const std::vector<Joints> solutions = solve(pose);
  ASSERT_FALSE(solutions.empty());
  double nearest = 1e9;
  for (const Joints& s : solutions) {
    EXPECT_LT(poseDistance(fk(s), pose), 1e-6);
    nearest = std::min(nearest, jointDistance(s, q));
  }
  EXPECT_LT(nearest, 1e-6);
}

TEST(IkFastSolverIk, RoundTripsOnGenericJoints) {
  std::mt19937 rng(11);
  for (int n = 0; n < 200; ++n) {
    SCOPED_TRACE(n);
    expectRoundTrip(genericJoints(rng));
  }
}

// Joint 4 at a value where the joint-5 axis meets joint 1's or lies across it.
TEST(IkFastSolverIk, RoundTripsAtSpecialJoint4) {
  std::mt19937 rng(5);
  for (double q4 : {0.0, kPi / 2, -kPi / 2, kPi}) {
    for (int n = 0; n < 10; ++n) {
      SCOPED_TRACE(testing::Message() << "q4 " << q4 << " sample " << n);
      Joints q = genericJoints(rng);
      q[3] = q4;
      expectRoundTrip(q);
    }
  }
}

TEST(IkFastSolverIk, TargetOutOfReach) {
  Pose pose = fk(Joints(6, 0.0));
  pose.trans[0] = 5.0;
  ikfast::IkSolutionList<double> list;
  list.AddSolution(std::vector<ikfast::IkSingleDOFSolutionBase<double>>(6), {});
  EXPECT_FALSE(ComputeIk(pose.trans, pose.rot, nullptr, list));
  EXPECT_EQ(list.GetNumSolutions(), 0u);
}

TEST(IkFastSolverIk, Metadata) {
  EXPECT_STREQ(ikfast_tarvo::GetIkFastVersion(), "0x1000004b");
  EXPECT_EQ(ikfast_tarvo::GetIkType(), 0x67000001);
  EXPECT_EQ(ikfast_tarvo::GetNumJoints(), 6);
  EXPECT_EQ(ikfast_tarvo::GetNumFreeParameters(), 0);
  EXPECT_EQ(ikfast_tarvo::GetFreeParameters(), nullptr);
  EXPECT_EQ(ikfast_tarvo::GetIkRealSize(), 8);
  EXPECT_STREQ(ikfast_tarvo::GetKinematicsHash(),
               "<robot:GenericRobot - TVR5-Q800-H4T3N4P (862b9bd31779cfe263a80d09eb815263)>");
}

}  // namespace
