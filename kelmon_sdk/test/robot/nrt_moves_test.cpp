// Non-real-time moves against the fake arm's motion: executed at once, queued and started,
// paused, refused, and the queue's restart after a mode switch.
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "json_test_util.h"
#include "motion_fixture.h"

namespace nrt_moves_test {

using namespace kelmon_test;
using tarvo::JointPosition;
using tarvo::MotionControlMode;
using tarvo::MoveAbsJCommand;
using tarvo::MoveLCommand;
using ::testing::HasSubstr;

const std::vector<double> kTarget = {0.5, -0.25, 0.75, 0.0, 1.0, -1.0};
const tarvo::CartesianPosition kPose({0.5, 0.0, 0.25, 0.0, 0.0, 0.0});
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class SdkRobotMovesTest : public MotionTest {
 protected:
  // The speed of 200 goes out as 0.2 in the request, and the -1 adds no member of its own to
  // "traj", as the first test's expected JSON shows.
  MoveAbsJCommand toTarget() const { return MoveAbsJCommand(JointPosition(kTarget), 200, -1); }

  // Compares size and values exactly, so a position part of the way to the target does not count
  // as arrival.
  bool atTarget() const { return arm_.jointState().positions == kTarget; }

  // Watches moveExecution into `executions_`.
  void watchExecution() {
    // A failed ASSERT returns from this helper alone, not from the test. Callers therefore wrap
    // the call in ASSERT_NO_FATAL_FAILURE; without it a test would go on with no watcher in place.
    std::error_code ec;
    robot_->setEventWatcher(
        tarvo::Event::moveExecution,
        [this](const tarvo::EventInfo& info) { executions_.add(info); }, ec);
    ASSERT_FALSE(ec) << ec.message();
  }

  // Whether an execution of `id` came with `code`, within a short wait.
  bool executionReported(const std::string& id, int code) const {
    // Searches the whole record on every poll rather than the latest entry, since events of other
    // moves may come before or after the wanted one. Only the numeric code is compared, not the
    // error category.
    return eventually([&] {
      for (const tarvo::EventInfo& info : executions_.values()) {
        if (std::any_cast<std::string>(info.at("cmdID")) == id &&
            std::any_cast<std::error_code>(info.at("error")).value() == code) {
          return true;
        }
      }
      return false;
    });
  }

  Recorder<tarvo::EventInfo> executions_;
};

TEST_F(SdkRobotMovesTest, ExecuteSendsTheMoveThenContinuesAndReturnsBeforeTheArmArrives) {
  arm_.setMoveTime(60s);  // the arm cannot arrive before the call returns
  std::error_code ec;
  robot_->executeCommand({toTarget()}, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(arm_.state(), "idleing");
  EXPECT_FALSE(atTarget());
  syncWithFake();
  std::vector<std::string> moves;
  // Keeps just the two move commands, in the order sent, so other requests in the window cannot
  // disturb the comparison.
  for (const std::string& name : sentSinceMark()) {
    if (name == "c move.j" || name == "c move.continue") moves.push_back(name);
  }
  EXPECT_EQ(moves, (std::vector<std::string>{"c move.j", "c move.continue"}));
  const std::vector<LoggedRequest> sent = requestsSinceMark("move.j");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].params["move.j"], parseJson(R"({"point": [0.5, -0.25, 0.75, 0.0, 1.0, -1.0],
                                                    "traj": {"speed": 0.2}})"));
  EXPECT_THAT(robotLogText(*robot_), HasSubstr("executeCommand (0)"));

  // Shortening the time while the move is under way lets it end within the wait; with 60 s still
  // set the poll would give up first.
  arm_.setMoveTime(20ms);
  EXPECT_TRUE(eventually([&] { return atTarget() && arm_.state() == "idle"; }));
}

// Power off gives -17 and the emergency stop -3, both straight from the call. The emergency stop
// comes last because nothing in the loop releases it, and a case after it would start from a
// stopped arm.
TEST_F(SdkRobotMovesTest, ARefusedMoveIsReportedAndNotContinued) {
  const struct {
    const char* what;
    std::function<void(FakeArm&)> prepare;
    int code;
  } cases[] = {
      {"power off", [](FakeArm& arm) { arm.setState("idle"); }, -17},
      {"emergency stop", [](FakeArm& arm) { arm.pressEmergencyStop(); }, -3},
  };
  std::error_code ec;
  robot_->setPowerState(false, ec);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare(arm_);
    // Starts a new window, so the second case cannot pass on the move.j sent by the first.
    mark();
    robot_->executeCommand({toTarget()}, ec);
    EXPECT_EQ(ec.value(), c.code);
    syncWithFake();
    // The refusal comes from the arm: the move itself does go out, and what must be absent is the
    // move.continue after it.
    EXPECT_TRUE(sentSinceMark("move.j"));
    EXPECT_FALSE(sentSinceMark("move.continue"));
  }
  EXPECT_EQ(arm_.cachedMoves(), 0u);
}

TEST_F(SdkRobotMovesTest, MovesTheArmCannotTakeAreNotSent) {
  MoveAbsJCommand nanTarget = toTarget();
  nanTarget.target.joints[3] = kNaN;
  MoveAbsJCommand nanSpeed = toTarget();
  nanSpeed.speed = kNaN;
  const MoveAbsJCommand fiveJoints(JointPosition(5, 0.1), 100, -1);
  // NaN in the target or the speed gives 259, and a joint count that differs from the arm's gives
  // 261. Both are found before anything is sent, unlike the arm's own refusals, which have
  // negative codes.
  const struct {
    const char* what;
    MoveAbsJCommand command;
    int code;
  } cases[] = {{"NaN target", nanTarget, 259}, {"NaN speed", nanSpeed, 259},
               {"five joints on six axes", fiveJoints, 261}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    robot_->executeCommand({c.command}, ec);
    EXPECT_EQ(ec.value(), c.code);
    // A recognisable text shows that a refused append leaves the caller's id as it was, instead of
    // clearing it.
    std::string id = "kept";
    robot_->moveAppend(c.command, id, ec);
    EXPECT_EQ(ec.value(), c.code);
    EXPECT_EQ(id, "kept");
  }
  // Checking that something was not sent means little until the fake has caught up with the robot,
  // hence the sync before the check.
  syncWithFake();
  EXPECT_FALSE(sentSinceMark("move.j"));
}

TEST_F(SdkRobotMovesTest, ListsOfOneToOneHundredAndSharedRisingIds) {
  std::error_code ec;
  std::string id = "kept";
  // Both edges of the allowed size: 0 and 101 give 259, 100 is accepted. The one accepted list is
  // also the only one that can produce the move.l awaited below.
  const struct {
    std::size_t count;
    int code;
  } lists[] = {{0, 259}, {100, 0}, {101, 259}};
  for (const auto& list : lists) {
    robot_->moveAppend(std::vector<MoveLCommand>(list.count, MoveLCommand(kPose, 100, -1)), id,
                       ec);
    EXPECT_EQ(ec.value(), list.code) << list.count;
  }
  ASSERT_TRUE(fake_.waitForRequest("move.l", 5s));
  EXPECT_EQ(fake_.requests().back().params["move.l"]["path"].size(), 100u);

  std::string line1, joint, line2;
  robot_->moveAppend({MoveLCommand(kPose, 100, -1)}, line1, ec);
  robot_->moveAppend(toTarget(), joint, ec);
  robot_->moveAppend(MoveLCommand(kPose, 100, -1), line2, ec);
  // Turns an id such as "absj#12" into 12. rfind with position 0 tests for a prefix. The check is
  // an EXPECT because ASSERT cannot be used in a function that returns a value.
  const auto number = [](const std::string& text, const std::string& prefix) {
    EXPECT_EQ(text.rfind(prefix + "#", 0), 0u) << text;
    return std::stol(text.substr(prefix.size() + 1));
  };
  // The three ids belong to two kinds of move, yet their numbers must rise in order of appending.
  // A counter kept per kind could give "l#2" after "absj#1" and "l#1", but would not keep line1
  // below joint.
  EXPECT_LT(number(line1, "l"), number(joint, "absj"));
  EXPECT_LT(number(joint, "absj"), number(line2, "l"));
}

TEST_F(SdkRobotMovesTest, QueuedMovesRunAfterStartAndTheirFinishReachesTheWatcher) {
  ASSERT_NO_FATAL_FAILURE(watchExecution());
  std::error_code ec;
  robot_->moveStart(ec);
  EXPECT_EQ(ec.value(), 768);  // nothing cached
  std::string first, second;
  robot_->moveAppend(MoveAbsJCommand(JointPosition(6, 0.2), 100, -1), first, ec);
  robot_->moveAppend(toTarget(), second, ec);
  ASSERT_FALSE(ec) << ec.message();
  // Appending returns before the arm holds the moves, so the start waits for both. Started
  // earlier, it could meet the empty cache that gave 768 above.
  EXPECT_TRUE(eventually([&] { return arm_.cachedMoves() == 2; }));
  robot_->moveStart(ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(executionReported(first, 0));
  EXPECT_TRUE(executionReported(second, 0));
  EXPECT_TRUE(eventually([&] { return atTarget() && arm_.state() == "idle"; }));
  // This line stems from the first start, the one refused with 768; the second start succeeded.
  EXPECT_THAT(robotLogText(*robot_), HasSubstr("moveStart end (768)"));
}

TEST_F(SdkRobotMovesTest, StopPausesTheArmAndStartResumes) {
  arm_.setMoveTime(60s);
  std::error_code ec;
  robot_->executeCommand({toTarget()}, ec);
  ASSERT_FALSE(ec) << ec.message();
  robot_->stop(ec);
  EXPECT_FALSE(ec) << ec.message();
  // A stop keeps the interrupted move: the arm goes idle but still has one move cached, and that
  // is what moveStart resumes. The state is polled because it need not have changed when stop
  // returns.
  EXPECT_TRUE(eventually([&] { return arm_.state() == "idle" && arm_.cachedMoves() == 1; }));
  EXPECT_FALSE(atTarget());
  arm_.setMoveTime(20ms);
  robot_->moveStart(ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(eventually([&] { return atTarget(); }));
  EXPECT_THAT(robotLogText(*robot_), HasSubstr("stop end (0)"));
}

TEST_F(SdkRobotMovesTest, AnEmergencyStopMidMoveReachesTheExecutionInformation) {
  ASSERT_NO_FATAL_FAILURE(watchExecution());
  // With 60 s to go the move cannot finish first, so the emergency stop is sure to interrupt it
  // and the report carries -3 rather than 0.
  arm_.setMoveTime(60s);
  std::error_code ec;
  std::string id;
  robot_->moveAppend(toTarget(), id, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(eventually([&] { return arm_.cachedMoves() == 1; }));
  robot_->moveStart(ec);
  ASSERT_FALSE(ec) << ec.message();
  arm_.pressEmergencyStop();
  EXPECT_TRUE(executionReported(id, -3));
  // The query must give the same id and code that the watcher received, so a caller without a
  // watcher can learn of the failure too.
  const tarvo::EventInfo info = robot_->queryEventInfo(tarvo::Event::moveExecution, ec);
  EXPECT_EQ(std::any_cast<std::string>(info.at("cmdID")), id);
  EXPECT_EQ(std::any_cast<std::error_code>(info.at("error")).value(), -3);
}

TEST_F(SdkRobotMovesTest, AppendWithTheLinkDownFailsAndKeepsTheId) {
  fake_.stopListening();
  // The robot notices the lost link some time after the fake stops listening. Appending before the
  // state reads disconnected could still be accepted, so the test waits for it.
  ASSERT_TRUE(eventually([&] {
    return coreOf(*robot_).connectionState_ == tarvo::internal::ConnectionState::disconnected;
  }));
  std::string id = "kept";
  std::error_code ec;
  robot_->moveAppend(toTarget(), id, ec);
  EXPECT_EQ(ec.value(), 256);
  EXPECT_EQ(id, "kept");
}

TEST_F(SdkRobotMovesTest, RealTimeRefusesAppendingButExecuteIsSent) {
  std::error_code ec;
  robot_->setMotionControlMode(MotionControlMode::RtCommand, ec);
  ASSERT_FALSE(ec) << ec.message();
  std::string id;
  robot_->moveAppend(toTarget(), id, ec);
  // The two paths differ in real-time mode: appending is refused with 262, while executeCommand
  // still sends the move and passes on the arm's -19.
  EXPECT_EQ(ec.value(), 262);
  mark();
  robot_->executeCommand({toTarget()}, ec);
  EXPECT_EQ(ec.value(), -19);  // the arm is in real-time control
  EXPECT_TRUE(sentSinceMark("move.j"));
}

// reset, then a switch to the queue: the shut-down queue starts again and sends.
TEST_F(SdkRobotMovesTest, AShutDownQueueRestartsAfterResetAndSwitch) {
  std::error_code ec;
  robot_->setMotionControlMode(MotionControlMode::RtCommand, ec);
  ASSERT_FALSE(ec) << ec.message();
  robot_->moveReset(ec);
  EXPECT_FALSE(ec) << ec.message();
  robot_->setMotionControlMode(MotionControlMode::NrtCommand, ec);
  ASSERT_FALSE(ec) << ec.message();
  mark();
  std::string id;
  robot_->moveAppend(toTarget(), id, ec);
  EXPECT_FALSE(ec) << ec.message();
  const auto sent = fake_.waitForRequest("move.j", 5s);
  ASSERT_TRUE(sent);
  // The request carries the id handed out by moveAppend, which ties the move on the wire to the
  // caller's copy.
  EXPECT_EQ(sent->id.asString(), id);
  EXPECT_THAT(robotLogText(*robot_), HasSubstr("moveReset end (0)"));
}

TEST_F(SdkRobotMovesTest, CacheSizesOutOfRangeAreClampedWithSuccess) {
  for (const int size : {0, 5000}) {
    // Starting from an error proves that the call clears the code; an untouched ec would fail the
    // check.
    std::error_code ec = code(1);
    robot_->setMaxCacheSize(size, ec);
    EXPECT_FALSE(ec) << size;
  }
  EXPECT_THAT(robotLogText(*robot_), HasSubstr("setMaxCacheSize end (0)"));
}

// Uses a robot of its own that never connects. The messages are matched as written, including the
// missing space in moveReset's, and are looked for in the global log. A null line marks the two
// operations for which no message is checked.
TEST_F(ArmTest, BeforeConnectingEveryMoveOperationGives255) {
  tarvo::pavlinRobot robot;
  const struct {
    const char* what;
    std::function<void(std::error_code&)> call;
    const char* line;  // the error line, when the operation writes one
  } cases[] = {
      {"moveReset", [&](auto& ec) { robot.moveReset(ec); }, "moveReset uninitialized(255)"},
      {"moveStart", [&](auto& ec) { robot.moveStart(ec); }, "moveStart uninitialized (255)"},
      {"stop", [&](auto& ec) { robot.stop(ec); }, "stop uninitialized (255)"},
      {"setMaxCacheSize", [&](auto& ec) { robot.setMaxCacheSize(10, ec); },
       "setMaxCacheSize uninitialized (255)"},
      {"moveAppend",
       [&](auto& ec) {
         std::string id;
         robot.moveAppend(MoveLCommand(kPose, 100, -1), id, ec);
       },
       nullptr},
      {"executeCommand", [&](auto& ec) { robot.executeCommand({MoveLCommand(kPose, 100, -1)}, ec); },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    c.call(ec);
    EXPECT_EQ(ec.value(), 255);
    if (c.line != nullptr) EXPECT_THAT(globalLogText(), HasSubstr(c.line));
  }
}

}  // namespace nrt_moves_test
