// The follower's geometry: the Jacobian's pseudo-inverse with its singular-value cut, the twist
// transformation of the end-effector frame, the flange Jacobian of the fake arm's local model
// against finite differences, and the pose error with its update.
#include <gtest/gtest.h>

#include <Eigen/QR>
#include <random>

#include "kelmon_sdk/model.h"
#include "motion_generators/follow_geometry.h"
#include "network/kservice.h"
#include "network/link_fixture.h"
#include "support/arm_description.h"

namespace kelmon_test {
namespace {

namespace follow = tarvo::internal::follow;
using follow::Pose;
using follow::Twist;

// The Q factor of a random square matrix has orthonormal columns, so it can serve as the U or V of
// a decomposition built by hand. Different seeds keep the two unrelated.
template <int N>
Eigen::Matrix<double, N, N> orthonormal(unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  // Storing the result in a matrix draws the random numbers once; kept as an expression it would
  // draw new ones whenever it is read.
  const Eigen::Matrix<double, N, N> random =
      Eigen::Matrix<double, N, N>::NullaryExpr([&] { return uniform(generator); });
  return Eigen::HouseholderQR<Eigen::Matrix<double, N, N>>(random).householderQ();
}

Pose poseOf(const Eigen::AngleAxisd& rotation, const Eigen::Vector3d& translation) {
  Pose pose = Pose::Identity();
  pose.linear() = rotation.toRotationMatrix();
  pose.translation() = translation;
  return pose;
}

// A 6×5 Jacobian U·Σ·Vᵀ with the given singular values: each above 0.02 is inverted, the
// others give nothing.
TEST(FollowGeometryTest, PseudoInverseOfFiveSingularValuesDropsThoseUpToTheLimit) {
  const Eigen::Matrix<double, 6, 6> u = orthonormal<6>(1);
  const Eigen::Matrix<double, 5, 5> v = orthonormal<5>(2);
  struct Case {
    double last;
    bool inverted;
  };
  // 0.0200001 and 0.0199999 closely enclose the limit of 0.02. With 0.0 the matrix loses a rank,
  // and inverting that value would divide by zero.
  for (const Case c : {Case{0.05, true}, Case{0.0200001, true}, Case{0.0199999, false},
                       Case{0.001, false}, Case{0.0, false}}) {
    SCOPED_TRACE(c.last);
    const Eigen::Matrix<double, 5, 1> sigma(3.0, 1.5, 0.7, 0.2, c.last);
    Eigen::Matrix<double, 6, 5> sigmaMatrix = Eigen::Matrix<double, 6, 5>::Zero();
    sigmaMatrix.diagonal() = sigma;
    const follow::Jacobian<5> jacobian = u * sigmaMatrix * v.transpose();

    Eigen::Matrix<double, 5, 6> expected = Eigen::Matrix<double, 5, 6>::Zero();
    for (int i = 0; i < 5; ++i) {
      // The pseudo-inverse is the sum of v_i·u_iᵀ/σ_i over the kept values: 0.05 adds a term of
      // weight 20, 0.0199999 adds none instead of one near 50. The condition also keeps 0.0 from
      // becoming a divisor.
      if (i < 4 || c.inverted) expected += v.col(i) * u.col(i).transpose() / sigma[i];
    }
    const follow::JacobianInverse<5> inverse = follow::jacobInverse<5>(jacobian);
    EXPECT_LT((inverse - expected).norm(), 1e-9 * expected.norm());
    // Inverted directions map back exactly; a dropped one maps to zero.
    const Eigen::Matrix<double, 5, 5> product = inverse * jacobian;
    // Taking v.col(4)·v.col(4)ᵀ from the identity leaves the projection onto the four kept joint
    // directions. The explicit conversion gives both branches of the conditional one type.
    const Eigen::Matrix<double, 5, 5> projection =
        c.inverted ? Eigen::Matrix<double, 5, 5>::Identity()
                   : Eigen::Matrix<double, 5, 5>(Eigen::Matrix<double, 5, 5>::Identity() -
                                                 v.col(4) * v.col(4).transpose());
    EXPECT_LT((product - projection).norm(), 1e-9);
  }
}

TEST(FollowGeometryTest, PseudoInverseOfSevenAxesInvertsSixSingularValues) {
  const Eigen::Matrix<double, 6, 6> u = orthonormal<6>(3);
  const Eigen::Matrix<double, 7, 7> v = orthonormal<7>(4);
  Eigen::Matrix<double, 6, 7> sigma = Eigen::Matrix<double, 6, 7>::Zero();
  // The smallest value, 0.03, is still above the limit of 0.02, so nothing is cut and jacobian *
  // inverse has to be the full 6×6 identity.
  sigma.diagonal() << 2.0, 1.0, 0.8, 0.5, 0.1, 0.03;
  const follow::Jacobian<7> jacobian = u * sigma * v.transpose();
  const follow::JacobianInverse<7> inverse = follow::jacobInverse<7>(jacobian);
  EXPECT_LT((jacobian * inverse - Eigen::Matrix<double, 6, 6>::Identity()).norm(), 1e-9);
  EXPECT_LT((v.col(6).transpose() * inverse).norm(), 1e-9);  // nothing along the null space
}

// A twist ξ of the end-effector frame is the flange twist V·ξ: fMe·exp(εξ)·fMe⁻¹ = exp(ε·V·ξ).
TEST(FollowGeometryTest, TwistTransformOfTheEndEffectorFrameMatchesFiniteDifferences) {
  // A skew rotation axis together with an offset makes turning the frame also shift the flange, so
  // the coupling between angular and linear motion is tested too.
  const Pose fMe =
      poseOf(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()), {0.1, -0.05, 0.2});
  const follow::TwistTransform v = follow::fMe2fTVe(fMe);
  constexpr double kStep = 1e-6;
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    const Twist unit = Twist::Unit(k);
    // Multiplying by the inverse from the right gives the flange motion exp(±ε·V·ξ). From behind
    // to ahead that is 2ε·V·ξ, hence the division by 2 * kStep, which leaves column k of V.
    const Pose ahead = follow::calcCartUpdate(fMe, kStep * unit) * fMe.inverse();
    const Pose behind = follow::calcCartUpdate(fMe, -kStep * unit) * fMe.inverse();
    const Twist rate = follow::poseError(behind, ahead) / (2 * kStep);
    EXPECT_LT((rate - v.col(k)).norm(), 1e-6);
  }
  EXPECT_EQ(follow::fMe2fTVe(Pose::Identity()), follow::TwistTransform::Identity());
}

TEST(FollowGeometryTest, PoseErrorIsInTheFrameOfTheCurrentPose) {
  // A quarter turn about z lays the current x axis along base y and the current y axis along base
  // −x.
  const Pose current = poseOf(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()), {1, 2, 3});
  Pose moved = current;
  moved.translation() += Eigen::Vector3d(0.003, 0, 0);  // along base x: the current frame's −y
  Twist expected = Twist::Zero();
  expected[1] = -0.003;
  EXPECT_LT((follow::poseError(current, moved) - expected).norm(), 1e-12);
  EXPECT_NEAR(follow::posePairDistance(current, moved), 0.003, 1e-12);
  EXPECT_LT((follow::calcCartVel(current, moved, 0.5) - 0.5 * expected).norm(), 1e-12);

  // Multiplying on the right turns the pose about its own x axis and keeps its position. The
  // distance is then the angle in radians, as it was the length in metres for the pure shift.
  const Pose turned = current * Eigen::AngleAxisd(0.004, Eigen::Vector3d::UnitX());
  EXPECT_NEAR(follow::posePairDistance(current, turned), 0.004, 1e-12);
  // The update by the error lands on the target.
  const Pose target = moved * Eigen::AngleAxisd(0.3, Eigen::Vector3d(0, 1, 1).normalized());
  const Pose landed = follow::calcCartUpdate(current, follow::poseError(current, target));
  EXPECT_TRUE(landed.matrix().isApprox(target.matrix(), 1e-12));
}

// The base Jacobian of the flange, turned into flange coordinates, is the rate of the flange's
// own motion: log(F(q)⁻¹·F(q + ε·eᵢ)) / ε.
class FollowFlangeJacobianTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scriptArmDescription(fake_, description_);
    std::error_code ec;
    service_->start(ec);
    ASSERT_FALSE(ec) << ec.message();
  }

  // Members are built from top to bottom and destroyed in reverse. service_ takes the address of
  // fake_, so it has to be declared after it.
  ScopedLinkTimeouts timeouts_{testTimeouts()};
  FakeController fake_;
  const DescribedArm description_ = makeArmDescription(FixtureArm::sixAxis);
  std::shared_ptr<tarvo::KService> service_ =
      std::make_shared<tarvo::KService>(fake_.address(), FakeController::kMainPort);
};

TEST_F(FollowFlangeJacobianTest, FlangeJacobianMatchesFiniteDifferences) {
  tarvo::Info info;
  info.type = description_.typeName;
  tarvo::pavlinModel<6> model(service_, info);
  const std::array<double, 6> joints = {0.1, -0.4, 0.7, 0.2, -0.3, 0.5};
  const Pose flange = follow::poseOf(model.getCartPose(joints, tarvo::SegmentFrame::flange));
  const follow::Jacobian<6> jacobian = follow::bJf2fJf<6>(
      follow::jacobianOf<6>(model.jacobian(joints, tarvo::SegmentFrame::flange)), flange);
  constexpr double kStep = 1e-6;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    SCOPED_TRACE(i);
    std::array<double, 6> ahead = joints;
    std::array<double, 6> behind = joints;
    ahead[i] += kStep;
    behind[i] -= kStep;
    const Pose forward = follow::poseOf(model.getCartPose(ahead, tarvo::SegmentFrame::flange));
    const Pose backward = follow::poseOf(model.getCartPose(behind, tarvo::SegmentFrame::flange));
    // Both errors are taken from the unmoved flange, about +ε and −ε times the column, so their
    // difference over 2ε gives the column while the even terms of the expansion cancel.
    const Twist rate =
        (follow::poseError(flange, forward) - follow::poseError(flange, backward)) / (2 * kStep);
    EXPECT_LT((rate - jacobian.col(static_cast<Eigen::Index>(i))).norm(), 1e-6);
  }
}

}  // namespace
}  // namespace kelmon_test
