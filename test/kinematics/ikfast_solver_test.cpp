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

// Position and rotation in the layout the solver reads and writes; rot is row by row, so entry (r,
// k) sits at 3·r + k.
struct Pose {
  double trans[3];
  double rot[9];
};

Pose fk(const Joints& q) {
  Pose pose;
  ComputeFk(q.data(), pose.trans, pose.rot);
  return pose;
}

// Largest absolute difference over the twelve numbers, so a single bound covers metres and
// rotation entries alike.
double poseDistance(const Pose& a, const Pose& b) {
  double worst = 0;
  for (int i = 0; i < 3; ++i) worst = std::max(worst, std::fabs(a.trans[i] - b.trans[i]));
  for (int i = 0; i < 9; ++i) worst = std::max(worst, std::fabs(a.rot[i] - b.rot[i]));
  return worst;
}

double jointDistance(const Joints& a, const Joints& b) {
  double worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The remainder brings the difference into [-pi, pi], so angles a full turn apart count as
    // equal: 3.1 and -3.1 are about 0.083 apart, not 6.2. Without it, a solution at -pi would not
    // match a joint given as pi.
    worst = std::max(worst, std::fabs(std::remainder(a[i] - b[i], 2 * kPi)));
  }
  return worst;
}

std::vector<Joints> solve(const Pose& pose) {
  ikfast::IkSolutionList<double> list;
  // The solver has no free parameters, hence the null pointer here and the empty list for
  // GetSolution below. The return value is not needed: a failed solve shows as an empty result.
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
  // The margin of 0.01 keeps the samples off the wrap at ±pi.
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
  // Row-major identity: at zero joints the flange is aligned with the base.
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
    // The two models agree in rotation but differ in position by a fixed length, whatever the
    // joints. At the home pose the difference is about 0.000384 in x and 0.003086 in z, which
    // gives 0.00311 m.
    const double gap = std::hypot(pose.trans[0] - other(0, 3), pose.trans[1] - other(1, 3),
                                  pose.trans[2] - other(2, 3));
    EXPECT_NEAR(gap, 0.00311, 5e-6);
  }
}

// Every solution reproduces the pose; one of them is the joint vector it came from.
void expectRoundTrip(const Joints& q) {
  const Pose pose = fk(q);
  const std::vector<Joints> solutions = solve(pose);
  // Returns from this helper alone; the calling loop carries on with its next sample.
  ASSERT_FALSE(solutions.empty());
  double nearest = 1e9;
  for (const Joints& s : solutions) {
    // Extra solutions are welcome as long as each one leads back to the same pose.
    EXPECT_LT(poseDistance(fk(s), pose), 1e-6);
    nearest = std::min(nearest, jointDistance(s, q));
  }
  EXPECT_LT(nearest, 1e-6);
}

TEST(IkFastSolverIk, RoundTripsOnGenericJoints) {
  // A fixed seed repeats the same generator sequence on each run, so a reported sample number can
  // be looked up again.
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
      // Puts joint 4 exactly on a value that genericJoints avoids; the other joints stay random.
      q[3] = q4;
      expectRoundTrip(q);
    }
  }
}

// The solutions of a generic pose and of one with joint 4 at pi (joint 2 then comes from the two
// elbow positions), in the order the solver lists them, with the numbers their index bytes give.
TEST(IkFastSolverIk, ListsSolutionsInOrderWithTheirIndices) {
  struct Listed {
    Joints q;
    std::vector<unsigned int> indices;
  };
  // The angles are written with twelve decimals. The starting joints appear as the fifth entry of
  // the first case and the seventh of the second. Where joint 4 is 0 or pi in the second case, a
  // solution carries two numbers, 32 apart, because it stands for two variants. Reordering the
  // solver's branches changes this table even if the set of solutions stays the same.
  const struct {
    Joints q;
    std::vector<Listed> solutions;
  } cases[] = {
      {{0.3, -0.8, 1.1, 0.7, -0.9, 0.4},
       {{{3.050610968127, 2.104845227434, 1.383641141377, -0.361585071813, -0.496667176730,
          -1.773604322248},
         {16}},
        {{3.038763705247, 0.580129708394, -1.839510489222, 0.167946014093, 1.232983085763,
          -2.146296368656},
         {1}},
        {{-3.020648611322, 2.184221106137, 1.010345124803, 1.555825593560, 0.365423409708,
          2.550080247392},
         {2}},
        {{-2.828886001251, 0.603329566873, -1.558252504551, -2.531408515223, -1.115032657338,
          0.577496973793},
         {19}},
        {{0.3, -0.8, 1.1, 0.7, -0.9, 0.4}, {4}},
        {{0.221463790116, -2.351947999267, -1.434202116465, -1.132547367548, 0.509606643280,
          1.997508539644},
         {21}},
        {{-0.101903319748, -0.843529928110, 1.334742276394, -2.951476249806, 0.995545037493,
          -2.194828497405},
         {22}},
        {{-0.098645567858, -2.376863475317, -1.870479116163, 2.888253045414, -0.700416940403,
          -1.896312247352},
         {7}}}},
      {{0.5, -0.6, 0.9, kPi, 0.7, -1.2},
       {{{-2.554391130505, 1.559288065512, 0.711676820137, 0.901773124359, 0.079728852326,
          -2.161057792383},
         {0}},
        {{-2.204420816177, 0.366224434966, -1.244754615588, -2.743531871255, -0.900296068493,
          1.371244512672},
         {17}},
        {{0.926581350585, -0.574058016367, 0.778415975276, 0.503582221669, -0.662479909594,
          1.225114901482},
         {2}},
        {{0.800776289221, -1.743134705211, -1.040623188898, -1.240965333688, 0.226566970781,
          2.961707329230},
         {19}},
        {{-2.641592653590, 1.500007766684, 0.9, 0, -0.199992233316, -1.2}, {4, 36}},
        {{-2.641592653590, 0.351296269413, -1.397413719681, 0, 0.948709989094, -1.2}, {20, 52}},
        {{0.5, -0.6, 0.9, kPi, 0.7, -1.2}, {6, 38}},
        {{0.5, -1.748711497271, -1.397413719681, kPi, -0.448702222410, -1.2}, {22, 54}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "q3 " << c.q[3]);
    const Pose pose = fk(c.q);
    ikfast::IkSolutionList<double> list;
    ComputeIk(pose.trans, pose.rot, nullptr, list);
    // Must stop the test on a mismatch, since the loop below uses the same index for both lists.
    ASSERT_EQ(list.GetNumSolutions(), c.solutions.size());
    for (std::size_t i = 0; i < c.solutions.size(); ++i) {
      SCOPED_TRACE(i);
      // The list hands out the base type, while the index numbers belong to IkSolution. The cast
      // relies on the list storing that type.
      const auto& solution = static_cast<const ikfast::IkSolution<double>&>(list.GetSolution(i));
      Joints q;
      solution.GetSolution(q, {});
      EXPECT_LT(jointDistance(q, c.solutions[i].q), 1e-9);
      std::vector<unsigned int> indices;
      solution.GetSolutionIndices(indices);
      EXPECT_EQ(indices, c.solutions[i].indices);
    }
  }
}

TEST(IkFastSolverIk, TargetOutOfReach) {
  Pose pose = fk(Joints(6, 0.0));
  pose.trans[0] = 5.0;
  ikfast::IkSolutionList<double> list;
  // Starts with a leftover entry: ComputeIk must empty the list even when it finds nothing. This
  // differs from the Eigen wrapper, which appends to its vector.
  list.AddSolution(std::vector<ikfast::IkSingleDOFSolutionBase<double>>(6), {});
  EXPECT_FALSE(ComputeIk(pose.trans, pose.rot, nullptr, list));
  EXPECT_EQ(list.GetNumSolutions(), 0u);
}

TEST(IkFastSolverIk, Metadata) {
  EXPECT_STREQ(ikfast_tarvo::GetIkFastVersion(), "0x1000004b");
  EXPECT_EQ(ikfast_tarvo::GetIkType(), 0x67000001);
  EXPECT_EQ(ikfast_tarvo::GetNumJoints(), 6);
  EXPECT_EQ(ikfast_tarvo::GetNumFreeParameters(), 0);
  // Null goes together with a count of zero; callers must not read through it.
  EXPECT_EQ(ikfast_tarvo::GetFreeParameters(), nullptr);
  EXPECT_EQ(ikfast_tarvo::GetIkRealSize(), 8);
  EXPECT_STREQ(ikfast_tarvo::GetKinematicsHash(),
               "<robot:GenericRobot - TVR5-Q800-H4T3N4P (862b9bd31779cfe263a80d09eb815263)>");
}

}  // namespace
