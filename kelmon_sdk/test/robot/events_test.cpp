// Events: notification values to the information maps and the watchers, the queries, the
// move-execution watcher, watcher threads and watchers replaced while notifications arrive.
#include <gmock/gmock.h>

#include <atomic>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "json_test_util.h"
#include "robot_fixture.h"
#include "robot_impl/watcher_threads.h"

namespace {

using namespace kelmon_test;
using tarvo::Event;
using tarvo::EventInfo;

using SdkRobotEventsTest = RobotTest;

// {"n": {topic: value}}
Json::Value notification(const std::string& topic, const Json::Value& value) {
  Json::Value message;
  message["n"][topic] = value;
  return message;
}

// The information map as JSON, for comparison with a table.
Json::Value asJson(const EventInfo& info) {
  // Starts as an object so that an empty map compares equal to {} and not to null.
  Json::Value out(Json::objectValue);
  for (const auto& [key, value] : info) {
    // The pointer form of any_cast gives null on another type instead of throwing, and it matches
    // the exact type only: a bool is not taken for an int. A value stored as, say, a long ends in
    // the last branch, whose text makes the comparison with the table fail.
    if (const bool* flag = std::any_cast<bool>(&value)) {
      out[key] = *flag;
    } else if (const int* number = std::any_cast<int>(&value)) {
      out[key] = *number;
    } else if (const std::string* text = std::any_cast<std::string>(&value)) {
      out[key] = *text;
    } else {
      out[key] = "<other type>";
    }
  }
  return out;
}

// The five keys of rlExecution at their defaults, expected when the pointer value is no array or
// none of its entries can be used.
const char* const kNoProgram =
    R"({"taskName": "", "lookaheadFile": "", "lookaheadLine": 0, "executeFile": "",
        "executeLine": 0})";

// Runs each row on the same robot with a watcher and a recorder of its own, so the call counts
// belong to one row. Both ways out are compared: the map a query returns and the maps handed to
// the watcher.
TEST_F(SdkRobotEventsTest, NotificationsToInformationAndWatchers) {
  const struct {
    Event event;
    const char* topic;
    const char* value;
    // Error codes come out negated (12 gives -12) and program lines one lower (10 gives 9). The
    // smallest 32-bit integer can be neither negated nor lowered by one, so the rows with
    // -2147483648 expect the defaults and no call.
    const char* info;  // the map afterwards
    // For the tasks pointer each usable line makes a call of its own: adv_line of task a and
    // exe_line of task b give 2. An empty file name, a line given as text or a file name given as
    // a number gives none, although the task name is still taken.
    std::size_t calls;
  } cases[] = {
      {Event::safety, "safety.event.collision", "true", R"({"collided": true})", 1},
      {Event::safety, "safety.event.collision", "0", R"({"collided": false})", 1},
      {Event::safety, "safety.event.collision", R"("yes")", R"({"collided": false})", 0},
      {Event::safety, "safety.event.collision", "[true]", R"({"collided": false})", 0},
      {Event::logReporter, "log.user", "5", R"({"ecode": -5, "edetail": ""})", 1},
      {Event::logReporter, "log.user", R"({"error": 12, "data": "lost"})",
       R"({"ecode": -12, "edetail": "lost"})", 1},
      {Event::logReporter, "log.user", R"({"error": 12})", R"({"ecode": -12, "edetail": ""})", 1},
      {Event::logReporter, "log.user", R"({"error": 3, "data": 7})",
       R"({"ecode": -3, "edetail": ""})", 1},
      // A code missing, null or a boolean is delivered as 0, with a WARN line.
      {Event::logReporter, "log.user", R"({"data": "no code"})",
       R"({"ecode": 0, "edetail": "no code"})", 1},
      {Event::logReporter, "log.user", R"({"error": null, "data": "null"})",
       R"({"ecode": 0, "edetail": "null"})", 1},
      {Event::logReporter, "log.user", "true", R"({"ecode": 0, "edetail": ""})", 1},
      {Event::logReporter, "log.user", R"("5")", R"({"ecode": 0, "edetail": ""})", 0},
      {Event::logReporter, "log.user", R"({"error": "x", "data": "d"})",
       R"({"ecode": 0, "edetail": ""})", 0},
      {Event::logReporter, "log.user", "-2147483648", R"({"ecode": 0, "edetail": ""})", 0},
      {Event::logReporter, "log.user", "1e300", R"({"ecode": 0, "edetail": ""})", 0},
      {Event::rlExecution, "project.tasks_pointer",
       R"([{"task_name": "main", "exe_line": {"file_name": "a.mod", "line": 10}}])",
       R"({"taskName": "main", "lookaheadFile": "", "lookaheadLine": 0, "executeFile": "a.mod",
           "executeLine": 9})",
       1},
      {Event::rlExecution, "project.tasks_pointer",
       R"([{"task_name": "t", "adv_line": {"file_name": "", "line": 3},
            "exe_line": {"file_name": "", "line": 4}}])",
       R"({"taskName": "t", "lookaheadFile": "", "lookaheadLine": 0, "executeFile": "",
           "executeLine": 0})",
       0},
      {Event::rlExecution, "project.tasks_pointer",
       R"([{"task_name": "a", "adv_line": {"file_name": "x", "line": 1}},
           {"task_name": "b", "exe_line": {"file_name": "y", "line": 2}}])",
       R"({"taskName": "b", "lookaheadFile": "x", "lookaheadLine": 0, "executeFile": "y",
           "executeLine": 1})",
       2},
      {Event::rlExecution, "project.tasks_pointer",
       R"([{"task_name": "t", "exe_line": {"file_name": "b", "line": "10"},
            "adv_line": {"file_name": 5, "line": 1}}])",
       R"({"taskName": "t", "lookaheadFile": "", "lookaheadLine": 0, "executeFile": "",
           "executeLine": 0})",
       0},
      {Event::rlExecution, "project.tasks_pointer",
       R"([{"exe_line": {"file_name": "b", "line": -2147483648}}])",
       R"({"taskName": "", "lookaheadFile": "", "lookaheadLine": 0, "executeFile": "",
           "executeLine": 0})",
       0},
      {Event::rlExecution, "project.tasks_pointer", R"({"task_name": "t"})", kNoProgram, 0},
      {Event::rlExecution, "project.tasks_pointer", R"([5, "x", {"task_name": [1]}])", kNoProgram,
       0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.topic) + " " + row.value);
    Recorder<EventInfo> calls;
    // Starts from an error so that the check after the call shows that success clears the code.
    std::error_code ec = code(1);
    robot_->setEventWatcher(
        row.event, [&](const EventInfo& info) { calls.add(info); }, ec);
    ASSERT_FALSE(ec);
    // Handled directly on the test's thread, without the link, so the information map is up to
    // date when the call returns; only the watcher calls are still running elsewhere.
    coreOf(*robot_).processNotification(notification(row.topic, parseJson(row.value)));
    // Waits for the calls this row started. Without it the count below could be read too early,
    // and a late call could write to a recorder whose loop pass is over.
    coreOf(*robot_).watchers_.joinAll();
    const Json::Value expected = parseJson(row.info);
    EXPECT_EQ(asJson(robot_->queryEventInfo(row.event, ec)), expected);
    EXPECT_FALSE(ec);
    ASSERT_EQ(calls.size(), row.calls);
    // The watchers run on threads of their own: the last map may come in any place.
    std::vector<Json::Value> seen;
    for (const EventInfo& info : calls.values()) seen.push_back(asJson(info));
    // Contains fails on an empty list, so rows without calls skip it. With two calls one of them
    // may hold a half-filled map, and it is enough that the other is complete.
    if (row.calls > 0) {
      EXPECT_THAT(seen, ::testing::Contains(expected));
    }
  }
  // Comes from the row whose whole value is true: a boolean is reported as 0 but still delivered.
  EXPECT_THAT(globalLogText(),
              ::testing::HasSubstr("log.user code true is no number, delivered as 0"));
}

// Covers a message that is no object, one without "n", an "n" that is a number or an array, and a
// topic the events do not handle. None may throw, call the watcher or touch the map.
TEST_F(SdkRobotEventsTest, MessagesWithoutHandledTopicsChangeNothing) {
  std::error_code ec;
  robot_->setEventWatcher(
      Event::safety, [](const EventInfo&) { FAIL() << "watcher called"; }, ec);
  for (const char* message :
       {R"({"n": 5})", R"({"n": [1]})", R"({"x": 1})", R"(7)", R"({"n": {"other.topic": true}})"}) {
    coreOf(*robot_).processNotification(parseJson(message));
  }
  // A wrongly started call would record its failure on a thread of its own, so it has to end
  // before the test does.
  coreOf(*robot_).watchers_.joinAll();
  EXPECT_EQ(asJson(robot_->queryEventInfo(Event::safety, ec)), parseJson(R"({"collided": false})"));
}

// Without a watcher a query returns an empty map and 272 for the known events, while a value
// outside the enumeration gives 259.
TEST_F(SdkRobotEventsTest, QueriesOfEventsNotWatched) {
  const struct {
    Event event;
    int code;
  } cases[] = {{Event::safety, 272},
               {Event::rlExecution, 272},
               {Event::logReporter, 272},
               {static_cast<Event>(7), 259}};
  for (const auto& row : cases) {
    SCOPED_TRACE(static_cast<int>(row.event));
    std::error_code ec;
    EXPECT_TRUE(robot_->queryEventInfo(row.event, ec).empty());
    EXPECT_EQ(ec, code(row.code));
  }
  // Setting a watcher for the unknown value is accepted and clears the code, although the query of
  // the same value above is refused.
  std::error_code ec = code(1);
  robot_->setEventWatcher(
      static_cast<Event>(7), [](const EventInfo&) {}, ec);
  EXPECT_FALSE(ec);
}

// Uses no fixture: the robot is default-constructed and never linked. Both setting the watcher and
// querying moveExecution must give 255.
TEST(SdkRobotUnconnectedEventsTest, MoveExecutionNeedsAConnection) {
  tarvo::pavlinRobot robot;
  std::error_code ec;
  robot.setEventWatcher(
      Event::moveExecution, [](const EventInfo&) {}, ec);
  EXPECT_EQ(ec, code(255));
  EXPECT_TRUE(robot.queryEventInfo(Event::moveExecution, ec).empty());
  EXPECT_EQ(ec, code(255));
  // The other events can be watched before connecting.
  robot.setEventWatcher(
      Event::logReporter, [](const EventInfo&) {}, ec);
  EXPECT_FALSE(ec);
  // The two entries are ecode and edetail, present before any notification has arrived.
  EXPECT_EQ(robot.queryEventInfo(Event::logReporter, ec).size(), 2u);
}

// Takes the whole way over the link: the fake publishes, the robot's I/O side handles the message,
// the watcher gets the map and a later query returns the same command ID.
TEST_F(SdkRobotEventsTest, AMoveFinishReachesTheMoveExecutionWatcher) {
  Recorder<EventInfo> moves;
  std::error_code ec;
  robot_->setEventWatcher(
      Event::moveExecution, [&](const EventInfo& info) { moves.add(info); }, ec);
  ASSERT_FALSE(ec) << ec.message();
  Json::Value event;
  event["error"] = 0;
  event["data"]["id"] = "settled";
  event["data"]["point"] = 0;
  event["data"]["msg"] = "finish";
  fake_.notify("move.last_error_with_setting", event);
  // The watcher runs some time after notify returns. The assertion also guards the access to the
  // first element below.
  ASSERT_TRUE(moves.waitForSize(1));
  EXPECT_EQ(std::any_cast<std::string>(moves.values()[0].at("cmdID")), "settled");
  EXPECT_EQ(
      std::any_cast<std::string>(robot_->queryEventInfo(Event::moveExecution, ec).at("cmdID")),
      "settled");
  EXPECT_FALSE(ec);
}

// The first call blocks: a notification of another event still reaches its watcher, the next of
// the same event waits its turn, and destruction waits for the blocked one and that turn.
TEST_F(SdkRobotEventsTest, ABlockingWatcherHoldsUpItsOwnEventOnlyAndDestructionJoinsIt) {
  // The watcher holds its own copy of the shared future, so it can wait for the release without
  // touching the promise.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::atomic<bool> collided{false};
  std::error_code ec;
  robot_->setEventWatcher(
      Event::logReporter,
      [&, released](const EventInfo&) {
        // Only the first call blocks. A second one would raise the counter and pass straight
        // through, so a counter still at 1 shows that it has not begun.
        if (started++ == 0) released.wait();
        ++finished;
      },
      ec);
  robot_->setEventWatcher(
      Event::safety, [&](const EventInfo&) { collided = true; }, ec);
  // Both watch requests must have reached the controller first, since it publishes only to links
  // that watch the topic and the counts of 1 below would otherwise be 0.
  ASSERT_TRUE(fake_.waitForRequest("log.user", 5s));
  ASSERT_TRUE(fake_.waitForRequest("safety.event.collision", 5s));
  EXPECT_EQ(fake_.logUser(1, "first"), 1u);
  ASSERT_TRUE(eventually([&] { return started == 1; }));
  EXPECT_EQ(fake_.logUser(2, "second"), 1u);
  EXPECT_EQ(fake_.collide(), 1u);
  ASSERT_TRUE(eventually([&] { return collided.load(); }));
  // The collision was published after the second log entry on the same link. Once its watcher has
  // run, the second entry has arrived too, so it is being held back and not merely late.
  EXPECT_EQ(started, 1);

  // Destruction blocks, so it runs on another thread while this one keeps the means to release it.
  // The count is read after reset returns and so includes what destruction waited for.
  auto destroyed = std::async(std::launch::async, [&] {
    robot_.reset();
    return finished.load();
  });
  // Still waiting after 100 ms: the blocked call holds destruction up.
  EXPECT_EQ(destroyed.wait_for(100ms), std::future_status::timeout);
  release.set_value();
  // Both calls finished: the blocked one and the one queued behind it, which was run and not
  // discarded.
  EXPECT_EQ(destroyed.get(), 2);
}

// A watcher that blocks while its event's notifications keep coming: the newest 64 wait, in
// order, the older ones are dropped and counted in a WARN line.
TEST_F(SdkRobotEventsTest, ABlockedWatcherKeepsTheNewestNotificationsInOrder) {
  // Entry 1 blocks while entries 2 to 101 arrive. The newest 64 of these, 38 to 101, stay queued,
  // and the 36 entries 2 to 37 are dropped.
  constexpr int kMore = 100;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Recorder<int> seen;
  std::error_code ec;
  robot_->setEventWatcher(
      Event::logReporter,
      [&, released](const EventInfo& info) {
        // The map holds the negated code, so the sign is turned back to get the published number.
        const int entry = -std::any_cast<int>(info.at("ecode"));
        // Recorded before the wait, so that the test can see the first call has begun and is about
        // to block.
        seen.add(entry);
        if (entry == 1) released.wait();
      },
      ec);
  ASSERT_TRUE(fake_.waitForRequest("log.user", 5s));
  fake_.logUser(1, "first");
  ASSERT_TRUE(eventually([&] { return seen.size() == 1; }));
  for (int entry = 2; entry <= 1 + kMore; ++entry) fake_.logUser(entry, "next");
  // The answer comes behind the notifications on the link: they have been handled.
  robot_->powerState(ec);
  release.set_value();
  // Lets the waiting calls run to the end before the list is compared.
  coreOf(*robot_).watchers_.joinAll();

  std::vector<int> expected = {1};
  // Starts at 101 - 63 = 38 and ends at 101, which makes 64 entries.
  for (int entry = 1 + kMore - 63; entry <= 1 + kMore; ++entry) expected.push_back(entry);
  EXPECT_EQ(seen.values(), expected);
  EXPECT_THAT(
      globalLogText(),
      ::testing::HasSubstr("Event watcher of logReporter behind, 36 notifications dropped"));
}

// A watcher that ends its own worker (as one that destroys the robot does) while calls wait
// behind it, some dropped already: one report on that worker counts them all, and none runs.
TEST(SdkWatcherThreadsTest, AJoinFromInsideAWatcherReportsWhatItDrops) {
  using tarvo::internal::WatcherThreads;
  constexpr int kEvent = 3;
  // Six more than can wait, so some calls are dropped while queueing and the others only when the
  // worker ends.
  constexpr std::size_t kQueued = WatcherThreads::kWaitingCalls + 6;
  Recorder<std::pair<int, std::size_t>> reports;
  std::atomic<bool> reportedOnTheWorker{false};
  std::thread::id worker;
  // What the callback writes to is declared before the threads object and therefore outlives it.
  WatcherThreads threads([&](int event, std::size_t dropped) {
    // Set before the report is added: the test wakes on the added report and reads the flag
    // afterwards.
    reportedOnTheWorker = std::this_thread::get_id() == worker;
    reports.add({event, dropped});
  });
  std::promise<void> started;
  std::promise<void> release;
  std::atomic<int> ran{0};
  threads.start(kEvent, [&, released = release.get_future().share()] {
    worker = std::this_thread::get_id();
    started.set_value();
    released.wait();
    // Called on the very worker it has to end, which cannot wait for itself. The calls still
    // queued are given up here.
    threads.joinAll();
  });
  // Only once the first call is running is it certain that every later one queues behind it.
  started.get_future().wait();
  for (std::size_t call = 0; call < kQueued; ++call) threads.start(kEvent, [&] { ++ran; });
  release.set_value();
  ASSERT_TRUE(reports.waitForSize(1));
  // Comparing the whole list shows there was a single report, which sums the 6 calls dropped early
  // and the kWaitingCalls discarded at the end.
  EXPECT_EQ(reports.values(), (std::vector<std::pair<int, std::size_t>>{{kEvent, kQueued}}));
  EXPECT_TRUE(reportedOnTheWorker);
  EXPECT_EQ(ran, 0);
}

// Watchers replaced on the application's thread while the I/O thread handles notifications.
TEST_F(SdkRobotEventsTest, WatchersReplacedWhileNotificationsArrive) {
  ASSERT_TRUE(fake_.waitForRequest("move.last_error_with_setting", 5s));
  std::error_code ec;
  robot_->setEventWatcher(
      Event::safety, [](const EventInfo&) {}, ec);
  ASSERT_TRUE(fake_.waitForRequest("safety.event.collision", 5s));
  std::atomic<bool> done{false};
  std::thread publisher([&] {
    // Bounded at 300 rounds, and the flag ends it sooner once the replacing loop is through.
    for (int i = 0; i < 300 && !done; ++i) {
      fake_.collide();
      fake_.logUser(i, "entry");
    }
  });
  // Atomic because the watchers of the two events count from different threads.
  std::atomic<int> calls{0};
  for (int i = 0; i < 300; ++i) {
    // Even passes replace the logReporter watcher and odd ones the safety watcher. The last pass,
    // 299, is odd, so a counting safety watcher is in place for the collision sent below.
    robot_->setEventWatcher(
        i % 2 ? Event::safety : Event::logReporter, [&](const EventInfo&) { ++calls; }, ec);
    robot_->queryEventInfo(Event::safety, ec);
  }
  done = true;
  publisher.join();
  // Lets the calls started so far finish before the count to be exceeded is taken.
  coreOf(*robot_).watchers_.joinAll();
  const int before = calls;
  EXPECT_EQ(fake_.collide(), 1u);
  EXPECT_TRUE(eventually([&] { return calls > before; }));
  robot_.reset();  // its watchers count into this scope
}

}  // namespace
