// The relay from a robot's link handlers to its core: the core's end waits for the handlers
// under way on other threads, and for none of those its own thread runs, nested or not.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "robot_impl/link_relay.h"
#include "support/eventually.h"

namespace kelmon_test {
namespace {

struct Core {
  std::atomic<int> reached{0};
};
using Relay = tarvo::internal::LinkRelay<Core>;

// A handler that stops its own link runs the drop's handler inside it, on its thread; the end
// there waits for neither. The relay is shared with the thread, which a hang leaves behind.
TEST(LinkRelayTest, AnEndInsideNestedHandlersOnItsThreadReturns) {
  auto core = std::make_shared<Core>();
  auto relay = std::make_shared<Relay>(core.get());
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread ending([core, relay, ended] {
    relay->relay([&](Core& outer) {
      ++outer.reached;
      relay->relay([&](Core& inner) {
        ++inner.reached;
        relay->detach();
        *ended = true;
      });
    });
  });
  if (!eventually([&] { return ended->load(); })) {
    ending.detach();
    FAIL() << "the end waited for the handlers of its own thread";
  }
  ending.join();
  EXPECT_EQ(core->reached, 2);
  relay->relay([](Core& reached) { ++reached.reached; });
  EXPECT_EQ(core->reached, 2) << "a handler reached the core after its end";
}

TEST(LinkRelayTest, AnEndWaitsForAHandlerUnderWayOnAnotherThread) {
  Core core;
  Relay relay(&core);
  std::atomic<bool> release{false};
  std::atomic<bool> handlerEnded{false};
  std::thread handler([&] {
    relay.relay([&](Core& reached) {
      ++reached.reached;
      while (!release) std::this_thread::yield();
      handlerEnded = true;
    });
  });
  ASSERT_TRUE(eventually([&] { return core.reached == 1; }));
  std::atomic<bool> detached{false};
  bool handlerEndedFirst = false;
  std::thread ending([&] {
    relay.detach();
    handlerEndedFirst = handlerEnded;
    detached = true;
  });
  // Once the end has begun, no new handler reaches the core.
  EXPECT_TRUE(eventually([&] {
    const int before = core.reached;
    relay.relay([](Core& reached) { ++reached.reached; });
    return core.reached == before;
  }));
  release = true;
  handler.join();
  ending.join();
  EXPECT_TRUE(handlerEndedFirst);
}

}  // namespace
}  // namespace kelmon_test
