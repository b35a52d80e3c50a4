// Publish-to-callback latency of a six-joint JointState through the in-process transport, on
// an 8-thread and a single-threaded executor, with 1 and 4 subscriptions. The reference hands
// the same shared pointer between two threads through a BlockingQueue. Each iteration
// publishes one message and waits until every subscription has it; p50_us and p99_us are the
// delivery latencies, items_per_second the deliveries per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "latency_percentiles.h"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "six_joint_state.h"
#include "vardek_machine/blocking_queue.h"

namespace {

using Clock = std::chrono::steady_clock;
using sensor_msgs::msg::JointState;

// Waits for `counter` to reach `target` without sleeping, as the callbacks are quick.
void AwaitCount(const std::atomic<int>& counter, int target) {
  while (counter.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

// The benchmark thread stamps the send time, publishes and polls the delivery count, while the
// executor's threads run the callbacks that record the latencies. One message is under way at a
// time, so a single send time serves all subscriptions.
void BM_PublishToCallback(benchmark::State& state) {
  const bool multi_threaded = state.range(0) == 8;
  const int subscriptions = static_cast<int>(state.range(1));
  const char* argv[] = {"bench"};
  // The benchmark library may call this function several times for one row, so each call sets ROS
  // up and shuts it down again.
  rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  {
    auto node = std::make_shared<rclcpp::Node>("latency");
    std::atomic<int> delivered{0};
    std::atomic<int64_t> sent_at{0};
    // Sized before any callback exists, so the outer vector never moves, and callback i appends
    // only to its own list, without a lock.
    std::vector<std::vector<Clock::duration>> seen(subscriptions);
    std::vector<rclcpp::Subscription<JointState>::SharedPtr> subs;
    for (int i = 0; i < subscriptions; ++i) {
      subs.push_back(node->create_subscription<JointState>(
          "/joint_states", 10, [&, i](JointState::ConstSharedPtr) {
            // Both sides are raw steady_clock ticks. Subscriptions share the send time, so a
            // callback that runs after another one includes that wait in its latency.
            seen[i].push_back(Clock::duration(Clock::now().time_since_epoch().count() -
                                              sent_at.load(std::memory_order_acquire)));
            // Counted last: the release pairs with the acquire in AwaitCount, so the next send
            // time is stored only after each callback has read the current one.
            delivered.fetch_add(1, std::memory_order_release);
          }));
    }
    auto publisher = node->create_publisher<JointState>("/joint_states", 10);
    std::unique_ptr<rclcpp::Executor> executor;
    if (multi_threaded) {
      executor = std::make_unique<rclcpp::executors::MultiThreadedExecutor>(
          rclcpp::ExecutorOptions(), 8, true);
    } else {
      executor = std::make_unique<rclcpp::executors::SingleThreadedExecutor>();
    }
    executor->add_node(node);
    std::thread spinner([&] { executor->spin(); });

    const JointState message = SixJoints();
    int expected = 0;
    for (auto _ : state) {
      sent_at.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
      publisher->publish(message);
      // The count is never reset, so the target grows with it: 4, 8, 12 with four subscriptions.
      expected += subscriptions;
      AwaitCount(delivered, expected);
    }
    // Shutdown makes spin() return, and after the join no callback can still append to the lists
    // read below.
    rclcpp::shutdown();
    spinner.join();
    LatencyPercentiles latencies;
    for (const auto& per_subscription : seen) {
      // The subscriptions are pooled: 100 iterations with four of them give 400 samples.
      for (const auto& latency : per_subscription) latencies.Add(latency);
    }
    latencies.Report(state);
  }
  rclcpp::shutdown();
}
// Delivery happens on other threads, so wall time is measured rather than this thread's CPU time.
BENCHMARK(BM_PublishToCallback)
    ->ArgNames({"threads", "subscriptions"})
    ->Args({8, 1})
    ->Args({8, 4})
    ->Args({1, 1})
    ->Args({1, 4})
    ->UseRealTime();

void BM_BlockingQueueReference(benchmark::State& state) {
  orvis::utils::BlockingQueue<std::shared_ptr<const JointState>> queue(1);
  std::atomic<int> delivered{0};
  std::atomic<int64_t> sent_at{0};
  std::vector<Clock::duration> seen;
  std::thread consumer([&] {
    // A null pointer is the end mark, so a real message must never be null.
    for (auto message = queue.Pop(); message; message = queue.Pop()) {
      seen.push_back(Clock::duration(Clock::now().time_since_epoch().count() -
                                     sent_at.load(std::memory_order_acquire)));
      delivered.fetch_add(1, std::memory_order_release);
    }
  });
  // One message serves the whole run; only the pointer to it passes through the queue.
  const auto message = std::make_shared<const JointState>(SixJoints());
  int expected = 0;
  for (auto _ : state) {
    sent_at.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    queue.Push(message);
    AwaitCount(delivered, ++expected);
  }
  // Without this end mark the consumer would stay in Pop() and the join would not return.
  queue.Push(nullptr);
  consumer.join();
  LatencyPercentiles latencies;
  for (const auto& latency : seen) latencies.Add(latency);
  latencies.Report(state);
}
BENCHMARK(BM_BlockingQueueReference)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
