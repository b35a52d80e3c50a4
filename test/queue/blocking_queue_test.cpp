/*
 * Exercises a blocking queue of bounded or unlimited capacity: which elements a full queue drops,
 * how its waiting calls wake or time out, and whether it loses elements or outgrows its bound when
 * threads compete. Tables of cases feed the parameterized tests, where one body runs against
 * different capacities or ways to empty the queue. Some tests need a push or pop to land during a
 * wait; they use a helper that polls the kernel's state for the waiting thread, or a short sleep.
 * The allocation test compares a per-thread count from just before and after one push.
 */
#include "vardek_machine/blocking_queue.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <future>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sample_record.h"
#include "thread_allocations.h"

namespace {

using orvis::utils::BlockingQueue;
using queue_test::Sample;
using queue_test::SixJointSample;
using namespace std::chrono_literals;

// Whether the thread `tid` of this process sleeps (state S), as it does while it waits on a
// condition variable.
bool IsSleeping(pid_t tid) {
  // The stat line reads like "123 (name) S 1 ...". The name may itself hold spaces and
  // parentheses, so the last ')' is searched for and the state letter sits two characters after
  // it. A thread that has ended has no such file; the line then stays empty and the answer is
  // false.
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

// Runs `act` on a thread of its own once the constructing thread sleeps on a queue, or at the
// end of its scope when that thread returned without waiting.
class OnceAsleep {
 public:
  // Construct it on the thread that is about to wait: gettid() here names the thread to watch. A
  // sleep for another reason, such as a contended lock, shows the same state S and lets act run
  // too.
  explicit OnceAsleep(std::function<void()> act)
      : waiter_(gettid()), actor_([this, act = std::move(act)] {
          while (!done_ && !IsSleeping(waiter_)) std::this_thread::yield();
          act();
        }) {}
  // Setting done_ releases the actor from its polling loop, so act runs once even if the wait
  // never slept, and the join completes before the checks that follow the scope. What act refers
  // to must therefore outlive this object.
  ~OnceAsleep() {
    done_ = true;
    actor_.join();
  }
  OnceAsleep(const OnceAsleep&) = delete;
  OnceAsleep& operator=(const OnceAsleep&) = delete;

 private:
  const pid_t waiter_;
  std::atomic<bool> done_{false};
  std::thread actor_;  // last: starts once the members it reads are set
};

// Pop would block on an empty queue, so the size is asked first; this holds only while no other
// thread takes elements.
std::vector<int> Drain(BlockingQueue<int>& queue) {
  std::vector<int> items;
  while (queue.Size() > 0) items.push_back(queue.Pop());
  return items;
}

struct CapacityCase {
  unsigned long capacity;
  std::vector<int> pushed;
  std::vector<int> kept;
};

class QueueCapacity : public testing::TestWithParam<CapacityCase> {};

TEST_P(QueueCapacity, FullQueueDropsOldest) {
  const auto& c = GetParam();
  BlockingQueue<int> queue(c.capacity);
  for (int item : c.pushed) queue.Push(item);
  EXPECT_EQ(queue.Size(), c.kept.size());
  EXPECT_EQ(Drain(queue), c.kept);
}

// Capacity 2 given 1, 2, 3 has dropped the 1 by the third push and keeps {2, 3}; capacity 0 sets
// no bound, so all five stay.
INSTANTIATE_TEST_SUITE_P(Table, QueueCapacity,
                         testing::Values(CapacityCase{1, {1, 2, 3}, {3}},
                                         CapacityCase{2, {1, 2, 3}, {2, 3}},
                                         CapacityCase{0, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}}));

struct EmptyingCase {
  const char* name;
  unsigned long capacity;
  int pushed_before;  // pushes before the emptying
  std::function<void(BlockingQueue<Sample>&)> empty;
};

void PrintTo(const EmptyingCase& c, std::ostream* os) { *os << c.name; }

class PushAfterEmptying : public testing::TestWithParam<EmptyingCase> {};

// The slot a pop or a clear freed keeps its lists' storage for the next push.
TEST_P(PushAfterEmptying, AllocatesNothingOnThePushingThread) {
  const EmptyingCase& c = GetParam();
  BlockingQueue<Sample> queue(c.capacity);
  const Sample sample = SixJointSample(1.0);
  for (int k = 0; k < c.pushed_before; ++k) queue.Push(sample);
  c.empty(queue);
  // Read after the emptying and with the sample already built, so that only the push itself falls
  // between the two counts.
  const std::size_t before = queue_test::ThreadAllocations();
  queue.Push(sample);
  EXPECT_EQ(queue_test::ThreadAllocations() - before, 0u);
  EXPECT_EQ(queue.Front().joints, sample.joints);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PushAfterEmptying,
    testing::Values(
        EmptyingCase{"pop", 1, 1, [](BlockingQueue<Sample>& queue) { queue.Pop(); }},
        EmptyingCase{"timed_pop_into_a_kept_record", 1, 1,
                     [](BlockingQueue<Sample>& queue) {
                       Sample kept = SixJointSample(0.0);
                       queue.TimedPop(kept, 0.0);
                     }},
        EmptyingCase{"clear", 1, 1, [](BlockingQueue<Sample>& queue) { queue.Clear(); }},
        EmptyingCase{"pop_of_two", 2, 2, [](BlockingQueue<Sample>& queue) { queue.Pop(); }},
        EmptyingCase{"pop_unbounded", 0, 1, [](BlockingQueue<Sample>& queue) { queue.Pop(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlockingQueue, TimedPopMissLeavesOutputAndWaits) {
  BlockingQueue<int> queue(1);
  int out = 42;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(queue.TimedPop(out, 0.001));
  // Time-outs are in seconds, so 0.001 must last at least 1 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1ms);
  EXPECT_EQ(out, 42);
}

TEST(BlockingQueue, TimedPopTakesElementPushedWhileWaiting) {
  BlockingQueue<int> queue(1);
  std::thread producer([&] {
    // Gives the main thread time to enter its wait; should the push come first, the pop finds the
    // element and the checks hold all the same.
    std::this_thread::sleep_for(20ms);
    queue.Push(7);
  });
  int out = 0;
  EXPECT_TRUE(queue.TimedPop(out, 10.0));
  producer.join();
  EXPECT_EQ(out, 7);
  EXPECT_EQ(queue.Size(), 0u);
}

TEST(BlockingQueue, TimedPopBelowOneMicrosecondStillTakesPresentElement) {
  BlockingQueue<int> queue(1);
  int out = 0;
  // Half a microsecond truncates to 0 in a count of whole microseconds; an empty queue must then
  // miss and a filled one still deliver.
  EXPECT_FALSE(queue.TimedPop(out, 0.0000005));
  queue.Push(5);
  EXPECT_TRUE(queue.TimedPop(out, 0.0000005));
  EXPECT_EQ(out, 5);
}

TEST(BlockingQueue, TimedPopRejectsANegativeTimeOut) {
  BlockingQueue<int> queue(1);
  int out = 0;
  EXPECT_FALSE(queue.TimedPop(out, -1.0));
}

// A time-out that would overflow the microsecond count still waits for a later push.
TEST(BlockingQueue, TimedPopClampsAHugeTimeOut) {
  BlockingQueue<int> queue(1);
  int out = 0;
  {
    const OnceAsleep push([&] { queue.Push(9); });
    // 1e12 seconds are 1e21 nanoseconds, far past the 9.2e18 or so that a signed 64-bit count
    // holds.
    EXPECT_TRUE(queue.TimedPop(out, 1e12));
  }
  EXPECT_EQ(out, 9);
}

TEST(BlockingQueue, FrontCopiesAndKeeps) {
  BlockingQueue<int> queue(1);
  queue.Push(3);
  EXPECT_EQ(queue.Front(), 3);
  EXPECT_EQ(queue.Front(), 3);
  EXPECT_EQ(queue.Size(), 1u);
}

TEST(BlockingQueue, TryFrontNeverWaits) {
  BlockingQueue<int> queue(1);
  int out = -1;
  EXPECT_FALSE(queue.TryFront(out));
  EXPECT_EQ(out, -1);
  queue.Push(4);
  EXPECT_TRUE(queue.TryFront(out));
  EXPECT_EQ(out, 4);
  EXPECT_EQ(queue.Size(), 1u);
}

// The wait of a reader that only looks: woken by the push, it leaves the element for the taker.
TEST(BlockingQueue, TimedFrontTakesACopyOfAnElementPushedWhileWaitingAndLeavesIt) {
  BlockingQueue<int> queue(1);
  int out = 0;
  {
    const OnceAsleep push([&] { queue.Push(6); });
    EXPECT_TRUE(queue.TimedFront(out, 10.0));
  }
  EXPECT_EQ(out, 6);
  EXPECT_EQ(queue.Size(), 1u);
  EXPECT_FALSE(BlockingQueue<int>(1).TimedFront(out, 0.001));
}

TEST(BlockingQueue, ClearDoesNotWakeWaitingPopButNextPushDoes) {
  BlockingQueue<int> queue(1);
  std::promise<int> popped;
  auto result = popped.get_future();
  std::thread consumer([&] { popped.set_value(queue.Pop()); });
  std::this_thread::sleep_for(20ms);
  queue.Clear();
  // If Clear released the waiting Pop, the future would become ready here; a timeout shows the
  // consumer still waits.
  EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout);
  queue.Push(11);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), 11);
  consumer.join();
}

struct EmptyingWakeCase {
  const char* name;
  std::function<void(BlockingQueue<int>&)> empty;
};

void PrintTo(const EmptyingWakeCase& c, std::ostream* os) { *os << c.name; }

class AwaitEmpty : public testing::TestWithParam<EmptyingWakeCase> {};

// The wait's deadline is a day away: only the emptying ends it.
TEST_P(AwaitEmpty, EndsWhenTheLastElementIsTaken) {
  BlockingQueue<int> queue(2);
  queue.Push(1);
  {
    const OnceAsleep empty([&] { GetParam().empty(queue); });
    EXPECT_TRUE(queue.AwaitEmpty(std::chrono::steady_clock::now() + 24h));
  }
  EXPECT_EQ(queue.Size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AwaitEmpty,
    testing::Values(EmptyingWakeCase{"pop", [](BlockingQueue<int>& queue) { queue.Pop(); }},
                    EmptyingWakeCase{"timed_pop",
                                     [](BlockingQueue<int>& queue) {
                                       int out = 0;
                                       queue.TimedPop(out, 1.0);
                                     }},
                    EmptyingWakeCase{"clear", [](BlockingQueue<int>& queue) { queue.Clear(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A pop that leaves an element behind does not end the wait; an empty queue ends it at once.
TEST(BlockingQueue, AwaitEmptyAnswersFalseAtTheDeadlineWhileAnElementStays) {
  BlockingQueue<int> queue(2);
  queue.Push(1);
  queue.Push(2);
  {
    const OnceAsleep pop([&] { queue.Pop(); });
    EXPECT_FALSE(queue.AwaitEmpty(std::chrono::steady_clock::now() + 50ms));
  }
  // The scope's end joined the popping thread, so one element is left here even if its pop ran
  // after the deadline.
  EXPECT_EQ(queue.Size(), 1u);
  queue.Pop();
  // A default time point is the clock's epoch, long past: only an emptiness check made regardless
  // of the deadline gives true.
  EXPECT_TRUE(queue.AwaitEmpty(std::chrono::steady_clock::time_point{}));
}

TEST(BlockingQueue, ConcurrentProducersAndConsumersLoseNothingUnbounded) {
  constexpr int kProducers = 4;
  constexpr int kItemsEach = 2000;
  BlockingQueue<int> queue(0);
  std::vector<std::thread> threads;
  std::mutex seen_mutex;
  std::multiset<int> seen;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      // p * 2000 + i gives the producers separate ranges, 0 to 1999 up to 6000 to 7999, so a
      // repeated number means an element delivered twice.
      for (int i = 0; i < kItemsEach; ++i) queue.Push(p * kItemsEach + i);
    });
  }
  for (int c = 0; c < 2; ++c) {
    threads.emplace_back([&] {
      // Each of the two consumers takes 4000 of the 8000 elements; the pops match the pushes
      // exactly, so no Pop is left waiting at the join.
      for (int i = 0; i < kProducers * kItemsEach / 2; ++i) {
        const int item = queue.Pop();
        std::lock_guard<std::mutex> lock(seen_mutex);
        seen.insert(item);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(seen.size(), static_cast<size_t>(kProducers * kItemsEach));
  EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), seen.size());
}

TEST(BlockingQueue, BoundedQueueNeverExceedsCapacityUnderContention) {
  BlockingQueue<int> queue(2);
  std::atomic<bool> stop{false};
  std::atomic<unsigned long> largest{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) queue.Push(i);
    });
  }
  std::thread watcher([&] {
    while (!stop) {
      const unsigned long size = queue.Size();
      if (size > largest) largest = size;
      int out;
      // A zero time-out keeps the loop coming back to stop; out may stay unset because nothing
      // reads it.
      queue.TimedPop(out, 0.0);
    }
  });
  for (auto& producer : producers) producer.join();
  stop = true;
  watcher.join();
  EXPECT_LE(largest.load(), 2u);
  EXPECT_LE(queue.Size(), 2u);
}

}  // namespace
