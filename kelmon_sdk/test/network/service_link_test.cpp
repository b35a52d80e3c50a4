// The life of KService's link: reconnection, connect time-outs and teardown.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "json_test_util.h"
#include "kelmon_sdk/error_code.h"
#include "link_fixture.h"

namespace {

using namespace kelmon_test;
using tarvo::internal::ApiErrorCode;

using Clock = std::chrono::steady_clock;

using SdkServiceLinkTest = ServiceTest;

// The caller must have scripted "sys.info" with the payload 3.0 on the fake first.
void expectGetSucceeds(tarvo::KService& service) {
  Json::Value reply;
  std::error_code ec;
  service.get("sys.info", reply, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(reply["payload"], 3.0);
}

TEST_F(SdkServiceLinkTest, ADroppedLinkComesBack) {
  fake_.script("g", "sys.info", Script::value(parseJson(R"({"payload": 3.0})")));
  for (std::size_t drop = 1; drop <= 2; ++drop) {
    SCOPED_TRACE(drop);
    fake_.dropLinks();
    // Start records one link event and each drop adds a loss and a return: 3 events after the
    // first drop, 5 after the second.
    ASSERT_TRUE(links_.waitForSize(1 + 2 * drop));
    // The fake counts links on its own side. Waiting for the new one here makes the next dropLinks
    // hit it and not run ahead of it.
    ASSERT_TRUE(fake_.waitForLinks(Channel::main, drop + 1, 5s));
    EXPECT_TRUE(service_->isConnected());
    expectGetSucceeds(*service_);
  }
  EXPECT_EQ(links_.values(), (std::vector<bool>{true, false, true, false, true}));
}

// config beside a live link, while the I/O thread reports links lost and made again.
TEST_F(SdkServiceLinkTest, ConfigBesideALiveLink) {
  // Atomic because the test thread sets it while the configuring thread polls it.
  std::atomic<bool> done{false};
  std::thread configuring([&] {
    while (!done) service_->config(fake_.address(), FakeController::kMainPort);
  });
  for (std::size_t drop = 1; drop <= 3; ++drop) {
    fake_.dropLinks();
    // EXPECT and not ASSERT: an early return would destroy a joinable std::thread, which ends the
    // whole process.
    EXPECT_TRUE(links_.waitForSize(1 + 2 * drop)) << drop;
    EXPECT_TRUE(fake_.waitForLinks(Channel::main, drop + 1, 5s)) << drop;
  }
  done = true;
  configuring.join();
  EXPECT_EQ(service_->remoteIp(), fake_.address());
  EXPECT_EQ(service_->port(), FakeController::kMainPort);
  EXPECT_NE(globalLogText().find("kService " + fake_.address() + ":6666 disconnect"),
            std::string::npos);
}

TEST_F(SdkServiceLinkTest, AControllerThatReturnsOnTheSameAddressIsReconnected) {
  fake_.script("g", "sys.info", Script::value(parseJson(R"({"payload": 3.0})")));
  fake_.stopListening();
  // The loss is the second event. ASSERT guards the index below.
  ASSERT_TRUE(links_.waitForSize(2));
  EXPECT_FALSE(links_.values()[1]);
  // At a reconnect delay of 50ms this leaves time for about four attempts. They must not be
  // recorded as events, or the third entry checked below would be false.
  std::this_thread::sleep_for(200ms);  // several refused attempts
  EXPECT_FALSE(service_->isConnected());
  fake_.listenAgain();
  ASSERT_TRUE(links_.waitForSize(3));
  EXPECT_TRUE(links_.values()[2]);
  expectGetSucceeds(*service_);
}

TEST(SdkServiceConnectTest, StartGivesUpOnAnUnansweredControllerAfterTheConnectTimeOut) {
  // Without the configured wait each channel would take the default 30 s, past the test's
  // time-out.
  ScopedLinkTimeouts scope(testTimeouts(&LinkTimeouts::connect, 300ms));
  UnresponsiveController controller;
  tarvo::KService service(controller.address(), FakeController::kMainPort);
  std::error_code ec;
  const auto begin = Clock::now();
  service.start(ec);
  const auto took = Clock::now() - begin;
  EXPECT_EQ(ec, ApiErrorCode::networkConnection);
  EXPECT_FALSE(service.isConnected());
  // Two waits of 300ms take about 600ms. The bound of 500ms leaves slack for timer rounding, yet a
  // single wait of 300ms would still fail it.
  EXPECT_GE(took, 2 * 250ms) << "the main and the transfer channel each wait";
}

TEST(SdkServiceConnectTest, AMissingTransferChannelIsLoggedAndLeavesTheMainLinkWorking) {
  ScopedLinkTimeouts scope(testTimeouts());
  FakeController::Options options;
  options.transferPort = false;
  FakeController controller(options);
  controller.script("g", "sys.info", Script::value(parseJson(R"({"payload": 3.0})")));
  tarvo::KService service(controller.address(), FakeController::kMainPort);
  std::error_code ec;
  service.start(ec);
  // Start reports success although the transfer channel could not connect; the log line checked
  // below is where that failure shows.
  ASSERT_FALSE(ec);
  expectGetSucceeds(service);
  EXPECT_NE(globalLogText().find("FileTransfer connect failed (256)"), std::string::npos);
}

TEST(SdkServiceConnectTest, TheRtPortIsAJsonChannelWithItsOwnLog) {
  ScopedLinkTimeouts scope(testTimeouts());
  FakeController::Options options;
  options.rtPort = true;
  FakeController controller(options);
  controller.script("c", "eci.port", Script::value(0));
  tarvo::KService rt(controller.address(), controller.rtPort());
  std::error_code ec;
  rt.start(ec);
  ASSERT_FALSE(ec);
  Json::Value reply;
  rt.command("eci.port", parseJson(R"({"rt_in": 5000})"), reply, ec, 5s);
  EXPECT_FALSE(ec);
  // The request must travel over the port given to the constructor, so the main channel has to
  // stay empty.
  EXPECT_EQ(controller.requests(Channel::rt).size(), 1u);
  EXPECT_TRUE(controller.requests(Channel::main).empty());
}

// The last reference to a service dropped inside each of its callbacks: the I/O thread cannot
// join itself, so it finishes the callback and ends by itself.
TEST(SdkServiceLifetimeTest, TheLastReferenceMayGoInsideACallback) {
  using Drop = std::function<void()>;
  // install hooks `drop` into one kind of callback, and trigger makes the fake cause that
  // callback.
  struct Case {
    const char* name;
    std::function<void(tarvo::KService&, const Drop&)> install;
    std::function<void(FakeController&)> trigger;
  };
  const Case cases[] = {
      {"connection handler, link lost",
       [](tarvo::KService& s, const Drop& drop) {
         // `drop` is captured by copy: the reference given to install is bound to a temporary
         // std::function that is gone once install returns.
         s.setConnectionHandler([drop](bool up) {
           // The handler is also called with true when the link comes up during start. Dropping
           // then would be too early, so the loss is awaited.
           if (!up) drop();
         });
       },
       [](FakeController& fake) { fake.dropLinks(); }},
      {"notification callback",
       [](tarvo::KService& s, const Drop& drop) {
         s.setNotificationCallback([drop](const Json::Value&) { drop(); });
       },
       [](FakeController& fake) { fake.notify("topic", 1); }},
      {"motion callback",
       [](tarvo::KService& s, const Drop& drop) {
         s.setMotionCallback([drop](const Json::Value&) { drop(); });
       },
       [](FakeController& fake) { fake.sendMotionResult("absj#1", "move.j", 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLinkTimeouts scope(testTimeouts());
    FakeController fake;
    auto service = std::make_shared<tarvo::KService>(fake.address(), FakeController::kMainPort);
    // The reference that the callback gives up. It keeps the service alive after the test's own
    // reference is released below.
    std::shared_ptr<tarvo::KService> last = service;
    std::promise<void> dropped;
    c.install(*service, [&] {
      // Runs the service's destructor on the thread that is executing this callback. The promise
      // is set afterwards, so a destructor that hangs leaves it unset.
      last.reset();
      dropped.set_value();
    });
    std::error_code ec;
    service->start(ec);
    ASSERT_FALSE(ec);
    // Without a link on the fake's side, dropLinks could find nothing to drop and the callback
    // would not come.
    ASSERT_TRUE(fake.waitForLinks(Channel::main, 1, 5s));
    // Must stand between start, which needs this pointer, and the trigger, by which time `last`
    // has to be the sole owner.
    service.reset();
    c.trigger(fake);
    EXPECT_EQ(dropped.get_future().wait_for(5s), std::future_status::ready);
  }
}

// Teardown returns whatever the link is doing: every wait it could block on is longer than the
// test's time-out.
TEST(SdkServiceTeardownTest, StopAndDestructionNeverBlock) {
  // Both peers exist in each case; the case's `unresponsive` flag picks the one whose address the
  // service gets.
  struct Peers {
    FakeController fake;
    UnresponsiveController unresponsive;
  };
  struct Case {
    const char* name;
    bool destroy;       // else stop
    bool unresponsive;  // the controller takes no connection
    // Brings the service into the state; may leave a request waiting in `pending`.
    std::function<void(tarvo::KService&, Peers&, std::future<std::error_code>& pending)> setUp;
  };
  // Start fails after the 200ms set in the loop below, and the service goes on trying by itself.
  // The connect wait is then raised to 10 minutes, so an attempt begun after that is still hanging
  // when teardown comes.
  const auto duringAnAttempt = [](tarvo::KService& service, Peers& peers,
                                  std::future<std::error_code>&) {
    std::error_code ec;
    service.start(ec);  // the first attempt times out; a later one hangs
    ASSERT_TRUE(ec);
    LinkTimeouts::set(testTimeouts(&LinkTimeouts::connect, 10min));
    // Counted after the wait was raised, so that connection requests dropped before then do not
    // satisfy the wait below.
    const std::size_t seen = peers.unresponsive.droppedRequests(FakeController::kMainPort);
    ASSERT_TRUE(peers.unresponsive.waitForDroppedRequests(FakeController::kMainPort, seen, 5s));
  };
  // With nobody listening the attempt is refused at once, and the service is left in a delay of 10
  // minutes before the next one.
  const auto duringTheReconnectDelay = [](tarvo::KService& service, Peers& peers,
                                          std::future<std::error_code>&) {
    FakeController& fake = peers.fake;
    LinkTimeouts::set(testTimeouts(&LinkTimeouts::reconnectDelay, 10min));
    fake.stopListening();
    std::error_code ec;
    service.start(ec);
    ASSERT_TRUE(ec);
  };
  const auto duringARequest = [](tarvo::KService& service, Peers& peers,
                                 std::future<std::error_code>& pending) {
    FakeController& fake = peers.fake;
    fake.script("c", "hang", Script::silent());
    std::error_code ec;
    service.start(ec);
    ASSERT_FALSE(ec);
    // The blocking request needs its own thread, because the test thread has to call stop
    // meanwhile.
    pending = std::async(std::launch::async, [&service] {
      Json::Value reply;
      std::error_code requestEc;
      service.command("hang", Json::Value(), reply, requestEc, 10min);
      return requestEc;
    });
    // Returns once the request has reached the fake, so stop meets a request that is really
    // waiting.
    ASSERT_TRUE(fake.waitForRequest("hang", 5s));
  };
  // There is no row that destroys the service during a request: the waiting thread uses it by
  // reference, so it has to stay alive until that call returns.
  const Case cases[] = {
      {"stop during an attempt", false, true, duringAnAttempt},
      {"destroy during an attempt", true, true, duringAnAttempt},
      {"stop during the reconnect delay", false, false, duringTheReconnectDelay},
      {"destroy during the reconnect delay", true, false, duringTheReconnectDelay},
      {"stop during a request", false, false, duringARequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared first and so destroyed last in each round. It also undoes the waits that setUp
    // changes through LinkTimeouts::set.
    ScopedLinkTimeouts scope(testTimeouts(&LinkTimeouts::connect, 200ms));
    Peers peers;
    const std::string& address =
        c.unresponsive ? peers.unresponsive.address() : peers.fake.address();
    auto service = std::make_unique<tarvo::KService>(address, FakeController::kMainPort);
    // Declared after the service so that it goes first: the destructor of a future from std::async
    // waits for its task, which still uses the service.
    std::future<std::error_code> pending;
    c.setUp(*service, peers, pending);
    // An ASSERT inside setUp returns from that lambda alone, so the test has to stop here itself.
    if (HasFatalFailure()) return;

    if (c.destroy) {
      service.reset();
    } else {
      service->stop();
    }
    if (pending.valid()) {
      // Stop ends the request with the time-out code, long before its own 10 minutes are over.
      EXPECT_EQ(pending.get(), ApiErrorCode::timeout);
    }
  }
}

}  // namespace
