// The solver's matrix helpers: modified DH links, rotation and pose errors, singular values.
#include "kinematics/kdl_solver.h"

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include <cmath>

namespace {

// Checks the solver's matrix functions against values obtained another way: Eigen's own transforms
// for the link matrix, a known axis and angle for the rotation error, and hand-built matrices for
// the pose error and the smallest singular value. No chain is loaded, since the functions work on
// their arguments alone. The rotation helper builds the inputs of the rotation and pose checks.
constexpr double kPi = 3.141592653589793;

Eigen::Matrix3d rotation(double angle, const Eigen::Vector3d& axis) {
  // AngleAxisd expects a unit axis; normalizing here lets callers pass one such as (1, 0, 1). A
  // zero axis has no direction and must not be passed.
  return Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
}

TEST(MdhMatrix, IsRotXTransXRotZTransZ) {
  struct Link {
    double alpha, a, d, theta;
  };
  // The all-zero link must give the identity; the other two mix signs, so a swapped or negated
  // term shows up.
  const Link links[] = {{0, 0, 0, 0}, {-kPi / 2, 0.1519, -0.8411, -1.4458}, {0.3, -0.05, 0.4, 2.0}};
  InverseKinematicsSolver solver;
  for (const Link& l : links) {
    const Eigen::Affine3d expected =
        Eigen::AngleAxisd(l.alpha, Eigen::Vector3d::UnitX()) * Eigen::Translation3d(l.a, 0, 0) *
        Eigen::AngleAxisd(l.theta, Eigen::Vector3d::UnitZ()) * Eigen::Translation3d(0, 0, l.d);
    const Eigen::Matrix4d got = solver.mdhMatrix(l.alpha, l.a, l.d, l.theta);
    // The tolerance is a few rounding steps of a double near 1; the last row is compared exactly.
    EXPECT_LT((got - expected.matrix()).cwiseAbs().maxCoeff(), 1e-15) << got;
    EXPECT_EQ(got.row(3), Eigen::RowVector4d(0, 0, 0, 1));
  }
}

TEST(RotationError, RotationVectorOfTheRelativeRotation) {
  const Eigen::Vector3d oblique = Eigen::Vector3d(1, -2, 0.5).normalized();
  const Eigen::Matrix3d base = rotation(0.8, Eigen::Vector3d(0.2, 1, -0.3));
  struct Case {
    const char* name;
    double angle;
    Eigen::Vector3d axis;
    Eigen::Vector3d expected;
  };
  // The limit below which a rotation counts as none lies between 0.0314 and 0.0332 rad. Near a
  // half turn the sine of the angle is only about 1e-7 or 1e-12, so an axis found by dividing by
  // it loses its digits; these rows still ask for 1e-6.
  const Case cases[] = {
      {"90 degrees about z", kPi / 2, Eigen::Vector3d::UnitZ(), {0, 0, kPi / 2}},
      {"0.7 rad about an oblique axis", 0.7, oblique, 0.7 * oblique},
      {"1.8 degrees counts as none", 0.0314, oblique, Eigen::Vector3d::Zero()},
      {"1.9 degrees", 0.0332, Eigen::Vector3d::UnitX(), {0.0332, 0, 0}},
      {"just short of a half turn", kPi - 1e-7, oblique, (kPi - 1e-7) * oblique},
      {"closer to a half turn", kPi - 1e-12, -oblique, -(kPi - 1e-12) * oblique},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Eigen::Matrix3d& r1 : {Eigen::Matrix3d(Eigen::Matrix3d::Identity()), base}) {
      // The second rotation is the first one turned from the left, so the expected vector is in
      // the fixed frame. A result in the frame of r1 would pass with the identity and fail with
      // base.
      const Eigen::Vector3d error = rotationError(r1, rotation(c.angle, c.axis) * r1);
      EXPECT_LT((error - c.expected).norm(), 1e-6) << error.transpose();
    }
  }
}

TEST(RotationError, HalfTurnStaysFinite) {
  for (const Eigen::Vector3d& axis : {Eigen::Vector3d(Eigen::Vector3d::UnitZ()),
                                      Eigen::Vector3d(Eigen::Vector3d(1, 1, 1).normalized())}) {
    const Eigen::Vector3d error = rotationError(Eigen::Matrix3d::Identity(), rotation(kPi, axis));
    ASSERT_TRUE(error.allFinite()) << error.transpose();
    EXPECT_NEAR(error.norm(), kPi, 1e-6);
    // At exactly pi an axis and its opposite describe the same rotation, so either sign is
    // accepted.
    EXPECT_NEAR(std::abs(error.normalized().dot(axis)), 1.0, 1e-6);
  }
}

TEST(PoseError, TranslationDifferenceThenRotationVector) {
  Eigen::Matrix4d second = Eigen::Matrix4d::Identity();
  second.topLeftCorner<3, 3>() = rotation(0.4, Eigen::Vector3d(1, 0, 1));
  second.topRightCorner<3, 1>() << 0.1, 0.2, 0.3;
  Eigen::Matrix4d first = second;
  first.topLeftCorner<3, 3>() =
      rotation(0.5, Eigen::Vector3d::UnitZ()) * second.topLeftCorner<3, 3>();
  first.topRightCorner<3, 1>() << 0.4, -0.2, 0.35;

  InverseKinematicsSolver solver;
  const Eigen::VectorXd error = solver.poseError(first, second);
  ASSERT_EQ(error.size(), 6);
  Eigen::VectorXd expected(6);
  // Translation is first minus second: 0.4 - 0.1, -0.2 - 0.2 and 0.35 - 0.3. The rotation part is
  // the 0.5 about z applied from the left; the shared 0.4 drops out.
  expected << 0.3, -0.4, 0.05, 0, 0, 0.5;
  EXPECT_LT((error - expected).cwiseAbs().maxCoeff(), 1e-12) << error.transpose();
}

TEST(MinEigenvalue, SmallestSingularValueOfTheSquareForm) {
  InverseKinematicsSolver solver;
  EXPECT_NEAR(solver.getMinEigenvalue(Eigen::MatrixXd::Identity(6, 6)), 1.0, 1e-12);

  // Orthogonal columns of length 2: m has singular values 2, m^T m has 4.
  Eigen::MatrixXd m = Eigen::MatrixXd::Zero(6, 3);
  m(0, 0) = 2;
  m(1, 1) = 2 / std::sqrt(2.0);
  m(2, 1) = 2 / std::sqrt(2.0);
  m(5, 2) = -2;
  EXPECT_NEAR(solver.getMinEigenvalue(m), 4.0, 1e-12);

  Eigen::MatrixXd square = Eigen::MatrixXd::Identity(3, 3);
  // A square matrix is taken as it is: the answer is 0.25, where m^T m would give 0.0625.
  square(2, 2) = 0.25;
  EXPECT_NEAR(solver.getMinEigenvalue(square), 0.25, 1e-12);
}

}  // namespace
