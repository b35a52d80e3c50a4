/*
 * Checks a six-joint position controller cycle by cycle, then the machine's filter that steps it.
 * The controller tests pass a command and a measured state to update() and judge the mode, values
 * and validity of the answer; with filtering and correction switched off, the answer is the bare
 * plan and can be compared with positions worked out by hand. The plan persists between calls, so
 * the number of update() calls sets the time reached in it. The filter tests spoil one input at a
 * time and expect the target back unchanged, with a log line giving the reason.
 */
#include "vardek_machine/machine_centre/arm_joint_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "support/fake_machine.h"
#include "support/log_capture.h"
#include "support/stream_capture.h"

namespace {

namespace pid = orvis::arm_control::machine::pid;
using test_support::FakeMachine;
using Joints = std::vector<double>;

constexpr double kPi = 3.141592653589793;
// Seconds per update() call: cycle k samples the plan at k · 0.001 s.
constexpr double kDt = 0.001;

// The arm's limits: V = π, A = 3; joints 5 and 6 range over ±2π.
pid::JointConstraints ArmConstraints() {
  pid::JointConstraints constraints;
  constraints.pos_min = {-kPi, -kPi, -kPi, -kPi, -2 * kPi, -2 * kPi};
  constraints.pos_max = {kPi, kPi, kPi, kPi, 2 * kPi, 2 * kPi};
  constraints.vel_max.assign(6, kPi);
  constraints.acc_max.assign(6, 3);
  constraints.acc_min.assign(6, -3);
  return constraints;
}

// A controller whose output is its plan: no filtering, no correction.
pid::ArmJointController PlanFollower() {
  pid::ArmJointController controller(ArmConstraints(), kDt);
  controller.set_filter_alpha(1, 1);
  controller.set_loop_kp(0, 0);
  return controller;
}

pid::UpperCmd PositionTarget(const Joints& target) {
  pid::UpperCmd command;
  command.mode = 0;
  command.target = target;
  return command;
}

pid::JointState At(const Joints& positions) {
  // The other fields keep their defaults; the tests index velocities and joint_ok for six joints
  // without sizing them first.
  pid::JointState state;
  state.positions = positions;
  return state;
}

// Runs two controllers side by side, one with settings outside 0 to 1 and one with the nearest
// limits. Across the two rows each of the four settings passes both ends: alpha_p, for example, is
// 1.5 and must act as 1, then −0.2 and must act as 0.
TEST(ArmJointController, FiltersAndGainsAreClampedToTheUnitRange) {
  // Each pair of settings must steer exactly alike through a varied run.
  const struct {
    double alpha_p, alpha_v, kp, kv;
    double clamped_alpha_p, clamped_alpha_v, clamped_kp, clamped_kv;
  } cases[] = {
      {1.5, -0.2, 1.5, -0.2, 1, 0, 1, 0},
      {-0.2, 1.5, -0.2, 1.5, 0, 1, 0, 1},
  };
  for (const auto& c : cases) {
    pid::ArmJointController given(ArmConstraints(), kDt);
    given.set_filter_alpha(c.alpha_p, c.alpha_v);
    given.set_loop_kp(c.kp, c.kv);
    pid::ArmJointController clamped(ArmConstraints(), kDt);
    clamped.set_filter_alpha(c.clamped_alpha_p, c.clamped_alpha_v);
    clamped.set_loop_kp(c.clamped_kp, c.clamped_kv);
    const pid::UpperCmd command = PositionTarget({0.5, -0.4, 0.3, -0.2, 0.1, 0});
    for (int k = 0; k < 50; ++k) {
      pid::JointState state;
      // Shifting the phase by joint and using different rates for position and velocity keeps the
      // measured state changing, so the filters and gains have something to act on.
      for (size_t i = 0; i < 6; ++i) {
        state.positions[i] = 0.1 * std::sin(0.3 * k + i);
        state.velocities[i] = 0.5 * std::cos(0.7 * k + i);
      }
      ASSERT_EQ(given.update(command, state).values, clamped.update(command, state).values)
          << "cycle " << k;
    }
  }
}

TEST(ArmJointController, PlansATrapezoidPerJointUnderTheCommonLimits) {
  pid::ArmJointController controller = PlanFollower();
  const pid::UpperCmd command = PositionTarget({1, 0.3, 0, 0, 2, 0});
  pid::JointState state = At({0, 0.3, 0, 0, -2, 0});
  std::vector<Joints> out;
  // 2401 cycles reach 2.4 s, past the 2.320 s of the longer move, so the last row finds both
  // joints on their goals.
  for (int k = 0; k <= 2400; ++k) {
    const pid::DriverCmd cmd = controller.update(command, state);
    ASSERT_TRUE(cmd.valid);
    EXPECT_EQ(cmd.mode, 0);
    out.push_back(cmd.values);
    state.positions = cmd.values;  // the arm follows
  }
  // 1 rad: τ = √(1/3) s, T ≈ 1.155 s. 4 rad: τ = π/3 ≈ 1.047 s, cruise ≈ 0.226 s, T ≈ 2.320 s.
  const struct {
    // While accelerating, a joint has moved ½ · 3 · t², so at 0.3 s both are 0.135 rad from their
    // starts. Braking mirrors this from the goal: joint 1 at 0.9 s stands at 1 − 1.5 · (1.1547 −
    // 0.9)² ≈ 0.9027. Joint 5 reaches −2 + 1.645 = −0.355 at 1.047 s and then cruises at π rad/s,
    // which gives ≈ 0.125 at 1.2 s.
    double t, joint1, joint5;
  } rows[] = {
      {0, 0, -2},
      {0.3, 0.135, -1.865},
      {0.577, 0.4993935, -1.5006065},
      {0.9, 0.902691454, -0.785},
      {1.047, 0.982600891, -0.3556865},
      {1.2, 1, 0.124977117},
      {1.273, 1, 0.354313381},
      {2.0, 1, 1.845980101},
      {2.4, 1, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.t);
    // Rounded, because a quotient such as 0.577 / 0.001 can land just under a whole number and a
    // plain cast would then pick the previous sample.
    const Joints& values = out[static_cast<size_t>(std::lround(row.t / kDt))];
    EXPECT_NEAR(values[0], row.joint1, 1e-6);
    EXPECT_EQ(values[1], 0.3);  // a joint that does not move holds its goal
    EXPECT_NEAR(values[4], row.joint5, 1e-6);
  }
}

TEST(ArmJointController, HoldAnswersStopSilentlyAndRestartsThePlan) {
  pid::ArmJointController controller = PlanFollower();
  const pid::UpperCmd command = PositionTarget({1, 0, 0, 0, 0, 0});
  // The measured arm stays at zero while the plan runs on for nearly 0.1 s, to about 1.5 · 0.1² =
  // 0.015 rad on joint 1. Resuming that plan after the hold could not give the 0.2 expected below.
  for (int k = 0; k < 100; ++k) controller.update(command, At(Joints(6, 0)));

  pid::UpperCmd hold = command;
  hold.hold = true;
  test_support::StreamCapture errors(std::cerr);
  const pid::DriverCmd stop = controller.update(hold, At(Joints(6, 0)));
  EXPECT_EQ(stop.mode, 1);
  EXPECT_EQ(stop.values, Joints(6, 0));
  EXPECT_FALSE(stop.valid);
  EXPECT_EQ(errors.Text(), "");

  // A fresh plan starts where the arm stands.
  const Joints here = {0.2, 0.1, 0, 0, 0, 0};
  const pid::DriverCmd next = controller.update(command, At(here));
  EXPECT_TRUE(next.valid);
  // The first cycle samples the new plan at time zero, which is the measured position, so the
  // comparison is exact.
  EXPECT_EQ(next.values, here);
}

// Each row spoils one reading of a usable state on a fresh controller. Warnings count joints from
// 1, so velocities[2] is reported as joint 3, while the fault flag is reported without a joint
// number.
TEST(ArmJointController, FaultyOrNonFiniteStateAnswersStopWithAWarning) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::string name;
    std::function<void(pid::JointState&)> spoil;
    std::string warning;
  } cases[] = {
      {"NaN velocity on joint 3", [&](pid::JointState& s) { s.velocities[2] = nan; },
       "[ArmJointController] 警告：关节3存在异常值\n"},
      {"infinite position on joint 1", [&](pid::JointState& s) { s.positions[0] = -inf; },
       "[ArmJointController] 警告：关节1存在异常值\n"},
      {"faulty joint", [](pid::JointState& s) { s.joint_ok[5] = false; },
       "[ArmJointController] 警告：存在故障关节\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pid::ArmJointController controller = PlanFollower();
    pid::JointState state = At(Joints(6, 0));
    c.spoil(state);
    test_support::StreamCapture errors(std::cerr);
    const pid::DriverCmd stop = controller.update(PositionTarget(Joints(6, 0.1)), state);
    EXPECT_EQ(errors.Text(), c.warning);
    EXPECT_EQ(stop.mode, 1);
    EXPECT_EQ(stop.values, Joints(6, 0));
    EXPECT_FALSE(stop.valid);
  }
}

TEST(MachinePidFilter, AnswersTheTargetUntilControllerAndStatusAreUsable) {
  FakeMachine::Info usable;
  usable.joint.valid = true;
  usable.joint.values = Joints(6, 0);
  usable.joint_vel.valid = true;
  usable.joint_vel.values = Joints(6, 0);
  const Joints target = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};

  const struct {
    std::string name;
    bool controller;
    // Alters the usable inputs in place; null leaves them alone, hence the check before the call.
    std::function<void(FakeMachine::Info&, Joints&)> spoil;
    std::string message;
  } cases[] = {
      {"no controller", false, nullptr, "arm_joint_controller_ not init"},
      {"joint part invalid", true, [](auto& info, auto&) { info.joint.valid = false; },
       "arm_joint_controller_ joint not init"},
      {"velocity part invalid", true, [](auto& info, auto&) { info.joint_vel.valid = false; },
       "arm_joint_controller_ joint vel not init"},
      {"five joints measured", true, [](auto& info, auto&) { info.joint.values.pop_back(); },
       "arm_joint_controller_ needs 6 joints"},
      {"five velocities measured", true,
       [](auto& info, auto&) { info.joint_vel.values.pop_back(); },
       "arm_joint_controller_ needs 6 joints"},
      {"seven target joints", true, [](auto&, auto& t) { t.push_back(0.7); },
       "arm_joint_controller_ needs 6 joints"},
      {"NaN measured", true, [](auto& info, auto&) { info.joint.values[1] = std::nan(""); },
       "arm_joint_controller_ cmd not ready"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    // The NaN row makes the controller warn on std::cerr; the capture keeps that out of the test
    // output.
    test_support::StreamCapture errors(std::cerr);
    FakeMachine machine;
    if (c.controller) {
      EXPECT_EQ(machine.InitArmPidController(kDt), 0);
    }
    FakeMachine::Info info = usable;
    Joints given = target;
    if (c.spoil) c.spoil(info, given);
    Joints output;
    EXPECT_FALSE(machine.PidFilter(given, info, output));
    // Compared with the target after spoiling, so the seven-joint row must get all seven values
    // back.
    EXPECT_EQ(output, given);
    EXPECT_TRUE(log.Contains(c.message));
  }
}

TEST(MachinePidFilter, StepsTheControllerAndLogsTheCommand) {
  test_support::LogCapture log;
  FakeMachine machine;
  ASSERT_EQ(machine.InitArmPidController(kDt), 0);
  FakeMachine::Info info;
  info.joint.valid = true;
  info.joint.values = Joints(6, 0.25);
  info.joint_vel.valid = true;
  info.joint_vel.values = Joints(6, 0);
  Joints output;
  // With the target equal to the measured position there is no distance to plan, so the output
  // matches exactly.
  ASSERT_TRUE(machine.PidFilter(Joints(6, 0.25), info, output));
  EXPECT_EQ(output, Joints(6, 0.25));
  EXPECT_TRUE(log.Contains("cmd joint is  0.250000 0.250000 0.250000 0.250000 0.250000 0.250000"));
}

}  // namespace
