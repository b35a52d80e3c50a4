// The blocking joint move against the fake in lock-step with its plant: the profile's commands,
// a move to where the arm stands, refused input, the caller's scheduling, and the ends of a
// move by an abort and by an error flag.
#include <pthread.h>
#include <sched.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "kelmon_sdk/motion_generator.h"
#include "motion_control_rt/rt_priority.h"
#include "rt_moves_test_fixture.h"
#include "support/capture_logger.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kelmon_test {
namespace {

using Joints = std::array<double, 6>;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr Joints kStart = {0.0, -0.5, 0.5, 0.0, 1.0, 0.0};
constexpr Joints kOneRadianOnJointOne = {1.0, -0.5, 0.5, 0.0, 1.0, 0.0};
constexpr Joints kSmallStep = {0.0, -0.5, 0.5, 0.0, 1.0, 0.01};

// Runs `action` on the logging thread for each line that contains `part`; unlocked, so that
// the action may log through the same logger.
class LineActionSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  LineActionSink(std::string part, std::function<void()> action)
      : part_(std::move(part)), action_(std::move(action)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    if (std::string_view(message.payload.data(), message.payload.size()).find(part_) !=
        std::string_view::npos) {
      action_();
    }
  }
  void flush_() override {}

 private:
  std::string part_;
  std::function<void()> action_;
};

TEST_F(RtMovesTest, JointMoveFollowsTheProfileToOneStepBeforeItsEnd) {
  arm_.setJointPositions({kStart.begin(), kStart.end()});  // the plant where the move starts
  ASSERT_NO_THROW(controller_->MoveJ(1.0, kStart, kOneRadianOnJointOne));

  EXPECT_TRUE(log_.contains("Exec RT MoveJ 1 [0, -0.5, 0.5, 0, 1, 0] [1, -0.5, 0.5, 0, 1, 0]"));
  EXPECT_EQ(request("mode").params["mode"]["controller"].asString(), "joint_position");
  request("start_move");
  request("stop_move");

  // 1 rad at 1 rad/s and 2.5 rad/s²: a profile of 1.6 s, one command per millisecond of it; the
  // command that reaches its end is the finished one, not sent.
  EXPECT_TRUE(fake_.waitForCommands(1600, 5s));
  const std::vector<ReceivedCommand> commands = sent();
  ASSERT_EQ(commands.size(), 1600u);
  double previous = 0.0;
  for (const ReceivedCommand& command : commands) {
    ASSERT_FALSE(command.cartesian);
    const double joint = command.values.at(0);
    EXPECT_GE(joint, previous);
    previous = joint;
    for (std::size_t i = 1; i < kStart.size(); ++i) EXPECT_EQ(command.values.at(i), kStart[i]);
    EXPECT_EQ(command.values.at(6), 0.0);
  }
  // The first command is the profile 1 ms in; the last is where the summed steps fall just
  // short of 1.6 s, at the target but for rounding.
  tarvo::JointMotionGenerator profile(1.0, {1.0});
  profile.calculateSynchronizedValues({});
  std::array<double, 7> offsets{};
  profile.calculateDesiredValues(0.001, offsets);
  EXPECT_DOUBLE_EQ(commands.front().values.at(0), offsets[0]);
  EXPECT_NEAR(commands.back().values.at(0), 1.0, 1e-9);
  // The plant ends within one step at the top speed of the target.
  EXPECT_NEAR(arm_.jointState().positions.at(0), 1.0, 1e-3);
  EXPECT_THAT(fake_.commandViolations(), IsEmpty());
  EXPECT_FALSE(fake_.inMotion());
}

TEST_F(RtMovesTest, JointMoveToWhereTheArmStandsSendsNoCommand) {
  ASSERT_NO_THROW(controller_->MoveJ(0.2, kStart, kStart));
  expectStartedAndStoppedOnly();
  // The controller takes the next move.
  ASSERT_NO_THROW(controller_->MoveJ(1.0, kStart, {0.0, -0.5, 0.5, 0.0, 1.0, 0.01}));
  EXPECT_FALSE(sent().empty());
}

TEST_F(RtMovesTest, JointMoveRefusesSpeedAndPositionsItCannotPlan) {
  Joints notANumber = kStart;
  notANumber[3] = kNaN;
  Joints infinite = kStart;
  infinite[5] = -kInf;
  struct Case {
    double speed;
    Joints start;
    Joints target;
    const char* text;
  };
  const Case cases[] = {
      {0.0, kStart, kOneRadianOnJointOne, "parameter exceed limit 0"},
      {-1.0, kStart, kOneRadianOnJointOne, "parameter exceed limit -1"},
      {kNaN, kStart, kOneRadianOnJointOne, "parameter exceed limit nan"},
      {kInf, kStart, kOneRadianOnJointOne, "parameter exceed limit inf"},
      {1.0, notANumber, kOneRadianOnJointOne, "argument invalid start"},
      {1.0, kStart, infinite, "argument invalid target"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    expectRefusedQuietly([&] { controller_->MoveJ(c.speed, c.start, c.target); }, c.text);
  }
}

TEST_F(RtMovesTest, JointMoveOnFiveAxesLeavesTheOthersAtZero) {
  auto fiveAxes = make<tarvo::RtMotionControlCobot<5>>();
  ASSERT_TRUE(fiveAxes->setFilterLimit(true, 1000.0));
  ASSERT_NO_THROW(fiveAxes->MoveJ(1.0, {0.1, 0.2, 0.3, 0.4, 0.5}, {0.1, 0.2, 0.3, 0.4, 0.52}));
  const std::vector<ReceivedCommand> commands = sent();
  ASSERT_FALSE(commands.empty());
  for (const ReceivedCommand& command : commands) {
    EXPECT_EQ(command.values.at(5), 0.0);
    EXPECT_EQ(command.values.at(6), 0.0);
  }
  EXPECT_NEAR(commands.back().values.at(4), 0.52, 1e-3);
}

// Whether this process may put a thread under SCHED_FIFO (root, CAP_SYS_NICE or RLIMIT_RTPRIO).
bool fifoPermitted() {
  bool permitted = true;
  std::thread probe([&] {
    sched_param param{};
    param.sched_priority = 1;
    permitted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != EPERM;
  });
  probe.join();
  return permitted;
}

int policyOf(pthread_t thread) {
  int policy = -1;
  sched_param param{};
  pthread_getschedparam(thread, &policy, &param);
  return policy;
}

TEST_F(RtMovesTest, JointMoveGivesTheCallerItsSchedulingBack) {
  if (!fifoPermitted()) GTEST_SKIP() << "SCHED_FIFO is not permitted here (EPERM)";
  test_support::TempDir dir;
  std::ofstream(dir / "realtime") << "1\n";
  tarvo::internal::setRealtimeProbePath((dir / "realtime").string());

  // The fake holds its answer to the move's "stop_move" until the test has seen the mover's
  // policy: the mover still waits in the move then, its loop over (a held command would leave
  // the loop without packets, which ends it). The test's wait, the hold and the mover's wait
  // for the answer agree.
  constexpr auto kHold = std::chrono::seconds(30);
  ScopedLinkTimeouts stopWait(testTimeouts(&tarvo::internal::LinkTimeouts::request, 2 * kHold));
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  bool observed = false;
  fake_.script("c", "stop_move", Script::compute([&](const Json::Value&) {
                 std::unique_lock<std::mutex> lock(mutex);
                 stopping = true;
                 changed.notify_all();
                 changed.wait_for(lock, kHold, [&] { return observed; });
                 return Json::Value(0);
               }));
  int before = -1;
  int after = -1;
  std::thread mover([&] {
    before = policyOf(pthread_self());
    EXPECT_NO_THROW(controller_->MoveJ(1.0, kStart, {0.0, -0.5, 0.5, 0.0, 1.0, 0.01}));
    after = policyOf(pthread_self());
  });
  int during = -1;
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, kHold, [&] { return stopping; }));
    during = policyOf(mover.native_handle());
    observed = true;
    changed.notify_all();
  }
  mover.join();
  fake_.script("c", "stop_move", Script::value(0));
  tarvo::internal::setRealtimeProbePath(tarvo::internal::kRealtimeProbeDefaultPath);
  EXPECT_EQ(during, SCHED_FIFO);
  EXPECT_EQ(after, before);
}

// An abort while the move plans and logs, before its start: nothing is announced or sent.
TEST_F(RtMovesTest, AbortWhileTheMovePlansEndsItBeforeItsStart) {
  std::atomic<bool> aborted{false};
  main_->setLogger(std::make_shared<spdlog::logger>(
      "abort_while_planning", std::make_shared<LineActionSink>(
                                  "Exec RT MoveJ", [&] { aborted = controller_->abortMotion(); })));
  EXPECT_THAT([&] { controller_->MoveJ(1.0, kStart, kOneRadianOnJointOne); },
              testing::ThrowsMessage<tarvo::RealtimeMotionException>(HasSubstr("Motion aborted")));
  EXPECT_TRUE(aborted);
  EXPECT_FALSE(fake_.waitForRequest("eci.fields.in", 0ms, Channel::main));
  EXPECT_TRUE(fake_.requests(Channel::rt).empty()) << "a request on the real-time link";
  EXPECT_TRUE(sent().empty());
  // The latch went with the move it ended.
  main_->setLogger(log_.logger());
  EXPECT_NO_THROW(controller_->MoveJ(1.0, kStart, kSmallStep));
  EXPECT_FALSE(sent().empty());
}

// A stop from another thread that lands on a move's start beside a started motion is a stop on
// that motion: it is stopped, once, before the stop returns, and the move goes no further; the
// next move runs.
TEST_F(RtMovesTest, AStopBesideAMovesStartStopsTheMotionItFound) {
  for (const PublicStop& c : kPublicStops) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_THROW(controller_->startMove(tarvo::RtControllerMode::joint_position));
    request("start_move");
    main_->setLogger(std::make_shared<spdlog::logger>(
        "stop_while_planning", std::make_shared<LineActionSink>("Exec RT MoveJ", [&] {
          std::thread([&] { EXPECT_NO_THROW(((*controller_).*c.stop)()); }).join();
        })));
    EXPECT_THAT(
        [&] { controller_->MoveJ(1.0, kStart, kSmallStep); },
        testing::ThrowsMessage<tarvo::RealtimeMotionException>(HasSubstr("Motion aborted")));
    main_->setLogger(log_.logger());
    request("stop_move");
    EXPECT_FALSE(fake_.waitForRequest("stop_move", 50ms, Channel::rt)) << "stopped twice";
    EXPECT_FALSE(fake_.inMotion());
  }
  EXPECT_NO_THROW(controller_->MoveJ(1.0, kStart, kSmallStep));
  EXPECT_FALSE(sent().empty());
}

// Requests of `name` the fake received on the real-time link.
std::size_t rtRequestsNamed(const FakeController& fake, const std::string& name) {
  std::size_t count = 0;
  for (const LoggedRequest& logged : fake.requests(Channel::rt)) {
    count += static_cast<std::size_t>(std::count(logged.names.begin(), logged.names.end(), name));
  }
  return count;
}

// A move after a loop that ended without being joined (its owner never stopped it): it runs on
// a loop of its own and arrives with its commands, or it is refused before its start; it never
// takes the old loop's end for its own, nor leaves its motion started.
TEST_F(RtMovesTest, AMoveAfterALoopNobodyJoinedRunsOnItsOwn) {
  struct Case {
    const char* name;
    int commands;  // before the finished one
    bool aborted;
  };
  const Case cases[] = {{"finished by its command", 3, false}, {"aborted", 20000, true}};
  const std::vector<double> standing(kStart.begin(), kStart.end());
  arm_.setJointPositions(standing);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> cycles{0};
    controller_->setControlLoop(
        jointScript(std::vector<std::vector<double>>(std::size_t(c.commands), standing), cycles), 0,
        false);
    controller_->startMove(tarvo::RtControllerMode::joint_position);
    controller_->startLoop(false);
    if (c.aborted) {
      ASSERT_TRUE(eventually([&] { return cycles >= 10; }, 30s));
      EXPECT_TRUE(controller_->abortMotion());
    }
    request("stop_move");  // the loop's own
    ASSERT_TRUE(eventually([&] { return !fake_.inMotion(); }));

    const std::size_t sentBefore = sent().size();
    const std::size_t startsBefore = rtRequestsNamed(fake_, "start_move");
    bool arrived = false;
    try {
      controller_->MoveJ(1.0, kStart, kSmallStep);
      arrived = true;
    } catch (const tarvo::RealtimeStateException& refused) {
      EXPECT_THAT(refused.what(), HasSubstr("Attempted to start multiple motions!"));
    }
    if (arrived) {
      EXPECT_GT(sent().size(), sentBefore);
      request("stop_move");
    } else {
      EXPECT_EQ(rtRequestsNamed(fake_, "start_move"), startsBefore);
    }
    EXPECT_FALSE(fake_.inMotion());
  }
}

// A helper thread acting on the next move once the fake has received `commands` of its
// commands.
class RtMoveInterruptionTest : public RtMovesTest {
 protected:
  void onceCommanded(std::size_t commands, std::function<void()> action) {
    sentBefore_ = sent().size();
    helper_ = std::thread([this, commands, action = std::move(action)] {
      EXPECT_TRUE(fake_.waitForCommands(sentBefore_ + commands, std::chrono::seconds(30)));
      action();
    });
  }
  void TearDown() override {
    if (helper_.joinable()) helper_.join();
  }
  // The move ended with `text` after one "stop_move", before its profile's end. (Commands
  // the fake has not read yet when the stop overtakes them would count as outside the motion
  // on a loaded machine; the loop's own tests hold it to one command at most after an abort.)
  void expectEndedEarly(const std::function<void()>& move, const std::string& text) {
    EXPECT_THAT(move, testing::ThrowsMessage<tarvo::RealtimeMotionException>(HasSubstr(text)));
    helper_.join();
    request("stop_move");
    EXPECT_FALSE(fake_.waitForRequest("stop_move", 50ms, Channel::rt)) << "stopped twice";
    EXPECT_LT(sent().size() - sentBefore_, 1600u);
    EXPECT_FALSE(fake_.inMotion());
    EXPECT_FALSE(controller_->hasMotionError());
  }

  std::thread helper_;
  std::size_t sentBefore_ = 0;
};

TEST_F(RtMoveInterruptionTest, AbortFromAnotherThreadEndsTheMove) {
  std::atomic<bool> aborted{false};
  onceCommanded(10, [&] { aborted = controller_->abortMotion(); });
  expectEndedEarly([&] { controller_->MoveJ(1.0, kStart, kOneRadianOnJointOne); },
                   "Motion aborted");
  EXPECT_TRUE(aborted);
  // The next move runs.
  EXPECT_NO_THROW(controller_->MoveJ(1.0, kStart, kStart));
}

// An abort raised while one of the start's requests waits for its answer ends the move: no
// further request of the start, no command goes out, and the motion is stopped once, only when
// the controller had started it.
TEST_F(RtMoveInterruptionTest, AbortWhileTheStartWaitsForAnAnswer) {
  struct Case {
    const char* kind;
    const char* name;
    bool modeSent;
    bool started;
  };
  const Case cases[] = {{"s", "eci.fields.in", false, false},
                        {"s", "mode", true, false},
                        {"c", "start_move", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t modesBefore = rtRequestsNamed(fake_, "mode");
    const std::size_t startsBefore = rtRequestsNamed(fake_, "start_move");
    const std::size_t stopsBefore = rtRequestsNamed(fake_, "stop_move");
    std::atomic<bool> aborted{false};
    fake_.script(c.kind, c.name, Script::compute([&](const Json::Value&) {
                                   aborted = controller_->abortMotion();
                                   return Json::Value(0);
                                 }).after(20ms));
    EXPECT_THAT(
        [&] { controller_->MoveJ(1.0, kStart, kOneRadianOnJointOne); },
        testing::ThrowsMessage<tarvo::RealtimeMotionException>(HasSubstr("Motion aborted")));
    fake_.script(c.kind, c.name, Script::value(0));
    EXPECT_TRUE(aborted);
    EXPECT_EQ(rtRequestsNamed(fake_, "mode") - modesBefore, c.modeSent ? 1u : 0u);
    EXPECT_EQ(rtRequestsNamed(fake_, "start_move") - startsBefore, c.started ? 1u : 0u);
    EXPECT_EQ(rtRequestsNamed(fake_, "stop_move") - stopsBefore, c.started ? 1u : 0u);
    EXPECT_EQ(sent().size(), 0u);
    EXPECT_FALSE(fake_.inMotion());
  }
  // The latch went with the start it ended.
  EXPECT_NO_THROW(controller_->MoveJ(1.0, kStart, {0.0, -0.5, 0.5, 0.0, 1.0, 0.01}));
  EXPECT_FALSE(sent().empty());
}

// A stop from another thread while "start_move" waits for its answer waits for it: once the
// controller has started the motion, the move stops it once and ends without a command, and
// the stop returns after that stop.
TEST_F(RtMoveInterruptionTest, StopFromAnotherThreadWhileTheStartWaits) {
  CaptureLogger log;
  main_->setLogger(log.logger());
  for (const PublicStop& c : kPublicStops) {
    SCOPED_TRACE(c.name);
    const std::size_t stopsBefore = rtRequestsNamed(fake_, "stop_move");
    const std::size_t waitsBefore = log.count("waits for start_move's answer");
    auto hold = std::make_shared<ReplyHold>(Json::Value(0));
    fake_.script("c", "start_move", Script::held(hold));
    std::string moveHeard = "not returned";
    std::thread mover(
        [&] { moveHeard = heard([&] { controller_->MoveJ(1.0, kStart, kOneRadianOnJointOne); }); });
    ASSERT_TRUE(hold->waitHeld());
    std::string stopHeard = "not returned";
    std::thread stopper([&] { stopHeard = heard([&] { ((*controller_).*c.stop)(); }); });
    EXPECT_TRUE(
        eventually([&] { return log.count("waits for start_move's answer") > waitsBefore; }, 30s));
    hold->release();
    stopper.join();
    mover.join();
    fake_.script("c", "start_move", Script::value(0));
    EXPECT_THAT(moveHeard, HasSubstr("Motion aborted"));
    EXPECT_EQ(stopHeard, "");
    EXPECT_EQ(rtRequestsNamed(fake_, "stop_move") - stopsBefore, 1u);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(fake_.inMotion());
  }
  EXPECT_NO_THROW(controller_->MoveJ(1.0, kStart, kSmallStep));
  EXPECT_FALSE(sent().empty());
}

// A controller silent on both streams ends the move after the bound of silent cycles, whether
// or not a state stream runs beside it; error packets alone withheld, a state stream that a
// reader decodes keeps the move alive. The reader stands for the application's state polling.
TEST_F(RtMoveInterruptionTest, SilentControllerEndsTheMoveBesideAStreamOrNot) {
  struct Case {
    const char* name;
    bool stream;
    void (FakeController::*silence)(bool);
    bool arrives;
  };
  const Case cases[] = {
      {"stream, both silent", true, &FakeController::setSilent, false},
      {"stream, error packets silent", true, &FakeController::setErrorPacketsSilent, true},
      {"no stream, silent", false, &FakeController::setSilent, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Arriving, the move rides out 1,590 cycles without error packets: the stream carries it
    // through, within a bound with room for a reader held up on a loaded machine.
    LinkTimeouts timeouts = testTimeoutsWithTheSilenceBound();
    if (c.arrives) timeouts.silentCycles = 1000;
    const ScopedLinkTimeouts bound(timeouts);
    std::atomic<bool> reading{c.stream};
    std::thread reader;
    if (c.stream) {
      ASSERT_NO_THROW(controller_->startReceiveRobotState({"q_m"}));
      reader = std::thread([&] {
        while (reading) receiver_.updateOnce(std::chrono::milliseconds(1));
      });
    }
    std::chrono::system_clock::time_point silentFrom;
    onceCommanded(10, [&] {
      silentFrom = std::chrono::system_clock::now();
      (fake_.*c.silence)(true);
    });
    const auto move = [&] { controller_->MoveJ(1.0, kStart, kOneRadianOnJointOne); };
    if (c.arrives) {
      EXPECT_NO_THROW(move());
      helper_.join();
      request("stop_move");
      EXPECT_EQ(sent().size() - sentBefore_, 1600u);
    } else {
      expectEndedEarly(move, "Have not received status feedback from controller before timeout");
      EXPECT_GE(controller_->timeoutCycles(), 101u);
      // Within about 100 cycles of the silence: the bound, and the packets already on their way.
      const std::vector<ReceivedCommand> commands = sent();
      EXPECT_LE(std::count_if(
                    commands.begin(), commands.end(),
                    [&](const ReceivedCommand& command) { return command.arrived >= silentFrom; }),
                150);
    }
    reading = false;
    if (reader.joinable()) reader.join();
    (fake_.*c.silence)(false);
    controller_->stopReceiveRobotState();
  }
}

TEST_F(RtMoveInterruptionTest, ErrorFlagMidMoveEndsIt) {
  onceCommanded(10, [&] { fake_.injectErrorFlags({3}); });
  expectEndedEarly([&] { controller_->MoveJ(1.0, kStart, kOneRadianOnJointOne); }, "rtMotion");
}

}  // namespace
}  // namespace kelmon_test
