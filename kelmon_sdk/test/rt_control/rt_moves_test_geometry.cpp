// The rotation angle and the circle centre of the Cartesian moves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>

#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/rt_move_geometry.h"
#include "support/language_scope.h"

namespace kelmon_test {
namespace {

using Eigen::AngleAxisd;
using Eigen::Matrix3d;
using Eigen::Vector3d;

// getRotAngle returns the angle and writes the unit axis to its second argument; the third is the
// tolerance below which a rotation counts as none.
TEST(RotationAngleTest, AngleAndAxis) {
  const Vector3d diagonal = Vector3d(1, 1, 0).normalized();
  // A half turn's matrix is 2aaᵀ − I, so its diagonal gives only the size of each axis component.
  // Here the xy entry is −1, against +1 for the other diagonal, and it alone tells that x and y
  // differ in sign.
  const Vector3d antiDiagonal = Vector3d(1, -1, 0).normalized();
  struct Case {
    const char* name;
    Matrix3d rotation;
    double angle;
    Vector3d axis;  // of either sign for a half turn
  };
  const Case cases[] = {
      {"0.3 rad about y", AngleAxisd(0.3, Vector3d::UnitY()).toRotationMatrix(), 0.3,
       Vector3d::UnitY()},
      {"2 rad about (1, 2, 3)", AngleAxisd(2.0, Vector3d(1, 2, 3).normalized()).toRotationMatrix(),
       2.0, Vector3d(1, 2, 3).normalized()},
      {"half turn about x", AngleAxisd(M_PI, Vector3d::UnitX()).toRotationMatrix(), M_PI,
       Vector3d::UnitX()},
      {"half turn about (1, 1, 0)/√2", AngleAxisd(M_PI, diagonal).toRotationMatrix(), M_PI,
       diagonal},
      {"half turn about (1, -1, 0)/√2", AngleAxisd(M_PI, antiDiagonal).toRotationMatrix(), M_PI,
       antiDiagonal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vector3d axis;
    EXPECT_NEAR(tarvo::getRotAngle(c.rotation, axis, 1e-10), c.angle, 1e-9);
    EXPECT_NEAR(axis.norm(), 1.0, 1e-9);
    // Turning by π about a and about −a gives the same matrix, so a dot product of +1 or −1
    // passes. The exact comparison holds because the table stores M_PI itself.
    if (c.angle == M_PI) {
      EXPECT_NEAR(std::fabs(axis.dot(c.axis)), 1.0, 1e-9);
    } else {
      EXPECT_NEAR((axis - c.axis).norm(), 0.0, 1e-9);
    }
  }
  // The identity, and a turn within the tolerance, turn by nothing about z.
  for (const Matrix3d& rotation :
       {Matrix3d(Matrix3d::Identity()), AngleAxisd(1e-4, Vector3d::UnitX()).toRotationMatrix()}) {
    Vector3d axis;
    // The turn of 1e-4 rad lies under the tolerance of 1e-3, so the result is exactly 0 and the
    // axis is z, not the x it was built from.
    EXPECT_EQ(tarvo::getRotAngle(rotation, axis, 1e-3), 0.0);
    EXPECT_EQ(axis, Vector3d::UnitZ());
  }
  Vector3d axis;
  EXPECT_EQ(tarvo::getRotAngle(Matrix3d::Identity(), axis, 1e-10), 0.0);
  EXPECT_EQ(axis, Vector3d::UnitZ());
}

TEST(CircleCentreTest, CentreOfAKnownCircle) {
  const Vector3d centre(1.0, 2.0, 3.0);
  // The first two columns of a rotation are orthonormal, so they span a tilted plane in which the
  // points below lie 0.5 from the centre.
  const Matrix3d plane = AngleAxisd(0.8, Vector3d(0.3, 1, -0.2).normalized()).toRotationMatrix();
  const auto onCircle = [&](double angle) {
    return Vector3d(centre +
                    0.5 * (std::cos(angle) * plane.col(0) + std::sin(angle) * plane.col(1)));
  };
  Vector3d found;
  tarvo::getCentre(onCircle(0.2), onCircle(1.9), onCircle(4.0), found);
  EXPECT_NEAR((found - centre).norm(), 0.0, 1e-12);
}

TEST(CircleCentreTest, PointsThatGiveNoCircle) {
  LanguageScope english(kEnglish);
  const Vector3d p(0.1, 0.2, 0.3);
  const Vector3d x(1, 0, 0);
  const Vector3d y(0, 1, 0);
  struct Case {
    Vector3d p1, p2, p3;
    const char* ending;
  };
  // By the messages p1 is the start, p2 the target and p3 the aux point. In the last row p3 is
  // 2e-7 off the line at a distance of 0.2, an angle of about 1e-6 rad at p: not collinear, yet
  // refused.
  const Case cases[] = {
      {p, p, p + 0.1 * y, "The start/target/aux point overlaps start&target"},
      {p, p + 0.1 * x, p, "The start/target/aux point overlaps start&aux"},
      {p, p + 0.1 * x, p + 0.1 * x, "The start/target/aux point overlaps target&aux"},
      {p, p + 0.1 * x, p + 0.3 * x, "Three given points are collinear"},
      {p, p + 0.1 * x, p + 0.2 * x + 2e-7 * y, "The angle among three points is too small"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    // A value that no case would compute, so that a refused call is seen to leave its output
    // untouched.
    Vector3d centre = Vector3d::Constant(7.0);
    EXPECT_THAT(
        [&] { tarvo::getCentre(c.p1, c.p2, c.p3, centre); },
        testing::ThrowsMessage<tarvo::RealtimeParameterException>(testing::EndsWith(c.ending)));
    EXPECT_EQ(centre, Vector3d::Constant(7.0));
  }
}

}  // namespace
}  // namespace kelmon_test
