// Second-order forward kinematics and joint accelerations from a Cartesian acceleration.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainfksolvervel_recursive.hpp>
#include <kdl/chainjnttojacdotsolver.hpp>
#include <kdl/chainjnttojacsolver.hpp>

#include "fixture_chains.h"
#include "modelling/kinematics/chainfksolveracc_recursive.h"
#include "modelling/kinematics/chainiksolveracc_pinv_givens.h"

namespace {

// Forward accelerations are compared with KDL's own pose and velocity solvers: directly up to
// velocity, then by finite differences along a path of constant joint acceleration. Inverse
// accelerations are checked by sending the joint result back through the Jacobian and its time
// derivative, and for seven joints against Eigen's minimum-norm solution. Wrong sizes and segment
// numbers are tested with outputs that start from recognisable values, which shows whether a call
// resets them or leaves them alone.
void ExpectNear(const KDL::Vector& actual, const KDL::Vector& expected, double tolerance) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual(i), expected(i), tolerance) << "component " << i;
}

// Compares the velocity and acceleration parts as well as the pose, since a frame may have an
// identity pose and still carry motion.
bool IsIdentity(const KDL::FrameAcc& frame) {
  return frame.M.R == KDL::Rotation::Identity() && frame.M.w == KDL::Vector::Zero() &&
         frame.M.dw == KDL::Vector::Zero() && frame.p.p == KDL::Vector::Zero() &&
         frame.p.v == KDL::Vector::Zero() && frame.p.dv == KDL::Vector::Zero();
}

// Position at time t under constant joint acceleration. At t = 0 the path has exactly the
// position, velocity and acceleration in motion, so differences of poses around 0 approximate what
// the solver must return.
KDL::JntArray Along(const KDL::JntArrayAcc& motion, double t) {
  KDL::JntArray q(motion.q.rows());
  for (unsigned j = 0; j < q.rows(); ++j) {
    q(j) = motion.q(j) + motion.qdot(j) * t + 0.5 * motion.qdotdot(j) * t * t;
  }
  return q;
}

// The exact time derivative of Along. The two must be changed together, or the velocity solver
// would be fed states that are not on the path.
KDL::JntArray VelocityAlong(const KDL::JntArrayAcc& motion, double t) {
  KDL::JntArray qd(motion.q.rows());
  for (unsigned j = 0; j < qd.rows(); ++j) qd(j) = motion.qdot(j) + motion.qdotdot(j) * t;
  return qd;
}

class FkAcc : public testing::TestWithParam<bool> {};

TEST_P(FkAcc, MatchesKdlPoseVelocityAndSecondDifferences) {
  const KDL::Chain chain = zfk_test::RandomArmChain(6, 3, GetParam());
  const unsigned nj = chain.getNrOfJoints();
  KDL::ChainFkSolverAcc_recursive solver(chain);
  KDL::ChainFkSolverPos_recursive fk_pos(chain);
  KDL::ChainFkSolverVel_recursive fk_vel(chain);
  std::mt19937 rng(5);
  for (int trial = 0; trial < 4; ++trial) {
    const KDL::JntArrayAcc motion(zfk_test::RandomJoints(nj, 3.0, rng),
                                  zfk_test::RandomJoints(nj, 2.0, rng),
                                  zfk_test::RandomJoints(nj, 4.0, rng));
    // -1 asks for the whole chain, 3 for a point partway along it, and the segment count names the
    // end explicitly, so the first and the last must agree with the same KDL result.
    for (const int segment : {-1, 3, static_cast<int>(chain.getNrOfSegments())}) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << " segment " << segment);
      KDL::FrameAcc out;
      ASSERT_EQ(solver.JntToCart(motion, out, segment), 0);

      KDL::FrameVel expected;
      // Pose and velocity have an exact counterpart in KDL, hence the tight 1e-12.
      fk_vel.JntToCart(KDL::JntArrayVel(motion.q, motion.qdot), expected, segment);
      EXPECT_TRUE(KDL::Equal(out.GetFrame(), expected.GetFrame(), 1e-12));
      ExpectNear(out.M.w, expected.M.w, 1e-12);
      ExpectNear(out.p.v, expected.p.v, 1e-12);

      // The step balances two errors. Truncation grows with h² = 1e-8, while rounding near 1e-16
      // is divided by h² and also comes to about 1e-8. A step of 1e-6 would raise the rounding
      // part to about 1e-4, past the 1e-6 tolerance.
      const double h = 1e-4;
      KDL::Frame before, at, after;
      fk_pos.JntToCart(Along(motion, -h), before, segment);
      fk_pos.JntToCart(Along(motion, 0.0), at, segment);
      fk_pos.JntToCart(Along(motion, h), after, segment);
      // The linear acceleration is the second central difference of the position and uses poses
      // only, so it does not depend on any velocity code.
      ExpectNear(out.p.dv, (after.p - 2.0 * at.p + before.p) / (h * h), 1e-6);

      // Rotations cannot be subtracted like positions, so the angular acceleration is taken from
      // angular velocities at -h and h, divided by the 2h between them.
      KDL::FrameVel vel_before, vel_after;
      fk_vel.JntToCart(KDL::JntArrayVel(Along(motion, -h), VelocityAlong(motion, -h)), vel_before,
                       segment);
      fk_vel.JntToCart(KDL::JntArrayVel(Along(motion, h), VelocityAlong(motion, h)), vel_after,
                       segment);
      ExpectNear(out.M.dw, (vel_after.M.w - vel_before.M.w) / (2.0 * h), 1e-6);
    }
  }
}

// The prefix puts these cases in the suite Chains/FkAcc, so the plain TEST cases named FkAcc,
// which do not use the fixture class, form a suite of their own.
INSTANTIATE_TEST_SUITE_P(Chains, FkAcc, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "FixedTool" : "JointsOnly";
                         });

// A case that can be worked out by hand: the tip circles at radius 0.7 with speed 3, so its
// acceleration is 3² · 0.7 = 6.3 toward the axis. The joint acceleration stays at the zero set on
// construction, so the angular acceleration must be exactly zero.
TEST(FkAcc, SingleJointTurningAtConstantSpeed) {
  const double length = 0.7;
  const double omega = 3.0;
  const double angle = 0.4;
  KDL::Chain chain;
  chain.addSegment(
      KDL::Segment(KDL::Joint(KDL::Joint::RotZ), KDL::Frame(KDL::Vector(length, 0, 0))));
  KDL::ChainFkSolverAcc_recursive solver(chain);
  KDL::JntArrayAcc motion(1);
  motion.q(0) = angle;
  motion.qdot(0) = omega;
  KDL::FrameAcc out;
  ASSERT_EQ(solver.JntToCart(motion, out), 0);
  const KDL::Vector toward_axis(-std::cos(angle), -std::sin(angle), 0.0);
  ExpectNear(out.p.dv, omega * omega * length * toward_axis, 1e-12);
  ExpectNear(out.M.dw, KDL::Vector::Zero(), 0.0);
}

TEST(FkAcc, SegmentRangeAndSizes) {
  const KDL::Chain chain = zfk_test::RandomArmChain(6, 3);
  const int ns = static_cast<int>(chain.getNrOfSegments());
  KDL::ChainFkSolverAcc_recursive solver(chain);
  std::mt19937 rng(2);
  const KDL::JntArrayAcc motion(zfk_test::RandomJoints(6, 3.0, rng),
                                zfk_test::RandomJoints(6, 2.0, rng),
                                zfk_test::RandomJoints(6, 4.0, rng));
  const KDL::JntArray short_array(5);
  // Replaces only the arrays passed as non-null, so each size case has a single wrong array and
  // the others stay valid.
  const auto with = [&](const KDL::JntArray* q, const KDL::JntArray* qdot,
                        const KDL::JntArray* qdotdot) {
    KDL::JntArrayAcc changed = motion;
    if (q) changed.q = *q;
    if (qdot) changed.qdot = *qdot;
    if (qdotdot) changed.qdotdot = *qdotdot;
    return changed;
  };
  struct Case {
    const char* what;
    KDL::JntArrayAcc motion;
    int segment;
    int result;
  };
  const Case cases[] = {
      {"segment 0 is the base", motion, 0, 0},
      {"beyond the last segment", motion, ns + 1, -1},
      {"short q", with(&short_array, nullptr, nullptr), -1, -1},
      {"short qdot", with(nullptr, &short_array, nullptr), -1, -1},
      {"short qdotdot", with(nullptr, nullptr, &short_array), -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The output starts as a rotated and shifted frame. Finding identity afterwards proves that
    // the call wrote it, on refusal as well as for segment 0.
    KDL::FrameAcc out(KDL::Frame(KDL::Rotation::RotX(1.0), KDL::Vector(1, 2, 3)));
    EXPECT_EQ(solver.JntToCart(c.motion, out, c.segment), c.result);
    EXPECT_TRUE(IsIdentity(out));
  }
  std::vector<KDL::FrameAcc> all;
  // The overload that fills a vector returns -1 here and does not grow the empty vector.
  EXPECT_EQ(solver.JntToCart(motion, all), -1);
  EXPECT_TRUE(all.empty());
}

// Random joint positions and velocities away from singular poses (smallest singular value of
// the Jacobian at least 0.05).
KDL::JntArrayVel NonSingularState(const KDL::Chain& chain, std::mt19937& rng) {
  const unsigned nj = chain.getNrOfJoints();
  KDL::ChainJntToJacSolver jac_solver(chain);
  KDL::Jacobian jac(nj);
  // Draws until a state qualifies. Rejected draws also advance rng, so the states depend on the
  // chain as well as on the seed.
  while (true) {
    const KDL::JntArrayVel state(zfk_test::RandomJoints(nj, 3.0, rng),
                                 zfk_test::RandomJoints(nj, 2.0, rng));
    jac_solver.JntToJac(state.q, jac);
    // With singular values of at least 0.05, inverting the Jacobian enlarges an error by at most 1
    // / 0.05 = 20 times, which keeps the 1e-6 comparisons meaningful.
    if (Eigen::JacobiSVD<Eigen::MatrixXd>(jac.data).singularValues().minCoeff() >= 0.05) {
      return state;
    }
  }
}

// In KDL's order, components 0 to 2 are linear and 3 to 5 angular; here both get values from the
// same ±3 range.
KDL::Twist RandomTwist(std::mt19937& rng) {
  KDL::Twist twist;
  for (int k = 0; k < 6; ++k) twist(k) = std::uniform_real_distribution<double>(-3, 3)(rng);
  return twist;
}

// xdd = J·qdd + J̇·q̇ for the chain's end in the base frame.
Eigen::Matrix<double, 6, 1> CartesianAcceleration(const KDL::Chain& chain,
                                                  const KDL::JntArrayVel& state,
                                                  const Eigen::VectorXd& qdd) {
  KDL::Jacobian jac(chain.getNrOfJoints());
  KDL::ChainJntToJacSolver(chain).JntToJac(state.q, jac);
  KDL::Twist jdot_qdot;
  // This overload gives the product J̇·q̇ as a twist directly, so no separate multiplication by
  // the joint velocities is needed.
  KDL::ChainJntToJacDotSolver(chain).JntToJacDot(state, jdot_qdot);
  Eigen::Matrix<double, 6, 1> bias;
  for (int k = 0; k < 6; ++k) bias(k) = jdot_qdot(k);
  return jac.data * qdd + bias;
}

TEST(IkAcc, SixJointsReproduceTheCartesianAcceleration) {
  const KDL::Chain chain = zfk_test::RandomArmChain(6, 21);
  KDL::ChainIkSolverAcc_pinv_givens solver(chain);
  std::mt19937 rng(4);
  for (int trial = 0; trial < 6; ++trial) {
    const KDL::JntArrayVel state = NonSingularState(chain, rng);
    const KDL::Twist xdd = RandomTwist(rng);
    KDL::JntArray qdd(6);
    // Success is 1 for this solver, unlike the 0 returned by the forward solver above.
    ASSERT_EQ(solver.CartToJnt(state, xdd, qdd), 1);
    const auto reproduced = CartesianAcceleration(chain, state, qdd.data);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(reproduced(k), xdd(k), 1e-6) << "trial " << trial;
  }
}

// With seven joints and six equations many joint accelerations give the same Cartesian one, so
// reproducing xdd would not be enough. The result is compared with the shortest solution itself.
TEST(IkAcc, SevenJointsGiveTheMinimumNormSolution) {
  const KDL::Chain chain = zfk_test::RandomArmChain(7, 22);
  KDL::ChainIkSolverAcc_pinv_givens solver(chain);
  std::mt19937 rng(6);
  for (int trial = 0; trial < 6; ++trial) {
    const KDL::JntArrayVel state = NonSingularState(chain, rng);
    const KDL::Twist xdd = RandomTwist(rng);
    KDL::JntArray qdd(7);
    ASSERT_EQ(solver.CartToJnt(state, xdd, qdd), 1);

    KDL::Jacobian jac(7);
    KDL::ChainJntToJacSolver(chain).JntToJac(state.q, jac);
    // With zero joint accelerations only J̇·q̇ remains. Subtracting it from xdd leaves the linear
    // system J·qdd = xdd - J̇·q̇ that is solved below.
    const Eigen::Matrix<double, 6, 1> bias =
        CartesianAcceleration(chain, state, Eigen::VectorXd::Zero(7));
    Eigen::Matrix<double, 6, 1> target;
    for (int k = 0; k < 6; ++k) target(k) = xdd(k) - bias(k);
    const Eigen::MatrixXd j = jac.data;
    // For a system with more unknowns than equations, this decomposition returns the solution of
    // least norm.
    const Eigen::VectorXd expected = j.completeOrthogonalDecomposition().solve(target);
    EXPECT_TRUE(qdd.data.isApprox(expected, 1e-6)) << qdd.data.transpose() << "\n"
                                                   << expected.transpose();
  }
}

TEST(IkAcc, WrongSizesLeaveQddAlone) {
  const KDL::Chain chain = zfk_test::RandomArmChain(6, 21);
  KDL::ChainIkSolverAcc_pinv_givens solver(chain);
  const KDL::JntArray six(6);
  const KDL::JntArray five(5);
  struct Case {
    KDL::JntArray q;
    KDL::JntArray qdot;
    unsigned qdd_rows;
  };
  // One size is wrong per row: q, then qdot, then an output with one row too few and one too many.
  // An oversized output is refused too, not partly filled.
  const Case cases[] = {{five, six, 6}, {six, five, 6}, {six, six, 5}, {six, six, 7}};
  for (const auto& c : cases) {
    KDL::JntArrayVel state;
    state.q = c.q;
    state.qdot = c.qdot;
    KDL::JntArray qdd(c.qdd_rows);
    qdd.data.setConstant(9.0);
    EXPECT_EQ(solver.CartToJnt(state, KDL::Twist::Zero(), qdd), -1);
    EXPECT_TRUE((qdd.data.array() == 9.0).all());
  }
}

}  // namespace
