// The frame of every end-to-end case: a fresh controller and driver, started; goals from the
// plant's joints; and the case's end, where a goal still succeeds and the driver ends 0 on
// SIGINT.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "real_arm_fixture.h"

namespace real_arm_test {

using namespace std::chrono_literals;

// Where the arm stands at start, and the goals' two ends.
extern const JointPositions kStart;
extern const JointPositions kTarget;

// Bounds of the waits: generous, they only end a case that went wrong.
inline constexpr auto kAnswerWait = std::chrono::milliseconds(10000);
inline constexpr auto kGoalWait = std::chrono::milliseconds(40000);
// How long after a moment a command the driver should no longer send is looked for.
inline constexpr auto kLateCommandWindow = std::chrono::milliseconds(100);

class RealArmCase : public ::testing::Test {
 protected:
  RealArmCase() : system_(kStart) {}
  void SetUp() override;
  void TearDown() override;

  kelmon_test::FakeController& fake() { return system_.fake(); }
  kelmon_test::FakeArm& arm() { return system_.arm(); }
  ArmController& controller() { return system_.controller(); }
  kelmon_test::FakeForceControl& force_control() { return controller().force_control(); }
  DriverProcess& driver() { return system_.driver(); }
  DriverClient& client() { return system_.client(); }

  JointPositions PlantJoints() { return arm().jointState().positions; }
  // A goal from the plant's joints to `target` over `seconds`.
  std::shared_ptr<GoalRun> SendGoalTo(const JointPositions& target, double seconds = 2.0);
  // The same, returned once its trajectory plays on the loop (the motion after the attempt's
  // first-point move has `commands` commands); nullptr, with a failure, when it does not.
  std::shared_ptr<GoalRun> SendGoalAndWaitForItsLoop(const JointPositions& target, double seconds,
                                                     std::size_t commands = 300);
  std::size_t MotionCount();

  // The goal's result; fails the case when none comes.
  GoalRun::Result ResultOf(GoalRun& run);
  // A goal from wherever the plant is to `target` succeeds and leaves the plant there.
  void ExpectGoalSucceeds(const JointPositions& target);
  // Waits until the driver has seen each sign of the controller's e-stop button, pressed once,
  // that it sees without asking (the flag of the state packets and the notification), and
  // those its watch of the e-stop reads for them (the press's log entry and the power state).
  // One that came after a goal asked for after the release would end that goal too.
  bool WaitForTheButtonSeen();
  // Waits until the driver has read the entry of a press in the controller's log.
  bool WaitForThePressEntryRead();

  // SIGINT to the driver now, as a user's Ctrl-C; waits for the driver's end. The case's end
  // then checks only the commands the controller saw.
  test_support::ChildResult Interrupt();

  // Commands the driver sent after `time`: in each motion, those whose packet id follows the
  // last one that reached the fake's socket before it (the kernel's arrival, however late the
  // fake's reader takes them). Counted once kLateCommandWindow has passed since `time` and the
  // fake has taken in every datagram that reached its socket by then.
  std::size_t CommandsSentAfter(std::chrono::system_clock::time_point time);
  // The same after the moment the fake took in the "stop_move" that ended the last motion, the
  // controller's own end of it; fails the case when that motion has none.
  std::size_t CommandsSentAfterItsStop();

  RealArmSystem system_;

 private:
  bool stopped_ = false;  // the case interrupted the driver
};

}  // namespace real_arm_test
