// Callback groups on an 8-thread executor, and timers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>

#include "ros2_test_support.h"
#include "std_msgs/msg/bool.hpp"
#include "std_srvs/srv/set_bool.hpp"

namespace {

using namespace std::chrono_literals;
using std_msgs::msg::Bool;
using std_srvs::srv::SetBool;
using Clock = std::chrono::steady_clock;

// Counts callbacks that run at the same time and remembers the most at once.
class Overlap {
 public:
  // Records how many callbacks are inside at once. `hold` keeps a callback in here long enough for
  // a second one to be caught beside it, so a broken exclusion has a fair chance to show.
  void Run(std::chrono::milliseconds hold) {
    const int now = ++active_;
    int seen = most_;
    // A failed exchange reloads `seen`, so the loop ends once the stored maximum is as high as
    // `now`. With `now` 2 and a stored 1 it writes 2; if another thread has stored 3 meanwhile, it
    // leaves that alone.
    while (now > seen && !most_.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(hold);
    --active_;
  }
  int Most() const { return most_; }

 private:
  std::atomic<int> active_{0};
  std::atomic<int> most_{0};
};

class Groups : public ::testing::Test {
 protected:
  std::shared_ptr<rclcpp::executors::MultiThreadedExecutor> Spin8(
      std::initializer_list<std::shared_ptr<rclcpp::Node>> nodes) {
    // With eight threads, a callback that has to wait does so because of its group and not for
    // want of a free thread. The last argument makes a thread yield before it runs a callback.
    auto executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
        rclcpp::ExecutorOptions(), 8, true);
    for (const auto& node : nodes) executor->add_node(node);
    return executor;
  }

  // Declared before the nodes, so it is made before them and destroyed after them.
  ros2_test::Session session_;
  std::shared_ptr<rclcpp::Node> server_ = std::make_shared<rclcpp::Node>("server");
  std::shared_ptr<rclcpp::Node> caller_ = std::make_shared<rclcpp::Node>("caller");
};

TEST_F(Groups, MutuallyExclusiveGroupRunsOneCallbackAtATime) {
  for (const bool use_default_group : {false, true}) {
    SCOPED_TRACE(use_default_group ? "default group" : "created group");
    auto node = std::make_shared<rclcpp::Node>(use_default_group ? "default_group" : "own_group");
    // A null group selects the node's default group, which is mutually exclusive as well, so both
    // passes expect the same result.
    auto group = use_default_group
                     ? nullptr
                     : node->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
    Overlap overlap;
    std::atomic<int> timer_runs{0}, requests{0}, messages{0};
    // Timer, service and subscription share one group and one Overlap, so the test catches an
    // overlap between different kinds of entity as well as within one.
    auto timer = node->create_wall_timer(
        1ms, [&] { overlap.Run(1ms), ++timer_runs; }, group);
    auto service = node->create_service<SetBool>(
        "check",
        [&](std::shared_ptr<SetBool::Request>, std::shared_ptr<SetBool::Response>) {
          overlap.Run(1ms), ++requests;
        },
        rmw_qos_profile_services_default, group);
    rclcpp::SubscriptionOptions options;
    options.callback_group = group;
    auto subscription = node->create_subscription<Bool>(
        "flag", 10, [&](const Bool&) { overlap.Run(1ms), ++messages; }, options);

    auto client = caller_->create_client<SetBool>("check");
    auto publisher = caller_->create_publisher<Bool>("flag", 10);
    // Only the node under test is spun. The caller just sends; its replies are not looked at.
    ros2_test::BackgroundSpin spin(Spin8({node}));
    // Each poll sends another request and another message, so the counters can reach five even
    // when some messages fall out of the queue of ten. The timer runs without help.
    const bool enough = ros2_test::WaitFor([&] {
      client->async_send_request(std::make_shared<SetBool::Request>());
      publisher->publish(Bool());
      return timer_runs >= 5 && requests >= 5 && messages >= 5;
    });
    EXPECT_TRUE(enough) << timer_runs << " " << requests << " " << messages;
    EXPECT_EQ(overlap.Most(), 1);
  }
}

TEST_F(Groups, SlowCallbackHoldsBackOnlyItsOwnGroup) {
  auto slow_group = server_->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  auto timer_group = server_->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  // Keeps the slow service callback blocked until the test releases it, so "slow" does not depend
  // on a sleep of some guessed length.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> slow_started{false};
  auto slow = server_->create_service<SetBool>(
      "slow",
      [&](std::shared_ptr<SetBool::Request>, std::shared_ptr<SetBool::Response>) {
        slow_started = true;
        released.wait();
      },
      rmw_qos_profile_services_default, slow_group);
  std::atomic<int> timer_runs{0};
  auto timer = server_->create_wall_timer(
      2ms, [&] { ++timer_runs; }, timer_group);
  auto client = caller_->create_client<SetBool>("slow");
  // The caller is spun here too, because its client has to process the response before `answer`
  // becomes ready.
  ros2_test::BackgroundSpin spin(Spin8({server_, caller_}));

  auto answer = client->async_send_request(std::make_shared<SetBool::Request>());
  ASSERT_TRUE(ros2_test::WaitFor([&] { return slow_started.load(); }));
  // Read after the slow callback is known to be blocked, so the five further runs must have
  // happened beside it.
  const int before = timer_runs;
  EXPECT_TRUE(ros2_test::WaitFor([&] { return timer_runs >= before + 5; }));
  // A wait of zero is a mere poll. That the answer is still outstanding shows the service callback
  // was held during those timer runs.
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
}

TEST_F(Groups, ReentrantGroupRunsCallbacksTogether) {
  auto group = server_->create_callback_group(rclcpp::CallbackGroupType::Reentrant);
  std::atomic<int> active{0};
  std::atomic<int> most{0};
  rclcpp::SubscriptionOptions options;
  options.callback_group = group;
  auto subscription = server_->create_subscription<Bool>(
      "flag", 10,
      [&](const Bool&) {
        most = std::max(most.load(), ++active);
        // Hold on until a second callback runs beside this one, or give up.
        ros2_test::WaitFor([&] { return most >= 2; });
        // Recorded once more while this callback still counts as active, so a partner that came in
        // during the wait is included.
        most = std::max(most.load(), active.load());
        --active;
      },
      options);
  auto publisher = caller_->create_publisher<Bool>("flag", 10);
  ros2_test::BackgroundSpin spin(Spin8({server_}));
  // Two messages are needed: the first callback waits inside for the second. In a mutually
  // exclusive group the second could not start and `most` would stay at 1.
  publisher->publish(Bool());
  publisher->publish(Bool());
  EXPECT_TRUE(ros2_test::WaitFor([&] { return most >= 2; }));
}

TEST_F(Groups, EntitiesCreatedWhileSpinningAreServed) {
  // Spinning starts before the group and the timer exist, so the running executor has to notice
  // both by itself.
  ros2_test::BackgroundSpin spin(Spin8({server_}));
  std::atomic<int> runs{0};
  auto group = server_->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  auto timer = server_->create_wall_timer(
      1ms, [&] { ++runs; }, group);
  EXPECT_TRUE(ros2_test::WaitFor([&] { return runs >= 3; }));
  // The node already belongs to the spinning executor, and a second one must refuse it.
  EXPECT_THROW(rclcpp::executors::SingleThreadedExecutor().add_node(server_), std::runtime_error);
}

TEST_F(Groups, CallbackInFlightKeepsItsEntityAlive) {
  // Declared apart from its creation so that the callback can capture the pointer and reset it.
  std::shared_ptr<rclcpp::Subscription<Bool>> subscription;
  bool finished = false;
  subscription = server_->create_subscription<Bool>("flag", 1, [&](const Bool&) {
    subscription.reset();  // drops the owner's last reference while the callback runs
    std::this_thread::sleep_for(5ms);
    finished = true;
  });
  // The publisher is a temporary and gone after this statement, so the message has to be waiting
  // at the subscription already.
  server_->create_publisher<Bool>("flag", 1)->publish(Bool());
  // Runs the callback on this thread, which is why `finished` can be a plain bool.
  rclcpp::spin_some(server_);
  EXPECT_TRUE(finished);
  // Zero shows that the entity was kept for the length of the callback and no longer.
  EXPECT_EQ(server_->count_subscribers("flag"), 0u);
}

class Timers : public ::testing::Test {
 protected:
  // Runs the timer's node until `runs` runs have been recorded.
  std::vector<Clock::time_point> Record(std::chrono::milliseconds period, std::size_t runs,
                                        const std::function<void(std::size_t)>& body) {
    std::vector<Clock::time_point> starts;
    rclcpp::executors::SingleThreadedExecutor executor;
    auto timer = node_->create_wall_timer(period, [&] {
      starts.push_back(Clock::now());
      // The body gets the number of the run, starting at 1, and is done before the count can end
      // the spin.
      body(starts.size());
      // Cancelling from inside the callback makes spin() return after this run. `runs` has to be
      // at least 1, since the comparison takes place after a run has been added.
      if (starts.size() == runs) executor.cancel();
    });
    executor.add_node(node_);
    executor.spin();
    return starts;
  }

  ros2_test::Session session_;
  std::shared_ptr<rclcpp::Node> node_ = std::make_shared<rclcpp::Node>("timers");
};

TEST_F(Timers, PeriodHolds) {
  // Taken before the timer is created, so the first run is due no earlier than 20 ms after it and
  // the tenth no earlier than 200 ms. The check allows 1 ms less and sets no upper limit, since a
  // busy machine may run timers late.
  const auto begin = Clock::now();
  const auto starts = Record(20ms, 10, [](std::size_t) {});
  ASSERT_EQ(starts.size(), 10u);
  // Runs are due on a fixed grid: the tenth cannot come before ten periods.
  EXPECT_GE(starts.back() - begin, 10 * 20ms - 1ms);
}

// The timer's schedule on times the test chooses, as the executor asks it.
class TimerSchedule : public Timers {
 protected:
  TimerSchedule() {
    ros2_compat::SteadyTime wake = ros2_compat::SteadyTime::max();
    // `before_` lies ahead of the timer's creation, so nothing can be due yet, and IsReady leaves
    // the time of the first run in `wake`. The tests count their times from that value and so need
    // no sleeping.
    EXPECT_FALSE(timer_->IsReady(before_, wake));
    first_due_ = wake;
  }

  // The time of the next run seen at `now`, or max() when it is due.
  ros2_compat::SteadyTime NextDue(ros2_compat::SteadyTime now) {
    ros2_compat::SteadyTime wake = ros2_compat::SteadyTime::max();
    return timer_->IsReady(now, wake) ? ros2_compat::SteadyTime::max() : wake;
  }

  // Takes the run due at `now` and runs it.
  bool RunAt(ros2_compat::SteadyTime now) {
    // Take gives an empty function when no run is due.
    const std::function<void()> run = timer_->Take(now);
    if (!run) return false;
    run();
    return true;
  }

  static constexpr std::chrono::milliseconds kPeriod{50};
  // Has to stay above `timer_`: members are initialized in order, and this time must not be later
  // than the timer's start.
  const ros2_compat::SteadyTime before_ = Clock::now();
  int runs_ = 0;
  rclcpp::TimerBase::SharedPtr timer_ = node_->create_wall_timer(kPeriod, [this] { ++runs_; });
  ros2_compat::SteadyTime first_due_;
};

TEST_F(TimerSchedule, RunsStayOnTheirGridWhenLessThanAPeriodLate) {
  EXPECT_GE(first_due_, before_ + kPeriod);
  // One nanosecond early is still too early, so the due time is exact.
  EXPECT_FALSE(RunAt(first_due_ - 1ns));
  ASSERT_TRUE(RunAt(first_due_ + 10ms));
  // Counted from the first due time, a run taken at 10 ms is followed by one at 50 ms, not 60. The
  // next, taken at 90 ms, is followed by one at 100 ms, not 140: lateness does not add up.
  EXPECT_EQ(NextDue(first_due_ + 10ms), first_due_ + kPeriod);
  ASSERT_TRUE(RunAt(first_due_ + kPeriod + 40ms));
  EXPECT_EQ(NextDue(first_due_ + kPeriod + 40ms), first_due_ + 2 * kPeriod);
  EXPECT_EQ(runs_, 2);
}

TEST_F(TimerSchedule, AnOverrunIsFollowedByOneRunAtOnceNotABurst) {
  ASSERT_TRUE(RunAt(first_due_));
  // The run took 2.4 periods: the runs due at 1 and 2 periods were missed.
  const ros2_compat::SteadyTime first_end = first_due_ + 2 * kPeriod + 20ms;
  EXPECT_EQ(NextDue(first_end), ros2_compat::SteadyTime::max()) << "the overdue run is due at once";
  // With a period of 50 ms this is 120 ms after the first due time. The runs due at 50 and 100 ms
  // are made up for by this single one, and the next is due at 150 ms, back on the grid.
  ASSERT_TRUE(RunAt(first_end));
  EXPECT_EQ(NextDue(first_end), first_due_ + 3 * kPeriod) << "missed runs are skipped";
  EXPECT_EQ(runs_, 2);
}

TEST_F(TimerSchedule, ARunInProgressIsNotTakenAgain) {
  // Taken but not yet called: until the function has run, the timer counts as busy.
  const std::function<void()> run = timer_->Take(first_due_);
  ASSERT_TRUE(run);
  const ros2_compat::SteadyTime late = first_due_ + 3 * kPeriod;
  ros2_compat::SteadyTime wake = ros2_compat::SteadyTime::max();
  // Even three periods later the timer offers nothing, which keeps a second executor thread from
  // running the same callback beside the first.
  EXPECT_FALSE(timer_->IsReady(late, wake));
  EXPECT_FALSE(timer_->Take(late));
  run();
  // Once the run has ended, the overdue one can be taken.
  EXPECT_TRUE(RunAt(late));
}

TEST_F(Timers, CancelAndReset) {
  std::atomic<int> runs{0};
  auto timer = node_->create_wall_timer(2ms, [&] { ++runs; });
  // A second timer on the same single thread, which takes one run at a time and runs it before
  // it takes the next: its runs tell how far the executor got.
  std::atomic<int> beats{0};
  auto beat = node_->create_wall_timer(2ms, [&] { ++beats; });
  auto executor = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
  executor->add_node(node_);
  // Declared after the counters and timers, so it is destroyed before them.
  ros2_test::BackgroundSpin spin(executor);
  ASSERT_TRUE(ros2_test::WaitFor([&] { return runs >= 2; }));
  timer->cancel();
  EXPECT_TRUE(timer->is_canceled());
  // The first beat may have been taken before the cancel, the second was not: a run of the
  // cancelled timer taken before it has ended.
  const int beats_at_cancel = beats;
  ASSERT_TRUE(ros2_test::WaitFor([&] { return beats >= beats_at_cancel + 2; }));
  // The baseline is read after those two beats, so a run already under way at the cancel is
  // included in it and cannot be mistaken for a later one.
  const int after_cancel = runs;
  // Ten periods more, in which the timer would have been due ten times.
  ASSERT_TRUE(ros2_test::WaitFor([&] { return beats >= beats_at_cancel + 12; }));
  EXPECT_EQ(runs, after_cancel);
  // The arrow calls the timer's own reset, which starts it again. `timer.reset()` would drop the
  // pointer instead.
  timer->reset();
  EXPECT_FALSE(timer->is_canceled());
  EXPECT_TRUE(ros2_test::WaitFor([&] { return runs >= after_cancel + 2; }));
}

}  // namespace
