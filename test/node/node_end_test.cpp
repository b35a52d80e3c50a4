// The end of the node after spinning: its stop first, then its threads joined within a bound
// that a thread stuck anywhere does not stretch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include "action_fixtures.h"
#include "vardek_machine/ros_centre/run_node.h"

namespace node_test {
namespace {

using namespace std::chrono_literals;
using test_support::FakeMachine;
using Hook = FakeMachine::Hook;
namespace ros_centre = orvis::arm_control::ros_centre;

class NodeEndTest : public ActionTest {
 protected:
  FakeMachine& Machine() { return *devices_.Machine(0); }
};

// A goal whose move never returns, the node's stop or not, until the test lets it go: the end
// stops the motion, comes back once its limit has passed with one ERROR line naming the goal's
// thread, and answers a non-zero status. The node is released only after the thread ended.
TEST_F(NodeEndTest, AThreadThatNeverEndsHoldsTheEndNoLongerThanItsLimit) {
  struct Move {
    std::atomic<bool> entered{false};
    std::promise<void> go;
    std::once_flag released;
    void Release() {
      std::call_once(released, [this] { go.set_value(); });
    }
  };
  const auto move = std::make_shared<Move>();
  Machine().SetHookObserver([move, held = move->go.get_future().share()](Hook hook) {
    if (hook == Hook::MyMoveIt && !move->entered.exchange(true)) held.wait();
  });
  ASSERT_TRUE(StartSpinning());
  auto goal = Send(RampGoal(0.2, 0.5));
  ASSERT_TRUE(
      WaitUntil([&] { return move->entered.load() && CountLines(log_, "in goal accept") == 1; }));

  std::future<int> end =
      std::async(std::launch::async, [&] { return ros_centre::EndNode(*node_, 1s); });
  // Whatever fails below, the move returns before the end is waited for at the scope's end.
  struct ReleaseAtExit {
    Move& move;
    ~ReleaseAtExit() { move.Release(); }
  } release_at_exit{*move};
  // A guard against an end that waits for ever, not a speed limit.
  ASSERT_EQ(end.wait_for(30s), std::future_status::ready) << "the end waits for the goal";
  EXPECT_EQ(end.get(), ros_centre::kThreadsLeftStatus);
  // The goal's thread is joined first of the three that run: the line names it first.
  EXPECT_EQ(
      CountLines(log_, "[ERROR] threads not ended 1000 ms after the node's stop: trajectory goal"),
      1);
  EXPECT_EQ(Machine().Count(Hook::MyStopMotion), 1);

  move->Release();
  EXPECT_TRUE(goal->WaitResult());
}

}  // namespace
}  // namespace node_test
