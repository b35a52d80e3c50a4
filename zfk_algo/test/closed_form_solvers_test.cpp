// What every closed-form IK solver does on each fixture arm: round trips over random joint
// positions (forward kinematics, then the solver back to joints) and the size rule.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>

#include <kdl/frames_io.hpp>

#include "arm_fixtures.h"
#include "modelling/kinematics/chainiksolverpos_6s.h"
#include "modelling/kinematics/chainiksolverpos_offset_wrist.h"
#include "modelling/kinematics/chainiksolverpos_pavlin_6.h"
#include "modelling/kinematics/chainiksolverpos_scara.h"
#include "modelling/model_log.h"

namespace {

using zfk_test::ArmFixture;
using Solver = Model::ChainIkSolverPosAnalytical;

// Random joint positions drawn per arm in each round-trip test. An ASSERT inside those loops ends
// the test at the first sample that fails it.
constexpr int kSamplesPerArm = 1500;
constexpr double kTwoPi = M_PI + M_PI;
// Bounds pose errors as well as joint differences, so it has to suit angles in radians and slide
// positions alike.
constexpr double kPoseTolerance = 1e-9;

// One row of the parameterised suite. Arm and solver are factories, so each test builds its own
// pair, and a test can build a second solver with other limits. The rows in ClosedFormCases fill
// the members by position, so reordering them silently changes what a row means; the flag comes
// last so that rows can leave it out.
struct ClosedFormCase {
  std::string name;
  std::function<ArmFixture()> arm;
  std::function<std::unique_ptr<Solver>(const Model::RobDimensions&, const KDL::JntArray&,
                                        const KDL::JntArray&)>
      solver;
  // CartToJntWithConf's codes when no solution has the requested branch bits, and when none
  // lies within the tolerance of its turns.
  int no_candidate_code;
  int none_within_code;
  // Whether the configuration of q names q's own solution. The spherical-wrist elbow bit turns
  // at one joint 3 angle only, so a joint 3 a quarter turn beyond the elbow offset's angle
  // shares its bit with the other elbow, and the earlier of the two is chosen.
  bool configuration_names_the_joints = true;
};

// Yields a factory with the signature ClosedFormCase::solver expects. The spelled-out return type
// is needed: without it the lambda would return unique_ptr<S> rather than the pointer to the base
// class.
template <typename S>
auto Make() {
  return [](const Model::RobDimensions& dims, const KDL::JntArray& lower,
            const KDL::JntArray& upper) -> std::unique_ptr<Solver> {
    return std::make_unique<S>(dims, lower, upper);
  };
}

// gtest finds this by argument-dependent lookup and prints the row's name in its messages instead
// of the bytes of the struct.
void PrintTo(const ClosedFormCase& c, std::ostream* os) { *os << c.name; }

// The name becomes part of the test's name, so rows need distinct names made of letters, digits
// and underscores, which gtest requires.
std::string CaseName(const testing::TestParamInfo<ClosedFormCase>& info) { return info.param.name; }

// `joint` counts moving joints, as the rows of a JntArray do, while the chain may also hold fixed
// segments. With segments fixed, rotating, TransZ, joint 1 is the TransZ one. A slide along
// another axis would be taken for an angle, and an index past the last joint gives false.
bool IsSlide(const ArmFixture& arm, unsigned joint) {
  unsigned j = 0;
  for (const KDL::Segment& segment : arm.chain.segments) {
    if (segment.getJoint().getType() == KDL::Joint::None) continue;
    if (j++ == joint) return segment.getJoint().getType() == KDL::Joint::TransZ;
  }
  return false;
}

// Largest joint difference, angles compared on the circle.
double JointDistanceModuloTurns(const ArmFixture& arm, const KDL::JntArray& a,
                                const KDL::JntArray& b) {
  double largest = 0.0;
  for (unsigned j = 0; j < arm.Joints(); ++j) {
    const double d = a(j) - b(j);
    // std::remainder maps the difference into [-π, π]: 3.1 against -3.1 differs by 6.2, which
    // becomes about -0.083. A slide keeps its plain difference, since 2π further along is another
    // position.
    largest =
        std::max(largest, IsSlide(arm, j) ? std::fabs(d) : std::fabs(std::remainder(d, kTwoPi)));
  }
  return largest;
}

// Copies the first `joints` entries and leaves the rest unread, so the array has the size the
// arm's forward kinematics takes.
KDL::JntArray FromSolution(const IkSolution& s, unsigned joints) {
  KDL::JntArray q(joints);
  for (unsigned j = 0; j < joints; ++j) q(j) = s[j];
  return q;
}

// Builds the arm first, then the solver from that arm's dimensions and limits, so both describe
// the same geometry. Tests draw q from the arm, take the target from its forward kinematics and
// compare the solver's answer with q.
class ClosedFormSolver : public testing::TestWithParam<ClosedFormCase> {
 protected:
  void SetUp() override {
    // Paired with ModelLogOn in TearDown, which gtest also runs after a fatal failure in the test
    // body, so the setting does not carry over into later tests of the process.
    ModelLogOff();
    arm_ = GetParam().arm();
    solver_ = GetParam().solver(arm_.dims, arm_.lower, arm_.upper);
  }
  void TearDown() override { ModelLogOn(); }

  ArmFixture arm_;
  std::unique_ptr<Solver> solver_;
  // gtest makes a new fixture object for each test, so the generator restarts from this seed and a
  // failing sample comes up again on the next run, whichever tests run before it.
  std::mt19937 rng_{20240611};
};

TEST_P(ClosedFormSolver, EverySolutionReachesThePoseAndTheTrueJointsAreAmongThem) {
  for (int n = 0; n < kSamplesPerArm; ++n) {
    const KDL::JntArray q = arm_.Sample(rng_);
    const GeneralizedFrame target(arm_.forward(q), 0.0);
    IkSolutions sols;
    const int count = solver_->InverseKinematics(target, sols);
    ASSERT_EQ(count, static_cast<int>(sols.size())) << q.data.transpose();
    // An arm that can predict the number of solutions for q is held to it exactly. Otherwise the
    // count must be 2, 4, 6 or 8, so finding nothing fails here.
    if (arm_.solution_count) {
      ASSERT_EQ(count, arm_.solution_count(q)) << q.data.transpose();
    } else {
      ASSERT_TRUE(count >= 2 && count <= 8 && count % 2 == 0) << count;
    }
    bool found = false;
    for (const IkSolution& s : sols) {
      const KDL::JntArray joints = FromSolution(s, arm_.Joints());
      ASSERT_LT(zfk_test::PoseError(arm_.forward(joints), target.m_frame), kPoseTolerance)
          << "q " << q.data.transpose() << "\nsolution " << joints.data.transpose();
      // Solutions may differ from q by whole turns, hence the comparison on the circle. The loop
      // goes on after a match so that the remaining solutions have their poses checked too.
      found = found || JointDistanceModuloTurns(arm_, joints, q) < kPoseTolerance;
    }
    ASSERT_TRUE(found) << q.data.transpose();
  }
}

// Solves one target from two starts: q with each joint nudged by up to 0.1, and the same start
// with whole turns added to some joints. The answers must be q and q with those turns, so the
// start decides the turn count.
TEST_P(ClosedFormSolver, CartToJntFromANearbyStartKeepsItsTurns) {
  std::uniform_real_distribution<double> nudge(-0.1, 0.1);
  std::uniform_int_distribution<int> coin(0, 1);
  for (int n = 0; n < kSamplesPerArm; ++n) {
    const KDL::JntArray q = arm_.Sample(rng_);
    const GeneralizedFrame target(arm_.forward(q), 0.0);
    KDL::JntArray near = q;
    KDL::JntArray turned = q;
    for (unsigned j = 0; j < arm_.Joints(); ++j) {
      near(j) += nudge(rng_);
      if (IsSlide(arm_, j)) continue;
      // A turn either way that stays within the ±2π limits.
      const double turn = coin(rng_) ? (q(j) < 0 ? kTwoPi : -kTwoPi) : 0.0;
      // A turn goes toward the opposite sign: 1.0 becomes about -5.28 and -1.0 becomes about 5.28,
      // both inside ±2π. Slides never get here; they are nudged only.
      turned(j) += turn;
    }
    // turned - q holds nothing but the added turns, so this start has the same nudge as `near`.
    const KDL::JntArray start_turned = [&] {
      KDL::JntArray start = near;
      start.data += turned.data - q.data;
      return start;
    }();

    KDL::JntArray q_out(arm_.Joints());
    ASSERT_EQ(solver_->CartToJnt(near, target, q_out), 0) << q.data.transpose();
    // Plain differences on purpose: an answer a turn away is off by 6.28 and fails, where a
    // comparison on the circle would let it pass.
    ASSERT_LT((q_out.data - q.data).cwiseAbs().maxCoeff(), kPoseTolerance)
        << q.data.transpose() << "\n"
        << q_out.data.transpose();
    ASSERT_EQ(solver_->CartToJnt(start_turned, target, q_out), 0) << turned.data.transpose();
    ASSERT_LT((q_out.data - turned.data).cwiseAbs().maxCoeff(), kPoseTolerance)
        << turned.data.transpose() << "\n"
        << q_out.data.transpose();
  }
}

// No start position is passed to CartToJntWithConf, so the configuration from JntToConf alone has
// to select the solution. Pose and limits are checked on every arm.
TEST_P(ClosedFormSolver, TheConfigurationOfTheJointsLeadsBackToAPoseExactSolution) {
  for (int n = 0; n < kSamplesPerArm; ++n) {
    const KDL::JntArray q = arm_.Sample(rng_);
    const GeneralizedFrame target(arm_.forward(q), 0.0);
    ConfData conf;
    ASSERT_EQ(solver_->JntToConf(q, target, conf), 0) << q.data.transpose();
    KDL::JntArray q_out(arm_.Joints());
    ASSERT_EQ(solver_->CartToJntWithConf(target, conf, q_out), 0) << q.data.transpose();
    ASSERT_LT(zfk_test::PoseError(arm_.forward(q_out), target.m_frame), kPoseTolerance);
    for (unsigned j = 0; j < arm_.Joints(); ++j) {
      ASSERT_GE(q_out(j), arm_.lower(j));
      ASSERT_LE(q_out(j), arm_.upper(j));
    }
    // Skips just the joint comparison; the sample has already passed the pose and limit checks.
    if (!GetParam().configuration_names_the_joints) continue;
    EXPECT_LT(JointDistanceModuloTurns(arm_, q_out, q), kPoseTolerance)
        << q.data.transpose() << "\n"
        << q_out.data.transpose();
  }
}

TEST_P(ClosedFormSolver, ArraysOfTheWrongSizeAreRefusedUntouched) {
  const KDL::JntArray q = arm_.Sample(rng_);
  const GeneralizedFrame target(arm_.forward(q), 0.0);
  const unsigned n = arm_.Joints();
  KDL::JntArray q_out(n);
  // A recognisable fill, so that a refused call that still wrote to its output would show.
  q_out.data.setConstant(9);
  const KDL::JntArray q_out_before = q_out;
  // Empty, one short and one too many: 0, 5 and 7 for a six-joint arm. Each size is tried as the
  // start, as the output and as the input of JntToConf.
  for (const unsigned rows : {0u, n - 1, n + 1}) {
    KDL::JntArray wrong(rows);
    wrong.data.setConstant(9);
    const KDL::JntArray wrong_before = wrong;
    ConfData conf;
    conf.cf1 = 5;
    EXPECT_EQ(solver_->CartToJnt(wrong, target, q_out), -1) << rows;
    EXPECT_EQ(solver_->NearestSolution(wrong, target, q_out), -1) << rows;
    EXPECT_EQ(q_out, q_out_before);
    EXPECT_EQ(solver_->CartToJnt(q, target, wrong), -1) << rows;
    EXPECT_EQ(solver_->CartToJntWithConf(target, conf, wrong), -1) << rows;
    EXPECT_EQ(wrong, wrong_before);
    EXPECT_EQ(solver_->JntToConf(wrong, target, conf), -1) << rows;
    EXPECT_EQ(conf.cf1, 5);
  }
  // Limits of the wrong size make every solve refuse.
  const auto short_limits =
      GetParam().solver(arm_.dims, KDL::JntArray(n - 1), KDL::JntArray(n - 1));
  // q and q_out have the right size here, so the refusal comes from the limits alone.
  EXPECT_EQ(short_limits->CartToJnt(q, target, q_out), -1);
  EXPECT_EQ(short_limits->CartToJntWithConf(target, ConfData{}, q_out), -1);
  EXPECT_EQ(q_out, q_out_before);
}

TEST_P(ClosedFormSolver, ConfigurationsThatNoSolutionHas) {
  const KDL::JntArray q = arm_.Sample(rng_);
  const GeneralizedFrame target(arm_.forward(q), 0.0);
  ConfData conf;
  ASSERT_EQ(solver_->JntToConf(q, target, conf), 0);
  KDL::JntArray q_out(arm_.Joints());
  q_out.data.setConstant(9);
  const KDL::JntArray q_out_before = q_out;
  // Copied from a configuration the pose does have, so the code returned can be put down to the
  // one field changed.
  ConfData other = conf;
  other.cfx = 8;  // no solver has such a branch
  EXPECT_EQ(solver_->CartToJntWithConf(target, other, q_out), GetParam().no_candidate_code);
  other = conf;
  other.cf1 += 8;  // out of reach of the turn adjustment too
  EXPECT_EQ(solver_->CartToJntWithConf(target, other, q_out), GetParam().none_within_code);
  // One check covers both calls, as neither may write on failure.
  EXPECT_EQ(q_out, q_out_before);
}

// The two numbers in a row are no_candidate_code and none_within_code; the Collaborative solver
// alone tells the cases apart. Fixtures that take an argument are wrapped in lambdas, because
// std::function here needs a call without arguments.
std::vector<ClosedFormCase> ClosedFormCases() {
  using zfk_test::OffsetWrist;
  return {
      {"Collaborative", zfk_test::CollaborativeArm, Make<Model::ChainIkSolverPos_PAVLIN_6>(), -2,
       -3},
      {"SphericalWrist", [] { return zfk_test::SphericalWristArm(); },
       Make<Model::ChainIkSolverPos_6s>(), -1, -1, false},
      {"OffsetWrist", [] { return zfk_test::OffsetWristArm(OffsetWrist::kStandard); },
       Make<Model::ChainIkSolverPos_UR>(), -1, -1},
      {"OffsetWristNegativeD6", [] { return zfk_test::OffsetWristArm(OffsetWrist::kNegativeD6); },
       Make<Model::ChainIkSolverPos_UR>(), -1, -1},
      {"OffsetWristLongForearm", [] { return zfk_test::OffsetWristArm(OffsetWrist::kLongForearm); },
       Make<Model::ChainIkSolverPos_UR>(), -1, -1},
      {"Scara", [] { return zfk_test::ScaraArm(); }, Make<Model::ChainIkSolverPos_ZQ>(), -1, -1},
      {"ScaraEqualLinks", [] { return zfk_test::ScaraArm(true); },
       Make<Model::ChainIkSolverPos_ZQ>(), -1, -1},
  };
}

// Runs the five tests on each of the seven rows, 35 in all. Another arm needs just another row.
INSTANTIATE_TEST_SUITE_P(Arms, ClosedFormSolver, testing::ValuesIn(ClosedFormCases()), CaseName);

}  // namespace
