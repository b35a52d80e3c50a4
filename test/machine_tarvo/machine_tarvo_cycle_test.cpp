// The real arm's trajectory cycle run by hand, without a loop or a socket: the points handed
// out, the admittance correction and smoothing of Cartesian force points, and every way the
// cycles end the motion.
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelmon_sdk/exception.h"
#include "support/log_capture.h"
#include "vardek_machine/machine_centre/machine_tarvo_cycle.h"

namespace machine_tarvo_cycle_test {
namespace {

using orvis::arm_control::machine::MachineBase;
using orvis::arm_control::machine::tarvo_machine::TrajectoryCycle;
using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::Pointwise;
using End = TrajectoryCycle::End;
using ForceType = MachineBase::ForceType;

// Drives TrajectoryCycle by calling it directly, one call per control cycle, and checks the joint
// commands it returns. A FakeMachine supplies the callbacks, so a test changes a flag, counter,
// clock value or scripted step between two calls and the next call meets it. Three tables pair
// inputs with the expected first joints; the parameterised tests build the trajectory, the fake
// and then the cycle from one row. The callbacks point back into the fake, so it is declared
// before the cycle and outlives it.
constexpr int kToolId = 7;
// The six values differ, as do the two stiffness and the two damping values, so a swapped element
// shows when the admittance command is compared.
const std::vector<double> kWrench{1, 2, 3, 4, 5, 6};
const std::vector<double> kStiff{100, 10};
const std::vector<double> kDamping{20, 2};

// One scripted admittance step: its answer and the corrected joints (all six at `joint`, or
// the list `joints` when given).
struct Step {
  bool ok = false;
  std::vector<double> joints;

  static Step Fail() { return {false, {}}; }
  static Step Joints(double joint) { return {true, std::vector<double>(6, joint)}; }
  // An empty list here is a success without joints, which ends the motion with empty_correction.
  // Fail() is empty too but reports false, and then the motion goes on.
  static Step List(std::vector<double> joints) { return {true, std::move(joints)}; }
};

// The machine side of the cycle: flags, a numbered state record per read, scripted admittance
// steps, the receive time-out count and the clock, all set by the test.
struct FakeMachine {
  bool e_stop = false;
  bool canceled = false;
  // A running total, not a flag: a test adds one just before a call to make that cycle a stale
  // one.
  std::uint64_t timeouts = 0;
  double now = 0.0;
  std::deque<Step> steps;
  std::function<void()> admittance_throws;

  // Doubles as the time stamp of the record read, starting at 1, so the stamps in `published` and
  // `admittance_states` tell which read a record came from.
  int reads = 0;
  std::vector<double> published;  // time stamps of the records pushed
  std::vector<MachineBase::CmdInfo> admittance_commands;
  std::vector<double> admittance_states;  // time stamps of the records given

  // The lambdas hold `this`, so the fake must stay at its address for as long as the returned
  // Machine is used; a cycle would not follow a copy of it.
  TrajectoryCycle::Machine Interface() {
    TrajectoryCycle::Machine machine;
    machine.e_stop = [this] { return e_stop; };
    machine.canceled = [this] { return canceled; };
    machine.read_state = [this](MachineBase::Info& info) { info.time_stamp = ++reads; };
    machine.publish = [this](const MachineBase::Info& info) {
      published.push_back(info.time_stamp);
    };
    machine.admittance = [this](const MachineBase::Info& info, const MachineBase::CmdInfo& cmd,
                                std::vector<double>& joints) {
      if (admittance_throws) admittance_throws();
      // Recorded before the script is looked at, so failed calls count as well: with no steps at
      // all, four force points still leave four entries.
      admittance_commands.push_back(cmd);
      admittance_states.push_back(info.time_stamp);
      // An exhausted script answers false and leaves `joints` untouched, while a scripted Fail()
      // empties it; either way the cycle has to go by the returned flag.
      if (steps.empty()) return false;
      const Step step = steps.front();
      steps.pop_front();
      joints = step.joints;
      return step.ok;
    };
    machine.tool_id = [] { return kToolId; };
    machine.timeout_cycles = [this] { return timeouts; };
    machine.now = [this] { return now; };
    return machine;
  }
};

// A point with all six joints at `joint`; it takes part in force control on a force type 1
// trajectory.
MachineBase::SingleTrajectoryPoint ForcePoint(double joint) {
  MachineBase::SingleTrajectoryPoint point;
  point.joint.assign(6, joint);
  // The wrench and the two stiffness values make the point count for force control; PlainPoint and
  // ThreeStiffnessPoint each alter one of them to take it out.
  point.cat_force_torque = kWrench;
  point.stiff = kStiff;
  point.dumping = kDamping;
  return point;
}

// A point outside force control: no wrench.
MachineBase::SingleTrajectoryPoint PlainPoint(double joint) {
  MachineBase::SingleTrajectoryPoint point = ForcePoint(joint);
  point.cat_force_torque.clear();
  return point;
}

MachineBase::Trajectories Trajectory(ForceType type,
                                     std::vector<MachineBase::SingleTrajectoryPoint> points) {
  MachineBase::Trajectories trajectory;
  trajectory.force_type = type;
  trajectory.points = std::move(points);
  return trajectory;
}

// Points 0.1, 0.2, ... for `count` points.
MachineBase::Trajectories Ramp(ForceType type, int count) {
  std::vector<MachineBase::SingleTrajectoryPoint> points;
  // The product can miss the nearest double: 0.1 * 3 gives 0.30000000000000004, one reason the
  // commands are compared with a tolerance.
  for (int i = 1; i <= count; ++i) points.push_back(ForcePoint(0.1 * i));
  return Trajectory(type, std::move(points));
}

// The jump limit keeps its default, which has to admit the largest step in the tables built on
// this, from 0.1 to 0.3 in the gap table.
TrajectoryCycle::Settings Settings(bool admittance, bool filter) {
  TrajectoryCycle::Settings settings;
  settings.enable_admittance_control = admittance;
  settings.enable_filter = filter;
  return settings;
}

// Zero in all joints. It is the first sample of the moving average, so a first point of 0.1 goes
// out as (0 + 0.1) / 2 = 0.05, and the reference for the first jump check.
const TrajectoryCycle::Joints kStart{};

// Runs cycles until one returns a finished command, at most `limit`; the first joint of each
// command sent (the test points hold six equal joints, which is checked).
std::vector<double> RunToEnd(TrajectoryCycle& cycle, int limit = 1000) {
  std::vector<double> sent;
  // The bound turns a cycle that does not finish into a test failure instead of an endless loop.
  for (int i = 0; i < limit; ++i) {
    const tarvo::JointPosition command = cycle();
    EXPECT_EQ(command.joints.size(), 6u);
    if (command.isFinished()) {
      // The finished command carries six zeros rather than a position, so it is checked on its own
      // and left out of the returned list.
      EXPECT_THAT(command.joints, ElementsAre(0, 0, 0, 0, 0, 0));
      return sent;
    }
    // Exact equality holds because equal inputs go through the same arithmetic in each joint. Only
    // the first joint is returned, so a joint treated differently has to be caught here.
    EXPECT_TRUE(std::all_of(command.joints.begin(), command.joints.end(),
                            [&](double q) { return q == command.joints[0]; }));
    sent.push_back(command.joints[0]);
  }
  ADD_FAILURE() << "no finished command in " << limit << " cycles";
  return sent;
}

auto Near(const std::vector<double>& expected) { return Pointwise(DoubleNear(1e-12), expected); }

int CountLines(const test_support::LogCapture& log, const std::string& fragment) {
  const auto lines = log.Lines();
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
    return line.text.find(fragment) != std::string::npos;
  }));
}

// ---- Points handed out, corrected and smoothed -------------------------------------------------

struct ForceCase {
  const char* name;
  ForceType type;
  bool admittance;
  bool filter;
  std::vector<Step> steps;
  std::vector<double> sent;  // the first joint of each command
  int admittance_steps;
};

// GoogleTest prints this name for a failing row instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& out, const ForceCase& c) { return out << c.name; }

// Smoothing averages the start and the samples so far until four are held, then drops the oldest:
// 0.05 = 0.1 / 2, 0.1 = 0.3 / 3, 0.15 = 0.6 / 4, and 0.25 = 1.0 / 4 once the start has left. With
// corrections on, the corrected joints are averaged, so the first command is 0.11 / 2 = 0.055. Of
// the force types in the table, only cartesian_tool is corrected or smoothed.
class TrajectoryCycleForce : public ::testing::TestWithParam<ForceCase> {};

// Planned points 0.1 .. 0.4 from the start 0; the moving average holds the last four samples.
INSTANTIATE_TEST_SUITE_P(
    Table, TrajectoryCycleForce,
    ::testing::Values(
        ForceCase{
            "no_force_with_both_on", ForceType::none, true, true, {}, {0.1, 0.2, 0.3, 0.4}, 0},
        ForceCase{
            "joint_force_with_both_on", ForceType::joint, true, true, {}, {0.1, 0.2, 0.3, 0.4}, 0},
        ForceCase{"base_frame_force_with_both_on",
                  ForceType::cartesian_base,
                  true,
                  true,
                  {},
                  {0.1, 0.2, 0.3, 0.4},
                  0},
        ForceCase{"tool_force_both_off",
                  ForceType::cartesian_tool,
                  false,
                  false,
                  {},
                  {0.1, 0.2, 0.3, 0.4},
                  0},
        ForceCase{"tool_force_filter_only",
                  ForceType::cartesian_tool,
                  false,
                  true,
                  {},
                  {0.05, 0.1, 0.15, 0.25},
                  0},
        ForceCase{"tool_force_admittance_only",
                  ForceType::cartesian_tool,
                  true,
                  false,
                  {Step::Joints(0.11), Step::Joints(0.21), Step::Joints(0.31), Step::Joints(0.41)},
                  {0.11, 0.21, 0.31, 0.41},
                  4},
        ForceCase{"tool_force_admittance_and_filter",
                  ForceType::cartesian_tool,
                  true,
                  true,
                  {Step::Joints(0.11), Step::Joints(0.21), Step::Joints(0.31), Step::Joints(0.41)},
                  {0.055, 0.32 / 3, 0.1575, 0.26},
                  4},
        // No force sample yet: the planned points, smoothed.
        ForceCase{"tool_force_admittance_failing_with_filter",
                  ForceType::cartesian_tool,
                  true,
                  true,
                  {},
                  {0.05, 0.1, 0.15, 0.25},
                  4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(TrajectoryCycleForce, HandsOutEachPointOnceWithItsStateRecord) {
  const ForceCase& c = GetParam();
  const MachineBase::Trajectories trajectory = Ramp(c.type, 4);
  FakeMachine fake;
  fake.steps.assign(c.steps.begin(), c.steps.end());
  test_support::LogCapture log;
  TrajectoryCycle cycle(trajectory, Settings(c.admittance, c.filter), fake.Interface(), kStart);
  cycle.StartRateLog(fake.now);

  // RunToEnd makes five calls: four return points and the fifth the finished command, which does
  // not raise handed_out().
  EXPECT_THAT(RunToEnd(cycle), Near(c.sent));
  EXPECT_EQ(cycle.end(), End::completed);
  EXPECT_EQ(cycle.handed_out(), 4);
  // One record read and pushed per point, none for the finished call.
  EXPECT_THAT(fake.published, ElementsAre(1, 2, 3, 4));
  EXPECT_EQ(static_cast<int>(fake.admittance_commands.size()), c.admittance_steps);
  EXPECT_EQ(CountLines(log, "ForceControlCat cost time is"), c.admittance_steps);
  // Later calls stay finished and read nothing more.
  EXPECT_TRUE(cycle().isFinished());
  EXPECT_EQ(fake.reads, 4);
}

TEST(TrajectoryCycle, AdmittanceGetsTheCyclesStateAndThePlannedPoint) {
  MachineBase::Trajectories trajectory = Ramp(ForceType::cartesian_tool, 2);
  // Six different joints expose a wrong order. The first step answers 0.15, so a correction fed
  // back into the next call would show as a departure from these values.
  trajectory.points[1].joint = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  FakeMachine fake;
  fake.steps = {Step::Joints(0.15), Step::Fail()};
  TrajectoryCycle cycle(trajectory, Settings(true, true), fake.Interface(), kStart);
  ASSERT_FALSE(cycle().isFinished());
  ASSERT_FALSE(cycle().isFinished());

  EXPECT_THAT(fake.admittance_states, ElementsAre(1, 2));
  ASSERT_EQ(fake.admittance_commands.size(), 2u);
  // The planned point, never the previous correction or the smoothed command.
  const MachineBase::CmdInfo& cmd = fake.admittance_commands[1];
  // The command stores single precision, so 0.1 narrowed to float equals 0.1f exactly and no
  // tolerance is needed.
  EXPECT_THAT(cmd.joint, ElementsAre(0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f));
  EXPECT_THAT(cmd.damping, ElementsAre(20.0f, 2.0f));
  EXPECT_THAT(cmd.stiffness, ElementsAre(100.0f, 10.0f));
  EXPECT_THAT(cmd.direction, ElementsAre(1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f));
  EXPECT_EQ(cmd.force_type, static_cast<int>(ForceType::cartesian_tool));
  EXPECT_EQ(cmd.tool_id, kToolId);
}

// ---- The correction across failed steps and the filter across gaps -----------------------------

struct GapCase {
  const char* name;
  std::vector<MachineBase::SingleTrajectoryPoint> points;
  bool admittance;
  bool filter;
  // One step per force-control point; a point outside force control takes none.
  std::vector<Step> steps;
  std::vector<double> sent;
};

std::ostream& operator<<(std::ostream& out, const GapCase& c) { return out << c.name; }

class TrajectoryCycleGap : public ::testing::TestWithParam<GapCase> {};

// The wrench stays, so the number of stiffness values alone takes the point out of force control.
MachineBase::SingleTrajectoryPoint ThreeStiffnessPoint(double joint) {
  MachineBase::SingleTrajectoryPoint point = ForcePoint(joint);
  point.stiff = {100, 10, 1};
  return point;
}

// In no_correction_before_the_first_success the second step sets an offset of 0.23 - 0.2 = 0.03,
// so the third point goes out as 0.33, while the first had no offset to add. The point of three
// stiffness values goes out as 0.3, where smoothing would have given 0.6 / 4 = 0.15; the next one
// averages (0.3 + 0.4) / 2 = 0.35. Three scripted steps therefore serve four points.
INSTANTIATE_TEST_SUITE_P(
    Table, TrajectoryCycleGap,
    ::testing::Values(
        // A failed step sends the planned point plus the last offset (+0.02, then +0.05).
        GapCase{"failed_steps_keep_the_correction",
                {ForcePoint(0.1), ForcePoint(0.2), ForcePoint(0.3), ForcePoint(0.4)},
                true,
                false,
                {Step::Joints(0.12), Step::Fail(), Step::Fail(), Step::Joints(0.45)},
                {0.12, 0.22, 0.32, 0.45}},
        GapCase{"no_correction_before_the_first_success",
                {ForcePoint(0.1), ForcePoint(0.2), ForcePoint(0.3)},
                true,
                false,
                {Step::Fail(), Step::Joints(0.23), Step::Fail()},
                {0.1, 0.23, 0.33}},
        // A point outside force control is sent as planned and drops the kept offset.
        GapCase{"a_point_outside_force_control_drops_the_correction",
                {ForcePoint(0.1), PlainPoint(0.2), ForcePoint(0.3)},
                true,
                false,
                {Step::Joints(0.12), Step::Fail()},
                {0.12, 0.2, 0.3}},
        // Smoothing restarts from the last command (0.3): without the reset the stale window
        // (0, 0.1, 0.2) would pull the fourth command down to 0.175.
        GapCase{
            "smoothing_restarts_from_the_last_command",
            {ForcePoint(0.1), ForcePoint(0.2), PlainPoint(0.3), ForcePoint(0.4), ForcePoint(0.5)},
            false,
            true,
            {},
            {0.05, 0.1, 0.3, 0.35, 0.4}},
        GapCase{"a_point_of_three_stiffness_values_takes_no_part",
                {ForcePoint(0.1), ForcePoint(0.2), ThreeStiffnessPoint(0.3), ForcePoint(0.4)},
                true,
                true,
                {Step::Fail(), Step::Fail(), Step::Fail()},
                {0.05, 0.1, 0.3, 0.35}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(TrajectoryCycleGap, SendsTheExpectedCommands) {
  const GapCase& c = GetParam();
  const MachineBase::Trajectories trajectory = Trajectory(ForceType::cartesian_tool, c.points);
  FakeMachine fake;
  fake.steps.assign(c.steps.begin(), c.steps.end());
  TrajectoryCycle cycle(trajectory, Settings(c.admittance, c.filter), fake.Interface(), kStart);

  EXPECT_THAT(RunToEnd(cycle), Near(c.sent));
  EXPECT_EQ(cycle.end(), End::completed);
  // Catches a force point sent without its admittance call. With no offset kept, a Fail() step
  // yields the planned point anyway, so the commands alone would not show it.
  EXPECT_TRUE(fake.steps.empty()) << "a scripted step was not asked for";
}

// ---- Ends of the motion ------------------------------------------------------------------------

struct EndCase {
  const char* name;
  // Runs before the cycle is built, so it can still alter the trajectory and the settings.
  std::function<void(MachineBase::Trajectories&, TrajectoryCycle::Settings&, FakeMachine&)> prepare;
  int raise_after;  // commands sent before `raise` runs; -1: never
  std::function<void(FakeMachine&)> raise;
  End end;
  std::vector<double> sent;
  // Equals the number of commands sent except in the empty_correction rows, where the point whose
  // result was empty is counted too.
  int handed_out;
  const char* error;  // a fragment of the ERROR line, or null for none
};

std::ostream& operator<<(std::ostream& out, const EndCase& c) { return out << c.name; }

class TrajectoryCycleEnd : public ::testing::TestWithParam<EndCase> {};

void AdmittanceOn(MachineBase::Trajectories&, TrajectoryCycle::Settings& settings, FakeMachine&) {
  settings.enable_admittance_control = true;
}

// The steps are captured by value because the returned function is kept in the test table after
// the argument is gone.
auto ScriptedSteps(std::vector<Step> steps) {
  return
      [steps](MachineBase::Trajectories&, TrajectoryCycle::Settings& settings, FakeMachine& fake) {
        settings.enable_admittance_control = true;
        fake.steps.assign(steps.begin(), steps.end());
      };
}

auto NoPreparation() {
  return [](MachineBase::Trajectories&, TrajectoryCycle::Settings&, FakeMachine&) {};
}

// Comparisons with NaN are false, so such a joint would slip through a plain `step > limit` test.
// The list that uses it has the right length, which leaves the finiteness check to catch it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Three force points 0.1, 0.2, 0.3.
INSTANTIATE_TEST_SUITE_P(
    Table, TrajectoryCycleEnd,
    ::testing::Values(
        EndCase{"e_stop",
                NoPreparation(),
                1,
                [](FakeMachine& f) { f.e_stop = true; },
                End::e_stop,
                {0.1},
                1,
                nullptr},
        EndCase{"cancel",
                NoPreparation(),
                2,
                [](FakeMachine& f) { f.canceled = true; },
                End::canceled,
                {0.1, 0.2},
                2,
                nullptr},
        // The point of an empty result counts as handed out, though it is not sent.
        EndCase{"empty_correction",
                ScriptedSteps({Step::Joints(0.1), Step::List({})}),
                -1,
                nullptr,
                End::empty_correction,
                {0.1},
                2,
                "rt force error, force joint empty"},
        EndCase{"empty_correction_on_the_last_point",
                ScriptedSteps({Step::Joints(0.1), Step::Joints(0.2), Step::List({})}),
                -1,
                nullptr,
                End::empty_correction,
                {0.1, 0.2},
                3,
                "rt force error, force joint empty"},
        EndCase{"short_correction",
                ScriptedSteps({Step::Joints(0.1), Step::List({0.2, 0.2, 0.2, 0.2, 0.2})}),
                -1,
                nullptr,
                End::bad_correction,
                {0.1},
                1,
                "rt force error, force joint size is 5 at point 1"},
        EndCase{"long_correction",
                ScriptedSteps({Step::List(std::vector<double>(7, 0.1))}),
                -1,
                nullptr,
                End::bad_correction,
                {},
                0,
                "rt force error, force joint size is 7 at point 0"},
        EndCase{"nan_correction",
                ScriptedSteps({Step::Joints(0.1), Step::List({0.2, 0.2, kNaN, 0.2, 0.2, 0.2})}),
                -1,
                nullptr,
                End::bad_correction,
                {0.1},
                1,
                "rt force error, force joint not finite at point 1"},
        EndCase{"jump_mid_trajectory",
                [](MachineBase::Trajectories& t, TrajectoryCycle::Settings& s, FakeMachine&) {
                  s.max_joint_step = 0.15;
                  // The fifth joint moves 0.36 - 0.2 = 0.16, over the limit, while the others move
                  // 0.1; the check has to look past the first joint.
                  t.points[2].joint[4] = 0.36;
                },
                -1,
                nullptr,
                End::jump,
                {0.1, 0.2},
                2,
                "at point 2, the limit is 0.15 rad"},
        // The first command is measured against the position read before the loop.
        EndCase{"jump_from_the_start",
                [](MachineBase::Trajectories& t, TrajectoryCycle::Settings& s, FakeMachine&) {
                  s.max_joint_step = 0.15;
                  // The limit applies to the size of the move, 0.2 here; a signed comparison would
                  // let a negative step pass.
                  t.points[0].joint[0] = -0.2;
                },
                -1,
                nullptr,
                End::jump,
                {},
                0,
                "at point 0, the limit is 0.15 rad"},
        EndCase{"a_corrected_jump",
                [](MachineBase::Trajectories&, TrajectoryCycle::Settings& s, FakeMachine& f) {
                  s.max_joint_step = 0.15;
                  s.enable_admittance_control = true;
                  // The planned move to 0.2 is within the limit, the corrected one of 0.5 - 0.1 =
                  // 0.4 is not, so the check has to see the command after correction.
                  f.steps = {Step::Joints(0.1), Step::Joints(0.5)};
                },
                -1,
                nullptr,
                End::jump,
                {0.1},
                1,
                "at point 1, the limit is 0.15 rad"},
        EndCase{"non_library_exception",
                [](MachineBase::Trajectories& t, TrajectoryCycle::Settings& s, FakeMachine& f) {
                  AdmittanceOn(t, s, f);
                  // The cycle catches the exception itself and turns it into End::error and a
                  // finished command; the caller of cycle() sees no throw.
                  f.admittance_throws = [] { throw std::runtime_error("no model"); };
                },
                -1,
                nullptr,
                End::error,
                {},
                0,
                "get std::exception ,no model"},
        EndCase{"library_exception",
                [](MachineBase::Trajectories& t, TrajectoryCycle::Settings& s, FakeMachine& f) {
                  AdmittanceOn(t, s, f);
                  f.admittance_throws = [] { throw tarvo::Exception("state lost"); };
                },
                -1,
                nullptr,
                End::error,
                {},
                0,
                "get tarvo::exception ,state lost"},
        EndCase{"a_point_of_five_joints",
                [](MachineBase::Trajectories& t, TrajectoryCycle::Settings&, FakeMachine&) {
                  // Here the planned point is malformed, not a correction, so the end is error and
                  // not bad_correction. The first point is intact and still goes out.
                  t.points[1].joint.resize(5);
                },
                -1,
                nullptr,
                End::error,
                {0.1},
                1,
                "get std::exception ,trajectory point of 5 joints"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(TrajectoryCycleEnd, EndsWithAFinishedCommand) {
  const EndCase& c = GetParam();
  MachineBase::Trajectories trajectory = Ramp(ForceType::cartesian_tool, 3);
  // The defaults send the points unsmoothed (0.1 first, not 0.05), so a row turns on just what it
  // tests.
  TrajectoryCycle::Settings settings;
  FakeMachine fake;
  c.prepare(trajectory, settings, fake);
  test_support::LogCapture log;
  TrajectoryCycle cycle(trajectory, settings, fake.Interface(), kStart);

  std::vector<double> sent;
  for (int i = 0; i < 10; ++i) {
    // Raised between two calls, so the very next cycle meets it: with raise_after 1, one point is
    // out and the second call already returns the finished command.
    if (i == c.raise_after) c.raise(fake);
    const tarvo::JointPosition command = cycle();
    if (command.isFinished()) break;
    sent.push_back(command.joints[0]);
  }
  EXPECT_THAT(sent, Near(c.sent));
  EXPECT_EQ(cycle.end(), c.end);
  EXPECT_EQ(cycle.handed_out(), c.handed_out);
  const auto lines = log.Lines();
  const int errors =
      static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const auto& line) {
        return line.level == spdlog::level::err;
      }));
  if (c.error) {
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(log.Contains(c.error)) << c.error;
  } else {
    EXPECT_EQ(errors, 0);
  }
  // Once ended, the cycle only repeats the finished command.
  fake.e_stop = fake.canceled = false;
  // With the flags cleared, an end that was merely read from them would let the motion resume. The
  // unchanged read count shows that a call after the end reads no state.
  const int reads = fake.reads;
  const tarvo::JointPosition again = cycle();
  EXPECT_TRUE(again.isFinished());
  EXPECT_EQ(fake.reads, reads);
  EXPECT_EQ(cycle.end(), c.end);
}

// ---- The state stream and the rate log ---------------------------------------------------------

TEST(TrajectoryCycle, ToleratesOneHundredStaleCyclesInARowAndEndsAtTheNext) {
  // 300 points outlast the 202 calls made, so the end cannot be mistaken for completion.
  const MachineBase::Trajectories trajectory = Ramp(ForceType::none, 300);
  FakeMachine fake;
  test_support::LogCapture log;
  TrajectoryCycle cycle(trajectory, TrajectoryCycle::Settings{}, fake.Interface(), kStart);

  // 100 stale cycles, one fresh packet, 100 stale again: every point goes out.
  for (int i = 0; i < 201; ++i) {
    // Index 100 is the fresh cycle and restarts the count: calls 0 to 99 are stale, then 101 to
    // 200.
    if (i != 100) ++fake.timeouts;
    ASSERT_FALSE(cycle().isFinished()) << "cycle " << i;
  }
  // Makes the next call the 101st stale one in a row. It ends the motion without handing out its
  // point, so the count stays at 201.
  ++fake.timeouts;
  EXPECT_TRUE(cycle().isFinished());
  EXPECT_EQ(cycle.end(), End::link_lost);
  EXPECT_EQ(cycle.handed_out(), 201);
  EXPECT_TRUE(log.Contains("rt state lost: 101 cycles in a row without a state packet"));
  // Only the cycle with the fresh packet published a state: a stale one would pass for live.
  EXPECT_EQ(fake.published.size(), 1u);
}

TEST(TrajectoryCycle, LogsTheRateAndTheReceiveTimeOutsOfEachWindow) {
  const MachineBase::Trajectories trajectory = Ramp(ForceType::none, 9);
  FakeMachine fake;
  TrajectoryCycle::Settings settings;
  // With four cycles to a window, eight calls close exactly two windows, each giving a rate line
  // and a time-out line.
  settings.rate_log_cycles = 4;
  test_support::LogCapture log;
  TrajectoryCycle cycle(trajectory, settings, fake.Interface(), kStart);
  // Not zero, so the rate has to be measured from StartRateLog; from the clock's origin the first
  // window would last 11 s instead of 1 s.
  fake.now = 10.0;
  cycle.StartRateLog(fake.now);

  // First window: 4 cycles in 1 s with two time-outs; second: 4 cycles in 2 s, none.
  for (int i = 0; i < 8; ++i) {
    // Advanced before the call, so the fourth cycle sees 11.0 (4 cycles / 1 s = 4 Hz) and the
    // eighth sees 13.0 (4 / 2 s = 2 Hz).
    fake.now += i < 4 ? 0.25 : 0.5;
    // The total stays at 2 through the second window, whose line must still read 0: the log
    // reports the growth within a window, not the total.
    if (i == 1 || i == 2) ++fake.timeouts;
    ASSERT_FALSE(cycle().isFinished());
  }
  std::vector<std::string> rate_lines;
  for (const auto& line : log.Lines()) {
    if (line.text.find("control loop") == std::string::npos) continue;
    EXPECT_EQ(line.level, spdlog::level::info);
    rate_lines.push_back(line.text);
  }
  using ::testing::EndsWith;
  EXPECT_THAT(rate_lines,
              ElementsAre(EndsWith("control loop hz is 4"),
                          EndsWith("control loop receive time-outs in those cycles is 2"),
                          EndsWith("control loop hz is 2"),
                          EndsWith("control loop receive time-outs in those cycles is 0")));
}

}  // namespace
}  // namespace machine_tarvo_cycle_test
