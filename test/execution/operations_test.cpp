// The operations' hold on the arm: a motion's refusal is read with the arm held, so hand guiding
// cannot come on in between; the node's stop ends whatever holds the arm or streams, once, and
// refuses every motion after it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "execution_fixtures.h"
#include "machine/machine_fixtures.h"

namespace {

using namespace execution_test;
using namespace std::chrono_literals;
using machine_test::Logged;
using machine_test::WaitUntil;
using Level = spdlog::level::level_enum;

// Its motions' refusal waits, once entered, until the test opens it.
class GatedRefusalMachine : public FakeMachine {
 public:
  ~GatedRefusalMachine() override {
    StopStatusThreads();
    Open();
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return entered_; });
  }
  void Open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 protected:
  bool MyMotionRefused(const char* /*motion*/) override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    return false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

class Operations : public ExecutionTest {};

TEST_F(Operations, HandGuidingIsRefusedWhileAJointMoveReadsItsRefusal) {
  GatedRefusalMachine machine;
  ASSERT_TRUE(machine.Init(config_));
  std::future<bool> move =
      std::async(std::launch::async, [&] { return machine.MoveJ(PointAt(0.1)); });
  ASSERT_TRUE(machine.WaitEntered());

  EXPECT_FALSE(machine.EnableDrag(true));
  machine.Open();

  EXPECT_TRUE(move.get());
  EXPECT_EQ(machine.Count(Hook::MyEnableDrag), 0);
  EXPECT_TRUE(Logged(log_, Level::err, "hand guiding refused, a motion is running"));
}

// Each motion is held as the arm holds it until a stop reaches it: the node's stop ends it
// without a retry, with one recovery, and no motion starts after it.
TEST_F(Operations, TheNodesStopEndsEveryKindOfMotionAndRefusesTheNext) {
  const struct {
    const char* name;
    Hook hook;
    std::function<bool(FakeMachine&)> start;
  } motions[] = {
      {"joint move", Hook::MyMoveJ, [](FakeMachine& m) { return m.MoveJ(PointAt(0.1)); }},
      {"trajectory", Hook::MyMoveIt, [](FakeMachine& m) { return m.MoveIt(FivePoints()); }},
      {"force move", Hook::MyForceP2P,
       [](FakeMachine& m) { return m.ForceP2P(FakeMachine::ForceP2PConfig()); }},
      {"jog", Hook::MyMoveCatDiff,
       [](FakeMachine& m) { return m.MoveCat(FakeMachine::CatTrajectoryDiff()); }},
      // The stream runs on a task of its own; its start answers at once.
      {"stream", Hook::ContinuousMoveFunc, [](FakeMachine& m) { return !m.ContinuousMove(); }},
  };
  for (const auto& motion : motions) {
    SCOPED_TRACE(motion.name);
    log_.Clear();
    FakeMachine machine;
    ASSERT_TRUE(machine.Init(config_));
    machine.SetResult(motion.hook, false);
    machine.SetFinishIndex(0);  // a trajectory could be retried from its start
    machine.SetHoldUntilStop(motion.hook, true);
    std::future<bool> started =
        std::async(std::launch::async, [&] { return motion.start(machine); });
    ASSERT_TRUE(WaitUntil([&] { return machine.Count(motion.hook) == 1; }));
    const int resets = machine.Count(Hook::MyReset);

    EXPECT_TRUE(machine.StopEveryMotion());

    EXPECT_EQ(machine.Count(Hook::MyStopMotion), 1);
    EXPECT_FALSE(started.get());
    ASSERT_TRUE(WaitUntil([&] { return !machine.continuous_task_running_.load(); }));
    EXPECT_EQ(machine.Count(motion.hook), 1);
    EXPECT_EQ(machine.Count(Hook::MyReset), resets + 1);
    EXPECT_FALSE(machine.MoveJ(PointAt(0.2)));
    EXPECT_TRUE(machine.StopEveryMotion());  // nothing left to stop: no further recovery
    EXPECT_EQ(machine.Count(Hook::MyReset), resets + 1);
    EXPECT_EQ(machine.Count(Hook::MyStopMotion), 1);
    EXPECT_TRUE(Logged(log_, Level::err, "move j refused, the node stops"));
  }
}

}  // namespace
