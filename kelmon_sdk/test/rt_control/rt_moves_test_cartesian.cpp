// The blocking linear and circular moves against the fake: the poses they command, the pace of
// their slowest component, the arm angle, and the input they refuse before anything happens.
#include <cmath>
#include <limits>

#include "kelmon_sdk/motion_generator.h"
#include "rt_moves_test_fixture.h"

namespace kelmon_test {
namespace {

using Eigen::AngleAxisd;
using Eigen::Isometry3d;
using Eigen::Vector3d;
using testing::EndsWith;
using testing::IsEmpty;

// Seconds between two commands. It turns a profile's duration into a number of commands, and the
// step between neighbouring poses into a speed.
constexpr double kCycle = 0.001;

// The orientation is deliberately not the identity here: base and tool axes differ, so a shift or
// turn applied in the wrong frame shows up in the checks. AngleAxisd needs a unit axis, hence the
// normalisation.
const Isometry3d kStartPose = [] {
  Isometry3d pose(AngleAxisd(0.4, Vector3d(0.3, -1.0, 0.5).normalized()));
  pose.translation() << 0.4, -0.1, 0.5;
  return pose;
}();

// The start pose shifted by `shift` (base frame) and turned by `turn` about `axis` (tool frame).
Isometry3d movedBy(const Vector3d& shift, double turn, const Vector3d& axis) {
  // Multiplying on the right turns about the tool's own axes and leaves the origin where it is, so
  // the shift added afterwards is the whole change of position. The axis is normalised here, so
  // callers may pass any non-zero vector.
  Isometry3d pose = kStartPose * AngleAxisd(turn, axis.normalized());
  pose.translation() += shift;
  return pose;
}

// The commands of the last move, with the time its profile takes over `length` at speed 1.
struct MoveRecord {
  // Both vectors share one index: poses[i] is decoded from commands[i].
  std::vector<Isometry3d> poses;
  std::vector<ReceivedCommand> commands;
};

// `from` is the number of commands received before the move, since the fake's record grows over
// the moves of a test. If nothing was added, the record is empty, so callers assert that it is not
// before they use front() or back().
MoveRecord recordOf(const std::vector<ReceivedCommand>& all, std::size_t from) {
  MoveRecord record;
  for (std::size_t i = from; i < all.size(); ++i) {
    EXPECT_TRUE(all[i].cartesian);
    record.commands.push_back(all[i]);
    record.poses.push_back(isometryOf(all[i].values));
  }
  return record;
}

// The profile must be calculated before its time is read. The result may be fractional, and the
// command that reaches the end is not sent, so callers compare with a tolerance of two commands.
double profileCommands(double length) {
  tarvo::CartMotionGenerator generator(1.0, length);
  generator.calculateSynchronizedValues(0.0);
  return generator.getTime() / kCycle;
}

TEST_F(RtMovesTest, LinearMovesTakeTheTimeOfTheirSlowestComponent) {
  struct Case {
    const char* name;
    Vector3d shift;
    double turn;
    Vector3d axis;
    // Metres or radians, whichever is larger at speed 1. In the third case the shift is
    // sqrt(0.0012² + 0.0016²) = 0.002 m against a turn of about 1.571 rad, so the turn sets the
    // duration and the position has to slow down to match.
    double length;  // of the slowest component, in its own unit
  };
  const Case cases[] = {
      {"10 cm at constant orientation", {0.06, -0.08, 0.0}, 0.0, Vector3d::UnitZ(), 0.1},
      {"a pure turn of 0.5 rad", Vector3d::Zero(), 0.5, {0.2, -0.6, 1.0}, 0.5},
      {"2 mm with a quarter turn", {0.0012, 0.0, -0.0016}, M_PI / 2, Vector3d::UnitX(), M_PI / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarvo::CartesianPosition start = poseOf(kStartPose);
    tarvo::CartesianPosition target = poseOf(movedBy(c.shift, c.turn, c.axis));
    const std::size_t before = sent().size();
    ASSERT_NO_THROW(controller_->MoveL(1.0, start, target));
    const MoveRecord move = recordOf(sent(), before);
    ASSERT_FALSE(move.poses.empty());
    EXPECT_NEAR(double(move.poses.size()), profileCommands(c.length), 2.0);

    // Zero for the pure turn, where projecting onto the shift would divide zero by zero; the
    // fraction then comes from the angle. Otherwise it is the projection: halfway through the
    // first case, (0.03, -0.04, 0) · (0.06, -0.08, 0) / 0.01 = 0.5.
    const double distance = c.shift.norm();
    double previous = 0.0;
    for (std::size_t i = 0; i < move.poses.size(); ++i) {
      const Isometry3d& pose = move.poses[i];
      const Vector3d travelled = pose.translation() - kStartPose.translation();
      const double turned = angleBetween(kStartPose.linear(), pose.linear());
      // On the line, position and orientation at the same fraction of the way.
      const double fraction =
          distance > 0 ? travelled.dot(c.shift) / (distance * distance) : turned / c.turn;
      // With the projection taken out, what remains is the sideways distance from the line. For
      // the pure turn the shift is zero, so this requires the position to stand still.
      EXPECT_NEAR((travelled - fraction * c.shift).norm(), 0.0, 1e-9) << i;
      EXPECT_NEAR(turned, fraction * c.turn, 1e-6) << i;
      // The slack is for rounding only; the move must not run backwards.
      EXPECT_GE(fraction, previous - 1e-12) << i;
      previous = fraction;
      EXPECT_FALSE(move.commands[i].psiValid);
      if (i > 0) {
        const Isometry3d& last = move.poses[i - 1];
        // Speed 1 caps translation in m/s and rotation in rad/s separately, so each is checked
        // against the same number.
        EXPECT_LE((pose.translation() - last.translation()).norm() / kCycle, 1.0 + 1e-6) << i;
        EXPECT_LE(angleBetween(last.linear(), pose.linear()) / kCycle, 1.0 + 1e-6) << i;
      }
    }
    // The end itself is not commanded, so the last fraction falls just short of 1.
    EXPECT_GT(previous, 0.999);
  }
  EXPECT_TRUE(log_.contains("Exec RT MoveL 1 ["));
  EXPECT_THAT(fake_.commandViolations(), IsEmpty());
}

TEST_F(RtMovesTest, LinearMoveBetweenIdenticalPosesSendsNoCommand) {
  tarvo::CartesianPosition start = poseOf(kStartPose);
  tarvo::CartesianPosition target = poseOf(kStartPose);
  ASSERT_NO_THROW(controller_->MoveL(1.0, start, target));
  EXPECT_EQ(request("mode").params["mode"]["controller"].asString(), "cartesian_position");
  expectStartedAndStoppedOnly();
}

TEST_F(RtMovesTest, LinearMoveCarriesAValidArmAngleAsValid) {
  // The arm angle's change of 0.3 rad is the slowest component, either way.
  for (const auto& [from, to] : {std::pair{0.2, 0.5}, std::pair{0.5, 0.2}}) {
    // The accompanying shift is only 0.01 m, so it cannot set the pace. Running both directions
    // shows that a falling angle is planned by its magnitude.
    SCOPED_TRACE(from);
    tarvo::CartesianPosition start = poseOf(kStartPose, from);
    tarvo::CartesianPosition target = poseOf(movedBy({0.01, 0.0, 0.0}, 0.0, Vector3d::UnitZ()), to);
    const std::size_t before = sent().size();
    ASSERT_NO_THROW(controller_->MoveL(1.0, start, target));
    const MoveRecord move = recordOf(sent(), before);
    ASSERT_FALSE(move.commands.empty());
    EXPECT_NEAR(double(move.commands.size()), profileCommands(0.3), 2.0);
    double previous = from;
    for (const ReceivedCommand& command : move.commands) {
      EXPECT_TRUE(command.psiValid);
      EXPECT_LE((command.psi - previous) * (to - from), 1e-12 + std::fabs(to - from));
      // Multiplying by the whole change makes progress positive in either direction: from 0.5 to
      // 0.2, a step of -0.001 times -0.3 gives +0.0003.
      EXPECT_GE((command.psi - previous) * (to - from), -1e-12);
      previous = command.psi;
    }
    EXPECT_NEAR(move.commands.back().psi, to, 1e-3);
  }
}

TEST_F(RtMovesTest, LinearMoveRefusesWhatItCannotPlan) {
  const Isometry3d targetPose = movedBy({0.05, 0.0, 0.0}, 0.0, Vector3d::UnitZ());
  tarvo::CartesianPosition notANumber = poseOf(targetPose);
  // The matrix is stored by rows of four, so index 7 is row 1, column 3: the y translation.
  notANumber.pos[7] = kNaN;
  tarvo::CartesianPosition scaled = poseOf(targetPose);
  // Stretches one element of the rotation part, so that its first column no longer has unit
  // length.
  scaled.pos[0] *= 1.5;
  tarvo::CartesianPosition badArmAngle = poseOf(targetPose, kNaN);
  // Rows and columns of unit length, yet no rotation: a mirror image, and a shear.
  tarvo::CartesianPosition mirrored = poseOf(targetPose);
  // Negating the third column keeps all columns orthogonal and of unit length; only the
  // determinant, now -1, gives it away.
  for (int row = 0; row < 3; ++row) mirrored.pos[4 * row + 2] *= -1;
  tarvo::CartesianPosition sheared = poseOf(targetPose);
  const double c = std::cos(0.3);
  const double s = std::sin(0.3);
  // The first two columns have unit length, but their dot product is 2·c·s = sin(0.6), about 0.56,
  // so they are not orthogonal.
  const std::array<double, 9> shear = {c, s, 0, s, c, 0, 0, 0, 1};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column)
      sheared.pos[4 * row + column] = shear[3 * row + column];
  }
  struct Case {
    const char* name;
    double speed;
    tarvo::CartesianPosition start;
    tarvo::CartesianPosition target;
    const char* text;
  };
  // The non-finite arm angle is paired with a start that has a valid one; otherwise the differing
  // psi settings would be a second reason to refuse.
  const std::vector<Case> cases = {
      {"speed -1", -1.0, poseOf(kStartPose), poseOf(targetPose), "parameter exceed limit -1"},
      {"a non-finite target", 1.0, poseOf(kStartPose), notANumber, "argument invalid target"},
      {"a target that is no transformation", 1.0, poseOf(kStartPose), scaled,
       "invalid transformation matrix target"},
      {"a mirrored target", 1.0, poseOf(kStartPose), mirrored,
       "invalid transformation matrix target"},
      {"a sheared start", 1.0, sheared, poseOf(targetPose), "invalid transformation matrix start"},
      {"a non-finite valid arm angle", 1.0, poseOf(kStartPose, 0.1), badArmAngle,
       "argument invalid target"},
      {"an arm angle on the target only", 1.0, poseOf(kStartPose), poseOf(targetPose, 0.2),
       "The start posture and the target posture has different psi setting"},
      {"an arm angle on the start only", 1.0, poseOf(kStartPose, 0.2), poseOf(targetPose),
       "The start posture and the target posture has different psi setting"},
  };
  // Copied, so that the call gets modifiable poses although the table is const.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    expectRefusedQuietly([&] { controller_->MoveL(c.speed, c.start, c.target); }, c.text);
  }
}

// Points of a circle of radius 0.1 m in a tilted plane, by angle.
const Vector3d kCentre(0.4, 0.1, 0.3);
// Columns 0 and 1 span the circle's plane, and column 2 is its normal.
const Eigen::Matrix3d kPlane = AngleAxisd(0.6, Vector3d(1, 1, 0).normalized()).toRotationMatrix();
constexpr double kRadius = 0.1;

Vector3d onCircle(double angle) {
  return kCentre + kRadius * (std::cos(angle) * kPlane.col(0) + std::sin(angle) * kPlane.col(1));
}

// The orientation depends on `turn` alone and does not follow the circle, so position and
// orientation can be checked independently.
Isometry3d circlePose(double angle, double turn = 0.0) {
  Isometry3d pose(kStartPose.linear() * AngleAxisd(turn, Vector3d::UnitY()));
  pose.translation() = onCircle(angle);
  return pose;
}

TEST_F(RtMovesTest, CircularMoveTakesTheLongArcThroughTheAuxPoint) {
  // Target at 90°, aux at 200°: the arc from 0° through the aux point sweeps 270°.
  tarvo::CartesianPosition start = poseOf(circlePose(0.0));
  // Going up from 0° would meet the target at 90° before the aux point, so the arc must go down:
  // 0°, -160° (the aux point), -270° (the target). The aux pose keeps the start's orientation
  // although the move has turned by about 0.18 rad there, so the checks below hold only if its
  // orientation is ignored.
  tarvo::CartesianPosition aux = poseOf(circlePose(200.0 * M_PI / 180));
  tarvo::CartesianPosition target = poseOf(circlePose(M_PI / 2, 0.3));
  ASSERT_NO_THROW(controller_->MoveC(1.0, start, aux, target));
  EXPECT_TRUE(log_.contains("Exec RT MoveC 1 ["));
  const MoveRecord move = recordOf(sent(), 0);
  ASSERT_FALSE(move.poses.empty());
  // The arc is 0.1 · 4.712 = 0.471 m long, more than the turn of 0.3 rad, so the position sets the
  // pace.
  const double sweep = 1.5 * M_PI;
  EXPECT_NEAR(double(move.poses.size()), profileCommands(kRadius * sweep), 2.0);

  // The first command is the start pose.
  EXPECT_NEAR((move.poses.front().translation() - onCircle(0.0)).norm(), 0.0, 1e-12);
  EXPECT_NEAR(angleBetween(move.poses.front().linear(), kStartPose.linear()), 0.0, 1e-9);

  double swept = 0.0;
  // Starts above any distance possible on this circle, whose diameter is 0.2 m.
  double closestToAux = 1.0;
  const Vector3d normal = kPlane.col(2);
  for (std::size_t i = 0; i < move.poses.size(); ++i) {
    const Vector3d radial = move.poses[i].translation() - kCentre;
    EXPECT_NEAR(radial.norm(), kRadius, 1e-9) << i;
    EXPECT_NEAR(radial.dot(normal), 0.0, 1e-9) << i;
    if (i > 0) {
      const Vector3d last = move.poses[i - 1].translation() - kCentre;
      // atan2 stays accurate for the tiny angles between neighbouring commands, at most 0.01 rad
      // here, where acos would lose digits. The angle is unsigned, so the sum gives the length of
      // the sweep and not its direction.
      const double step = std::atan2(last.cross(radial).norm(), last.dot(radial));
      EXPECT_LE(step * kRadius / kCycle, 1.0 + 1e-6) << i;
      swept += step;
    }
    // Orientation at the same fraction of the way as the position.
    EXPECT_NEAR(angleBetween(kStartPose.linear(), move.poses[i].linear()), 0.3 * swept / sweep,
                1e-6)
        << i;
    closestToAux = std::min(closestToAux, (radial + kCentre - onCircle(200.0 * M_PI / 180)).norm());
  }
  EXPECT_NEAR(swept, sweep, 1e-3);
  // Commands lie at most 1 mm apart along the arc, so one of them must come this close to the aux
  // point if the path passes through it. The short arc would stay far away.
  EXPECT_LT(closestToAux, 1e-3);
  EXPECT_THAT(fake_.commandViolations(), IsEmpty());
}

// The orientation is always the identity, so the cases below differ in position and arm angle
// unless they edit the matrix.
tarvo::CartesianPosition at(const Vector3d& position, std::optional<double> armAngle = {}) {
  Isometry3d pose = Isometry3d::Identity();
  pose.translation() = position;
  return poseOf(pose, armAngle);
}

TEST_F(RtMovesTest, CircularMoveRefusesInTheOrderOfItsPlanning) {
  const Vector3d origin(0.4, 0.0, 0.3);
  const Vector3d x(1, 0, 0);
  const Vector3d y(0, 1, 0);
  tarvo::CartesianPosition mirrored = at(origin + 0.2 * x);
  // Index 10 is row 2, column 2, which makes the rotation part diag(1, 1, -1), with determinant
  // -1.
  mirrored.pos[10] = -1.0;
  struct Case {
    const char* name;
    tarvo::CartesianPosition start;
    tarvo::CartesianPosition aux;
    tarvo::CartesianPosition target;
    const char* ending;
  };
  // The first case has two faults, overlapping points and an arm angle on the start only;
  // expecting the overlap text fixes which check comes first. The nearly parallel chords enclose
  // 2e-7 / 0.2 = 1e-6 rad, which is reported differently from exact collinearity.
  const std::vector<Case> cases = {
      {"start equals target, arm angle on the start", at(origin, 0.1), at(origin + 0.1 * y),
       at(origin), "The start/target/aux point overlaps start&target"},
      {"aux 0.4 mm from the start", at(origin), at(origin + 0.0004 * y), at(origin + 0.1 * x),
       "The start/target/aux point overlaps"},
      {"collinear, 10 cm apart", at(origin), at(origin + 0.1 * x), at(origin + 0.2 * x),
       "Three given points are collinear"},
      {"nearly parallel chords", at(origin), at(origin + 0.2 * x + 2e-7 * y), at(origin + 0.1 * x),
       "The angle among three points is too small"},
      {"an arm angle on the target only", at(origin), at(origin + 0.1 * x + 0.1 * y),
       at(origin + 0.2 * x, 0.3),
       "The start posture and the target posture has different psi setting"},
      {"a non-finite aux point", at(origin), at(Vector3d(kNaN, 0, 0)), at(origin + 0.1 * x),
       "argument invalid aux"},
      {"a mirrored target", at(origin), at(origin + 0.1 * x + 0.1 * y), mirrored,
       "invalid transformation matrix target"},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    // Matching the end of the message separates the two overlap refusals: the text for the aux
    // point is also the beginning of the one ending in "start&target", so a substring match would
    // accept either.
    EXPECT_THAT([&] { controller_->MoveC(1.0, c.start, c.aux, c.target); },
                testing::ThrowsMessage<tarvo::RealtimeParameterException>(EndsWith(c.ending)));
    expectRefusedQuietly([&] { controller_->MoveC(1.0, c.start, c.aux, c.target); }, c.ending);
  }
}

}  // namespace
}  // namespace kelmon_test
