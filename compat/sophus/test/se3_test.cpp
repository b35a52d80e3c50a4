/*
 * Checks the rigid motion class against independent calculations: Eigen's matrix exponential and
 * logarithm, its isometries, and closed formulas. Seeded tables and random poses supply the
 * inputs, and small helpers turn twists and motions into the matrices compared. Further cases
 * cover the half turn, quaternion normalisation and the refusal of a zero quaternion.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sophus/se3.hpp>
#include <stdexcept>
#include <unsupported/Eigen/MatrixFunctions>
#include <vector>

namespace {

using Sophus::SE3d;

constexpr double kPi = 3.14159265358979323846;

// The matrix whose product with a vector v is the cross product w × v; the values fill it row by
// row.
Eigen::Matrix3d skew(const Eigen::Vector3d& w) {
  Eigen::Matrix3d m;
  m << 0, -w.z(), w.y(), w.z(), 0, -w.x(), -w.y(), w.x(), 0;
  return m;
}

// The 4x4 matrix of a twist: [[ω]×, υ; 0, 0].
Eigen::Matrix4d twistMatrix(const SE3d::Tangent& xi) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Zero();
  m.topLeftCorner<3, 3>() = skew(xi.tail<3>());
  m.topRightCorner<3, 1>() = xi.head<3>();
  return m;
}

// The inverse of twistMatrix. Each rotation component is read from the entry where skew puts it
// with a plus sign: x from (2, 1), y from (0, 2), z from (1, 0).
SE3d::Tangent twistOf(const Eigen::Matrix4d& m) {
  SE3d::Tangent xi;
  xi << m(0, 3), m(1, 3), m(2, 3), m(2, 1), m(0, 2), m(1, 0);
  return xi;
}

struct TangentCase {
  double angle;
  SE3d::Tangent xi;
};

// Seeded axes and translations at angles from zero to a half turn, the series' range and the
// neighbourhood of π included.
std::vector<TangentCase> tangentTable() {
  // 1e-10 falls below the class's small-angle threshold of 1e-8 and so takes the series; 1e-6
  // already takes the closed formulas. With four draws per angle the table has 40 cases.
  const double angles[] = {0.0, 1e-10, 1e-6, 1e-3, 0.5, 1.0, 2.0, 3.0, kPi - 1e-6, kPi};
  std::mt19937 rng(20240517);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<TangentCase> cases;
  for (double angle : angles) {
    for (int draw = 0; draw < 4; ++draw) {
      const Eigen::Vector3d axis = Eigen::Vector3d(unit(rng), unit(rng), unit(rng)).normalized();
      SE3d::Tangent xi;
      xi << unit(rng), unit(rng), unit(rng), angle * axis;
      cases.push_back({angle, xi});
    }
  }
  return cases;
}

SE3d randomPose(std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // Eigen's constructor takes w first. The four draws are not of unit length; the SE3 constructor
  // normalises them.
  const Eigen::Quaterniond q(unit(rng), unit(rng), unit(rng), unit(rng));
  return SE3d(q, SE3d::Point(unit(rng), unit(rng), unit(rng)));
}

Eigen::Isometry3d isometryOf(const SE3d& g) {
  Eigen::Isometry3d iso = Eigen::Isometry3d::Identity();
  iso.linear() = g.rotationMatrix();
  iso.translation() = g.translation();
  return iso;
}

TEST(Se3Test, ExpAndLogMatchTheMatrixFunctionsAwayFromHalfTurn) {
  for (const TangentCase& c : tangentTable()) {
    // An angle of exactly 3.0 still runs; only the two next to π are skipped. There the rotation
    // has eigenvalues close to −1, where the principal matrix logarithm is ill-conditioned.
    if (c.angle > 3.0) continue;
    SCOPED_TRACE(testing::Message() << "angle " << c.angle << " twist " << c.xi.transpose());
    const SE3d g = SE3d::exp(c.xi);
    const Eigen::Matrix4d expm = twistMatrix(c.xi).exp();
    EXPECT_TRUE(g.matrix().isApprox(expm, 1e-12)) << g.matrix() << "\n" << expm;

    const SE3d::Tangent logged = g.log();
    const SE3d::Tangent logm = twistOf(expm.log());
    EXPECT_LT((logged - logm).norm(), 1e-9) << logged.transpose() << "\n" << logm.transpose();
    EXPECT_LT((logged - c.xi).norm(), 1e-9);
  }
}

TEST(Se3Test, ExpOfLogIsTheMotionUpToHalfTurn) {
  for (const TangentCase& c : tangentTable()) {
    SCOPED_TRACE(testing::Message() << "angle " << c.angle << " twist " << c.xi.transpose());
    const SE3d g = SE3d::exp(c.xi);
    const SE3d::Tangent logged = g.log();
    EXPECT_LE(logged.tail<3>().norm(), kPi + 1e-12);
    EXPECT_LT((SE3d::exp(logged).matrix() - g.matrix()).norm(), 1e-9);
    // At exactly π, ω and −ω give the same rotation, so the logarithm may return the opposite
    // axis. Only the motions are compared then, not the twists.
    if (c.angle < kPi) {
      EXPECT_LT((logged - c.xi).norm(), 1e-8);
    }
    const Eigen::Matrix3d r = g.rotationMatrix();
    EXPECT_TRUE((r * r.transpose()).isApprox(Eigen::Matrix3d::Identity(), 1e-12));
    // Orthogonality alone would also admit a reflection, whose determinant is −1.
    EXPECT_NEAR(r.determinant(), 1.0, 1e-12);
  }
}

TEST(Se3Test, HalfTurnFromARotationMatrix) {
  // A half turn about x given as a matrix: the quaternion's w is 0, either sign of ω is valid.
  const Eigen::Matrix3d halfTurn = Eigen::Vector3d(1, -1, -1).asDiagonal();
  const SE3d g(Eigen::Quaterniond(halfTurn), SE3d::Point(0.1, -0.2, 0.3));
  const SE3d::Tangent logged = g.log();
  EXPECT_NEAR(logged.tail<3>().norm(), kPi, 1e-12);
  // Index 3 is the x component of ω, as the translation takes 0 to 2. The absolute value accepts
  // either sign.
  EXPECT_NEAR(std::fabs(logged(3)), kPi, 1e-12);
  EXPECT_LT((SE3d::exp(logged).matrix() - g.matrix()).norm(), 1e-12);
}

TEST(Se3Test, ProductAndInverseMatchIsometries) {
  std::mt19937 rng(7);
  for (int draw = 0; draw < 20; ++draw) {
    const SE3d a = randomPose(rng);
    const SE3d b = randomPose(rng);
    const Eigen::Isometry3d ia = isometryOf(a);
    const Eigen::Isometry3d ib = isometryOf(b);
    EXPECT_TRUE((a * b).matrix().isApprox((ia * ib).matrix(), 1e-12));
    EXPECT_TRUE(a.inverse().matrix().isApprox(ia.inverse().matrix(), 1e-12));
    // A motion times its inverse is the identity, whose twist is zero in both parts.
    EXPECT_LT((a * a.inverse()).log().norm(), 1e-12);
    EXPECT_NEAR((a * b).unit_quaternion().norm(), 1.0, 1e-15);
  }
}

TEST(Se3Test, QuaternionIsNormalisedAndZeroIsRefused) {
  const Eigen::Quaterniond unit(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()));
  Eigen::Quaterniond scaled = unit;
  scaled.coeffs() *= 2.5;
  const SE3d g(scaled, SE3d::Point(1, 2, 3));
  EXPECT_NEAR(g.unit_quaternion().norm(), 1.0, 1e-15);
  // The factor 2.5 must cancel: the rotation equals that of the unit quaternion, and its angle is
  // still 0.7.
  EXPECT_TRUE(g.rotationMatrix().isApprox(unit.toRotationMatrix(), 1e-15));
  EXPECT_NEAR(g.log().tail<3>().norm(), 0.7, 1e-14);

  EXPECT_THROW(SE3d(Eigen::Quaterniond(0, 0, 0, 0), SE3d::Point::Zero()), std::invalid_argument);
}

TEST(Se3Test, PureTranslationErrorIsTheTranslation) {
  const SE3d current(Eigen::Quaterniond::Identity(), SE3d::Point::Zero());
  const SE3d target(Eigen::Quaterniond::Identity(), SE3d::Point(0.01, 0, 0));
  // The error is the motion from current to target, seen in the current frame. Swapping the roles
  // would flip its sign.
  const SE3d::Tangent error = (current.inverse() * target).log();
  SE3d::Tangent expected;
  expected << 0.01, 0, 0, 0, 0, 0;
  EXPECT_LT((error - expected).norm(), 1e-15);
  // With a gain of 0.5 per second the request is 5 mm/s along x.
  EXPECT_NEAR((0.5 * error)(0), 0.005, 1e-15);
}

TEST(Se3Test, RotationWithShiftGivesVInverseOfTheTranslation) {
  const double theta = 0.5;
  const SE3d::Point t(0.1, 0.2, 0.3);
  const SE3d g(Eigen::Quaterniond(Eigen::AngleAxisd(theta, Eigen::Vector3d::UnitZ())), t);
  const SE3d::Tangent xi = g.log();

  const Eigen::Matrix3d k = skew(Eigen::Vector3d(0, 0, theta));
  // Here k already contains the angle, hence the divisors θ² and θ³. At θ = 0.5 the factors are
  // about 0.490 and 0.165, near their limits of 1/2 and 1/6.
  const Eigen::Matrix3d v = Eigen::Matrix3d::Identity() +
                            (1 - std::cos(theta)) / (theta * theta) * k +
                            (theta - std::sin(theta)) / (theta * theta * theta) * k * k;
  const Eigen::Vector3d upsilon = v.inverse() * t;
  EXPECT_LT((xi.head<3>() - upsilon).norm(), 1e-14);
  // Guards against a logarithm that returns the plain translation: here the two differ by about
  // 0.056, mostly from the term −½·ω × t.
  EXPECT_GT((xi.head<3>() - t).norm(), 1e-2);
  EXPECT_LT((xi.tail<3>() - Eigen::Vector3d(0, 0, theta)).norm(), 1e-15);
  // Exact equality holds because the translation is stored and copied without arithmetic.
  EXPECT_EQ(g.translation(), t);
  EXPECT_EQ(Eigen::Vector3d(g.matrix().col(3).head<3>()), t);
  EXPECT_EQ(g.matrix().row(3), (Eigen::RowVector4d(0, 0, 0, 1)));
}

}  // namespace
