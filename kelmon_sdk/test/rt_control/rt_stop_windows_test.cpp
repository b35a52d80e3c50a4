// Stops of a motion from another thread and from the loop's own callback, in the windows of a
// motion where a stop once went astray: after startMove before the loop runs, in the pause after
// the last command, refused by the controller, and from the callback.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "rt_fixture.h"
#include "support/capture_logger.h"
#include "support/eventually.h"

namespace kelmon_test {
namespace {

using tarvo::JointPosition;
using tarvo::RtControllerMode;
using testing::HasSubstr;

constexpr auto kUnderWay = std::chrono::seconds(30);

bool stopsTheMotion(const PublicStop& stop) {
  return stop.stop == &tarvo::RtMotionControlCobot<6>::stopMove;
}

class RtStopWindowTest : public RtControlTest {
 protected:
  void stop(const PublicStop& c) { ((*controller_).*c.stop)(); }

  // One "stop_move" since the last one the test took, and none after it.
  void expectStoppedOnce() {
    request("stop_move");
    EXPECT_FALSE(fake_.waitForRequest("stop_move", 50ms, Channel::rt)) << "stopped twice";
    EXPECT_FALSE(fake_.inMotion());
  }
};

// Holds the state receiver as an application's read does, until released.
class ReceiverHold {
 public:
  explicit ReceiverHold(tarvo::DataReceiver& receiver)
      : holder_([this, &receiver] {
          receiver.whileNoLoopReads([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            held_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, kUnderWay, [this] { return released_; });
          });
        }) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kUnderWay, [this] { return held_; });
  }
  ~ReceiverHold() {
    release();
    holder_.join();
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  std::thread holder_;
};

// A stop from another thread after startMove, before the loop runs, is kept: the blocking
// startLoop throws "Motion aborted", its loop never runs and the motion is stopped once. The
// windows: before startLoop, and inside it while an application's read holds the state
// receiver that the loop waits for.
TEST_F(RtStopWindowTest, AStopBeforeTheLoopRunsIsKept) {
  CaptureLogger log;
  main_->setLogger(log.logger());
  ASSERT_NO_THROW(controller_->startReceiveRobotState({"q_m"}));
  for (const PublicStop& c : kPublicStops) {
    for (const bool insideStartLoop : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << c.name << (insideStartLoop ? " inside" : " before") << " startLoop");
      std::atomic<int> cycles{0};
      controller_->setControlLoop(jointScript(ramp(1500), cycles), 0, true);
      controller_->startMove(RtControllerMode::joint_position);
      request("start_move");
      std::optional<ReceiverHold> hold;
      std::thread stopper;
      if (insideStartLoop) {
        hold.emplace(receiver_);
        const std::size_t started = log.count("exec startLoop");
        stopper = std::thread([&, started] {
          EXPECT_TRUE(eventually([&] { return log.count("exec startLoop") > started; }, kUnderWay));
          EXPECT_NO_THROW(stop(c));
          hold->release();
        });
      } else {
        std::thread([&] { EXPECT_NO_THROW(stop(c)); }).join();
      }
      EXPECT_THAT(
          [&] { controller_->startLoop(true); },
          testing::ThrowsMessage<tarvo::RealtimeMotionException>(HasSubstr("Motion aborted")));
      if (stopper.joinable()) stopper.join();
      hold.reset();
      expectStoppedOnce();
      EXPECT_EQ(cycles.load(), 0);
      EXPECT_TRUE(commandPortTraffic(fake_).empty());
      EXPECT_FALSE(controller_->hasMotionError());
    }
  }
  // The stops went with the motions they found.
  std::atomic<int> cycles{0};
  EXPECT_NO_THROW(runJointMotion(jointScript(ramp(3), cycles), true));
  EXPECT_EQ(commandPortTraffic(fake_).size(), 3u);
}

// A stopMove from another thread in the pause after the last command lands on that motion,
// which ends as it would; the owner's next motion, started at once, runs to its end untouched,
// even by a "stop_move" that the controller answers late.
TEST_F(RtStopWindowTest, AStopInThePauseAfterTheLastCommandLeavesTheNextMotionAlone) {
  std::atomic<bool> stopping{false};
  // The first motion's own "stop_move" is answered once the stopper is inside stopMove; any
  // later one 100 ms late.
  fake_.script("c", "stop_move", Script::compute([&](const Json::Value&) {
                 EXPECT_TRUE(eventually([&] { return stopping.load(); }, kUnderWay));
                 fake_.script("c", "stop_move", Script::value(0).after(100ms));
                 return Json::Value(0);
               }));
  std::atomic<int> cycles{0};
  const auto first = jointScript(ramp(3), cycles);
  std::thread stopper;
  ASSERT_NO_THROW(runJointMotion([&] {
    JointPosition command = first();
    if (command.isFinished()) {
      stopper = std::thread([&] {
        stopping = true;
        EXPECT_NO_THROW(controller_->stopMove());
      });
    }
    return command;
  }));
  std::atomic<int> again{0};
  EXPECT_NO_THROW(runJointMotion(jointScript(ramp(1500), again)));
  stopper.join();
  EXPECT_TRUE(fake_.waitForCommands(1503, 5s));
  EXPECT_EQ(commandPortTraffic(fake_).size(), 1503u);
  EXPECT_THAT(fake_.commandViolations(), testing::IsEmpty());
  EXPECT_FALSE(fake_.inMotion());
}

// A stop from another thread whose "stop_move" the controller refuses: the blocked owner hears
// of the failure, not of a clean abort, and so does stopMove; stopLoop only ended the loop. A
// later stopMove tries the stop again.
TEST_F(RtStopWindowTest, ARefusedStopFromAnotherThreadFailsTheOwner) {
  for (const PublicStop& c : kPublicStops) {
    SCOPED_TRACE(c.name);
    fake_.script("c", "stop_move", Script::value(-1));
    std::atomic<int> cycles{0};
    std::string stopperHeard;
    std::thread stopper([&] {
      ASSERT_TRUE(eventually([&] { return cycles >= 10; }, kUnderWay));
      try {
        stop(c);
      } catch (const std::exception& error) {
        stopperHeard = error.what();
      }
    });
    EXPECT_THAT([&] { runJointMotion(jointScript(ramp(20000), cycles)); },
                testing::ThrowsMessage<tarvo::RealtimeMotionException>(testing::AllOf(
                    HasSubstr("Failed to stop move"), HasSubstr("General failure"))));
    stopper.join();
    if (stopsTheMotion(c)) {
      EXPECT_THAT(stopperHeard, HasSubstr("Failed to stop move"));
    } else {
      EXPECT_EQ(stopperHeard, "");
    }
    EXPECT_TRUE(fake_.inMotion());
    fake_.script("c", "stop_move", Script::value(0));
    EXPECT_NO_THROW(controller_->stopMove());
    EXPECT_FALSE(fake_.inMotion());
  }
}

// The callback stops its own loop: the loop ends at this cycle's end, that cycle's command
// sent, stopMove's "stop_move" following without a join; nobody waits for ever. Blocking, the
// owner hears "Motion aborted"; not blocking, its stopLoop joins the ended loop.
TEST_F(RtStopWindowTest, ACallbackThatStopsItsOwnLoop) {
  for (const PublicStop& c : kPublicStops) {
    for (const bool blocking : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << (blocking ? " blocking" : " not blocking"));
      const std::size_t sentBefore = commandPortTraffic(fake_).size();
      std::atomic<int> cycles{0};
      const auto commands = jointScript(ramp(20000), cycles);
      controller_->setControlLoop<JointPosition>(
          [&] {
            if (cycles == 5) stop(c);
            return commands();
          },
          0, false);
      controller_->startMove(RtControllerMode::joint_position);
      request("start_move");
      if (blocking) {
        EXPECT_THAT(
            [&] { controller_->startLoop(true); },
            testing::ThrowsMessage<tarvo::RealtimeMotionException>(HasSubstr("Motion aborted")));
      } else {
        controller_->startLoop(false);
        ASSERT_TRUE(eventually([&] { return cycles >= 6; }, kUnderWay));
        EXPECT_NO_THROW(controller_->stopLoop());
        // The motion of a loop that the callback only ended is still started.
        if (!stopsTheMotion(c)) {
          EXPECT_NO_THROW(controller_->stopMove());
        }
      }
      expectStoppedOnce();
      EXPECT_EQ(cycles.load(), 6);
      EXPECT_TRUE(fake_.waitForCommands(sentBefore + 6, 5s));
      EXPECT_EQ(commandPortTraffic(fake_).size() - sentBefore, 6u);
      EXPECT_FALSE(controller_->hasMotionError());
    }
  }
}

}  // namespace
}  // namespace kelmon_test
