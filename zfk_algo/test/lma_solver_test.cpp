// The numeric solver on the general six-axis and the collaborative chains, against orocos-kdl's
// own Levenberg-Marquardt solver and Jacobian.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <kdl/chainiksolverpos_lma.hpp>
#include <kdl/chainjnttojacsolver.hpp>

#include "arm_fixtures.h"
#include "fixture_chains.h"
#include "g3log_capture.h"
#include "modelling/kinematics/chainiksolverpos_lma.h"
#include "modelling/model_log.h"
#include "support/stream_capture.h"

namespace {

using zfk_test::ArmFixture;
using zfk_test::Joints;

// Checks a numeric inverse-kinematics solver on six-joint arms in two ways. The parameterised
// fixture draws random joints on each arm and compares solutions and Jacobians with KDL's, while
// the plain fixture uses one fixed pose to pin down return codes, limits, size checks, error texts
// and log lines. Most targets come from running the arm's forward kinematics on known joints, so
// they are reachable and the expected answer is known beforehand. Seeds are kept close to that
// answer, because the solver iterates from its start and the result depends on it.
constexpr double kTwoPi = M_PI + M_PI;
// Translation comes first and rotation last, as in a KDL twist. With these factors 0.1 rad of
// rotation error counts as much as 0.01 of position error.
const Model::ChainIkSolverPos_LMA::Weights kWeights = {1, 1, 1, 0.1, 0.1, 0.1};
constexpr double kEps = 1e-7;
constexpr int kIterations = 20;

// The solver keeps looking at the caller's chain, as the test that adds a segment after
// construction shows, so the arm passed in must outlive the returned solver.
std::unique_ptr<Model::ChainIkSolverPos_LMA> MakeSolver(const ArmFixture& arm) {
  return std::make_unique<Model::ChainIkSolverPos_LMA>(arm.chain, arm.dims, arm.lower, arm.upper,
                                                       kWeights, kEps, 1e-15, kIterations);
}

// Each joint moves on its own by up to size either way. The generator is taken by reference, so
// successive calls continue one random sequence.
KDL::JntArray Nudged(const KDL::JntArray& q, double size, std::mt19937& rng) {
  std::uniform_real_distribution<double> nudge(-size, size);
  KDL::JntArray near = q;
  for (unsigned j = 0; j < q.rows(); ++j) near(j) += nudge(rng);
  return near;
}

class LmaSolverOnArms : public testing::TestWithParam<ArmFixture (*)()> {
 protected:
  // The log switch is global, not per solver. TearDown has to turn it back on, or later tests that
  // count log lines would find none.
  void SetUp() override { ModelLogOff(); }
  void TearDown() override { ModelLogOn(); }

  // The parameter is a function pointer: the first call fetches it and the second builds the arm
  // afresh for each test.
  ArmFixture arm_ = GetParam()();
  // Must stay declared after arm_, since members are initialised in declaration order and the
  // solver is built from it.
  std::unique_ptr<Model::ChainIkSolverPos_LMA> solver_ = MakeSolver(arm_);
  std::mt19937 rng_{424242};
};

TEST_P(LmaSolverOnArms, FromNearSeedsItAgreesWithTheChainLibrarysSolver) {
  const Eigen::Matrix<double, 6, 1> weights(kWeights.data());
  // Both solvers get the same weights, thresholds and iteration count, but KDL takes the iteration
  // count before the joint step threshold.
  KDL::ChainIkSolverPos_LMA reference(arm_.chain, weights, kEps, kIterations, 1e-15);
  constexpr int kSamples = 400;
  int ours_succeeded = 0;
  int both_succeeded = 0;
  for (int n = 0; n < kSamples; ++n) {
    const KDL::JntArray q = arm_.Sample(rng_);
    const KDL::Frame target = arm_.forward(q);
    const KDL::JntArray seed = Nudged(q, 0.1, rng_);
    KDL::JntArray ours(6);
    KDL::JntArray theirs(6);
    // A zero code alone does not count as success: the joints are put back through forward
    // kinematics and must land on the target.
    const bool ours_reached = solver_->CartToJnt(seed, {target, 0.0}, ours) == 0 &&
                              zfk_test::PoseError(arm_.forward(ours), target) < 1e-6;
    const bool theirs_reached = reference.CartToJnt(seed, target, theirs) >= 0 &&
                                zfk_test::PoseError(arm_.forward(theirs), target) < 1e-6;
    ours_succeeded += ours_reached;
    if (ours_reached && theirs_reached) {
      ++both_succeeded;
      // Joints are compared directly, without wrapping whole turns. That works because both
      // solvers start from a seed at most 0.1 rad per joint from q.
      EXPECT_LT((ours.data - theirs.data).cwiseAbs().maxCoeff(), 1e-6)
          << ours.data.transpose() << "\n"
          << theirs.data.transpose();
    }
  }
  // Integer arithmetic gives 396 of 400 here and 392 below, so a few samples may fail without
  // failing the test.
  EXPECT_GE(ours_succeeded, kSamples * 99 / 100);
  EXPECT_GE(both_succeeded, kSamples * 98 / 100);
}

TEST_P(LmaSolverOnArms, JacobianMatchesTheChainLibraryAndFiniteDifferences) {
  KDL::ChainJntToJacSolver reference(arm_.chain);
  for (int n = 0; n < 20; ++n) {
    const KDL::JntArray q = zfk_test::RandomJoints(6, M_PI, rng_);
    // The solver stores what it computes, and TipFrame and Jacobian read it back for this q.
    solver_->compute_fwdpos(q);
    solver_->compute_jacobian(q);
    EXPECT_LT(zfk_test::PoseError(solver_->TipFrame(), arm_.forward(q)), 1e-12);
    KDL::Jacobian expected(6);
    reference.JntToJac(q, expected);
    EXPECT_LT((solver_->Jacobian() - expected.data).cwiseAbs().maxCoeff(), 1e-12);

    // For a central difference this step leaves a truncation error of about h squared, 1e-12, and
    // rounding of about 1e-16 / 1e-6 = 1e-10, both well under the 1e-7 tolerance.
    const double h = 1e-6;
    for (unsigned j = 0; j < 6; ++j) {
      KDL::JntArray up = q;
      KDL::JntArray down = q;
      up(j) += h;
      down(j) -= h;
      // The divisor is 2 * h because the two poses lie one step either side of q. The twist's
      // velocity matches Jacobian rows 0 to 2 and its rotation rows 3 to 5.
      const KDL::Twist change = KDL::diff(arm_.forward(down), arm_.forward(up), 2 * h);
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(solver_->Jacobian()(k, j), change.vel(k), 1e-7);
        EXPECT_NEAR(solver_->Jacobian()(k + 3, j), change.rot(k), 1e-7);
      }
    }
  }
}

TEST_P(LmaSolverOnArms, TheResultKeepsTheTurnsOfTheStart) {
  KDL::JntArray q = arm_.Sample(rng_);
  q(5) = 0.7;
  const KDL::Frame target = arm_.forward(q);
  KDL::JntArray start = Nudged(q, 0.05, rng_);
  start(5) = 7.0;  // one turn up from 0.717
  KDL::JntArray lower(6);
  KDL::JntArray upper(6);
  // Three half turns each way leave room for joint 6 at 0.7 + 2π = 6.983, so the limit check
  // cannot decide the outcome.
  lower.data.setConstant(-3 * M_PI);
  upper.data.setConstant(3 * M_PI);
  Model::ChainIkSolverPos_LMA solver(arm_.chain, arm_.dims, lower, upper, kWeights, kEps, 1e-15,
                                     kIterations);
  KDL::JntArray q_out(6);
  ASSERT_EQ(solver.CartToJnt(start, {target, 0.0}, q_out), 0);
  // The start of 7.0 is only about 0.017 from 6.983, so the answer stays on that turn instead of
  // coming back as 0.7.
  EXPECT_NEAR(q_out(5), 0.7 + kTwoPi, 1e-6);
  // The nearest form wraps every joint instead.
  ASSERT_EQ(solver.CartToJntNearest(start, {target, 0.0}, q_out), 0);
  EXPECT_NEAR(q_out(5), 0.7, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Arms, LmaSolverOnArms,
                         testing::Values(zfk_test::GeneralArm, zfk_test::CollaborativeArm),
                         [](const auto& info) {
                           // Names follow the order of the Values list. A third arm would need its
                           // own branch, because gtest requires distinct names within a suite.
                           return info.index == 0 ? std::string("General")
                                                  : std::string("Collaborative");
                         });

// Unlike the fixture above, this one leaves logging on, so its tests can count the lines a refused
// solve writes.
class LmaSolver : public testing::Test {
 protected:
  GeneralizedFrame TargetAt(const KDL::JntArray& q) const { return {arm_.forward(q), 0.0}; }

  ArmFixture arm_ = zfk_test::GeneralArm();
  std::unique_ptr<Model::ChainIkSolverPos_LMA> solver_ = MakeSolver(arm_);
  const KDL::JntArray pose_ = Joints({0.3, 0.5, 1.1, -0.4, 0.9, 0.2});
};

TEST_F(LmaSolver, Codes) {
  const ArmFixture upright = zfk_test::CollaborativeArm();
  auto collaborative = MakeSolver(upright);
  // The nines are a marker: finding them afterwards proves that a failed call left the output
  // alone.
  KDL::JntArray q_out = Joints({9, 9, 9, 9, 9, 9});
  // An exact start returns itself at once, unless it is singular: the upright zero position.
  EXPECT_EQ(solver_->CartToJnt(pose_, TargetAt(pose_), q_out), 0);
  // Exact equality, not a tolerance: the start is handed back without an iteration altering it.
  EXPECT_EQ(q_out, pose_);
  const KDL::JntArray zero(6);
  EXPECT_EQ(collaborative->CartToJnt(zero, {upright.forward(zero), 0.0}, q_out), -8);
  EXPECT_EQ(collaborative->CartToJntNearest(zero, {upright.forward(zero), 0.0}, q_out), -8);

  q_out = Joints({9, 9, 9, 9, 9, 9});
  const GeneralizedFrame unreachable(KDL::Frame(KDL::Vector(1.5, 0, 0.5)), 0.0);
  EXPECT_EQ(solver_->CartToJnt(pose_, unreachable, q_out), -2);
  EXPECT_EQ(q_out, Joints({9, 9, 9, 9, 9, 9}));

  // Joint 1 turned by 1.8 rad: the solve follows it there, which is more than a quarter turn.
  KDL::JntArray turned = pose_;
  // Joint 1 goes from 0.3 to 2.1, and 1.8 exceeds π/2, about 1.571.
  turned(0) += 1.8;
  // Capturing starts only now, so anything logged by the calls above is not in the count.
  g3log_test::G3logCapture capture;
  EXPECT_EQ(solver_->CartToJnt(pose_, TargetAt(turned), q_out), -5);
  ASSERT_EQ(capture.Lines().size(), 7u);
  EXPECT_THAT(capture.Lines()[0].text, testing::StartsWith("curFlanPose = \n"));
  EXPECT_THAT(capture.Lines()[5].text, testing::StartsWith("tempQ = 1.8"));
  EXPECT_THAT(capture.Lines()[6].text, testing::StartsWith("curJnt_origin = \n[0.3, 0.5, 1.1"));
  EXPECT_THAT(capture.Lines()[6].text, testing::EndsWith("OutJointPose = \n空的对象\n"));
  EXPECT_THAT(capture.Lines()[6].function, testing::HasSubstr("CartToJnt"));
  KDL::JntArray start_a_turn_up = pose_;
  start_a_turn_up(0) += kTwoPi;
  // The same 1.8 rad move gets another code when the start lies a whole turn up, while the nearest
  // form below accepts the move from the plain pose.
  EXPECT_EQ(solver_->CartToJnt(start_a_turn_up, TargetAt(turned), q_out), -4);
  EXPECT_EQ(solver_->CartToJntNearest(pose_, TargetAt(turned), q_out), 0);
}

TEST_F(LmaSolver, LimitsAndTheirReplacement) {
  KDL::JntArray lower = arm_.lower;
  KDL::JntArray upper = arm_.upper;
  upper(2) = 1.0;  // joint 3 of the pose is 1.1
  Model::ChainIkSolverPos_LMA solver(arm_.chain, arm_.dims, lower, upper, kWeights, kEps, 1e-15,
                                     kIterations);
  // Every joint is within 0.02 of the pose, so the solve converges there and only the limit on
  // joint 3 can refuse it.
  const KDL::JntArray start = Joints({0.32, 0.48, 1.12, -0.41, 0.88, 0.22});
  KDL::JntArray q_out(6);
  g3log_test::G3logCapture capture;
  EXPECT_EQ(solver.CartToJnt(start, TargetAt(pose_), q_out), -6);
  // Joints are numbered from one in the text, so index 2 is reported as 3.
  EXPECT_EQ(solver.GetErrorText(), "第3轴超出运动范围, ");
  EXPECT_NEAR(q_out(2), 1.1, 1e-5);  // written all the same
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_THAT(capture.Lines()[0].text, testing::HasSubstr("AxisScope = \n[0, 0, 0, 0, 0, 0]\n"));

  // The nearest form sets no text.
  Model::ChainIkSolverPos_LMA fresh(arm_.chain, arm_.dims, lower, upper, kWeights, kEps, 1e-15,
                                    kIterations);
  EXPECT_EQ(fresh.CartToJntNearest(start, TargetAt(pose_), q_out), -6);
  EXPECT_EQ(fresh.GetErrorText(), "");

  // Just inside the narrowed limit it passes.
  ASSERT_TRUE(solver.SetJntLimits(lower, Joints({7, 7, 1.1 + 1e-4, 7, 7, 7})));
  EXPECT_EQ(solver.CartToJnt(start, TargetAt(pose_), q_out), 0);

  // Limits handed in later are the ones checked: narrower, then wider again.
  EXPECT_EQ(solver_->CartToJnt(start, TargetAt(pose_), q_out), 0);
  ASSERT_TRUE(solver_->SetJntLimits(lower, upper));
  EXPECT_EQ(solver_->CartToJnt(start, TargetAt(pose_), q_out), -6);
  ASSERT_TRUE(solver_->SetJntLimits(arm_.lower, arm_.upper));
  EXPECT_EQ(solver_->CartToJnt(start, TargetAt(pose_), q_out), 0);
  // Either array having the wrong number of joints is enough for a refusal, whatever the other one
  // holds.
  EXPECT_FALSE(solver_->SetJntLimits(KDL::JntArray(5), upper));
  EXPECT_FALSE(solver_->SetJntLimits(lower, KDL::JntArray(7)));
}

TEST_F(LmaSolver, ExhaustedIterationsCloseEnoughStillSucceed) {
  // One iteration leaves the residual far above eps: within 1e-4 that still succeeds.
  ASSERT_TRUE(solver_->SetSolverPara(1, 1e-12, 1e-15));
  struct Case {
    double offset;
    int code;
  };
  for (const auto& c : {Case{1e-5, 0}, Case{1e-2, -2}}) {
    KDL::JntArray start = pose_;
    // The offset is added to all six joints, so it sets how much error the single iteration has to
    // remove.
    start.data.array() += c.offset;
    KDL::JntArray q_out(6);
    EXPECT_EQ(solver_->CartToJnt(start, TargetAt(pose_), q_out), c.code) << c.offset;
    if (c.code == 0) {
      // A remaining error above 1e-9 shows that the success came from the looser closeness check
      // and not from convergence.
      EXPECT_GT(zfk_test::PoseError(arm_.forward(q_out), TargetAt(pose_).m_frame), 1e-9);
    }
  }
}

TEST_F(LmaSolver, SizesOfTheChainAndTheArrays) {
  const GeneralizedFrame target = TargetAt(pose_);
  KDL::JntArray q_out = Joints({9, 9, 9, 9, 9, 9});
  for (const unsigned rows : {0u, 5u}) {
    EXPECT_EQ(solver_->CartToJnt(KDL::JntArray(rows), target, q_out), -14);
    EXPECT_EQ(solver_->CartToJntNearest(KDL::JntArray(rows), target, q_out), -14);
  }
  EXPECT_EQ(q_out, Joints({9, 9, 9, 9, 9, 9}));
  for (const unsigned rows : {0u, 5u, 7u}) {
    KDL::JntArray wrong(rows);
    wrong.data.setConstant(9);
    const KDL::JntArray untouched = wrong;
    EXPECT_EQ(solver_->CartToJnt(pose_, target, wrong), -14);
    EXPECT_EQ(solver_->CartToJntNearest(pose_, target, wrong), -14);
    // SolveLM checks the output size itself, so calling it directly does not bypass the rule.
    EXPECT_EQ(solver_->SolveLM(pose_, target.m_frame, wrong, 20), -14);
    EXPECT_EQ(wrong, untouched);
  }
  // A longer start is read for its first six joints.
  KDL::JntArray seven(7);
  seven.data.head(6) = pose_.data;
  EXPECT_EQ(solver_->CartToJnt(seven, target, q_out), 0);

  // A seven-joint chain.
  const KDL::Chain long_chain = zfk_test::RandomArmChain(7, 3);
  // The limits match the seven joints, so the refusals below come from the chain's joint count.
  // Even seven-element input and output do not help SolveLM.
  Model::ChainIkSolverPos_LMA seven_joints(long_chain, arm_.dims, KDL::JntArray(7),
                                           KDL::JntArray(7), kWeights, kEps, 1e-15, kIterations);
  EXPECT_EQ(seven_joints.CartToJnt(seven, target, q_out), -14);
  EXPECT_EQ(seven_joints.CartToJntNearest(seven, target, q_out), -14);
  KDL::JntArray seven_out(7);
  EXPECT_EQ(seven_joints.SolveLM(seven, target.m_frame, seven_out, 20), -14);

  // Limits of five joints.
  Model::ChainIkSolverPos_LMA short_limits(arm_.chain, arm_.dims, KDL::JntArray(5),
                                           KDL::JntArray(5), kWeights, kEps, 1e-15, kIterations);
  EXPECT_EQ(short_limits.CartToJnt(pose_, target, q_out), -14);
}

TEST_F(LmaSolver, AChainThatChangedIsRefusedUntilTheCountsAreUpdated) {
  KDL::Chain chain = arm_.chain;
  Model::ChainIkSolverPos_LMA solver(chain, arm_.dims, arm_.lower, arm_.upper, kWeights, kEps,
                                     1e-15, kIterations);
  // The added joint is movable, so the chain now has seven joints while the solver still holds
  // counts for six.
  chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), KDL::Frame(KDL::Vector(0, 0, 0.1))));
  KDL::JntArray q_out(6);
  EXPECT_EQ(solver.CartToJnt(pose_, TargetAt(pose_), q_out), -13);
  EXPECT_EQ(solver.CartToJntNearest(pose_, TargetAt(pose_), q_out), -13);
  solver.UpdateChainCounts();
  // Updating the counts clears the stale-chain code, but seven joints are still refused, now for
  // their size.
  EXPECT_EQ(solver.CartToJnt(pose_, TargetAt(pose_), q_out), -14);
}

TEST_F(LmaSolver, NoClosedFormNoConfigurations) {
  IkSolutions sols;
  EXPECT_EQ(solver_->InverseKinematics(TargetAt(pose_), sols), 0);
  EXPECT_TRUE(sols.empty());
  KDL::JntArray q_out(6);
  EXPECT_EQ(solver_->CartToJntWithConf(TargetAt(pose_), ConfData{}, q_out), -100);
  EXPECT_EQ(solver_->NearestSolution(pose_, TargetAt(pose_), q_out), -100);
}

// Codes -4 and -6, which CartToJnt returns in the tests above, share the fallback text with an
// unlisted code such as 42. The comparison is exact, including the leading space for -8.
TEST_F(LmaSolver, ErrorTexts) {
  const std::pair<int, const char*> texts[] = {
      {0, "No error"},
      {1, "Converged but degraded solution"},
      {-2, "The requested index is out of range"},
      {-6, "Unknown error"},
      {-8, " Singular point"},
      {-11, "Failed to converge"},
      {-12, "Undefined value"},
      {-13, "Internal data structures not up to date with Chain"},
      {-14, "The size of the input does not match the internal state"},
      {-15, "The maximum number of iterations is exceeded"},
      {-17, "The requested function is not yet implemented"},
      {-18, "SVD failed"},
      {-19, "Exceeded maxiteration"},
      {-100, "The gradient of E towards the joints is to small"},
      {-101, "The joint position increments are to small"},
      {-4, "Unknown error"},
      {42, "Unknown error"},
  };
  for (const auto& [code, text] : texts) EXPECT_STREQ(solver_->strError(code), text) << code;
}

TEST_F(LmaSolver, PrintsTheSingularValuesOfTheJacobian) {
  test_support::StreamCapture capture(std::cout);
  solver_->display_jac(pose_);
  solver_->display_jac(KDL::JntArray(5));  // prints nothing
  // The pattern must match the whole output, so it also proves that the five-joint call added
  // nothing.
  EXPECT_THAT(capture.Text(), testing::MatchesRegex("Singular values : ( *[0-9.e-]+){6}\n"));
}

}  // namespace
