// The state-data subscription against the fake's stream.
#include <gmock/gmock.h>

#include <atomic>
#include <climits>
#include <future>
#include <thread>

#include "errors/rt_errors.h"
#include "json_test_util.h"
#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/rt_motion_control.h"
#include "robot_fixture.h"

namespace {

using namespace kelmon_test;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Tests on a six-axis arm whose positions and velocities are seeded with different numbers: 0.1 to
// 0.6 come back as q_m and 1 to 6 as dq_m, so one field cannot pass for the other. The helpers
// supply a controller with a loop on state data and the list of requests since a given point.
class SdkRobotStateStreamTest : public RobotTest {
 protected:
  void SetUp() override {
    RobotTest::SetUp();
    arm_.setJointState({{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, {1, 2, 3, 4, 5, 6}, {}});
  }
  // The robot in real-time command mode and its controller, whose loop on state data counts its
  // cycles in `cycles`.
  std::shared_ptr<tarvo::RtMotionControlCobot<6>> controllerOnStateData(std::atomic<int>& cycles) {
    std::error_code ec;
    // Power comes before the mode, as real-time control needs it. The checks in this helper are
    // non-fatal because a fatal gtest assertion cannot be used in a function that returns a value.
    robot_->setPowerState(true, ec);
    robot_->setMotionControlMode(tarvo::MotionControlMode::RtCommand, ec);
    EXPECT_FALSE(ec) << ec.message();
    const std::shared_ptr<tarvo::RtMotionControlCobot<6>> controller =
        robot_->getRtMotionController().lock();
    // An empty pointer is handed back for the caller to assert on, since the loop cannot be set
    // without a controller.
    if (!controller) return controller;
    // The callback returns the arm's seeded joint positions, so the loop commands no movement. It
    // holds the counter by reference, so the counter must outlive the loop.
    controller->setControlLoop<tarvo::JointPosition>(
        [&cycles] {
          ++cycles;
          return tarvo::JointPosition({0.1, 0.2, 0.3, 0.4, 0.5, 0.6});
        },
        0, true);
    return controller;
  }
  // The request names from `from` on, watches left out.
  std::vector<std::string> sentFrom(std::size_t from) const {
    std::vector<std::string> names = requestNames(fake_, from);
    // Entries read as kind, space, topic, and rfind with position 0 tests for a prefix. Watches
    // are dropped because they are not part of the request sequences the tests compare.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& n) { return n.rfind("w ", 0) == 0; }),
                names.end());
    return names;
  }
};

TEST_F(SdkRobotStateStreamTest, StartsInOrderAndDeliversTheModel) {
  const std::size_t before = fake_.requests().size();
  // The repeated q_m is sent once, and the names go out sorted whatever the caller's order.
  ASSERT_NO_THROW(robot_->startReceiveRobotState(2ms, {"q_m", "dq_m", "pos_abc_m", "q_m"}));
  EXPECT_THAT(sentFrom(before), ElementsAre("s eci.fields.out", "s eci.port", "c eci.pub.start"));
  const std::vector<LoggedRequest> requests = fake_.requests();
  EXPECT_EQ(requests[before].params["eci.fields.out"],
            parseJson(R"(["dq_m", "pos_abc_m", "q_m"])"));
  // The announced port must be the one the receiver's socket is really bound to, otherwise the
  // packets would go elsewhere.
  const int port = coreOf(*robot_).receiver_->localPort();
  EXPECT_EQ(requests[before + 1].params["eci.port"]["broadcast_in"].asInt(), port);
  EXPECT_EQ(requests[before + 2].params["eci.pub.start"], Json::Value(2));
  EXPECT_TRUE(fake_.waitForLinks(Channel::rt, 1, 2s));

  std::array<double, 6> joints{};
  // No update is needed before this read: the start returns after the first packet has come in,
  // and its values are already there.
  EXPECT_EQ(robot_->getStateData("q_m", joints), 0);
  EXPECT_EQ(joints, (std::array<double, 6>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}));
  arm_.setJointPositions({1, 1, 1, 1, 1, 1});
  // Packets sent before the change may still be queued, so updates are repeated until the new
  // value comes through.
  EXPECT_TRUE(eventually([&] {
    robot_->updateRobotState(10ms);
    robot_->getStateData("q_m", joints);
    return joints[0] == 1.0;
  }));
  // The array must fit the field: seven elements for a six-value field are refused with -1.
  std::array<double, 7> wrong{};
  EXPECT_EQ(robot_->getStateData("q_m", wrong), -1);
  // A failed read into a vector also empties it, so the 9 placed here must be gone afterwards.
  std::vector<double> list{9};
  EXPECT_EQ(robot_->getStateData("ts", list), -1);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(robot_->getStateData("dq_m", list), 0);
  EXPECT_THAT(list, ElementsAre(1, 2, 3, 4, 5, 6));

  // The same fields again: no request; other fields: refused, the stream goes on.
  const std::size_t running = fake_.requests().size();
  // The fields are compared as a set, so another order is still the same subscription. The
  // interval of 5 ms is not applied, because no request is sent.
  EXPECT_NO_THROW(robot_->startReceiveRobotState(5ms, {"q_m", "pos_abc_m", "dq_m"}));
  EXPECT_EQ(sentFrom(running).size(), 0u);
  // A subset counts as different fields too. The update below shows that the refusal did not
  // disturb the running stream.
  EXPECT_THROW(robot_->startReceiveRobotState(2ms, {"q_m"}), tarvo::RealtimeStateException);
  EXPECT_TRUE(eventually([&] { return robot_->updateRobotState(10ms) > 0; }));

  robot_->stopReceiveRobotState();
  // The stop is the first request since the stream was running, which also confirms that the
  // refused start sent nothing.
  EXPECT_THAT(sentFrom(running), ElementsAre("c eci.pub.stop"));
  // After the stop there is no stream to read, so both calls throw; getStateData does not fall
  // back on the last values.
  EXPECT_THROW(robot_->updateRobotState(0ns), tarvo::RealtimeStateException);
  EXPECT_THROW(robot_->getStateData("q_m", joints), tarvo::RealtimeStateException);
}

TEST_F(SdkRobotStateStreamTest, UpdateDrainsPastShortPacketsAndRefusesFlaggedOnes) {
  ASSERT_NO_THROW(robot_->startReceiveRobotState(1ms, {"q_m"}));
  // Publishing is stopped and the queue emptied first, so that what is counted below are exactly
  // the packets this test sends.
  fake_.stopPublishing();
  while (robot_->updateRobotState(0ns) != 0) {
  }
  EXPECT_EQ(robot_->updateRobotState(0ns), 0u);
  // Full, short, full, full, drained as the real-arm machine drains: the newest is read.
  for (int packet = 1; packet <= 4; ++packet) {
    // The alteration is applied to the second packet alone. Every packet carries its own number in
    // all six joints, which tells which one was read last.
    if (packet == 2) fake_.alterStatePackets(StateAlteration::shortened);
    fake_.setStateField("q_m", leDoubles(std::vector<double>(6, packet)));
    fake_.sendStatePacket();
  }
  std::size_t decoded = 0;
  while (robot_->updateRobotState(0ns) != 0) ++decoded;
  // One call decodes one full packet and passes over a short one on the way: the calls return for
  // packets 1, 3 and 4, and the fourth call returns 0 because the queue is empty.
  EXPECT_EQ(decoded, 3u);
  std::array<double, 6> joints{};
  ASSERT_EQ(robot_->getStateData("q_m", joints), 0);
  EXPECT_EQ(joints, (std::array<double, 6>{4, 4, 4, 4, 4, 4}));
  // A short packet alone is nothing new.
  fake_.alterStatePackets(StateAlteration::shortened);
  fake_.sendStatePacket();
  EXPECT_EQ(robot_->updateRobotState(0ns), 0u);

  // A packet with an error flag makes the update throw instead of returning a size. The stream
  // survives this: once the errors are cleared, the next packet is read normally.
  fake_.setStateErrors({3});
  fake_.sendStatePacket();
  EXPECT_THROW(robot_->updateRobotState(2s), tarvo::RealtimeMotionException);
  fake_.setStateErrors({});
  fake_.sendStatePacket();
  EXPECT_EQ(robot_->updateRobotState(2s), 76u);
}

// The e-stop button's flag 5, with and without the controller keeping it after the release:
// until the release, or until the recovery that follows it.
TEST_F(SdkRobotStateStreamTest, TheButtonsFlagLastsUntilItsReleaseOrWhenHeldItsRecovery) {
  ASSERT_NO_THROW(robot_->startReceiveRobotState(1ms, {"q_m"}));
  // Whether the first packet after those already queued carries flag 5.
  const auto nextFlagged = [this] {
    // Old packets may carry a flag from an earlier state, so they are used up first. An exception
    // means that one flagged packet has been taken off the queue; it is swallowed and the draining
    // goes on until nothing is left.
    for (;;) {
      try {
        if (robot_->updateRobotState(0ns) == 0) break;
      } catch (const tarvo::RealtimeMotionException&) {
      }
    }
    // Now a fresh packet is awaited, and the way the update ends gives the answer: a normal return
    // means no flag, an exception means a flag, whose text must belong to the emergency stop.
    try {
      EXPECT_GT(robot_->updateRobotState(2s), 0u) << "no packet";
      return false;
    } catch (const tarvo::RealtimeMotionException& error) {
      EXPECT_THAT(error.what(),
                  HasSubstr(tarvo::internal::RtErrors::makeErrorMessage(kEmergencyStopFlag)));
      return true;
    }
  };
  for (const bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "held until the recovery" : "until the release");
    arm_.holdEmergencyStopFlagUntilRecovery(hold);
    arm_.pressEmergencyStopButton();
    EXPECT_TRUE(nextFlagged());
    std::error_code ec;
    // The error of this attempt is not looked at; what counts is that the next packet still
    // carries the flag.
    robot_->recoverState(1, ec);  // refused while the button is in
    EXPECT_TRUE(nextFlagged());
    arm_.releaseEmergencyStopButton();
    // The two modes differ at this point alone: after the release the flag is gone unless the
    // controller holds it, and then the recovery below clears it.
    EXPECT_EQ(nextFlagged(), hold);
    robot_->recoverState(1, ec);
    ASSERT_FALSE(ec) << ec.message();
    // The recovery does not switch the power back on.
    EXPECT_EQ(arm_.power(), "off");
    EXPECT_FALSE(nextFlagged());
  }
}

TEST_F(SdkRobotStateStreamTest, IntervalIsWholeMillisecondsWithinInt) {
  // Fractions of a millisecond are cut off, not rounded: 1999999 ns is sent as 1 and 999999 ns as
  // 0. Negative intervals become 0. The last row is 2^40 ms, which still fits the nanosecond type
  // but not an int, so INT_MAX is sent.
  const struct {
    std::chrono::nanoseconds interval;
    int sent;
  } cases[] = {
      {1999999ns, 1}, {999999ns, 0}, {-5ms, 0}, {std::chrono::milliseconds(1LL << 40), INT_MAX}};
  // The pace is set on the fake itself, because a start needs its first packet soon, even in the
  // row that asks for INT_MAX milliseconds.
  fake_.setPublication({Publication::Pace::rate, 1ms, 5ms});
  for (const auto& row : cases) {
    SCOPED_TRACE(row.sent);
    const std::size_t before = fake_.requests().size();
    ASSERT_NO_THROW(robot_->startReceiveRobotState(row.interval, {"q_m"}));
    const std::vector<LoggedRequest> requests = fake_.requests();
    // The publication request is the third of a start, after the fields and the port.
    EXPECT_EQ(requests[before + 2].params["eci.pub.start"], Json::Value(row.sent));
    // Without the stop, the next row's start would find the same fields already running and send
    // no request.
    robot_->stopReceiveRobotState();
  }
}

TEST_F(SdkRobotStateStreamTest, FailuresOfTheStart) {
  // A name outside the catalogue goes to the controller before the receiver refuses it.
  const std::size_t before = fake_.requests().size();
  try {
    robot_->startReceiveRobotState(1ms, {"q_m", "no_such_field"});
    ADD_FAILURE() << "no exception";
  } catch (const tarvo::RealtimeControlException& error) {
    EXPECT_THAT(error.what(), HasSubstr(code(513).message()));
  }
  // The start breaks off before the port is announced and before the publication is requested.
  EXPECT_THAT(sentFrom(before), ElementsAre("s eci.fields.out"));

  // The controller itself refuses the fields here, with the same exception type as the receiver's
  // refusal. The script is then set back to success so that the next case gets past this step.
  fake_.script("s", "eci.fields.out", Script::value(-1));
  EXPECT_THROW(robot_->startReceiveRobotState(1ms, {"q_m"}), tarvo::RealtimeControlException);
  fake_.script("s", "eci.fields.out", Script::value(0));

  // A text instead of a numeric code is a failure of the last step. The message names the step and
  // appends the text of the error, 257 for a reply of the wrong type.
  fake_.script("c", "eci.pub.start", Script::value("started"));
  try {
    robot_->startReceiveRobotState(1ms, {"q_m"});
    ADD_FAILURE() << "no exception";
  } catch (const tarvo::RealtimeControlException& error) {
    EXPECT_THAT(error.what(), HasSubstr("Controller failed to publish state data."));
    EXPECT_THAT(error.what(), HasSubstr(code(257).message()));
  }

  std::error_code ec;
  // Without a connection the start fails at its first request, so the message names the setting of
  // the fields together with the text of 256.
  robot_->disconnectFromRobot(ec);
  try {
    robot_->startReceiveRobotState(1ms, {"q_m"});
    ADD_FAILURE() << "no exception";
  } catch (const tarvo::RealtimeControlException& error) {
    EXPECT_THAT(error.what(), HasSubstr(std::string("Controller failed to set output data.") +
                                        code(256).message()));
  }
}

TEST_F(SdkRobotStateStreamTest, NoFirstPacketLeavesTheSocketBound) {
  const ScopedLinkTimeouts shortWait(
      testTimeouts(&tarvo::internal::LinkTimeouts::firstStatePacket, 300ms));
  // The controller reports success but its packets are held back, so the start gets through its
  // requests and fails while waiting for the first packet.
  fake_.script("c", "eci.pub.start", Script::value(0));
  fake_.alterStatePackets(StateAlteration::withheld, 1000000);
  EXPECT_THROW(robot_->startReceiveRobotState(1ms, {"q_m"}), tarvo::RealtimeStateException);
  const std::size_t after = fake_.requests().size();
  // No stream came about, so the stop has nothing to end at the controller and sends no request.
  robot_->stopReceiveRobotState();
  EXPECT_EQ(fake_.requests().size(), after);
  EXPECT_THROW(robot_->updateRobotState(0ns), tarvo::RealtimeStateException);
  // Unlike after a stopped stream, the read succeeds here. No packet has filled the field, so
  // zeros replace the ones put in beforehand.
  std::array<double, 6> joints{1, 1, 1, 1, 1, 1};
  EXPECT_EQ(robot_->getStateData("q_m", joints), 0);
  EXPECT_EQ(joints, (std::array<double, 6>{}));
  // The failed start does not count as a running stream: a new one goes through the three requests
  // again and fails for the same reason.
  EXPECT_THROW(robot_->startReceiveRobotState(1ms, {"q_m"}), tarvo::RealtimeStateException);
  EXPECT_THAT(sentFrom(after), ElementsAre("s eci.fields.out", "s eci.port", "c eci.pub.start"));
}

// A stop on another thread while a start waits for the real-time link's handler past the
// start's bound is kept for the start, not dropped: the start ends the stream it began, after
// the stop has returned, and fails.
TEST_F(SdkRobotStateStreamTest, AStopPastAStartsBoundIsKeptForThatStart) {
  // The start's bound is three requests, the link's connection, the first packet and a second.
  tarvo::internal::LinkTimeouts bounds = testTimeouts();
  // With these values the bound is three requests of 1 s, 0.5 s for the connection, 0.5 s for the
  // first packet and one more second, 5 s in all. The handler below can hold the start for longer
  // than that.
  bounds.request = 1s;
  bounds.connect = 500ms;
  bounds.firstStatePacket = 500ms;
  const ScopedLinkTimeouts shortBound(bounds);
  std::promise<void> stopReturned;
  const std::shared_future<void> returned = stopReturned.get_future().share();
  std::atomic<bool> held{false};
  // The exchange makes only the first report of an established link wait, so later reports pass
  // through. The wait has a limit, so a failing test cannot hang here for good.
  robot_->setRealtimeLinkHandler([&](bool up) {
    if (up && !held.exchange(true)) returned.wait_for(30s);
  });
  // If the start does not throw, this text stays and shows up in the failure message. It is
  // written on the starter's thread and read after the join.
  std::string startHeard = "returned";
  std::thread starter([&] {
    try {
      robot_->startReceiveRobotState(1ms, {"q_m"});
    } catch (const tarvo::RealtimeStateException& error) {
      startHeard = error.what();
    }
  });
  // The stop must not come before the start is held in the handler, or it would find no start to
  // be kept for.
  ASSERT_TRUE(eventually([&] { return held.load(); }, 10s));
  const std::size_t before = fake_.requests().size();
  // The stop returns while the start is still held, since the handler is released two lines
  // further down. It sends nothing itself.
  robot_->stopReceiveRobotState();
  EXPECT_EQ(sentFrom(before).size(), 0u) << "the start under way ends the stream";
  stopReturned.set_value();
  starter.join();
  EXPECT_THAT(startHeard, HasSubstr("the stream was stopped while it started"));
  // Exactly one stop request is sent, by the start once it goes on. The stream is then closed and
  // an update is refused.
  EXPECT_THAT(sentFrom(before), ElementsAre("c eci.pub.stop"));
  EXPECT_THROW(robot_->updateRobotState(0ns), tarvo::RealtimeStateException);
}

TEST_F(SdkRobotStateStreamTest, DestroyingAReceivingRobotStopsThePublication) {
  ASSERT_NO_THROW(robot_->startReceiveRobotState(1ms, {"q_m"}));
  const std::size_t before = fake_.requests().size();
  // The fake outlives the robot, so its log can be read after the destruction. The check asks for
  // the stop request among the others, because the destruction may send more.
  robot_.reset();
  EXPECT_THAT(sentFrom(before), ::testing::Contains("c eci.pub.stop"));
}

TEST_F(SdkRobotStateStreamTest, LogsEachStepToTheRobotsLogAndTheGlobalLog) {
  const std::string uid = std::string("uid: ") + kArmUid + " | ";
  const std::size_t before = fake_.requests().size();
  // An empty field list is not an error: the start returns without a request and leaves a line in
  // both logs.
  EXPECT_NO_THROW(robot_->startReceiveRobotState(1ms, {}));
  EXPECT_EQ(sentFrom(before).size(), 0u);
  EXPECT_THAT(robotLogText(*robot_), HasSubstr("startReceiveRobotState empty fields"));
  EXPECT_THAT(globalLogText(), HasSubstr("startReceiveRobotState empty fields"));

  EXPECT_THROW(robot_->startReceiveRobotState(1ms, {"q_m", "no_such_field"}),
               tarvo::RealtimeControlException);
  // Log lines carry the arm's uid in front, and the field names are listed in sorted order with
  // the error value in brackets.
  const std::string recipeFailed =
      uid + R"(startReceiveRobotState receiver set recipe failed {"no_such_field", "q_m"}, (513))";
  EXPECT_THAT(robotLogText(*robot_), HasSubstr(recipeFailed));
  EXPECT_THAT(globalLogText(), HasSubstr(recipeFailed));

  // A refused port announcement is logged and the start goes on.
  fake_.script("s", "eci.port", Script::value(-1));
  // The start succeeds despite the refusal, because the port's answer is only logged. The end line
  // shows the interval of 2 ms and error 0.
  ASSERT_NO_THROW(robot_->startReceiveRobotState(2ms, {"q_m", "dq_m"}));
  const std::string port = std::to_string(coreOf(*robot_).receiver_->localPort());
  for (const std::string& line : {uid + "set state data local port " + port + " failed -1",
                                  uid + R"(startReceiveRobotState end, 2 {"dq_m", "q_m"} (0))"}) {
    EXPECT_THAT(robotLogText(*robot_), HasSubstr(line));
    EXPECT_THAT(globalLogText(), HasSubstr(line));
  }

  // The same fields in another order are logged as already running and cause no exception.
  // Different fields throw and are logged with a slightly different last word, so the two cases
  // can be told apart in the log.
  EXPECT_NO_THROW(robot_->startReceiveRobotState(2ms, {"dq_m", "q_m"}));
  EXPECT_THAT(robotLogText(*robot_), HasSubstr("startReceiveRobotState already start receiving\n"));
  EXPECT_THROW(robot_->startReceiveRobotState(2ms, {"q_m"}), tarvo::RealtimeStateException);
  EXPECT_THAT(robotLogText(*robot_), HasSubstr("startReceiveRobotState already start receive\n"));
  robot_->stopReceiveRobotState();

  // The port is accepted again, and now the line about the announced port must appear instead of
  // the failure.
  fake_.script("s", "eci.port", Script::value(0));
  ASSERT_NO_THROW(robot_->startReceiveRobotState(1ms, {"q_m"}));
  const std::string announced =
      uid + "set state data port to " + std::to_string(coreOf(*robot_).receiver_->localPort());
  EXPECT_THAT(robotLogText(*robot_), HasSubstr(announced));
  EXPECT_THAT(globalLogText(), HasSubstr(announced));
}

// While a real-time loop reads the state stream, nothing else reads or closes it: each such call
// is refused, and the loop runs on unharmed.
TEST_F(SdkRobotStateStreamTest, ALoopOnStateDataKeepsTheStreamToItself) {
  std::atomic<int> cycles{0};
  const std::shared_ptr<tarvo::RtMotionControlCobot<6>> controller = controllerOnStateData(cycles);
  ASSERT_TRUE(controller);
  // The stream is started before the loop, which takes its data from it.
  ASSERT_NO_THROW(robot_->startReceiveRobotState(1ms, {"q_m"}));
  controller->startMove(tarvo::RtControllerMode::joint_position);
  controller->startLoop(false);
  // The count is taken afresh at each call, so it is not enough that the loop ran earlier: more
  // than ten further cycles must follow.
  const auto loopGoesOn = [&] {
    const int seen = cycles.load();
    return eventually([&] { return cycles.load() > seen + 10; }, 30s);
  };
  ASSERT_TRUE(loopGoesOn());
  const std::size_t before = fake_.requests().size();

  // The ways of refusal differ. The two stops return without an exception and do nothing, the two
  // updates throw, and the connection calls report through the error, -20 for the disconnect and
  // 266 for the connect.
  const std::vector<std::pair<const char*, std::function<void()>>> refused = {
      {"the robot's stopReceiveRobotState", [&] { robot_->stopReceiveRobotState(); }},
      {"the controller's stopReceiveRobotState", [&] { controller->stopReceiveRobotState(); }},
      {"the robot's updateRobotState",
       [&] { EXPECT_THROW(robot_->updateRobotState(10ms), tarvo::RealtimeStateException); }},
      {"the controller's updateRobotState",
       [&] { EXPECT_THROW(controller->updateRobotState(), tarvo::RealtimeStateException); }},
      {"disconnectFromRobot",
       [&] {
         std::error_code refusal;
         robot_->disconnectFromRobot(refusal);
         EXPECT_EQ(refusal.value(), -20);
       }},
      {"connectToRobot",
       [&] {
         std::error_code refusal;
         robot_->connectToRobot(refusal);
         EXPECT_EQ(refusal.value(), 266);
       }},
  };
  for (const auto& [name, call] : refused) {
    SCOPED_TRACE(name);
    call();
    // Both are checked after each call, since the receiver could still be open while the loop had
    // already stopped.
    EXPECT_TRUE(coreOf(*robot_).receiver_->isReceiving());
    EXPECT_TRUE(loopGoesOn());
  }
  // None of the refused calls may have reached the controller, not even with a stop request.
  EXPECT_THAT(sentFrom(before), ::testing::IsEmpty());
  EXPECT_FALSE(controller->hasMotionError());
  EXPECT_NO_THROW(controller->stopLoop());
  EXPECT_NO_THROW(controller->stopMove());

  // Without the loop they run.
  EXPECT_TRUE(eventually([&] { return robot_->updateRobotState(10ms) > 0; }));
  // The same stop that was ignored during the loop now takes effect and sends its request.
  robot_->stopReceiveRobotState();
  EXPECT_THAT(sentFrom(before), ElementsAre("c eci.pub.stop"));
}

// A loop on state data started while the robot's start of the stream waits for its first
// packet waits for that start, then reads the stream it began.
TEST_F(SdkRobotStateStreamTest, ALoopOnStateDataWaitsForAStartOfTheStreamUnderWay) {
  std::atomic<int> cycles{0};
  const std::shared_ptr<tarvo::RtMotionControlCobot<6>> controller = controllerOnStateData(cycles);
  ASSERT_TRUE(controller);
  controller->startMove(tarvo::RtControllerMode::joint_position);
  // The fake falls silent before the start begins, so that the start is sure to be waiting for its
  // first packet when the loop is started.
  fake_.setSilent(true);
  std::thread starter([&] { EXPECT_NO_THROW(robot_->startReceiveRobotState(1ms, {"q_m"})); });
  // The first packet comes once the loop's start has begun.
  std::thread publisher([&] {
    // The log line shows that startLoop has been entered. The result of the wait is not used:
    // after 10 s the silence is lifted in either case, so the threads come to an end.
    eventually([&] { return robotLogText(*robot_).find("exec startLoop") != std::string::npos; },
               10s);
    fake_.setSilent(false);
  });
  // Seeing the publication request proves that the start is under way. Without this wait the loop
  // could be started before there was a start to wait for.
  ASSERT_TRUE(fake_.waitForRequest("eci.pub.start", 10s));
  EXPECT_NO_THROW(controller->startLoop(false));
  publisher.join();
  starter.join();
  EXPECT_TRUE(eventually([&] { return cycles.load() > 10; }, 30s));
  EXPECT_NO_THROW(controller->stopLoop());
  EXPECT_NO_THROW(controller->stopMove());
}

// Arms that are not the default six-axis cobot: the field catalogue follows the axis count.
class SdkRobotStateStreamArmsTest : public ArmTest {
 protected:
  // The joint count and work type are the parts of the arm's info that vary. Both tests call this
  // before their robot connects.
  void useJointCount(int joints, const char* workType) {
    Json::Value info = parseJson(R"({"id": "ABCDEFGHIJKLMNOP", "mac": "00:16:2c:4a:51:07",
                                     "version": "3.2.1", "type": "TVR5-Q800-H4T3N4P"})");
    info["joint_num"] = joints;
    info["work_type"] = workType;
    arm_.setInfo(info);
  }
};

TEST_F(SdkRobotStateStreamArmsTest, TheFiveAxisArmRefusesFieldsOutsideItsCatalogue) {
  useJointCount(5, "cobot");
  arm_.setJointState({{1, 2, 3, 4, 5}, {}, {}});
  tarvo::pavlinKq5Robot robot;
  ASSERT_NO_THROW(robot.connectToRobot(fake_.address(), fake_.libraryAddress()));
  // These names are outside the five-axis catalogue. As with an unknown name, the list still goes
  // to the controller first and the receiver then refuses it with 513.
  for (const char* name : {"pos_vel_m", "pos_acc_m", "ddq_m", "io_keypad"}) {
    SCOPED_TRACE(name);
    const std::size_t before = fake_.requests().size();
    try {
      robot.startReceiveRobotState(1ms, {"q_m", name});
      ADD_FAILURE() << "no exception";
    } catch (const tarvo::RealtimeControlException& error) {
      EXPECT_THAT(error.what(), HasSubstr(code(513).message()));
    }
    const std::vector<LoggedRequest> requests = fake_.requests();
    // This guards the index below, as a start that sent nothing would leave no entry there.
    ASSERT_GT(requests.size(), before);
    EXPECT_EQ(requests[before].names, std::vector<std::string>{"eci.fields.out"});
    EXPECT_EQ(requests.size(), before + 1);
  }
  // The same robot object can still start with valid fields after the four refusals.
  ASSERT_NO_THROW(robot.startReceiveRobotState(1ms, {"q_m", "pos_abc_m"}));
  std::array<double, 5> joints{};
  EXPECT_EQ(robot.getStateData("q_m", joints), 0);
  EXPECT_EQ(joints, (std::array<double, 5>{1, 2, 3, 4, 5}));
}

TEST_F(SdkRobotStateStreamArmsTest, AThreeAxisArmWithoutALocalAddressSubscribes) {
  useJointCount(3, "industrial");
  arm_.setJointState({{0.1, 0.2, 0.3}, {}, {}});
  // This robot is given the controller's address alone. The subscription must work without a local
  // address, so the announced port is compared with the receiver's own.
  tarvo::LMB3Robot robot(fake_.address());
  EXPECT_EQ(arm_.localAddress(), "");
  ASSERT_NO_THROW(robot.startReceiveRobotState(1ms, {"q_m"}));
  EXPECT_EQ(arm_.announcedPorts()["broadcast_in"].asInt(), coreOf(robot).receiver_->localPort());
  // The three-axis arm fills a seven-element array: the three joints come first and the rest are
  // zeros. The six-axis arm refuses an array of that size.
  std::array<double, 7> joints{};
  EXPECT_EQ(robot.getStateData("q_m", joints), 0);
  EXPECT_EQ(joints, (std::array<double, 7>{0.1, 0.2, 0.3, 0, 0, 0, 0}));
  arm_.setJointPositions({1, 1, 1});
  // The third element is the last real joint, so its change shows that later packets are read over
  // the full axis count.
  EXPECT_TRUE(eventually([&] {
    robot.updateRobotState(10ms);
    robot.getStateData("q_m", joints);
    return joints[2] == 1.0;
  }));
  robot.stopReceiveRobotState();
}

}  // namespace
