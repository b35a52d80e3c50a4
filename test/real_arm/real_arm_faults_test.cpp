// Faults of the controller's side during trajectory goals: lost and malformed UDP packets,
// and malformed or wrongly typed replies on the main link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "real_arm_case.h"
#include "support/occurrences.h"
#include "support/wait_until.h"

namespace real_arm_test {
namespace {

using ::testing::IsEmpty;
using ResultCode = rclcpp_action::ResultCode;

// The receive time-outs the driver's loop logged in all.
long LoggedTimeouts(const std::string& log) {
  static const std::regex line("control loop receive time-outs in those cycles is (\\d+)");
  long total = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
       ++it) {
    total += std::stol((*it)[1]);
  }
  return total;
}

// The distances the attempts' first-point moves covered, in order.
std::vector<double> FirstMoveDistances(const std::string& log) {
  static const std::regex line("arm move it first move j, largest joint distance ([-+0-9.e]+) rad");
  std::vector<double> distances;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
       ++it) {
    distances.push_back(std::stod((*it)[1]));
  }
  return distances;
}

// ---- Lost and malformed UDP packets, injected while the trajectory plays ----

struct PacketFault {
  std::string name;
  std::function<void(kelmon_test::FakeController&, DriverProcess&)> inject;
  // Checks on the driver's log of the goal, which succeeds.
  std::function<void(const std::string& log)> check;
};

constexpr char kGoalEndLine[] = "move it success";

std::string PacketFaultName(const ::testing::TestParamInfo<PacketFault>& info) {
  return info.param.name;
}

class RealArmPacketFaults : public RealArmCase,
                            public ::testing::WithParamInterface<PacketFault> {};

TEST_P(RealArmPacketFaults, TheGoalStillReachesItsTarget) {
  const std::string log_before = driver().Log();
  // Far enough in that a restart from the first point would show.
  const std::shared_ptr<GoalRun> run = SendGoalAndWaitForItsLoop(kTarget, 3.0, 800);
  ASSERT_NE(run, nullptr);
  GetParam().inject(fake(), driver());

  const GoalRun::Result result = ResultOf(*run);
  ASSERT_NE(result.result, nullptr);
  EXPECT_EQ(result.code, ResultCode::SUCCEEDED);
  EXPECT_LT(Distance(PlantJoints(), kTarget), 1e-3);
  EXPECT_THAT(fake().commandViolations(), IsEmpty());
  // The driver's log is written behind its work: its line after the result comes after every
  // line of the goal.
  ASSERT_TRUE(driver().WaitForLog(kGoalEndLine, kAnswerWait,
                                  test_support::Occurrences(log_before, kGoalEndLine) + 1));
  GetParam().check(driver().Log().substr(log_before.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RealArmPacketFaults,
    ::testing::Values(
        PacketFault{"TwentyStatePacketsWithheld",
                    [](kelmon_test::FakeController& fake, DriverProcess&) {
                      fake.alterStatePackets(kelmon_test::StateAlteration::withheld, 20);
                    },
                    [](const std::string& log) {
                      EXPECT_GT(LoggedTimeouts(log), 0);
                      EXPECT_EQ(test_support::Occurrences(log, "rt state lost"), 0u);
                    }},
        PacketFault{"StateStreamSilentUntilTheLoopGivesUp",
                    // Silent until the driver gives up: a count of withheld packets could be
                    // taken up by packets queued for a loop behind on a loaded machine.
                    [](kelmon_test::FakeController& fake, DriverProcess& driver) {
                      fake.setSilent(true);
                      EXPECT_TRUE(driver.WaitForLog("rt state lost", kGoalWait));
                      fake.setSilent(false);
                    },
                    [](const std::string& log) {
                      // The loop gives up at its bound, and the retry goes on from the point
                      // reached.
                      EXPECT_EQ(
                          test_support::Occurrences(
                              log, "rt state lost: 101 cycles in a row without a state packet"),
                          1u);
                      const std::vector<double> distances = FirstMoveDistances(log);
                      ASSERT_EQ(distances.size(), 2u) << log;
                      EXPECT_LT(distances[1], 0.01);
                    }},
        PacketFault{
            "TwentyCommandsDropped",
            [](kelmon_test::FakeController& fake, DriverProcess&) { fake.dropCommands(20); },
            [](const std::string& log) {
              EXPECT_EQ(test_support::Occurrences(log, "arm move it settling move j"), 1u);
            }},
        PacketFault{"ShortStateDatagrams",
                    [](kelmon_test::FakeController& fake, DriverProcess&) {
                      fake.alterStatePackets(kelmon_test::StateAlteration::shortened, 20);
                    },
                    [](const std::string& log) {
                      EXPECT_EQ(test_support::Occurrences(log, "rt state lost"), 0u);
                    }}),
    PacketFaultName);

// ---- Malformed replies on the main link ----

struct ReplyFault {
  std::string name;
  // Injected before the goal, or once its trajectory plays.
  bool before_goal = false;
  std::function<void(ArmController&)> inject;
  bool succeeds = true;
};

std::string ReplyFaultName(const ::testing::TestParamInfo<ReplyFault>& info) {
  return info.param.name;
}

class RealArmReplyFaults : public RealArmCase, public ::testing::WithParamInterface<ReplyFault> {
 protected:
  // The arm's own answer to the power reading, as the fake arm gives it.
  void RestorePowerReading() {
    kelmon_test::FakeArm& fake_arm = arm();
    fake().script("g", "sys.power", kelmon_test::Script::compute([&fake_arm](const Json::Value&) {
                    return Json::Value(fake_arm.power());
                  }));
  }
};

TEST_P(RealArmReplyFaults, EndTheGoalAsTheyShould) {
  const ReplyFault& fault = GetParam();
  const std::size_t motions_before = MotionCount();
  const std::size_t commands_before = fake().commands().size();
  std::shared_ptr<GoalRun> run;
  if (fault.before_goal) {
    fault.inject(controller());
    run = SendGoalTo(kTarget);
  } else {
    run = SendGoalAndWaitForItsLoop(kTarget, 2.0);
    ASSERT_NE(run, nullptr);
    fault.inject(controller());
  }

  const GoalRun::Result result = ResultOf(*run);
  if (fault.succeeds) {
    EXPECT_EQ(result.code, ResultCode::SUCCEEDED);
    EXPECT_LT(Distance(PlantJoints(), kTarget), 1e-3);
  } else {
    EXPECT_EQ(result.code, ResultCode::ABORTED);
    EXPECT_EQ(fake().commands().size(), commands_before);
    EXPECT_EQ(MotionCount(), motions_before);
  }
  EXPECT_THAT(fake().commandViolations(), IsEmpty());
  RestorePowerReading();
}

INSTANTIATE_TEST_SUITE_P(
    Table, RealArmReplyFaults,
    ::testing::Values(
        ReplyFault{"GarbageFrameDuringTheGoal", false,
                   [](ArmController& controller) { controller.fake().sendRaw("#%garbage&*\r"); },
                   true},
        ReplyFault{"NonObjectRootDuringTheGoal", false,
                   [](ArmController& controller) { controller.fake().sendRaw("[1, 2, 3]\r"); },
                   true},
        ReplyFault{"PowerStateOfTheWrongTypeAtTheStart", true,
                   [](ArmController& controller) {
                     controller.fake().script("g", "sys.power",
                                              kelmon_test::Script::value(Json::Value(7)));
                   },
                   false}),
    ReplyFaultName);

}  // namespace
}  // namespace real_arm_test
