// The motion-control mode: what each switch asks the controller, does to the command queue
// and keeps.
#include <gmock/gmock.h>

#include "json_test_util.h"
#include "motion_fixture.h"

namespace motion_mode_test {

using namespace kelmon_test;
using tarvo::MotionControlMode;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

using SdkRobotMotionModeTest = MotionTest;

constexpr const char* kMovesTopic = "move.last_error_with_setting";
constexpr const char* kUnwatchMoves = "w move.last_error_with_setting";

// The requests but the fixture's syncs.
std::vector<std::string> switchRequests(const std::vector<std::string>& sent) {
  std::vector<std::string> kept;
  for (const std::string& name : sent) {
    if (name != "g sys.power") kept.push_back(name);
  }
  return kept;
}

// Logs grow over the whole test, so finding an entry once does not show that the latest call wrote
// it. Callers compare the count before and after instead.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

std::string modeLine(const char* mode, int code) {
  return "setMotionControlMode end, mode: " + std::string(mode) + " (" + std::to_string(code) + ")";
}

// Each row starts with the queue running and NrtCommand as the kept mode, then sets the arm's
// state and makes one switch. Real-time control is disabled only when the arm reports "zfk"; the
// switch to real time reads no state. Projects and real time end the watch on moves. The value 7
// names no mode, yet it is logged as "Idle" and still disables real-time control, but gives 259
// and is not kept.
TEST_F(SdkRobotMotionModeTest, EachSwitchAsksActsAndKeeps) {
  const struct {
    const char* what;
    MotionControlMode asked;
    const char* state;  // the arm's operation state before
    std::vector<std::string> requests;
    int code;
    bool stored;
    const char* logged;
  } cases[] = {
      {"queue while idle",
       MotionControlMode::NrtCommand,
       "idle",
       {"g sys.state"},
       0,
       true,
       "NrtCommand"},
      {"idle leaving real-time control",
       MotionControlMode::Idle,
       "zfk",
       {"g sys.state", "c eci.disable"},
       0,
       true,
       "Idle"},
      {"projects",
       MotionControlMode::NrtRLTask,
       "idle",
       {"g sys.state", kUnwatchMoves},
       0,
       true,
       "NrtRLTask"},
      {"real time",
       MotionControlMode::RtCommand,
       "idle",
       {"c eci.enable", kUnwatchMoves},
       0,
       true,
       "RtCommand"},
      {"no such mode",
       static_cast<MotionControlMode>(7),
       "zfk",
       {"g sys.state", "c eci.disable"},
       259,
       false,
       "Idle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    robot_->setMotionControlMode(MotionControlMode::Idle, ec);  // the queue running again
    ASSERT_FALSE(ec) << ec.message();
    // Written straight into the core so that the kept mode differs from the Idle just switched to.
    // A row that stores nothing must then still show NrtCommand.
    coreOf(*robot_).motionControlMode_ = MotionControlMode::NrtCommand;
    arm_.setState(c.state);
    // Marked after the preparatory switch to Idle, so that its requests do not count towards the
    // row.
    mark();
    const std::string entry = "| setMotionControlMode " + std::string(c.logged) + "\n";
    const std::size_t entries = occurrences(globalLogText(), entry);
    robot_->setMotionControlMode(c.asked, ec);
    EXPECT_EQ(ec.value(), c.code);
    // The unwatch may still be on its way when the switch returns; this answered read makes sure
    // it is in the log before the requests are compared.
    syncWithFake();
    EXPECT_THAT(switchRequests(sentSinceMark()), ElementsAreArray(c.requests));
    EXPECT_EQ(coreOf(*robot_).motionControlMode_,
              c.stored ? c.asked : MotionControlMode::NrtCommand);
    EXPECT_EQ(occurrences(globalLogText(), entry), entries + 1);
    EXPECT_THAT(robotLogText(*robot_), HasSubstr(modeLine(c.logged, c.code)));
    // The next row begins with a switch to Idle, which should find an idle arm and not one left in
    // "zfk".
    arm_.setState("idle");
  }
  // The project controller made by the NrtRLTask row outlives the switches after it.
  EXPECT_TRUE(coreOf(*robot_).rlTaskControl_);
}

// The switch blocks for at least 300 ms before it returns. The protocol version it sends is "sdk"
// followed by sdkVersion(), so the two literals below have to change together.
TEST_F(SdkRobotMotionModeTest, RealTimeReturnsAfterTheQueueIsDownAndTheArmSettles) {
  std::error_code ec;
  const auto began = std::chrono::steady_clock::now();
  robot_->setMotionControlMode(MotionControlMode::RtCommand, ec);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(arm_.state(), "zfk");
  const std::vector<LoggedRequest> enable = requestsSinceMark("eci.enable");
  ASSERT_EQ(enable.size(), 1u);
  EXPECT_EQ(enable[0].params["eci.enable"],
            parseJson(R"({"protocol_version": "sdk0.6.0.mirelo_1"})"));
  EXPECT_EQ(tarvo::BaseRobot::sdkVersion(), "0.6.0.mirelo_1");
  EXPECT_TRUE(sentSinceMark(kMovesTopic));
  // A refused append must leave the caller's id alone, which an empty string could not show as
  // clearly.
  std::string id = "kept";
  robot_->moveAppend(tarvo::MoveAbsJCommand(tarvo::JointPosition(6, 0.1), 100, -1), id, ec);
  EXPECT_EQ(ec.value(), 262);
  EXPECT_EQ(id, "kept");
}

// With the power off, the controller refuses eci.enable with -17. As that request comes before the
// queue is stopped, the watch on moves stays, the mode remains Idle, and a move appended
// afterwards still goes out.
TEST_F(SdkRobotMotionModeTest, ARefusedRealTimeSwitchLeavesTheQueueRunning) {
  std::error_code ec;
  robot_->setPowerState(false, ec);
  robot_->setMotionControlMode(MotionControlMode::RtCommand, ec);
  EXPECT_EQ(ec.value(), -17);
  EXPECT_EQ(coreOf(*robot_).motionControlMode_, MotionControlMode::Idle);
  std::string id;
  robot_->moveAppend(tarvo::MoveAbsJCommand(tarvo::JointPosition(6, 0.1), 100, -1), id, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(fake_.waitForRequest("move.j", 5s));
  syncWithFake();
  EXPECT_FALSE(sentSinceMark(kMovesTopic));
  EXPECT_THAT(robotLogText(*robot_), HasSubstr(modeLine("RtCommand", -17)));
}

TEST_F(SdkRobotMotionModeTest, ADisableAnswerOfNoSuchKeyIsSuccessAnotherRefusalKeepsTheMode) {
  // The arm has to report "zfk", since otherwise the switch would not send the eci.disable that is
  // scripted next.
  arm_.setState("zfk");
  fake_.script("c", "eci.disable", Script::value(-259));
  std::error_code ec;
  robot_->setMotionControlMode(MotionControlMode::NrtCommand, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(coreOf(*robot_).motionControlMode_, MotionControlMode::NrtCommand);
  fake_.script("c", "eci.disable", Script::value(-1));
  robot_->setMotionControlMode(MotionControlMode::Idle, ec);
  EXPECT_EQ(ec.value(), -1);
  EXPECT_EQ(coreOf(*robot_).motionControlMode_, MotionControlMode::NrtCommand);
}

// The project mode stops the queue, so moves give 262 until a switch back to NrtCommand starts it
// again. The same move object is then accepted.
TEST_F(SdkRobotMotionModeTest, ProjectsRefuseQueuedMovesUntilTheQueueIsBack) {
  std::error_code ec;
  robot_->setMotionControlMode(MotionControlMode::NrtRLTask, ec);
  ASSERT_FALSE(ec) << ec.message();
  std::string id;
  const tarvo::MoveAbsJCommand move(tarvo::JointPosition(6, 0.1), 100, -1);
  robot_->moveAppend(move, id, ec);
  EXPECT_EQ(ec.value(), 262);
  robot_->setMotionControlMode(MotionControlMode::NrtCommand, ec);
  ASSERT_FALSE(ec) << ec.message();
  robot_->moveAppend(move, id, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(fake_.waitForRequest("move.j", 5s));

  // A second switch to the running queue sends no reset.
  mark();
  robot_->setMotionControlMode(MotionControlMode::NrtCommand, ec);
  EXPECT_FALSE(ec) << ec.message();
  syncWithFake();
  EXPECT_FALSE(sentSinceMark("move.reset"));
}

// The switch still acts but keeps no mode: from real time the queue runs again, yet moves are
// refused until a switch succeeds.
TEST_F(SdkRobotMotionModeTest, AFailedStateReadKeepsTheModeSoQueuedMovesFailVisibly) {
  std::error_code ec;
  robot_->setMotionControlMode(MotionControlMode::RtCommand, ec);
  ASSERT_FALSE(ec) << ec.message();
  // Scripted only after the switch to real time has succeeded, so the failure falls on the way
  // back, where the state is read.
  fake_.script("g", "sys.state", Script::missingKey());
  mark();
  robot_->setMotionControlMode(MotionControlMode::NrtCommand, ec);
  EXPECT_EQ(ec.value(), 257);
  EXPECT_TRUE(fake_.waitForRequest("move.reset", 5s));  // the queue restarted
  EXPECT_EQ(coreOf(*robot_).motionControlMode_, MotionControlMode::RtCommand);
  std::string id;
  // The queue is running by now, but the append goes by the kept mode, which is still RtCommand,
  // and so returns 262.
  robot_->moveAppend(tarvo::MoveAbsJCommand(tarvo::JointPosition(6, 0.1), 100, -1), id, ec);
  EXPECT_EQ(ec.value(), 262);
}

// A queue that does not start again ("move.reset" refused) fails the switch back to it.
TEST_F(SdkRobotMotionModeTest, ARefusedQueueRestartFailsTheSwitch) {
  std::error_code ec;
  robot_->setMotionControlMode(MotionControlMode::RtCommand, ec);
  ASSERT_FALSE(ec) << ec.message();
  fake_.script("c", "move.reset", Script::value(-1));
  robot_->setMotionControlMode(MotionControlMode::NrtCommand, ec);
  EXPECT_EQ(ec.value(), -1);
  EXPECT_EQ(coreOf(*robot_).motionControlMode_, MotionControlMode::RtCommand);
  // Once the reset is accepted, the same switch succeeds: a failed restart leaves the robot in a
  // condition from which it can be repeated.
  fake_.script("c", "move.reset", Script::value(0));
  robot_->setMotionControlMode(MotionControlMode::NrtCommand, ec);
  EXPECT_FALSE(ec) << ec.message();
}

// The queue made before the first connection starts with it.
TEST_F(ArmTest, TheQueueMadeBeforeConnectingRunsOnceConnected) {
  tarvo::pavlinRobot robot;
  std::error_code ec;
  // The call reports 256 for the absent connection but makes the queue controller all the same.
  // After connecting, moves are accepted without a second switch.
  robot.setMotionControlMode(MotionControlMode::NrtCommand, ec);
  EXPECT_EQ(ec.value(), 256);
  EXPECT_TRUE(coreOf(robot).nrtControl_);
  ASSERT_NO_FATAL_FAILURE(connect(robot));
  robot.setPowerState(true, ec);
  std::string id;
  robot.moveAppend(tarvo::MoveAbsJCommand(tarvo::JointPosition(6, 0.1), 100, -1), id, ec);
  EXPECT_FALSE(ec) << ec.message();
  const auto sent = fake_.waitForRequest("move.j", 5s);
  ASSERT_TRUE(sent);
  // The id handed to the caller is also the id of the request on the wire, which ties a queued
  // move to what the fake received.
  EXPECT_EQ(sent->id.asString(), id);
}

// Of the two controllers, the project mode makes only its own, and real time does not make the
// queue either. Both calls still report 256.
TEST_F(ArmTest, ProjectsBeforeConnectingMakeTheProjectControllerOnly) {
  tarvo::pavlinRobot robot;
  std::error_code ec;
  robot.setMotionControlMode(MotionControlMode::NrtRLTask, ec);
  EXPECT_EQ(ec.value(), 256);
  EXPECT_TRUE(coreOf(robot).rlTaskControl_);
  EXPECT_FALSE(coreOf(robot).nrtControl_);
  robot.setMotionControlMode(MotionControlMode::RtCommand, ec);
  EXPECT_EQ(ec.value(), 256);
  EXPECT_FALSE(coreOf(robot).nrtControl_);
}

}  // namespace motion_mode_test
