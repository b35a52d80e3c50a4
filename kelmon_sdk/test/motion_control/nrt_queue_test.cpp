// The non-real-time command queue against the fake controller: flow control at the cache
// limit, replies and notifications, the observer and the control commands.
#include <gmock/gmock.h>

#include <cmath>
#include <functional>
#include <future>
#include <thread>

#include "json_test_util.h"
#include "kelmon_sdk/error_code.h"
#include "motion_control/nrt_queue.h"
#include "nrt_fixture.h"

namespace kelmon_test {
namespace {

using tarvo::internal::make_error_code;

// Limits below 1 are raised to 1, since a cache of 0 could not let any command out. A row appends
// one command more than fits: for a limit of 2, three are appended, two arrive and the third is
// held back.
TEST_F(NrtQueueTest, CacheSizeIsClamped) {
  const struct {
    int requested;
    int sentDirectly;  // before the cache is full
  } cases[] = {{0, 1}, {-5, 1}, {2, 2}};
  for (const auto& c : cases) {
    std::error_code ec;
    // Clears what the row before left behind, both the held command and the count in flight;
    // otherwise the next row would begin with a full cache.
    queue_->reset(false, ec);
    ASSERT_FALSE(ec);
    queue_->setMaxCacheSize(c.requested);
    for (int i = 0; i < c.sentDirectly + 1; ++i) appendJoint();
    for (int i = 0; i < c.sentDirectly; ++i) EXPECT_TRUE(nextMove("move.j")) << c.requested;
    EXPECT_FALSE(nextMove("move.j", 100ms)) << c.requested;
  }
}

// The limit counts points and not requests, and 5000 is cut to 1000. A count by requests would let
// the eleventh list through.
TEST_F(NrtQueueTest, CacheSizeAboveTheLimitGivesOneThousand) {
  queue_->setMaxCacheSize(5000);
  std::error_code ec;
  std::string id;
  // 10 commands of 100 points fill 1000; the eleventh waits.
  const std::vector<tarvo::MoveAbsJCommand> hundred(100, {tarvo::JointPosition(6, 0.0), 100, -1});
  for (int i = 0; i < 11; ++i) queue_->appendCommand(hundred, id, ec);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(nextMove("move.j")) << i;
  EXPECT_FALSE(nextMove("move.j", 100ms));
}

// With a limit of 1 the queue moves in lockstep with the finishes, and the ids show that the
// commands leave in the order they were appended.
TEST_F(NrtQueueTest, QueuedNodesLeaveOnePerFinishedPoint) {
  queue_->setMaxCacheSize(1);
  const std::string first = appendJoint(0.1);
  const std::string second = appendJoint(0.2);
  const std::string third = appendJoint(0.3);
  const auto sent = nextMove("move.j");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->id.asString(), first);
  // Silence for 100 ms is taken as proof that the command is held back, here and in the tests
  // below.
  EXPECT_FALSE(nextMove("move.j", 100ms));

  notifyMove("no-hash", "finish");  // no "#": the count stays
  EXPECT_FALSE(nextMove("move.j", 100ms));

  notifyMove(first, "finish");
  const auto next = nextMove("move.j");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id.asString(), second);
  EXPECT_FALSE(nextMove("move.j", 100ms));
  // An id may come back with its custom text behind a "*"; the finish counts all the same because
  // the id still contains "#".
  notifyMove(second + "*tag", "finish");
  ASSERT_TRUE(nextMove("move.j"));
  (void)third;
}

// The count in flight must not drop below zero. At -1, a limit of 1 would let two commands out,
// the first bringing the count to 0 and the second to 1.
TEST_F(NrtQueueTest, FinishAtZeroInFlightStaysAtZero) {
  queue_->setMaxCacheSize(1);
  notifyMove("absj#999", "finish");
  // The stray finish has to be handled before the appends; arriving after them it would free the
  // cache for the second command and the test would show nothing.
  settle();
  appendJoint();
  appendJoint();
  EXPECT_TRUE(nextMove("move.j"));
  EXPECT_FALSE(nextMove("move.j", 100ms));
}

// An error reply to a move, not a notification, also ends the batch: the queued commands are
// dropped, the count in flight goes back to zero and the observer is told.
TEST_F(NrtQueueTest, StatusErrorReplyDropsTheQueue) {
  queue_->setMaxCacheSize(1);
  std::error_code ec;
  std::string id;
  const tarvo::MoveLCommand line(tarvo::CartesianPosition({0.1, 0.2, 0.3, 0, 0, 0}), 100, -1);
  queue_->appendCommand(std::vector<tarvo::MoveLCommand>{line}, id, ec);
  // Stays in the queue, as the first line fills the cache; this is the command that the error
  // reply must drop.
  queue_->appendCommand(std::vector<tarvo::MoveLCommand>{line}, id, ec);
  ASSERT_TRUE(nextMove("move.l"));

  // The id is split at the "*": "l#7" becomes cmdID and "mark" becomes customInfo.
  fake_.sendMotionResult("l#7*mark", "move.l", -3);
  ASSERT_TRUE(observed_.waitForSize(1));
  const ExecuteInfo info = observed_.values().front();
  EXPECT_EQ(infoValue<std::string>(info, "cmdID"), "l#7");
  EXPECT_EQ(infoValue<std::string>(info, "customInfo"), "mark");
  EXPECT_EQ(infoValue<std::error_code>(info, "error").value(), -3);
  EXPECT_FALSE(infoValue<bool>(info, "reachTarget"));

  // Nothing in flight and nothing left: the next command goes at once.
  EXPECT_FALSE(nextMove("move.l", 100ms));
  appendJoint();
  EXPECT_TRUE(nextMove("move.j"));
}

// These values in a reply are not passed to the observer, in contrast to the -3 of the test above.
// Because settle waits for a later message, the count of zero is taken after all four replies were
// handled.
TEST_F(NrtQueueTest, OtherRepliesAreIgnored) {
  for (const int value : {0, -2, -21, -50001}) fake_.sendMotionResult("l#1", "move.l", value);
  settle();
  EXPECT_EQ(observedFor("l#1"), 0u);
}

// A message that starts with "finish" means the target was reached, and the error field is then
// not reported, as the last row shows with -1. A number behind "finish:" is turned into the
// remark, with a space before it or text after it allowed. "abc" and 99999999999, which does not
// fit an int, leave the remark empty. "ik failed" gives -32 although the error field is 0. The
// rows that are not observed still update the execute info.
TEST_F(NrtQueueTest, NotificationsUpdateTheExecuteInfo) {
  const std::string remark = make_error_code(-50002).message();
  const struct {
    const char* id;
    const char* msg;
    int error;
    bool observed;
    bool reachTarget;
    int code;
    std::string remark;
  } cases[] = {
      {"absj#1", "finish:-50002", 0, true, true, 0, remark},
      {"absj#2", "finish: -50002 and more", 0, true, true, 0, remark},
      {"absj#3", "finish:abc", 0, true, true, 0, ""},
      {"absj#4", "finish:99999999999", 0, true, true, 0, ""},
      {"absj#5", "ik failed", 0, true, false, -32, ""},
      {"absj#6", "moving", -50001, true, false, -50001, ""},
      {"absj#7", "moving", 0, false, false, 0, ""},
      {"absj#8", "moving", -257, false, false, 0, ""},
      {"absj#9", "moving", -1, false, false, 0, ""},
      {"absj#10", "finish", -1, true, true, 0, ""},
  };
  for (const auto& c : cases) {
    notifyMove(c.id, c.msg, c.error, 4);
    // The notification is handled on another thread, so the test polls until the info carries this
    // row's id; the ids must therefore differ from row to row.
    ASSERT_TRUE(eventually([&] {
      return infoValue<std::string>(queue_->getExecuteInfo(), "cmdID") == c.id;
    })) << c.id;
    // Copied before settle, which sends a notification of its own.
    const ExecuteInfo info = queue_->getExecuteInfo();
    EXPECT_EQ(infoValue<int>(info, "wayPointIndex"), 4) << c.id;
    EXPECT_EQ(infoValue<bool>(info, "reachTarget"), c.reachTarget) << c.id;
    EXPECT_EQ(infoValue<std::error_code>(info, "error").value(), c.code) << c.id;
    EXPECT_EQ(infoValue<std::string>(info, "remark"), c.remark) << c.id;
    settle();
    EXPECT_EQ(observedFor(c.id), c.observed ? 1u : 0u) << c.id;
  }
}

// Both codes empty the queue and set the count in flight to zero, although the message is no
// finish. For -257 this happens without a call of the observer, as the table above shows.
TEST_F(NrtQueueTest, FatalNotificationsDropTheQueue) {
  for (const int error : {-257, -50001}) {
    queue_->setMaxCacheSize(1);
    const std::string first = appendJoint();
    appendJoint();
    ASSERT_TRUE(nextMove("move.j"));
    notifyMove(first, "moving", error);
    settle();
    EXPECT_FALSE(nextMove("move.j", 100ms)) << error;
    appendJoint();  // nothing in flight any more
    EXPECT_TRUE(nextMove("move.j")) << error;
    std::error_code ec;
    // The last command is still in flight and no finish follows, so without this the next round's
    // first move would be held back.
    queue_->reset(false, ec);
  }
}

// A field of the wrong JSON type is treated as if it were absent and must not throw. For example,
// 1.5 is no error code, and 2147483648 is one more than an int can hold, while -2147483648 just
// fits and is reported.
TEST_F(NrtQueueTest, WrongKindsCountAsMissing) {
  const char* const messages[] = {
      R"({"n": {"move.last_error_with_setting": {"error": "x", "data": 5}}, "ts": 1})",
      R"({"n": {"move.last_error_with_setting": {"error": 1.5, "data": {"id": 5, "point": "p",
          "msg": ["finish"]}}}, "ts": 1})",
      R"({"n": {"move.last_error_with_setting": [1, 2]}, "ts": 1})",
      R"({"n": 7, "id": "l#1"})",
      R"({"id": "l#2", "c": 3})",
      R"({"id": 4, "c": {"move.l": -5}})",
      R"({"id": "l#3", "c": {"move.l": "x", "move.j": {"a": 1}, "move.c": 2147483648}})",
      R"({"n": {"move.last_error_with_setting": {"error": -2147483648, "data": {"msg": "ik"}}}})",
  };
  for (const char* text : messages) {
    // Called directly, past the link, so the handling is over when the call returns and the checks
    // below need no waiting.
    EXPECT_NO_THROW(tarvo::internal::NrtQueue::of(*queue_).handleMotionMessage(parseJson(text)))
        << text;
  }
  const ExecuteInfo info = queue_->getExecuteInfo();
  // The last message has neither an id nor a point, so both fall back to their empty values and
  // nothing of the earlier messages remains.
  EXPECT_EQ(infoValue<std::string>(info, "cmdID"), "");
  EXPECT_EQ(infoValue<int>(info, "wayPointIndex"), 0);
  EXPECT_EQ(infoValue<std::error_code>(info, "error").value(), INT_MIN);
  // Only the two messages that carry an error reached the observer: "id" 4 as text is empty.
  EXPECT_EQ(observed_.size(), 2u);
}

// An exception from the user's callback is caught and logged. The thread that called it must live
// on, which the settle at the end proves by getting another notification through.
TEST_F(NrtQueueTest, ThrowingObserverIsContained) {
  queue_->setObserverEvent([](const ExecuteInfo&) { throw std::runtime_error("observer"); });
  notifyMove("absj#1", "finish");
  // The execute info is updated even though the observer threw.
  ASSERT_TRUE(eventually(
      [&] { return infoValue<std::string>(queue_->getExecuteInfo(), "cmdID") == "absj#1"; }));
  // The recording observer has to be back before settle, which waits for its notification to be
  // recorded.
  queue_->setObserverEvent([this](const ExecuteInfo& info) { observed_.add(info); });
  settle();
  EXPECT_THAT(globalLogText(), testing::HasSubstr("Observer failed: observer"));
}

// A send at once on the caller's thread reports its failure to the caller too, its id unused.
TEST_F(NrtQueueTest, FailedSendReachesTheCallerAndTheObserver) {
  // The queue is empty, so the append below sends directly instead of leaving the command to the
  // sender thread, and the dead link is noticed within the call.
  service_->stop();
  std::string id = "kept";
  std::error_code ec;
  queue_->appendCommand(
      std::vector<tarvo::MoveAbsJCommand>{{tarvo::JointPosition(6, 0.1), 100, -1}}, id, ec);
  EXPECT_EQ(ec.value(), 256);
  EXPECT_EQ(id, "kept");
  ASSERT_EQ(observed_.size(), 1u);  // on this thread
  const ExecuteInfo info = observed_.values().front();
  // The id was already drawn for the send and shows up in the observer and the log, while the
  // caller's string keeps "kept".
  const std::string sent = infoValue<std::string>(info, "cmdID");
  EXPECT_THAT(sent, testing::StartsWith("absj#"));
  EXPECT_EQ(infoValue<std::error_code>(info, "error").value(), 256);
  EXPECT_THAT(globalLogText(), testing::HasSubstr("Send command " + sent + " (256)"));
}

// The sender must not miss a wake-up: every finish frees the cache for the next command.
TEST_F(NrtQueueTest, EveryFinishWakesTheSender) {
  constexpr int kCommands = 300;
  queue_->setMaxCacheSize(1);
  // Plays the controller on a second thread, answering a received move with its finish while the
  // main thread is still appending, so that finishes and appends race for the sender.
  std::thread controller([&] {
    for (int i = 0; i < kCommands; ++i) {
      const auto sent = nextMove("move.j", 10s);
      // Gives up after a missed move, so that the join below returns and the count comes out too
      // low instead of the test hanging.
      if (!sent) return;
      notifyMove(sent->id.asString(), "finish");
    }
  });
  for (int i = 0; i < kCommands; ++i) appendJoint();
  controller.join();
  int sent = 0;
  for (const LoggedRequest& request : fake_.requests()) {
    // The comparison adds 1 for a request that holds exactly one "move.j".
    sent += request.names == std::vector<std::string>{"move.j"};
  }
  EXPECT_EQ(sent, kCommands);
}

// How an answer becomes an error code: 0 is success, a plain -1 turns into a code of the command's
// own (768 for continue, 769 for pause), other negative numbers pass through unchanged, and
// anything but an integer gives 257.
TEST_F(NrtQueueTest, ControlCommandAnswers) {
  const struct {
    const char* command;
    Json::Value answer;
    int code;
  } cases[] = {
      {"move.continue", 0, 0},
      {"move.continue", -1, 768},
      {"move.continue", -50001, -50001},
      {"move.continue", "x", 257},
      {"move.pause", 0, 0},
      {"move.pause", -1, 769},
      {"move.pause", Json::Value(Json::arrayValue), 257},
      {"move.jog", 0, 0},
      {"move.jog", -50513, -50513},
      {"move.jog", Json::Value(Json::objectValue), 257},
  };
  for (const auto& c : cases) {
    fake_.script("c", c.command, Script::value(c.answer));
    std::error_code ec;
    const std::string command = c.command;
    if (command == "move.continue") queue_->start(ec);
    if (command == "move.pause") queue_->stop(tarvo::StopLevel::stop2, ec);
    if (command == "move.jog") {
      queue_->startJog(tarvo::JogOpt::jointSpace, 0.5, 0.1, 2, true, ec);
      std::error_code ignored;
      queue_->stop(tarvo::StopLevel::stop2, ignored);  // ends the jog, if it began
    }
    EXPECT_EQ(ec.value(), c.code) << c.command << " " << c.answer;
  }
}

// The rate has an upper and a lower bound, with 1.0 still accepted, and the step must be positive
// and finite. NaN needs rows of its own because it compares false with both bounds, so a check for
// "too small or too large" alone would let it through.
TEST_F(NrtQueueTest, JogLimitsAndItsStop) {
  const struct {
    double rate;
    double step;
  } refused[] = {{1.5, 1}, {0.001, 1}, {0.5, 0}, {0.5, -1}, {NAN, 1}, {0.5, NAN}, {0.5, INFINITY}};
  for (const auto& c : refused) {
    std::error_code ec;
    queue_->startJog(tarvo::JogOpt::world, c.rate, c.step, 0, false, ec);
    EXPECT_EQ(ec.value(), 258) << c.rate << " " << c.step;
  }
  // A refused jog must not reach the controller at all.
  EXPECT_FALSE(fake_.waitForRequest("move.jog", 0ms));

  std::error_code ec;
  queue_->startJog(tarvo::JogOpt::toolFrame, 1.0, 0.01, 4, true, ec);
  ASSERT_FALSE(ec);
  const auto jog = fake_.waitForRequest("move.jog", 5s);
  ASSERT_TRUE(jog);
  EXPECT_EQ(jog->params["move.jog"],
            parseJson(R"({"space": 3, "rate": 1.0, "step": 0.01, "index": 4, "direction": true})"));

  // The same call sends different commands depending on whether a jog is running. The first stop
  // ends the jog with "move.stop"; that clears the jog state, so the second one sends "move.pause"
  // with no parameters.
  queue_->stop(tarvo::StopLevel::stop0, ec);
  const auto stop = fake_.waitForRequest("move.stop", 5s);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->params["move.stop"]["task_space"], 1);
  queue_->stop(tarvo::StopLevel::stop0, ec);
  const auto pause = fake_.waitForRequest("move.pause", 5s);
  ASSERT_TRUE(pause);
  EXPECT_TRUE(pause->params["move.pause"].isNull());
}

TEST_F(NrtQueueTest, ResetAndDefaults) {
  std::error_code ec;
  queue_->reset(true, ec);
  EXPECT_FALSE(ec);
  const auto reset = fake_.waitForRequest("move.reset", 5s);
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->params["move.reset"]["remain_traj"], true);

  // Defaults are scaled like the values of a single move: 250 goes out as 0.25 and 5 as 0.005.
  queue_->setDefaultSpeed(250, ec);
  queue_->setDefaultZone(5, ec);
  const auto speed = fake_.waitForRequest("move.default_speed", 5s);
  const auto zone = fake_.waitForRequest("move.default_zone", 5s);
  ASSERT_TRUE(speed && zone);
  EXPECT_EQ(speed->params["move.default_speed"].asDouble(), 0.25);
  EXPECT_EQ(zone->params["move.default_zone"].asDouble(), 0.005);

  // Only an integer answers a reset.
  const struct {
    const char* answer;
    int code;
  } answers[] = {{"-20", -20}, {"null", 257}, {R"("0")", 257}, {"false", 257}, {"{}", 257}};
  // jsoncpp converts null and false to the integer 0, so without a check of the type these answers
  // would pass for success.
  for (const auto& row : answers) {
    fake_.script("c", "move.reset", Script::value(parseJson(row.answer)));
    queue_->reset(false, ec);
    EXPECT_EQ(ec.value(), row.code) << row.answer;
  }
}

// A second shutdown must return without harm, and a queue that was shut down can be started again.
TEST_F(NrtQueueTest, ShutdownTwiceAndRestart) {
  queue_->shutdown();
  queue_->shutdown();
  // One command name serves for both directions: true subscribes to the notifications during init,
  // false ends the subscription at shutdown. The two waits take them in the order they were sent.
  const auto watch = fake_.waitForRequest("move.last_error_with_setting", 5s);
  const auto unwatch = fake_.waitForRequest("move.last_error_with_setting", 5s);
  ASSERT_TRUE(watch && unwatch);
  EXPECT_EQ(watch->params["move.last_error_with_setting"], true);
  EXPECT_EQ(unwatch->params["move.last_error_with_setting"], false);
  // start after shutdown runs init again: a second reset (the fixture took the first), then
  // the continue.
  std::error_code ec;
  queue_->start(ec);
  EXPECT_FALSE(ec);
  const auto reset = fake_.waitForRequest("move.reset", 5s);
  const auto resume = fake_.waitForRequest("move.continue", 5s);
  EXPECT_TRUE(reset && resume);
  queue_->shutdown();
}

// A move handed to a shut-down queue would go out and then be lost by the next init's reset.
TEST_F(NrtQueueTest, AShutDownQueueTakesNoMoves) {
  queue_->shutdown();
  std::string id = "kept";
  std::error_code ec;
  queue_->appendCommand(
      std::vector<tarvo::MoveAbsJCommand>{{tarvo::JointPosition(6, 0.1), 100, -1}}, id, ec);
  EXPECT_EQ(ec.value(), 262);
  EXPECT_EQ(id, "kept");
  // Goes to the inner queue because this overload reports an error code.
  tarvo::internal::NrtQueue::of(*queue_).appendReplay(parseJson(R"({"name": "p"})"), ec);
  EXPECT_EQ(ec.value(), 262);
  // A request behind them has reached the fake: they would have too.
  Json::Value reply;
  service_->get("sys.power", reply, ec);
  for (const LoggedRequest& request : fake_.requests()) {
    EXPECT_THAT(request.names, testing::Not(testing::Contains(testing::StartsWith("move.j"))));
    EXPECT_THAT(request.names, testing::Not(testing::Contains("move.replay")));
  }
}

// The observer may destroy its controller: the notification thread it runs on is not joined
// but ends by itself once the observer returns.
TEST_F(NrtQueueTest, TheObserverMayDestroyItsController) {
  std::promise<void> destroyed;
  // The destructor runs inside the callback, on the thread it would otherwise join; joining itself
  // there could not end. The promise is set only after the destructor has returned.
  queue_->setObserverEvent([&](const ExecuteInfo&) {
    queue_.reset();
    destroyed.set_value();
  });
  notifyMove("absj#1", "finish");
  // The wait is bounded, so a destructor that blocks shows as a failed assertion.
  ASSERT_EQ(destroyed.get_future().wait_for(5s), std::future_status::ready);
  const auto watch = fake_.waitForRequest("move.last_error_with_setting", 5s);
  const auto unwatch = fake_.waitForRequest("move.last_error_with_setting", 5s);
  ASSERT_TRUE(watch && unwatch);
  EXPECT_EQ(unwatch->params["move.last_error_with_setting"], false);
  // The queue, which its ending thread held, lets the service go with it.
  EXPECT_TRUE(eventually([&] { return service_.use_count() == 1; }));
}

// A queue made before its service had a link, so that its construction-time reset failed; the
// link is up when the test begins.
class SdkNrtQueueOfflineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    service->start(ec);
    ASSERT_FALSE(ec);
  }

  // Members are built from top to bottom and destroyed in reverse: the timeouts hold before the
  // first connection, the queue is made while the service is not yet started, and it goes before
  // the service and the fake.
  ScopedLinkTimeouts timeouts{testTimeouts()};
  FakeController fake;
  std::shared_ptr<tarvo::KService> service =
      std::make_shared<tarvo::KService>(fake.address(), FakeController::kMainPort);
  NrtMotionControl queue{service};
};

// Two starts at once, and again after each shutdown: init runs once, with one reset; a start
// beside a shutdown ends either way.
TEST_F(SdkNrtQueueOfflineTest, ConcurrentStartsAndShutdowns) {
  const auto together = [](const std::function<void()>& a, const std::function<void()>& b) {
    // Both threads wait on one shared future, so they are released together and the two calls
    // overlap as closely as possible.
    std::promise<void> go;
    const std::shared_future<void> ready = go.get_future().share();
    auto first = std::async(std::launch::async, [&] {
      ready.wait();
      a();
    });
    auto second = std::async(std::launch::async, [&] {
      ready.wait();
      b();
    });
    go.set_value();
    // Waits for the thread and passes on an exception thrown in it.
    first.get();
    second.get();
  };
  const auto start = [this] {
    std::error_code ec;
    queue.start(ec);
    EXPECT_FALSE(ec) << ec.message();
  };
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    // Of the two starts one runs init and the other must find it done: 20 rounds give 20 resets,
    // where a double init would give up to 40. The reset from the construction is not among them,
    // as there was no link then.
    together(start, start);
    queue.shutdown();
  }
  int resets = 0;
  for (const LoggedRequest& request : fake.requests()) {
    resets += request.names == std::vector<std::string>{"move.reset"};
  }
  EXPECT_EQ(resets, kRounds);
  // Which of the two comes first is open, so resets are not counted here; the loop checks that
  // both calls return and that start reports no error.
  for (int round = 0; round < kRounds; ++round) together(start, [this] { queue.shutdown(); });
}

// The failed reset at construction leaves the queue usable: once the link is up, a plain start
// succeeds without a new object being made.
TEST_F(SdkNrtQueueOfflineTest, InitWithoutControllerKeepsTheQueue) {
  std::error_code ec;
  // start re-runs init, which must not leave the first threads behind.
  queue.start(ec);
  EXPECT_FALSE(ec);
  queue.start(ec);
}

}  // namespace
}  // namespace kelmon_test
