// The local model's kinematics and dynamics on the fixture arms, against orocos-kdl's solvers
// on the fixture chains and against finite differences of the model's own results.
#include <gmock/gmock.h>

#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainidsolver_recursive_newton_euler.hpp>

#include <Eigen/Dense>
#include <random>

#include "model/controller_fixture.h"
#include "model/kdl_arrays.h"
#include "model/local_model_probe.h"
#include "modelling/frame_conversions.h"

namespace kelmon_test {
namespace {

using tarvo::SegmentFrame;
using Pose = std::array<double, 16>;

// Half the spacing of the central differences below. Their truncation error is of order kStep²,
// about 1e-12, and rounding adds about 1e-16 / 1e-6 = 1e-10, both far under the tolerances used.
constexpr double kStep = 1e-6;

// Lets the tests walk the frames by number, 0 to 10, where 9 is checked as the tool and 10 as the
// tool offset.
SegmentFrame frameNo(int value) { return static_cast<SegmentFrame>(value); }

// The destination comes first in both conversion calls: here the array is filled from the frame,
// in frameOf the frame from the array.
Pose poseOf(const KDL::Frame& frame) {
  Pose pose;
  ConvertArrayFrame(pose, frame);
  return pose;
}

KDL::Frame frameOf(const Pose& pose) {
  KDL::Frame frame;
  ConvertFrameArray(frame, pose);
  return frame;
}

// A pose is a 4x4 matrix stored by rows, so the translation is the last column of the first three
// rows.
Eigen::Vector3d translation(const Pose& pose) { return {pose[3], pose[7], pose[11]}; }

// Eigen's comma initializer fills by rows whatever the storage order, so the row-major entries go
// in as they stand, with the translation at 3 and 7 left out.
Eigen::Matrix3d rotation(const Pose& pose) {
  Eigen::Matrix3d r;
  r << pose[0], pose[1], pose[2], pose[4], pose[5], pose[6], pose[8], pose[9], pose[10];
  return r;
}

// The rate of change of a pose, as a twist: (dp/dt, ω) from two poses 2·kStep apart.
Eigen::Matrix<double, 6, 1> poseRate(const Pose& before, const Pose& after) {
  const Eigen::Matrix3d dr = (rotation(after) - rotation(before)) / (2 * kStep);
  // Ṙ·Rᵀ is the skew matrix of ω in base axes, so its entries (2,1), (0,2) and (1,0) are ωx, ωy
  // and ωz. Using the later rotation instead of the midpoint costs up to kStep/2 = 5e-7 per entry
  // at unit turning rate, still inside the 1e-6 the Jacobian test allows.
  const Eigen::Matrix3d omega = dr * rotation(after).transpose();
  Eigen::Matrix<double, 6, 1> rate;
  rate << (translation(after) - translation(before)) / (2 * kStep), omega(2, 1), omega(0, 2),
      omega(1, 0);
  return rate;
}

// EXPECT instead of ASSERT, so one failure still reports the other elements, each with its index.
template <std::size_t N>
void expectNear(const std::array<double, N>& actual, const std::array<double, N>& expected,
                double tolerance) {
  for (std::size_t k = 0; k < N; ++k) EXPECT_NEAR(actual[k], expected[k], tolerance) << k;
}

// Typed tests are chosen by type, so the arm and its axis count travel as constants of a type. The
// count must be known at compile time because it sizes the joint arrays and selects the model
// template.
template <FixtureArm Arm, std::uint16_t Axes>
struct ArmCase {
  static constexpr FixtureArm arm = Arm;
  static constexpr std::uint16_t dof = Axes;
};

template <typename Case>
class LocalKinematicsTest : public ControllerTest {
 protected:
  static constexpr std::uint16_t DoF = Case::dof;
  using Joints = std::array<double, DoF>;
  using Jacobian = std::array<double, 6 * DoF>;

  void SetUp() override {
    // The description has to be scripted before the probe is built, because the model's
    // constructor asks the controller for it and throws when the answer is unusable.
    ControllerTest::SetUp();
    scriptArmDescription(fake_, description_);
    model_ = std::make_unique<LocalModelProbe<DoF>>(service_, robotInfo(description_.typeName));
  }

  // Also draws velocities and accelerations, with another range. Each call advances rng_, so
  // adding or reordering calls changes the numbers that later calls in the same test get.
  Joints randomJoints(double range = 1.2) {
    std::uniform_real_distribution<double> uniform(-range, range);
    Joints q;
    for (double& value : q) value = uniform(rng_);
    return q;
  }

  // Takes the joints by value, so the caller's array keeps its position and both sides of a
  // difference start from the same point.
  Joints moved(Joints q, std::size_t joint, double by) {
    q[joint] += by;
    return q;
  }

  // The model stores its Jacobian by rows: with six axes, row 1, column 2 is element 1·6 + 2 = 8.
  // The return type makes this a copy, so the result does not depend on the array's lifetime.
  Eigen::Matrix<double, 6, DoF> matrix(const Jacobian& jacobian) {
    return Eigen::Map<const Eigen::Matrix<double, 6, DoF, Eigen::RowMajor>>(jacobian.data());
  }

  // Gives the twist J·q̇, linear part first, as poseRate orders it.
  std::array<double, 6> times(const Jacobian& jacobian, const Joints& qdot) {
    const Eigen::Matrix<double, 6, 1> v =
        matrix(jacobian) * Eigen::Map<const Eigen::Matrix<double, DoF, 1>>(qdot.data());
    std::array<double, 6> out;
    Eigen::Map<Eigen::Matrix<double, 6, 1>>(out.data()) = v;
    return out;
  }

  // A tool frame and an offset that are neither identities nor pure turns or shifts.
  const Pose tool_ =
      poseOf(KDL::Frame(KDL::Rotation::RPY(0.3, -0.2, 0.5), KDL::Vector(0.02, -0.03, 0.15)));
  const Pose offset_ =
      poseOf(KDL::Frame(KDL::Rotation::RPY(-0.4, 0.1, 0.2), KDL::Vector(0.05, 0.01, 0.04)));
  const DescribedArm description_ = makeArmDescription(Case::arm);
  // GoogleTest builds a new fixture for each test, so each one starts from the same seed and draws
  // the same sequence on every run.
  std::mt19937 rng_{7};
  std::unique_ptr<LocalModelProbe<DoF>> model_;
};

using Arms = ::testing::Types<ArmCase<FixtureArm::sixAxis, 6>, ArmCase<FixtureArm::pavlin3, 6>,
                              ArmCase<FixtureArm::pavlinPro7, 7>, ArmCase<FixtureArm::fiveAxis, 5>>;
// Each TYPED_TEST below is instantiated once per entry of Arms.
TYPED_TEST_SUITE(LocalKinematicsTest, Arms);

TYPED_TEST(LocalKinematicsTest, PosesFollowTheFixtureChain) {
  constexpr int DoF = TestFixture::DoF;
  KDL::ChainFkSolverPos_recursive fk(this->description_.chain);
  this->model_->setTcpCoor(this->tool_, this->offset_);
  for (int trial = 0; trial < 5; ++trial) {
    const auto q = this->randomJoints();
    const KDL::JntArray joints = tarvo::internal::doublesToKdlArray(q.data(), DoF);
    for (int value = 0; value <= 10; ++value) {
      SCOPED_TRACE(value);
      KDL::Frame expected;
      // Segment 0 comes before the first joint, so frame n is the tip after n + 1 segments: frame
      // 0 takes one, frame 6 of a six-axis arm takes seven. Numbers above the axis count pass -1,
      // the whole chain, so on the five-axis arm 6, 7 and 8 are all the chain's end.
      fk.JntToCart(joints, expected, value <= DoF ? value + 1 : -1);
      if (value == 9) expected = expected * frameOf(this->tool_);
      // The products go on the right because the tool is given in the flange's frame and the
      // offset in the tool's. Swapping them would give another pose, since neither is a pure shift
      // or turn.
      if (value == 10) expected = expected * frameOf(this->tool_) * frameOf(this->offset_);
      expectNear(this->model_->getCartPose(q, frameNo(value)), poseOf(expected), 1e-12);
    }
  }
  const Pose base = this->model_->getCartPose(this->randomJoints(), SegmentFrame::base);
  const KDL::Vector first = this->description_.chain.getSegment(0).getFrameToTip().p;
  // A tolerance of 0.0 asks for exact equality: the base frame is the first segment's shift with
  // no turn, whatever the joints are.
  expectNear(base, poseOf(KDL::Frame(first)), 0.0);
}

TYPED_TEST(LocalKinematicsTest, JacobiansAreTheRatesOfThePoses) {
  constexpr int DoF = TestFixture::DoF;
  this->model_->setTcpCoor(this->tool_, this->offset_);
  for (int trial = 0; trial < 3; ++trial) {
    const auto q = this->randomJoints();
    for (int value = 0; value <= 10; ++value) {
      SCOPED_TRACE(value);
      const SegmentFrame frame = frameNo(value);
      const auto jacobian = this->model_->jacobian(q, frame);
      // The form that takes the tool and offset as arguments must agree bit for bit with the one
      // that uses those set by setTcpCoor.
      EXPECT_EQ(this->model_->jacobian(q, this->tool_, this->offset_, frame), jacobian);
      const auto analytic = this->matrix(jacobian);
      for (int c = 0; c < DoF; ++c) {
        // Column c is the twist of the frame while joint c alone moves at unit rate, so only that
        // joint is shifted, by kStep each way. Both poses use the tool set above, which brings
        // frames 9 and 10 into the check.
        const auto rate = poseRate(this->model_->getCartPose(this->moved(q, c, -kStep), frame),
                                   this->model_->getCartPose(this->moved(q, c, kStep), frame));
        for (int r = 0; r < 6; ++r) EXPECT_NEAR(analytic(r, c), rate(r), 1e-6) << r << "," << c;
      }
    }
  }
}

TYPED_TEST(LocalKinematicsTest, CartesianVelocityAndAcceleration) {
  this->model_->setTcpCoor(this->tool_, this->offset_);
  const auto q = this->randomJoints();
  const auto qdot = this->randomJoints(0.8);
  const auto qdotdot = this->randomJoints(2.0);
  for (int value = 0; value <= 10; ++value) {
    SCOPED_TRACE(value);
    const SegmentFrame frame = frameNo(value);
    // The tool frames add nothing to velocities: those are the flange's.
    const SegmentFrame moving = value >= 9 ? SegmentFrame::flange : frame;
    expectNear(this->model_->getCartVel(q, qdot, frame),
               this->times(this->model_->jacobian(q, moving), qdot), 1e-12);
    // Along q(t) = q + q̇t + q̈t²/2, the acceleration is the rate of the velocity.
    typename TestFixture::Joints qBefore;
    typename TestFixture::Joints qAfter;
    typename TestFixture::Joints qdotBefore;
    typename TestFixture::Joints qdotAfter;
    for (std::size_t j = 0; j < q.size(); ++j) {
      // The q̈t²/2 term has the same sign at -kStep and +kStep, so it is added on both sides while
      // the velocity term changes sign.
      const double half = qdotdot[j] * kStep * kStep / 2;
      qBefore[j] = q[j] - qdot[j] * kStep + half;
      qAfter[j] = q[j] + qdot[j] * kStep + half;
      qdotBefore[j] = qdot[j] - qdotdot[j] * kStep;
      qdotAfter[j] = qdot[j] + qdotdot[j] * kStep;
    }
    const auto before = this->model_->getCartVel(qBefore, qdotBefore, frame);
    const auto after = this->model_->getCartVel(qAfter, qdotAfter, frame);
    // The check is against the rate of getCartVel for the same frame, so for the tool frames the
    // acceleration must also be the flange's.
    const auto acceleration = this->model_->getCartAcc(q, qdot, qdotdot, frame);
    for (std::size_t k = 0; k < 6; ++k) {
      EXPECT_NEAR(acceleration[k], (after[k] - before[k]) / (2 * kStep), 1e-5) << k;
    }
  }
}

TYPED_TEST(LocalKinematicsTest, InverseVelocityAndAccelerationReproduceTheMotion) {
  const auto q = this->randomJoints();
  const auto qdot = this->randomJoints(0.8);
  const auto qdotdot = this->randomJoints(2.0);
  const auto jacobian = this->model_->jacobian(q, SegmentFrame::flange);
  const auto velocity = this->times(jacobian, qdot);
  // The motions are compared, not the joint rates, because a seven-axis arm reaches one twist with
  // many joint velocities. Taking the twist from real joint rates keeps it reachable for the
  // five-axis arm, which cannot produce an arbitrary one.
  expectNear(this->times(jacobian, this->model_->getJointVel(velocity, q)), velocity, 1e-6);
  const auto acceleration = this->model_->getCartAcc(q, qdot, qdotdot, SegmentFrame::flange);
  const auto solved = this->model_->getJointAcc(acceleration, q, qdot);
  // As with the velocity, the solved accelerations are put back through the forward calculation at
  // the same q and q̇, since they need not equal the drawn ones.
  expectNear(this->model_->getCartAcc(q, qdot, solved, SegmentFrame::flange), acceleration, 1e-6);
}

TYPED_TEST(LocalKinematicsTest, JointPositionsOfAFlangePose) {
  const auto q = this->randomJoints(1.0);
  const Pose pose = this->model_->getCartPose(q, SegmentFrame::flange);
  double armAngle = 0.0;
  // The arm angle is read from the joints that made the pose, so the request describes a
  // configuration that exists.
  this->model_->local().model->GetIkPosSolver()->JntToArmAngle(
      tarvo::internal::doublesToKdlArray(q.data(), q.size()), armAngle);
  auto seed = q;
  // The seed starts 0.05 away from the answer, so a solver that merely hands back its seed fails
  // the pose check.
  for (double& value : seed) value += 0.05;
  typename TestFixture::Joints solved;
  if (TestFixture::DoF < 6) {
    // The general arm's numeric solver takes six joints; its refusal is the answer.
    EXPECT_LT(this->model_->getJointPos(pose, armAngle, seed, solved), 0);
  } else {
    ASSERT_EQ(this->model_->getJointPos(pose, armAngle, seed, solved), 0);
    // Compared as poses because another set of joints may reach the same flange pose.
    expectNear(this->model_->getCartPose(solved, SegmentFrame::flange), pose, 1e-6);
  }

  Pose unreachable = pose;
  unreachable[3] = 50.0;
  typename TestFixture::Joints out;
  // A marker value: if the array still holds 99 throughout after the refusal, nothing was copied
  // into it.
  out.fill(99.0);
  EXPECT_LT(this->model_->getJointPos(unreachable, armAngle, seed, out), 0);
  EXPECT_THAT(out, ::testing::Not(::testing::Each(99.0))) << "the solver's array is copied";
}

// Against orocos-kdl's recursive Newton-Euler on the fixture chain with the payload added to
// its last segment.
TYPED_TEST(LocalKinematicsTest, TorquesSplitTheInverseDynamics) {
  constexpr int DoF = TestFixture::DoF;
  const tarvo::Load load(2.5, {0.01, -0.02, 0.08}, {0.004, 0.005, 0.006});
  this->model_->setLoad(load.mass, load.cog, load.inertia);
  KDL::Chain loaded;
  for (unsigned i = 0; i < this->description_.chain.getNrOfSegments(); ++i) {
    // getSegment's result is copied, changed and added to a new chain, which leaves the fixture's
    // description without the payload.
    KDL::Segment segment = this->description_.chain.getSegment(i);
    if (i + 1 == this->description_.chain.getNrOfSegments()) {
      // KDL takes the rotational inertia about the centre of gravity and moves it to the reference
      // point itself, so the load's three diagonal values go in unchanged.
      const KDL::RigidBodyInertia payload(
          load.mass, KDL::Vector(load.cog[0], load.cog[1], load.cog[2]),
          KDL::RotationalInertia(load.inertia[0], load.inertia[1], load.inertia[2], 0, 0, 0));
      segment.setInertia(segment.getInertia() + payload);
    }
    loaded.addSegment(segment);
  }
  KDL::ChainIdSolver_RNE reference(loaded, KDL::Vector(0, 0, -9.81));
  using Joints = typename TestFixture::Joints;
  const auto q = this->randomJoints();
  const Joints zero{};
  // The motions with a zero velocity or acceleration isolate the parts of the split: Coriolis
  // torques must vanish at zero velocity and inertial ones at zero acceleration, while "moving"
  // exercises all three together.
  const struct {
    const char* label;
    Joints qdot;
    Joints qdotdot;
  } motions[] = {{"moving", this->randomJoints(0.8), this->randomJoints(2.0)},
                 {"at rest", zero, zero},
                 {"from rest", zero, this->randomJoints(2.0)},
                 {"steady", this->randomJoints(0.8), zero}};
  for (const auto& motion : motions) {
    SCOPED_TRACE(motion.label);
    Joints full;
    Joints inertial;
    Joints coriolis;
    Joints gravity;
    this->model_->getTorqueNoFriction(q, motion.qdot, motion.qdotdot, full, inertial, coriolis,
                                      gravity);
    KDL::JntArray expected(DoF);
    // KDL wants one external wrench per segment, not per joint, and the chain has more segments
    // than joints.
    KDL::Wrenches noWrenches(loaded.getNrOfSegments(), KDL::Wrench::Zero());
    reference.CartToJnt(tarvo::internal::doublesToKdlArray(q.data(), DoF),
                        tarvo::internal::doublesToKdlArray(motion.qdot.data(), DoF),
                        tarvo::internal::doublesToKdlArray(motion.qdotdot.data(), DoF), noWrenches,
                        expected);
    for (int j = 0; j < DoF; ++j) {
      EXPECT_NEAR(full[j], expected(j), 1e-9) << j;
      EXPECT_NEAR(inertial[j] + coriolis[j] + gravity[j], full[j], 1e-9) << j;
      // Exact comparison works here because the motion holds a copy of zero, not a computed value.
      if (motion.qdot == zero) {
        EXPECT_NEAR(coriolis[j], 0.0, 1e-9) << j;
      }
      if (motion.qdotdot == zero) {
        EXPECT_NEAR(inertial[j], 0.0, 1e-9) << j;
      }
    }
  }
}

TEST(LocalModelConvertersTest, ArraysAndFrameNumbers) {
  const double values[] = {1.0, 2.0, 3.0};
  const KDL::JntArray exact = tarvo::internal::doublesToKdlArray(values, 3);
  EXPECT_EQ(exact.rows(), 3u);
  // Takes two of the three values and fills the remaining rows up to four with zeros.
  const KDL::JntArray padded = tarvo::internal::doublesToKdlArray(values, 2, 4);
  EXPECT_EQ(padded.data, Eigen::Vector4d(1, 2, 0, 0));

  double out[4] = {9, 9, 9, 9};
  // Asking for four values from three rows returns 1 and leaves the output untouched. Asking for
  // two succeeds and writes just those two.
  EXPECT_EQ(tarvo::internal::kdlArrayToDoubles(exact, out, 4), 1);
  EXPECT_THAT(out, ::testing::Each(9.0));
  EXPECT_EQ(tarvo::internal::kdlArrayToDoubles(exact, out, 2), 0);
  EXPECT_THAT(out, ::testing::ElementsAre(1.0, 2.0, 9.0, 9.0));

  SegmentFrame frame = SegmentFrame::toolOffset;
  // The postfix form returns the old frame and steps the variable from 10 to 11 without wrapping
  // or stopping at the last frame.
  EXPECT_EQ(frame++, SegmentFrame::toolOffset);
  EXPECT_EQ(static_cast<int>(frame), 11);
}

}  // namespace
}  // namespace kelmon_test
