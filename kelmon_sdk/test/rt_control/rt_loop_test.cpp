// The control loop against the fake: motions paced by error packets and by the state stream,
// the command filter, the faults that end a loop, stop failures and the abort.
#include <cmath>
#include <limits>
#include <thread>

#include "rt_fixture.h"

namespace kelmon_test {
namespace {

using tarvo::JointPosition;
using tarvo::RtControllerMode;
using testing::HasSubstr;
using testing::IsEmpty;

// A motion that outlasts the test's action on it; the wait for it to be under way, with room
// for a loaded machine (its start is a few requests).
constexpr int kLongMotion = 20000;
constexpr auto kLoopUnderWay = std::chrono::seconds(30);

TEST_F(RtControlTest, JointMotionPacedByErrorPackets) {
  constexpr int kCommands = 20;
  std::atomic<int> cycles{0};
  controller_->setFilterLimit(true, 1000.0);  // unfiltered: the plant ends at the last command
  std::chrono::steady_clock::time_point finishedAt;
  auto script = jointScript(ramp(kCommands), cycles);
  ASSERT_NO_THROW(runJointMotion([&script, &finishedAt] {
    tarvo::JointPosition command = script();
    if (command.isFinished()) finishedAt = std::chrono::steady_clock::now();
    return command;
  }));

  EXPECT_EQ(request("eci.fields.in", Channel::main).params["eci.fields.in"], texts({"ts", "q_c"}));
  const LoggedRequest mode = request("mode");
  EXPECT_EQ(mode.params["mode"]["controller"].asString(), "joint_position");
  EXPECT_EQ(mode.params["mode"]["motion_generator"].asString(), "joint_position");
  request("start_move");
  const LoggedRequest stop = request("stop_move");

  const std::vector<ReceivedCommand> sent = commandPortTraffic(fake_);
  ASSERT_EQ(sent.size(), std::size_t(kCommands));  // nothing for the finished command
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].id, i + 2);
    EXPECT_EQ(sent[i].bytes.size(), 64u);
    EXPECT_DOUBLE_EQ(sent[i].values.at(0), 0.01 * double(i + 1));
    EXPECT_EQ(sent[i].values.at(6), 0.0);
  }
  // The 400 ms pause, from the finished command to the fake's receipt of "stop_move" (the fake's
  // reading of the last datagram may lag on a loaded machine, so that is not the reference).
  EXPECT_GE(stop.time - finishedAt, std::chrono::milliseconds(400));
  EXPECT_EQ(arm_.jointState().positions, std::vector<double>(6, 0.01 * kCommands));
  EXPECT_FALSE(fake_.inMotion());

  // The next motion starts at id 2 again; an eighth value is dropped. The plant stands where
  // its command puts it.
  arm_.setJointPositions({1, 2, 3, 4, 5, 6});
  std::atomic<int> again{0};
  ASSERT_NO_THROW(runJointMotion(jointScript({{1, 2, 3, 4, 5, 6, 7, 8}}, again)));
  const std::vector<ReceivedCommand> all = commandPortTraffic(fake_);
  ASSERT_EQ(all.size(), std::size_t(kCommands + 1));
  EXPECT_EQ(all.back().id, 2u);
  EXPECT_EQ(all.back().values, std::vector<double>({1, 2, 3, 4, 5, 6, 7}));
  EXPECT_THAT(fake_.commandViolations(), IsEmpty());
}

TEST_F(RtControlTest, JointMotionPacedByTheStateStream) {
  ASSERT_NO_THROW(controller_->startReceiveRobotState({"q_m"}));
  std::atomic<int> cycles{0};
  ASSERT_NO_THROW(runJointMotion(jointScript(ramp(30), cycles), true));
  const std::vector<ReceivedCommand> sent = commandPortTraffic(fake_);
  ASSERT_EQ(sent.size(), 30u);
  EXPECT_EQ(sent.front().id, 2u);
  EXPECT_EQ(sent.back().id, 31u);
  EXPECT_THAT(fake_.commandViolations(), IsEmpty());
  EXPECT_EQ(arm_.jointState().positions.at(0), sent.back().values.at(0));
  std::array<double, 6> measured{};
  controller_->updateRobotState();
  EXPECT_EQ(controller_->getStateData("q_m", measured), 0);
}

class RtFilterTest : public RtControlTest {
 protected:
  // The first joint of each command a motion of `commands` sends at `cutoff`.
  std::vector<double> sentAt(double cutoff, std::vector<std::vector<double>> commands) {
    const std::size_t before = commandPortTraffic(fake_).size();
    EXPECT_TRUE(controller_->setFilterLimit(true, cutoff));
    std::atomic<int> cycles{0};
    EXPECT_NO_THROW(runJointMotion(jointScript(std::move(commands), cycles)));
    std::vector<double> firsts;
    const std::vector<ReceivedCommand> sent = commandPortTraffic(fake_);
    for (std::size_t i = before; i < sent.size(); ++i) firsts.push_back(sent[i].values.at(0));
    return firsts;
  }
};

TEST_F(RtFilterTest, LowPassOnEveryCommandBelowOneKilohertz) {
  const std::vector<std::vector<double>> step = {
      std::vector<double>(6, 0.0), std::vector<double>(6, 1.0), std::vector<double>(6, 1.0)};
  const std::vector<double> filtered = sentAt(100.0, step);
  ASSERT_EQ(filtered.size(), 3u);
  EXPECT_EQ(filtered[0], 0.0);
  EXPECT_NEAR(filtered[1], 0.3859, 5e-5);
  EXPECT_NEAR(filtered[2], 0.6228, 5e-5);
  EXPECT_EQ(sentAt(1000.0, step), std::vector<double>({0.0, 1.0, 1.0}));
  EXPECT_LT(sentAt(999.9, step).at(1), 1.0);
}

TEST_F(RtFilterTest, CutOffOutsideItsRangeIsRefused) {
  EXPECT_FALSE(controller_->setFilterLimit(true, 1000.5));
  EXPECT_FALSE(controller_->setFilterLimit(false, -1.0));
  EXPECT_FALSE(controller_->setFilterLimit(true, kNaN));
  // The cut-off stayed at 100 Hz.
  const std::vector<std::vector<double>> step = {std::vector<double>(6, 0.0),
                                                 std::vector<double>(6, 1.0)};
  EXPECT_NEAR(sentAt(100.0, step).at(1), 0.3859, 5e-5);
  // 0 is taken; the loop's filter then refuses it at the first command.
  EXPECT_TRUE(controller_->setFilterLimit(true, 0.0));
  std::atomic<int> cycles{0};
  EXPECT_THROW(runJointMotion(jointScript(step, cycles)), tarvo::ArgumentException);
}

class RtLoopFaultTest : public RtControlTest {
 protected:
  // A motion whose loop `command` ends with a fault: startLoop(true) throws `message`, the
  // motion is stopped and nothing is sent after it.
  template <typename Command>
  void expectEnds(RtControllerMode mode, std::function<Command(int)> command, bool useStateData,
                  const std::string& message, std::size_t sentBeforeFault) {
    std::atomic<int> cycles{0};
    controller_->setControlLoop<Command>([&] { return command(cycles++); }, 0, useStateData);
    controller_->startMove(mode);
    try {
      controller_->startLoop(true);
      ADD_FAILURE() << "the loop ended without a fault";
    } catch (const std::exception& error) {
      EXPECT_THAT(error.what(), HasSubstr(message));
    }
    request("stop_move");
    EXPECT_TRUE(fake_.waitForCommands(sentBeforeFault, 5s));
    EXPECT_FALSE(controller_->hasMotionError());
    EXPECT_FALSE(fake_.inMotion());
    EXPECT_THAT(fake_.commandViolations(), IsEmpty());
  }

  std::function<JointPosition(int)> jointsUntil(int faultCycle, std::vector<double> fault) {
    return [faultCycle, fault](int cycle) {
      return cycle == faultCycle ? JointPosition(fault) : JointPosition(6, 0.1);
    };
  }
};

TEST_F(RtLoopFaultTest, ErrorFlagInAnErrorPacket) {
  expectEnds<JointPosition>(
      RtControllerMode::joint_position,
      [this](int cycle) {
        if (cycle == 3) fake_.injectErrorFlags({3});
        return JointPosition(6, 0.1);
      },
      false, "rtMotion", 4);
}

TEST_F(RtLoopFaultTest, ErrorFlagInAStatePacket) {
  ASSERT_NO_THROW(controller_->startReceiveRobotState({"q_m"}));
  expectEnds<JointPosition>(
      RtControllerMode::joint_position,
      [this](int cycle) {
        if (cycle == 3) fake_.setStateErrors({4});
        return JointPosition(6, 0.1);
      },
      true, "rtMotion", 4);
}

TEST_F(RtLoopFaultTest, CommandsThatCannotBeSentSafely) {
  const std::vector<double> nanJoint = {0.1, 0.1, kNaN, 0.1, 0.1, 0.1};
  struct Case {
    const char* name;
    double cutoff;
    std::vector<double> fault;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"NaN, filter on", 100.0, nanJoint, "infinite NaN"},
      {"NaN, filter off", 1000.0, nanJoint, "infinite NaN"},
      {"infinite, filter off", 1000.0, {0.1, 0.1, 0.1, 0.1, 0.1, HUGE_VAL}, "infinite NaN"},
      {"five values on six axes", 100.0, {0.1, 0.1, 0.1, 0.1, 0.1}, "axis mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = commandPortTraffic(fake_).size();
    controller_->setFilterLimit(true, c.cutoff);
    expectEnds<JointPosition>(RtControllerMode::joint_position, jointsUntil(3, c.fault), false,
                              c.message, before + 3);
    EXPECT_EQ(commandPortTraffic(fake_).size() - before, 3u);  // nothing from the fault on
  }
}

TEST_F(RtLoopFaultTest, CallbackThrows) {
  expectEnds<JointPosition>(
      RtControllerMode::joint_position,
      [](int cycle) {
        if (cycle == 3) throw std::runtime_error("callback fault");
        return JointPosition(6, 0.1);
      },
      false, "callback fault", 3);
  EXPECT_EQ(commandPortTraffic(fake_).size(), 3u);
}

TEST_F(RtLoopFaultTest, TorqueInJointMode) {
  expectEnds<tarvo::Torque>(
      RtControllerMode::joint_position, [](int) { return tarvo::Torque(6, 0.0); }, false,
      "Motion command is inconsistent with control mode (torque)", 0);
  EXPECT_THAT(commandPortTraffic(fake_), IsEmpty());
}

TEST_F(RtLoopFaultTest, PoseThatIsNoTransformation) {
  const std::array<double, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  expectEnds<tarvo::CartesianPosition>(
      RtControllerMode::cartesian_position,
      [identity](int cycle) {
        std::array<double, 16> pose = identity;
        if (cycle == 3) pose[15] = 0.5;
        return tarvo::CartesianPosition(pose);
      },
      false, "invalid transformation matrix", 3);
  const std::vector<ReceivedCommand> sent = commandPortTraffic(fake_);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent.front().cartesian);
}

TEST_F(RtControlTest, StartLoopBeforeItsPreconditions) {
  controller_->setControlLoop<JointPosition>([] { return JointPosition(6, 0.0); }, 0, false);
  EXPECT_THAT([&] { controller_->startLoop(true); },
              testing::ThrowsMessage<tarvo::RealtimeStateException>(
                  HasSubstr("Start move has not been called")));
  // A refusal of a started motion stops it.
  controller_->setControlLoop<JointPosition>([] { return JointPosition(6, 0.0); }, 0, true);
  controller_->startMove(RtControllerMode::joint_position);
  EXPECT_THAT(
      [&] { controller_->startLoop(true); },
      testing::ThrowsMessage<tarvo::RealtimeStateException>(HasSubstr("Not start receiving data")));
  request("stop_move");
  EXPECT_FALSE(fake_.inMotion());
  EXPECT_THROW(controller_->setControlLoop<JointPosition>({}, 91, false), tarvo::ArgumentException);
  EXPECT_THAT(commandPortTraffic(fake_), IsEmpty());
}

TEST_F(RtControlTest, WithheldPacketsStillGiveCommands) {
  std::atomic<int> cycles{0};
  const auto commands = jointScript(ramp(40), cycles);
  bool withheld = false;
  ASSERT_NO_THROW(runJointMotion([&] {
    if (cycles == 10 && !withheld) {
      fake_.alterPackets(Stream::error, StateAlteration::withheld, 5);
      withheld = true;
    }
    return commands();
  }));
  EXPECT_EQ(commandPortTraffic(fake_).size(), 40u);
  EXPECT_GE(controller_->timeoutCycles(), 5u);
  EXPECT_THAT(fake_.commandViolations(), IsEmpty());
}

// A silent controller: the loop rides out 100 receive time-outs in a row and ends at the next,
// a timed-out cycle still sending; the blocking owner stops the motion.
TEST_F(RtControlTest, SilentControllerEndsTheLoop) {
  const ScopedLinkTimeouts bound(testTimeoutsWithTheSilenceBound());
  constexpr int kSilentFrom = 10;
  std::atomic<int> cycles{0};
  const auto commands = jointScript(ramp(kLongMotion), cycles);
  EXPECT_THAT(
      [&] {
        runJointMotion([&] {
          if (cycles == kSilentFrom) fake_.setSilent(true);
          return commands();
        });
      },
      testing::ThrowsMessage<tarvo::RealtimeMotionException>(
          HasSubstr("Have not received status feedback from controller before timeout")));
  fake_.setSilent(false);
  request("stop_move");
  EXPECT_GE(controller_->timeoutCycles(), 101u);
  // The 101 timed-out cycles and the packets already queued when the fake fell silent (its
  // fall-back pacing sends more when the loop lags): far short of the motion.
  EXPECT_LT(cycles.load(), kSilentFrom + 1000);
  EXPECT_TRUE(fake_.waitForCommands(std::size_t(cycles.load()), 5s));
  EXPECT_EQ(commandPortTraffic(fake_).size(), std::size_t(cycles.load()));
  EXPECT_FALSE(fake_.inMotion());
}

// A loop that its owner does not wait for stops its motion itself when the controller falls
// silent; the owner's stopLoop then reports the silence and stops nothing again.
TEST_F(RtControlTest, SilentControllerEndsANonBlockingLoopAndItsMotion) {
  const ScopedLinkTimeouts bound(testTimeoutsWithTheSilenceBound());
  std::atomic<int> cycles{0};
  const auto commands = jointScript(ramp(kLongMotion), cycles);
  controller_->setControlLoop<JointPosition>(
      [&] {
        if (cycles == 10) fake_.setSilent(true);
        return commands();
      },
      0, false);
  controller_->startMove(RtControllerMode::joint_position);
  controller_->startLoop(false);
  ASSERT_TRUE(eventually([&] { return controller_->hasMotionError(); }, kLoopUnderWay));
  request("stop_move");
  EXPECT_FALSE(fake_.inMotion());
  fake_.setSilent(false);
  EXPECT_THAT([&] { controller_->stopLoop(); },
              testing::ThrowsMessage<tarvo::RealtimeMotionException>(
                  HasSubstr("Have not received status feedback from controller before timeout")));
  EXPECT_FALSE(fake_.waitForRequest("stop_move", 50ms, Channel::rt)) << "stopped twice";
}

TEST_F(RtControlTest, RefusedStopFails) {
  fake_.script("c", "stop_move", Script::value(-1));
  std::atomic<int> cycles{0};
  EXPECT_THAT([&] { runJointMotion(jointScript(ramp(3), cycles)); },
              testing::ThrowsMessage<tarvo::RealtimeMotionException>(
                  testing::AllOf(HasSubstr("Failed to stop move"), HasSubstr("General failure"))));
  // Not controlling any more: the next motion may start.
  fake_.script("c", "stop_move", Script::value(0));
  std::atomic<int> again{0};
  EXPECT_NO_THROW(runJointMotion(jointScript(ramp(3), again)));
}

TEST_F(RtControlTest, StopWithTheRealtimeLinkDownFails) {
  std::atomic<int> cycles{0};
  const auto commands = jointScript(ramp(3), cycles);
  EXPECT_THAT(
      [&] {
        runJointMotion([&] {
          if (cycles == 3) rt_.stop();
          return commands();
        });
      },
      testing::ThrowsMessage<tarvo::RealtimeMotionException>(
          testing::AllOf(HasSubstr("Failed to stop move"), HasSubstr("network connection"))));
}

// An abort from another thread once the loop has reached `cycle`.
class RtAbortTest : public RtControlTest {
 protected:
  void abortAt(int cycle) {
    aborter_ = std::thread([this, cycle] {
      ASSERT_TRUE(eventually([&] { return cycles_ >= cycle; }, kLoopUnderWay));
      aborted_ = controller_->abortMotion();
      cyclesAtAbort_ = cycles_.load();  // the abort has landed by now
    });
  }
  void TearDown() override {
    if (aborter_.joinable()) aborter_.join();
  }
  // The loop's end by the abort, and the one "stop_move" it sent.
  void expectAborted(const std::function<void()>& run) {
    EXPECT_THAT(
        run, testing::ThrowsMessage<tarvo::RealtimeMotionException>(HasSubstr("Motion aborted")));
    if (aborter_.joinable()) aborter_.join();
    EXPECT_TRUE(aborted_);
    request("stop_move");
    EXPECT_FALSE(fake_.waitForRequest("stop_move", 50ms, Channel::rt)) << "stopped twice";
    EXPECT_FALSE(controller_->hasMotionError());
    EXPECT_FALSE(fake_.inMotion());
  }

  std::atomic<int> cycles_{0};
  std::thread aborter_;
  std::atomic<int> cyclesAtAbort_{0};  // commands the callback had made once the abort landed
  std::atomic<bool> aborted_{false};
};

TEST_F(RtAbortTest, MidLoop) {
  abortAt(10);
  expectAborted([&] { runJointMotion(jointScript(ramp(kLongMotion), cycles_)); });
  // At most the command of the cycle under way when the abort came.
  EXPECT_LE(commandPortTraffic(fake_).size(), std::size_t(cyclesAtAbort_ + 1));
  // The next motion is not aborted.
  std::atomic<int> again{0};
  EXPECT_NO_THROW(runJointMotion(jointScript(ramp(2), again)));
}

TEST_F(RtAbortTest, CutsThePauseAfterTheLastCommandShort) {
  const auto commands = jointScript(ramp(3), cycles_);
  expectAborted([&] {
    runJointMotion([&] {
      JointPosition command = commands();
      if (command.isFinished()) aborted_ = controller_->abortMotion();
      return command;
    });
  });
  ASSERT_TRUE(fake_.waitForCommands(3, 5s));
  EXPECT_EQ(commandPortTraffic(fake_).size(), 3u);
}

TEST_F(RtAbortTest, BetweenStartMoveAndStartLoop) {
  controller_->setControlLoop(jointScript(ramp(3), cycles_), 0, false);
  controller_->startMove(RtControllerMode::joint_position);
  EXPECT_TRUE(controller_->abortMotion());
  aborted_ = true;
  expectAborted([&] { controller_->startLoop(true); });
  EXPECT_THAT(commandPortTraffic(fake_), IsEmpty());
}

// Both stops of an abort refused, the loop's and its owner's: the owner hears of the failure,
// not of a clean abort.
TEST_F(RtAbortTest, RefusedStopsOfAnAbortFail) {
  fake_.script("c", "stop_move", Script::value(-1));
  abortAt(10);
  EXPECT_THAT([&] { runJointMotion(jointScript(ramp(kLongMotion), cycles_)); },
              testing::ThrowsMessage<tarvo::RealtimeMotionException>(
                  testing::AllOf(HasSubstr("Failed to stop move"), HasSubstr("General failure"))));
  aborter_.join();
  EXPECT_TRUE(aborted_);
  fake_.script("c", "stop_move", Script::value(0));
}

TEST_F(RtAbortTest, WithoutAMotion) { EXPECT_FALSE(controller_->abortMotion()); }

// A stop from another thread cuts the loop its owner blocks on short: the owner hears of it,
// and the motion is stopped once (by stopMove itself, after stopLoop by the owner).
TEST_F(RtControlTest, StopFromAnotherThreadFailsTheBlockedOwner) {
  for (const PublicStop& c : kPublicStops) {
    SCOPED_TRACE(c.name);
    std::atomic<int> cycles{0};
    std::thread stopper([&] {
      ASSERT_TRUE(eventually([&] { return cycles >= 10; }, kLoopUnderWay));
      EXPECT_NO_THROW(((*controller_).*c.stop)());
    });
    // Without the loop's end first, its next send would find the socket closed.
    EXPECT_THAT(
        [&] { runJointMotion(jointScript(ramp(kLongMotion), cycles)); },
        testing::ThrowsMessage<tarvo::RealtimeMotionException>(HasSubstr("Motion aborted")));
    stopper.join();
    request("stop_move");
    EXPECT_FALSE(fake_.waitForRequest("stop_move", 50ms, Channel::rt)) << "stopped twice";
    EXPECT_FALSE(controller_->hasMotionError());
    EXPECT_FALSE(fake_.inMotion());
  }
}

TEST_F(RtControlTest, EmergencyStopDuringAMotionEndsIt) {
  std::atomic<int> cycles{0};
  const auto commands = jointScript(ramp(kLongMotion), cycles);
  EXPECT_THROW(runJointMotion([&] {
                 if (cycles == 5) arm_.pressEmergencyStop();
                 return commands();
               }),
               tarvo::RealtimeMotionException);
  request("stop_move");
}

}  // namespace
}  // namespace kelmon_test
