// What a stop reports and leaves behind: a refused stop of nothing, a later stop that
// succeeded, a loop's fault beside a stop of its motion, a disconnection beside a stop or start
// in flight, and the controller's destruction.
#include <thread>

#include "rt_fixture.h"
#include "support/eventually.h"

namespace kelmon_test {
namespace {

using tarvo::JointPosition;
using tarvo::RtControllerMode;
using testing::AllOf;
using testing::HasSubstr;
using testing::ThrowsMessage;

constexpr auto kReportWait = std::chrono::seconds(30);
constexpr const char* kCycleFiveFault = "callback failed at cycle 5";

// A callback of a long motion that throws at cycle 5.
std::function<JointPosition()> failingAtCycleFive(std::atomic<int>& cycles) {
  return [&cycles, commands = jointScript(ramp(20000), cycles)] {
    if (cycles == 5) throw std::runtime_error(kCycleFiveFault);
    return commands();
  };
}

std::size_t rtRequests(const FakeController& fake, const std::string& name) {
  std::size_t count = 0;
  for (const LoggedRequest& request : fake.requests(Channel::rt)) {
    for (const std::string& named : request.names) count += named == name;
  }
  return count;
}

class RtStopReportTest : public RtControlTest {
 public:
  void startMove() { controller_->startMove(RtControllerMode::joint_position); }
  void stopTheStartedMotion() { controller_->stopMove(); }
  // disconnectNetwork on a thread of its own, `returned` once it has, seen waiting first.
  std::thread disconnectAside(std::atomic<bool>& returned) {
    std::thread disconnecter([this, &returned] {
      controller_->disconnectNetwork();
      returned = true;
    });
    EXPECT_FALSE(eventually([&] { return returned.load(); }, 100ms));
    return disconnecter;
  }
};

// A stopMove with nothing started still sends "stop_move"; refused, it fails, and it leaves no
// stop owed that a start would have to send first.
TEST_F(RtStopReportTest, ARefusedStopOfNothingLeavesNothingOwed) {
  fake_.script("c", "stop_move", Script::value(-1));
  EXPECT_THAT([&] { controller_->stopMove(); },
              ThrowsMessage<tarvo::RealtimeMotionException>(HasSubstr("Failed to stop move")));
  EXPECT_NO_THROW(startMove());
  EXPECT_EQ(rtRequests(fake_, "stop_move"), 1u);
  EXPECT_TRUE(fake_.inMotion());
}

// A stop refused, then one accepted: the loop that the owner starts on the stopped motion hears
// that the motion was stopped, not the failure that a later stop made good.
TEST_F(RtStopReportTest, AStopThatSucceededLaterIsNoFailure) {
  std::atomic<int> cycles{0};
  controller_->setControlLoop(jointScript(ramp(3), cycles), 0, false);
  startMove();
  fake_.script("c", "stop_move", Script::value(-1));
  EXPECT_THROW(controller_->stopMove(), tarvo::RealtimeMotionException);
  fake_.script("c", "stop_move", Script::value(0));
  EXPECT_NO_THROW(controller_->stopMove());
  EXPECT_THAT([&] { controller_->startLoop(true); },
              ThrowsMessage<tarvo::RealtimeMotionException>(HasSubstr("Motion aborted")));
  EXPECT_EQ(cycles.load(), 0);
  EXPECT_FALSE(fake_.inMotion());
}

// A loop that did not block ends by its callback's exception; an abort then stops its motion at
// the end of a refused start, before anyone joined the loop. The stopLoop that joins it still
// hears what ended it.
TEST_F(RtStopReportTest, TheJoinOfALoopHearsItsFaultThoughItsMotionWasStoppedBefore) {
  std::atomic<int> cycles{0};
  controller_->setControlLoop(failingAtCycleFive(cycles), 0, false);
  startMove();
  controller_->startLoop(false);
  ASSERT_TRUE(eventually([&] { return controller_->hasMotionError(); }, kReportWait));
  EXPECT_TRUE(controller_->abortMotion());
  EXPECT_THROW(startMove(), tarvo::RealtimeStateException);
  request("stop_move");
  EXPECT_THAT([&] { controller_->stopLoop(); },
              ThrowsMessage<std::runtime_error>(HasSubstr(kCycleFiveFault)));
  EXPECT_EQ(rtRequests(fake_, "stop_move"), 1u);
  EXPECT_FALSE(fake_.inMotion());
}

// A blocking loop ended by its callback's exception, and the stop after it refused: the owner
// hears both, the stop's failure first.
TEST_F(RtStopReportTest, ABlockingLoopsFaultAndItsRefusedStopAreBothHeard) {
  fake_.script("c", "stop_move", Script::value(-1));
  std::atomic<int> cycles{0};
  EXPECT_THAT([&] { runJointMotion(failingAtCycleFive(cycles)); },
              ThrowsMessage<tarvo::RealtimeMotionException>(
                  AllOf(HasSubstr("Failed to stop move"), HasSubstr(kCycleFiveFault))));
  EXPECT_TRUE(fake_.inMotion());
}

// disconnectNetwork waits for the answer of a stop or a start in flight, which then arrives on
// the link it was sent on; it disconnects after.
TEST_F(RtStopReportTest, DisconnectionWaitsForAStopOrStartInFlight) {
  struct Case {
    const char* request;
    void (RtStopReportTest::*call)();
  };
  const Case cases[] = {{"stop_move", &RtStopReportTest::stopTheStartedMotion},
                        {"start_move", &RtStopReportTest::startMove}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    if (c.call == &RtStopReportTest::stopTheStartedMotion) startMove();
    auto hold = std::make_shared<ReplyHold>(Json::Value(0));
    fake_.script("c", c.request, Script::held(hold));
    std::string callerHeard = "not returned";
    std::thread caller([&] { callerHeard = heard([&] { (this->*c.call)(); }); });
    ASSERT_TRUE(hold->waitHeld());
    std::atomic<bool> disconnected{false};
    std::thread disconnecter = disconnectAside(disconnected);
    hold->release();
    caller.join();
    disconnecter.join();
    EXPECT_EQ(callerHeard, "");
    EXPECT_FALSE(rt_.isConnected());
    std::error_code ec;
    controller_->reconnectNetwork(ec);
    ASSERT_FALSE(ec) << ec.message();
    fake_.script("c", c.request, Script::value(0));
  }
  EXPECT_TRUE(fake_.inMotion());
}

// A disconnection that waits for a blocking move's "start_move" is refused, as beside any
// running loop, once the move's loop runs, rather than waiting for the move to end.
TEST_F(RtStopReportTest, ADisconnectionWaitingForAMoveIsRefusedOnceItsLoopRuns) {
  auto hold = std::make_shared<ReplyHold>(Json::Value(0));
  fake_.script("c", "start_move", Script::held(hold));
  std::string moveHeard = "not returned";
  std::thread mover([&] {
    // Slow and far, it lasts seconds: a disconnection that waited for it would follow its end.
    moveHeard = heard([&] { controller_->MoveJ(0.01, {}, {1.0, 0, 0, 0, 0, 0}); });
  });
  ASSERT_TRUE(hold->waitHeld());
  std::atomic<bool> disconnected{false};
  std::thread disconnecter = disconnectAside(disconnected);
  hold->release();
  EXPECT_TRUE(eventually([&] { return disconnected.load(); }));
  EXPECT_TRUE(rt_.isConnected());
  EXPECT_NO_THROW(controller_->stopMove());
  mover.join();
  disconnecter.join();
  EXPECT_THAT(moveHeard, HasSubstr("Motion aborted"));
}

// Destroying the controller stops what it leaves in motion, once: a running loop's motion, a
// started motion without a loop, and a stop that is owed.
TEST_F(RtStopReportTest, DestructionStopsTheMotionOnce) {
  enum class Left { runningLoop, startedMotion, owedStop };
  for (const Left left : {Left::runningLoop, Left::startedMotion, Left::owedStop}) {
    SCOPED_TRACE(static_cast<int>(left));
    if (!controller_) controller_ = make<tarvo::RtMotionControlCobot<6>>();
    const std::size_t stopsBefore = rtRequests(fake_, "stop_move");
    std::atomic<int> cycles{0};
    controller_->setControlLoop(jointScript(ramp(20000), cycles), 0, false);
    startMove();
    std::size_t stops = 1;
    if (left == Left::runningLoop) {
      controller_->startLoop(false);
      ASSERT_TRUE(eventually([&] { return cycles >= 10; }, kReportWait));
    }
    if (left == Left::owedStop) {
      fake_.script("c", "stop_move", Script::value(-1));
      EXPECT_THROW(controller_->stopMove(), tarvo::RealtimeMotionException);
      fake_.script("c", "stop_move", Script::value(0));
      stops = 2;
    }
    controller_.reset();
    EXPECT_EQ(rtRequests(fake_, "stop_move") - stopsBefore, stops);
    EXPECT_FALSE(fake_.inMotion());
  }
}

}  // namespace
}  // namespace kelmon_test
