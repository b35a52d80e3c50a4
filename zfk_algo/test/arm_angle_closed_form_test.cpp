// The seven-axis solver's closed form: arm angle and branch of a position, its coefficients, the
// joints at an arm angle, configuration data and the near-singularity test.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>

#include "arm_angle_rig.h"

namespace {

using Model::ChainIkSolverPos_7dof;
using zfk_test::ArmAngleRig;
using zfk_test::Joints;

// Besides the quadrant tests, kPi is the half turn that ConfigurationData doubles to build its ±2π
// cases and the modulus that reduces joint 1.
constexpr double kPi = M_PI;
constexpr double kHalfPi = 1.5707963267948966;
using ArmAngleConf = ChainIkSolverPos_7dof::ArmAngleConf;
using ArmAngleCoeffs = ChainIkSolverPos_7dof::ArmAngleCoeffs;

// One arm geometry to run a test on. The name appears only in failure messages, so that a failing
// sample can be traced to its table.
struct Variant {
  const char* name;
  zfk_test::SevenAxisTable table;
};

// The base and last segments of the standard table are where a solver that reads only rd[5] and
// rd[20] goes wrong; the variant without them is the arm such a solver assumes.
const Variant kVariants[] = {
    {"standard", zfk_test::StandardSevenAxisTable()},
    {"without end segments", zfk_test::SevenAxisTableWithoutEndSegments()},
};

// Round trip: CurveOf turns joints into configuration, arm angle and coefficients, and CoeffsToJnt
// must turn these three back into the same joints. An error in any coefficient that affects a
// joint shows up as a difference in that joint.
TEST(ArmAngleClosedForm, ArmAngleAndCoefficientsGiveThePositionBack) {
  for (const Variant& variant : kVariants) {
    ArmAngleRig rig(variant.table);
    // The generator is created inside the variant loop with a fixed seed, so each variant starts
    // from the same random sequence and a failing sample number can be reproduced.
    std::mt19937 rng(23);
    for (int sample = 0; sample < 5000; ++sample) {
      const KDL::JntArray q = zfk_test::SampleSevenAxisJoints(rng, variant.table);
      ArmAngleRig::Curve curve;
      ASSERT_TRUE(rig.CurveOf(q, curve));
      const double psi = curve.psi;
      // The branch signs follow joints 2, 4 and 6, at indices 1, 3 and 5. An angle of exactly 0
      // counts as the positive branch, so a sign is never 0.
      EXPECT_EQ(curve.conf.gc2, q(1) < 0 ? -1 : 1);
      EXPECT_EQ(curve.conf.gc4, q(3) < 0 ? -1 : 1);
      EXPECT_EQ(curve.conf.gc6, q(5) < 0 ? -1 : 1);
      KDL::JntArray back(7);
      ASSERT_TRUE(rig.solver.CoeffsToJnt(curve.conf, psi, curve.k, back));
      // The arm angle comes from an acos, which loses digits where sin ψ is small.
      const double tolerance = 1e-12 + 1e-15 / std::fabs(std::sin(psi));
      // The tolerance grows as ψ nears 0 or ±π: at ψ = 0.001 it is about 2e-12, at ψ = 1e-6 about
      // 1e-9. The joints are compared through AngleDifference, not by plain subtraction.
      for (unsigned j = 0; j < 7; ++j) {
        ASSERT_NEAR(zfk_test::AngleDifference(back(j), q(j)), 0.0, tolerance)
            << variant.name << " sample " << sample << " joint " << j + 1 << " psi " << psi;
      }
    }
  }
}

// Two routes to the same data: JntToArmAngleConf is given the flange frame as well as the joints,
// Solve_CurPsi_Conf the joints alone. Both must give the same arm angle, reference shoulder angle
// and branch signs.
TEST(ArmAngleClosedForm, ClosedFormArmAngleAgreesWithTheFrameBasedOne) {
  for (const Variant& variant : kVariants) {
    ArmAngleRig rig(variant.table);
    std::mt19937 rng(7);
    for (int sample = 0; sample < 1000; ++sample) {
      const KDL::JntArray q = zfk_test::SampleSevenAxisJoints(rng, variant.table);
      ArmAngleConf from_frame;
      ArmAngleConf closed_form;
      // NaN start values make the comparison below fail if a solver returns true without writing
      // its arm angle, because EXPECT_NEAR never accepts NaN.
      double psi_frame = NAN;
      double psi_closed = NAN;
      ASSERT_TRUE(rig.solver.JntToArmAngleConf(q, rig.arm.Flange(q), from_frame, psi_frame));
      ASSERT_TRUE(rig.solver.Solve_CurPsi_Conf(q, closed_form, psi_closed));
      EXPECT_NEAR(zfk_test::AngleDifference(psi_closed, psi_frame), 0.0, 1e-9)
          << variant.name << " sample " << sample;
      // The reference angles are subtracted directly, so both routes must also agree on the turn:
      // values 2π apart would fail here.
      EXPECT_NEAR(closed_form.theta2_ref, from_frame.theta2_ref, 1e-9)
          << variant.name << " sample " << sample;
      EXPECT_EQ(closed_form.gc2, from_frame.gc2);
      EXPECT_EQ(closed_form.gc4, from_frame.gc4);
      EXPECT_EQ(closed_form.gc6, from_frame.gc6);
    }
  }
}

// Each step must check the row count before it writes anything. The outputs hold recognisable
// values beforehand, and these must survive the refused calls.
TEST(ArmAngleClosedForm, StepsRefuseVectorsWithoutSevenRows) {
  ArmAngleRig rig(zfk_test::StandardSevenAxisTable());
  const KDL::JntArray six(6);
  ArmAngleConf conf;
  conf.theta2_ref = 4.0;
  double psi = 9.0;
  EXPECT_FALSE(rig.solver.JntToArmAngleConf(six, KDL::Frame(), conf, psi));
  EXPECT_FALSE(rig.solver.Solve_CurPsi_Conf(six, conf, psi));
  EXPECT_EQ(psi, 9.0);
  EXPECT_EQ(conf.theta2_ref, 4.0);
  ArmAngleCoeffs k{};
  // This vector is the output of the next two calls. Its last element, 6, is the marker that shows
  // it was left alone.
  KDL::JntArray q = Joints({1, 2, 3, 4, 5, 6});
  EXPECT_FALSE(rig.solver.CoeffsToJnt(conf, 0.0, k, q));
  // The first vector has seven rows here, so the refusal has to come from the six-row output.
  EXPECT_FALSE(rig.solver.CoeffsToJntNearest(KDL::JntArray(7), conf, 0.0, k, q));
  EXPECT_EQ(q(5), 6.0);
  // There is no separate error result: a vector of the wrong size is reported as near-singular, so
  // a caller that avoids singular positions avoids this one too.
  EXPECT_TRUE(rig.solver.IsNearSingular(six));
}

// The cases straddle the 0.5° limit, about 0.0087 rad: 0.004 rad (0.23°) counts as singular and
// 0.01 rad (0.57°) does not. The second and third cases differ only in joint 2, so they pin the
// limit down for the shoulder.
TEST(ArmAngleClosedForm, NearSingularPositions) {
  ArmAngleRig rig(zfk_test::StandardSevenAxisTable());
  const struct {
    KDL::JntArray q;
    bool singular;
  } cases[] = {
      {Joints({0, 0, 0, 0, 0, 0, 0}), true},           // elbow stretched
      {Joints({0, 0.004, 1.5708, 1, 0, 1, 0}), true},  // shoulder
      {Joints({0, 0.01, 1.5708, 1, 0, 1, 0}), false},  // joint 2 beyond 0.5°
      {Joints({0, 1, 0, 1, 1.5708, 0.004, 0}), true},  // wrist
      {Joints({0, 0.004, 0, 1, 0, -0.004, 0}), true},  // shoulder and wrist axes aligned
      {Joints({0.3, 0.5, 0.2, 1.2, 0.1, 0.7, 0.4}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rig.solver.IsNearSingular(c.q), c.singular) << c.q.data.transpose();
  }
}

// The wrist centre of a flange frame, shoulder-relative, for the test's own geometry.
KDL::Vector ShoulderToWrist(const zfk_test::SevenAxisTable& table, const KDL::Frame& flange) {
  // Each end distance is the sum of two table entries, so the helper holds for tables with and
  // without the base and last segments.
  const double d_bs = table.dims[2] + table.dims[5];
  const double d_wf = table.dims[20] + table.dims[23];
  // The shoulder lies d_bs up the base z axis, and the wrist centre d_wf back from the flange
  // along the flange's own z axis, hence the rotation by flange.M.
  return flange.p - KDL::Vector(0, 0, d_bs) - flange.M * KDL::Vector(0, 0, d_wf);
}

// The flange frame fixes only the size of the elbow angle, not its sign. With a limit of 2.0, an
// elbow of ±2.1 therefore gives -7 for either gc4, 1.9 is accepted for both signs, and a stretched
// elbow gives -8.
TEST(ArmAngleClosedForm, ElbowOutsideJoint4LimitsOrStretched) {
  const auto table = zfk_test::WithJoint4Limit(zfk_test::StandardSevenAxisTable(), 2.0);
  ArmAngleRig rig(table);
  const struct {
    double q4;
    int gc4;
    int result;
  } cases[] = {
      {2.1, 1, -7}, {2.1, -1, -7}, {-2.1, 1, -7}, {1.9, 1, 0}, {1.9, -1, 0}, {0.0, 1, -8},
  };
  for (const auto& c : cases) {
    const KDL::JntArray q = Joints({0.2, 0.6, -0.3, c.q4, 0.4, 0.8, 0.1});
    ArmAngleConf conf;
    conf.gc4 = c.gc4;
    ArmAngleCoeffs k{};
    // A new solver for each case, so the error text checked below can only come from this one call
    // and not from an earlier case.
    ArmAngleRig fresh(table);
    EXPECT_EQ(fresh.solver.ComputeArmAngleCoeffs(GeneralizedFrame(rig.arm.Flange(q), 0.0), conf, k),
              c.result)
        << c.q4 << " gc4 " << c.gc4;
    // Only the joint 4 limit leaves a message. The stretched elbow is reported by its result code
    // alone, with an empty text.
    EXPECT_EQ(fresh.solver.GetErrorText(), c.result == -7 ? "第4轴超出运动范围, " : "") << c.q4;
    if (c.result == 0) {
      // k[30] carries joint 4 itself: its size comes from the frame and its sign from gc4. The
      // case {1.9, -1} builds the frame with +1.9 and expects -1.9.
      EXPECT_NEAR(k[30], c.gc4 * std::fabs(c.q4), 1e-12);
    }
  }
}

// For one flange frame two shoulder angles are possible, and theta2_ref decides which one the
// coefficients are built on. The test works both out from the geometry, checks which reference
// selects which, and then that both lead to the same pose.
TEST(ArmAngleClosedForm, ReferenceShoulderAngleSelectsTheCandidate) {
  const auto table = zfk_test::StandardSevenAxisTable();
  ArmAngleRig rig(table);
  const KDL::JntArray q = Joints({0.4, 0.7, -0.5, 1.3, 0.2, -0.9, 0.3});
  const KDL::Frame flange = rig.arm.Flange(q);

  // The two shoulder angles with joint 3 at 0 that put the wrist centre at its height.
  const KDL::Vector p_sw = ShoulderToWrist(table, flange);
  const double d_se = table.dims[8];
  const double d_ew = table.dims[14];
  // With joint 3 at 0 the wrist height is e1·cos θ2 + e2·sin θ2. This equals hypot(e1, e2)·cos(θ2
  // - atan2(e2, e1)), which gives the two solutions atan2(e2, e1) ± half.
  const double e1 = d_se + d_ew * std::cos(q(3));
  const double e2 = -d_ew * std::sin(q(3));
  const double half = std::acos(p_sw.z() / std::hypot(e1, e2));
  const double c0 = std::atan2(e2, e1) + half;
  const double c1 = std::atan2(e2, e1) - half;

  // Starts from a default configuration each time, so that theta2_ref is the only input that
  // differs between calls.
  const auto coefficients = [&](double theta2_ref) {
    ArmAngleConf conf;
    conf.theta2_ref = theta2_ref;
    ArmAngleCoeffs k{};
    EXPECT_EQ(rig.solver.ComputeArmAngleCoeffs(GeneralizedFrame(flange, 0.0), conf, k), 0);
    return std::pair(conf, k);
  };
  const auto [conf_first, first] = coefficients(-15.0);
  const auto [conf_second, second] = coefficients(15.0);
  // The coefficient sets are compared exactly, not within a tolerance. The reference may only
  // select a candidate; if its value entered the coefficients, c0 could not reproduce the set
  // obtained with -15.0.
  EXPECT_NE(first, second);
  EXPECT_EQ(coefficients(c0).second, first);
  EXPECT_EQ(coefficients(c1).second, second);
  // A reference a tenth of the way from c1 to c0 still selects c1, so it need not hit a candidate
  // exactly.
  EXPECT_EQ(coefficients(c1 + 0.1 * (c0 - c1)).second, second);

  // Either reference reaches the flange frame at every arm angle.
  for (const auto& [conf, k] : {std::pair(conf_first, first), std::pair(conf_second, second)}) {
    for (const double psi : {-2.5, 0.0, 1.0}) {
      KDL::JntArray solution(7);
      rig.solver.CoeffsToJnt(conf, psi, k, solution);
      EXPECT_LT(zfk_test::PoseError(rig.arm.Flange(solution), flange), 1e-12) << psi;
    }
  }
}

TEST(ArmAngleClosedForm, ConfigurationData) {
  ArmAngleRig rig(zfk_test::StandardSevenAxisTable());
  const double two_pi = kPi + kPi;
  // The cf values number quarter turns: π/4 gives 0 and -π/2 gives -1. A positive angle on a
  // boundary belongs to the quarter below, so π gives 1 and 2π gives 3, even when 5e-9 over. At 2π
  // + 3e-8 the count starts again at 0. In cfx, the table sets 2 for a negative joint 4 and 1 for
  // a negative joint 6.
  const struct {
    KDL::JntArray q;
    ConfData expected;  // cfx, cf1 … cf7
  } cases[] = {
      {Joints({kHalfPi, -kHalfPi, kPi, -kPi, kPi / 4, 0, 0}), {2, 0, -1, 1, -2, 0, 0, 0}},
      {Joints({0.3, 0.5, 0.2, 1.2, 0.1, 0.7, two_pi}), {0, 0, 0, 0, 0, 0, 0, 3}},
      {Joints({0.3, 0.5, 0.2, 1.2, 0.1, 0.7, two_pi + 5e-9}), {0, 0, 0, 0, 0, 0, 0, 3}},
      {Joints({0.3, 0.5, 0.2, 1.2, 0.1, 0.7, two_pi + 3e-8}), {0, 0, 0, 0, 0, 0, 0, 0}},
      {Joints({0.3, 0.5, 0.2, 1.2, 0.1, 0.7, -two_pi}), {0, 0, 0, 0, 0, 0, 0, -4}},
      {Joints({3 * kHalfPi + 1e-9, 0.5, 0.2, 1.2, 0.1, -0.7, 0}), {1, 2, 0, 0, 0, 0, -1, 0}},
  };
  for (const auto& c : cases) {
    const KDL::Frame flange = rig.arm.Flange(c.q);
    ConfData conf;
    ASSERT_EQ(rig.solver.JntToConf(c.q, GeneralizedFrame(flange, 0.0), conf), 0);
    EXPECT_EQ(conf.cf1, c.expected.cf1) << c.q.data.transpose();
    EXPECT_EQ(conf.cf2, c.expected.cf2) << c.q.data.transpose();
    EXPECT_EQ(conf.cf3, c.expected.cf3) << c.q.data.transpose();
    EXPECT_EQ(conf.cf4, c.expected.cf4) << c.q.data.transpose();
    EXPECT_EQ(conf.cf5, c.expected.cf5) << c.q.data.transpose();
    EXPECT_EQ(conf.cf6, c.expected.cf6) << c.q.data.transpose();
    EXPECT_EQ(conf.cf7, c.expected.cf7) << c.q.data.transpose();
    // The shoulder bit (4) follows the wrist centre: behind the plane of joint 1 or not.
    const double d_wf = rig.arm.Table().dims[20] + rig.arm.Table().dims[23];
    const KDL::Vector wrist = flange.p - flange.M * KDL::Vector(0, 0, d_wf);
    // Brings joint 1 into [-π, π]; the last case, 3π/2 + 1e-9, becomes -π/2 + 1e-9.
    const double q1 = std::remainder(c.q(0), kPi + kPi);
    // The sum is the wrist's horizontal position projected on the direction (cos q1, sin q1). A
    // negative value means behind and adds 4 to the bits listed in the table; exactly 0 counts as
    // not behind.
    const int behind = std::sin(q1) * wrist.y() + std::cos(q1) * wrist.x() < 0 ? 4 : 0;
    EXPECT_EQ(conf.cfx, c.expected.cfx + behind) << c.q.data.transpose();
  }
}

// Six rows, a NaN and an angle too large to have a usable quarter-turn number must all return -1.
// The nines show that nothing was written, neither for the bad joint 4 nor for the combined cfx.
TEST(ArmAngleClosedForm, ConfigurationDataRefusesBadPositions) {
  ArmAngleRig rig(zfk_test::StandardSevenAxisTable());
  const ConfData untouched{9, 9, 9, 9, 9, 9, 9, 9};
  for (const KDL::JntArray& q :
       {KDL::JntArray(6), Joints({0, 0, 0, NAN, 0, 0, 0}), Joints({0, 0, 0, 1e300, 0, 0, 0})}) {
    ConfData conf = untouched;
    EXPECT_EQ(rig.solver.JntToConf(q, GeneralizedFrame(KDL::Frame(), 0.0), conf), -1);
    EXPECT_EQ(conf.cf4, 9);
    EXPECT_EQ(conf.cfx, 9);
  }
}

}  // namespace
