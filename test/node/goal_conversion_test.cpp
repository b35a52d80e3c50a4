/*
 * Checks how a ROS joint trajectory becomes a machine trajectory, and how a force configuration
 * rewrites a goal beforehand. The frame_id may carry YAML text with a force type, and that type
 * decides how many efforts a point needs and how they are split into force, stiffness and damping
 * lists. Tables of cases drive the parameterised tests, which compare the converted points and
 * look for the expected line in the captured log. The rewriting tests also pass their result
 * through the conversion, so the two steps are shown to agree on the layout.
 */
#include "vardek_machine/ros_centre/goal_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "node_fixtures.h"
#include "support/log_capture.h"

namespace node_test {
namespace {

using orvis::arm_control::ros_centre::FixTrajectoryWithForceConfig;
using orvis::arm_control::ros_centre::ToMachineTrajectory;
using trajectory_msgs::msg::JointTrajectory;
using trajectory_msgs::msg::JointTrajectoryPoint;
using ForceConfig = RosCommunication::ForceConfig;
using Goal = control_msgs::action::FollowJointTrajectory::Goal;
using Level = spdlog::level::level_enum;

// `count` points of `positions` positions and `efforts` efforts, point i at i + 0.5 s.
JointTrajectory Trajectory(const std::string& frame_id, std::size_t efforts,
                           std::size_t positions = 6, std::size_t count = 2) {
  JointTrajectory trajectory;
  trajectory.header.frame_id = frame_id;
  for (std::size_t i = 0; i < count; ++i) {
    JointTrajectoryPoint point;
    // Positions differ between points and joints, so a mixed-up copy shows: point 1 holds 0.10,
    // 0.11, 0.12 and so on.
    for (std::size_t j = 0; j < positions; ++j) point.positions.push_back(0.1 * i + 0.01 * j);
    // Each effort equals its own index, which lets a case name the slots it expects: Range(6, 8)
    // means efforts 6 and 7.
    for (std::size_t k = 0; k < efforts; ++k) point.effort.push_back(static_cast<double>(k));
    point.time_from_start.sec = static_cast<int32_t>(i);
    point.time_from_start.nanosec = 500000000;
    trajectory.points.push_back(point);
  }
  return trajectory;
}

// The type is passed as text so that a case can also supply something that is not an integer, such
// as "abc".
std::string ForceParameters(const std::string& force_type) {
  return "force_paras:\n  force_type: " + force_type + "\n";
}

// The upper end is excluded: Range(6, 8) gives 6 and 7, and the result is empty when from is not
// below to.
std::vector<double> Range(double from, double to) {
  std::vector<double> values;
  for (double value = from; value < to; value += 1.0) values.push_back(value);
  return values;
}

// Compares only the end of each line, so whatever the logger puts in front of the message doesn't
// matter. The length check comes first because the subtraction is unsigned and would wrap around
// for a line shorter than the text.
bool HasLine(const test_support::LogCapture& log, Level level, const std::string& text) {
  for (const test_support::CapturedLine& line : log.Lines()) {
    if (line.level == level && line.text.size() >= text.size() &&
        line.text.compare(line.text.size() - text.size(), text.size(), text) == 0) {
      return true;
    }
  }
  return false;
}

struct ConversionCase {
  const char* name;
  std::string frame_id;
  std::size_t efforts;
  int force_type;                      // read from the frame_id
  std::optional<std::string> refusal;  // the ERROR line of a refused trajectory
  std::optional<std::string> info;     // an INFO line that must be logged
  // Expected in each converted point. They are not compared when the case has a refusal, so such
  // cases leave them empty.
  std::vector<double> cat_force_torque, stiff, dumping;
};

class Conversion : public ::testing::TestWithParam<ConversionCase> {
 protected:
  // GoogleTest builds a new fixture for each case, so a line logged by one case can't satisfy
  // another.
  test_support::LogCapture log_;
};

TEST_P(Conversion, ReadsTheForceTypeAndLaysOutTheEfforts) {
  const ConversionCase& c = GetParam();
  JointTrajectory trajectory = Trajectory(c.frame_id, c.efforts);
  MachineBase::Trajectories converted;

  const bool accepted = ToMachineTrajectory(trajectory, converted);

  // Checked before the refusal branch because the type is expected even when the trajectory is
  // refused: eleven efforts with type 0 still report 0.
  EXPECT_EQ(static_cast<int>(converted.force_type), c.force_type);
  EXPECT_TRUE(HasLine(log_, Level::info, "paras is: " + c.frame_id));
  if (c.info) {
    EXPECT_TRUE(HasLine(log_, Level::info, *c.info));
  }
  if (c.refusal) {
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(HasLine(log_, Level::err, *c.refusal));
    // A refusal must not leave a partly converted trajectory behind.
    EXPECT_TRUE(converted.points.empty());
    return;
  }
  ASSERT_TRUE(accepted);
  ASSERT_EQ(converted.points.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const MachineBase::SingleTrajectoryPoint& point = converted.points[i];
    EXPECT_EQ(point.joint, trajectory.points[i].positions);
    EXPECT_EQ(point.cat_force_torque, c.cat_force_torque);
    EXPECT_EQ(point.stiff, c.stiff);
    EXPECT_EQ(point.dumping, c.dumping);
    EXPECT_TRUE(point.vel.empty());
    // Point i was built with i seconds and 500000000 nanoseconds, so point 1 is due at 1.5.
    EXPECT_DOUBLE_EQ(point.time_from_start, i + 0.5);
    EXPECT_EQ(point.mov_j_speed, 0.0);
  }
}

// Expected where the frame_id has force parameters that can't be used. Those cases end with type
// 2, so their efforts are ignored, not refused.
constexpr char kTypeNoneLine[] = "no force type input, use force_type_none";

// Type 0 needs twelve efforts: 0 to 5 become force and 6 to 11 stiffness, with no damping. The
// Cartesian layout needs ten: six for force, two for stiffness, two for damping. Type 7 is kept as
// 7 and uses the Cartesian layout. OverLongText and NestedTooDeep are well-formed YAML naming type
// 1 with ten fitting efforts; only their size or depth makes them fall back to type 2, so they
// would convert as type 1 if those limits were dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, Conversion,
    ::testing::Values(
        ConversionCase{"EmptyFrameIdIgnoresAnyEfforts", "", 3, 2, {}, {}, {}, {}, {}},
        ConversionCase{"LinkNameIgnoresAnyEfforts", "arm_base_link", 7, 2, {}, {}, {}, {}, {}},
        ConversionCase{"JointForceTwelve",
                       ForceParameters("0"),
                       12,
                       0,
                       {},
                       {"force type is: 0"},
                       Range(0, 6),
                       Range(6, 12),
                       {}},
        ConversionCase{"JointForceElevenRefused",
                       ForceParameters("0"),
                       11,
                       0,
                       "invalid input, force type use force joint but effort len not equal to 12",
                       {},
                       {},
                       {},
                       {}},
        ConversionCase{"ToolForceTen",
                       ForceParameters("1"),
                       10,
                       1,
                       {},
                       {"force type is: 1"},
                       Range(0, 6),
                       Range(6, 8),
                       Range(8, 10)},
        ConversionCase{"BaseForceTen",
                       ForceParameters("3"),
                       10,
                       3,
                       {},
                       {},
                       Range(0, 6),
                       Range(6, 8),
                       Range(8, 10)},
        ConversionCase{"UnknownTypeSevenAsCartesian",
                       ForceParameters("7"),
                       10,
                       7,
                       {},
                       {},
                       Range(0, 6),
                       Range(6, 8),
                       Range(8, 10)},
        ConversionCase{"CartesianTwelveRefused",
                       ForceParameters("1"),
                       12,
                       1,
                       "invalid input, force type cat use force but effort len not equal to 10",
                       {},
                       {},
                       {},
                       {}},
        ConversionCase{"NoneIgnoresEfforts", ForceParameters("2"), 5, 2, {}, {}, {}, {}, {}},
        ConversionCase{
            "MalformedYaml", "force_paras: {force_type: [", 4, 2, {}, kTypeNoneLine, {}, {}, {}},
        ConversionCase{
            "TypeNotAnInteger", ForceParameters("abc"), 4, 2, {}, kTypeNoneLine, {}, {}, {}},
        ConversionCase{"OverLongText",
                       ForceParameters("1") + "# " + std::string(70000, 'x'),
                       10,
                       2,
                       {},
                       kTypeNoneLine,
                       {},
                       {},
                       {}},
        ConversionCase{
            "NestedTooDeep",
            "force_paras: {force_type: 1, x: " + std::string(70, '[') + std::string(70, ']') + "}",
            10,
            2,
            {},
            kTypeNoneLine,
            {},
            {},
            {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Trajectories refused for their shape: the number of positions, the number of points, or points
// that don't match one another.
struct RefusalCase {
  const char* name;
  JointTrajectory trajectory;
  std::string error;
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {
 protected:
  test_support::LogCapture log_;
};

TEST_P(Refusal, AddsNoPoint) {
  MachineBase::Trajectories converted;
  EXPECT_FALSE(ToMachineTrajectory(GetParam().trajectory, converted));
  EXPECT_TRUE(converted.points.empty());
  EXPECT_TRUE(HasLine(log_, Level::err, GetParam().error));
}

// Takes both arguments by value, so the caller's trajectory stays as it was and the returned one
// has one more point.
JointTrajectory WithPoint(JointTrajectory trajectory, JointTrajectoryPoint point) {
  trajectory.points.push_back(std::move(point));
  return trajectory;
}

// In the two unequal cases the first two points agree with each other and only the appended third
// differs: 6, 6, 5 positions or 10, 10, 9 efforts. A check of the first point alone would let them
// through.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusal,
    ::testing::Values(RefusalCase{"SevenPositions", Trajectory("", 0, 7),
                                  "only support joint num 7"},
                      RefusalCase{"NoPoints", Trajectory(ForceParameters("0"), 0, 6, 0),
                                  "trajectory has no points"},
                      RefusalCase{"UnequalPositions",
                                  WithPoint(Trajectory("", 0), Trajectory("", 0, 5, 1).points[0]),
                                  "traj joint num or effort num in each point not equal"},
                      RefusalCase{"UnequalEfforts",
                                  WithPoint(Trajectory(ForceParameters("1"), 10),
                                            Trajectory("", 9, 6, 1).points[0]),
                                  "traj joint num or effort num in each point not equal"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConversionTimes, StartFromTheStampAndPointTimesFromSecAndNanosec) {
  JointTrajectory trajectory = Trajectory("", 0);
  trajectory.header.stamp.sec = 3;
  trajectory.header.stamp.nanosec = 500000000;
  trajectory.points[1].time_from_start.sec = 2;
  // A single nanosecond shows that the sum is kept in double precision: a float near 2 can't
  // represent 2.000000001.
  trajectory.points[1].time_from_start.nanosec = 1;
  MachineBase::Trajectories converted;
  ASSERT_TRUE(ToMachineTrajectory(trajectory, converted));
  EXPECT_DOUBLE_EQ(converted.start_time, 3.5);
  EXPECT_DOUBLE_EQ(converted.points[1].time_from_start, 2.000000001);
}

struct FixCase {
  const char* name;
  std::optional<ForceConfig> config;
  std::optional<std::vector<double>> efforts;  // the rewritten efforts; none: unchanged
  // Read only when efforts is absent; cases that expect a rewrite leave it empty.
  std::string info;                            // the INFO line of an unchanged trajectory
};

// Mode 1 selects the Cartesian rewrite, and dir is the index of the force axis among the first
// three efforts. With empty_lists the default force and stiffness lists are removed, which brings
// out the values used without them.
ForceConfig Cartesian(int dir, float force, bool empty_lists = false) {
  ForceConfig config;
  config.mode = 1;
  config.dir = dir;
  config.force = force;
  if (empty_lists) {
    config.cat_force.clear();
    config.cat_stiff.clear();
  }
  return config;
}

class Fix : public ::testing::TestWithParam<FixCase> {
 protected:
  test_support::LogCapture log_;
};

TEST_P(Fix, RewritesOnlyForAUsableCartesianConfiguration) {
  const FixCase& c = GetParam();
  Goal goal;
  // Starts as joint force with twelve efforts, so a rewrite to ten Cartesian efforts can't be
  // mistaken for the input.
  goal.trajectory = Trajectory(ForceParameters("0"), 12);
  // A case without a configuration passes a null pointer, which has to be accepted.
  const auto config = c.config ? std::make_shared<const ForceConfig>(*c.config) : nullptr;
  JointTrajectory fixed;

  // The result is true whether or not the trajectory was rewritten, so it can't tell a caller
  // which of the two happened.
  EXPECT_TRUE(FixTrajectoryWithForceConfig(goal, config, fixed));

  if (!c.efforts) {
    EXPECT_EQ(fixed, goal.trajectory);
    EXPECT_TRUE(HasLine(log_, Level::info, c.info));
    return;
  }
  for (const JointTrajectoryPoint& point : fixed.points) {
    // Stops the test on a wrong length, since the loop below indexes ten efforts.
    ASSERT_EQ(point.effort.size(), 10u);
    for (std::size_t k = 0; k < 10; ++k) {
      // The tolerance allows for the configured force being a float and for rounding in the square
      // roots.
      EXPECT_NEAR(point.effort[k], (*c.efforts)[k], 1e-3) << k;
    }
  }
  // The rewritten frame_id selects Cartesian force in the tool frame, and the ten values fit.
  MachineBase::Trajectories converted;
  ASSERT_TRUE(ToMachineTrajectory(fixed, converted));
  EXPECT_EQ(converted.force_type, MachineBase::ForceType::cartesian_tool);
  // The last two of the ten efforts arrive as damping, the slots the Cartesian layout gives them.
  EXPECT_EQ(converted.points[0].dumping, (std::vector<double>{200.0, 200.0}));
}

// The force goes into the slot that dir names: 10 along axis 2 gives 20, 20, 10 with the default
// lists and 0, 0, 10 with empty ones. Slots 6 and 7 are the stiffness pair, about 707.1 in slot 7
// with the defaults and about 2121.3 with empty lists. With empty lists the force is the only
// non-zero force value, so 1.0 just reaches the smallest norm and 0.5 misses it. Despite the
// brackets in the message, 0 and 2 are accepted as directions; -1 and 3 are not.
INSTANTIATE_TEST_SUITE_P(
    Table, Fix,
    ::testing::Values(
        FixCase{"NoConfiguration", std::nullopt, std::nullopt, "no need force config"},
        FixCase{"JointMode", ForceConfig{}, std::nullopt,
                "no need force config, no need force type cat"},
        FixCase{"DefaultListsAlongZ", Cartesian(2, 10.0F),
                std::vector<double>{20, 20, 10, 20, 20, 20, 2500.0, std::sqrt(500000.0), 200, 200},
                ""},
        FixCase{"EmptyListsAlongZ", Cartesian(2, 10.0F, true),
                std::vector<double>{0, 0, 10, 0, 0, 0, 0.0, 1500.0 * std::sqrt(2.0), 200, 200}, ""},
        FixCase{"NormOfOnePasses", Cartesian(0, 1.0F, true),
                std::vector<double>{1, 0, 0, 0, 0, 0, 0.0, 1500.0 * std::sqrt(2.0), 200, 200}, ""},
        FixCase{"NormTooSmall", Cartesian(2, 0.5F, true), std::nullopt,
                "force norm is too small less than 1"},
        FixCase{"DirBelowRange", Cartesian(-1, 10.0F), std::nullopt,
                "force dir is -1 not in range (0,2)"},
        FixCase{"DirAboveRange", Cartesian(3, 10.0F), std::nullopt,
                "force dir is 3 not in range (0,2)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace node_test
