// Latencies of the action protocol and of transform lookups through the ROS 2 stand-in.
//
// BM_ActionGoal: the bare action round trip of action_round_trip.h. BM_PublishReference: publish to
// callback of a small message on the same executor, for comparison. BM_LookupTransform: a two-edge
// chain, one static edge and one holding 10 s of samples at 100 Hz, looked up at random times.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "action_round_trip.h"
#include "latency_percentiles.h"
#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/u_int16.hpp"
#include "tf2_geometry_msgs/tf2_geometry_msgs.hpp"
#include "tf2_ros/buffer.h"

namespace {

using Clock = std::chrono::steady_clock;
using action_bench::AwaitFlag;
using action_bench::BM_ActionGoal;
using action_bench::TwoNodes;

BENCHMARK(BM_ActionGoal)->UseRealTime();

void BM_PublishReference(benchmark::State& state) {
  TwoNodes nodes;
  LatencyPercentiles delivered;
  Clock::time_point sent_at;
  std::atomic_bool done{false};
  auto subscription = nodes.server->create_subscription<std_msgs::msg::UInt16>(
      "/reference", 10, [&](const std_msgs::msg::UInt16&) {
        delivered.Add(Clock::now() - sent_at);
        done.store(true, std::memory_order_release);
      });
  auto publisher = nodes.client->create_publisher<std_msgs::msg::UInt16>("/reference", 10);
  nodes.Spin();
  const std_msgs::msg::UInt16 message;
  for (auto _ : state) {
    done = false;
    sent_at = Clock::now();
    publisher->publish(message);
    AwaitFlag(done);
  }
  delivered.Report(state);
}
BENCHMARK(BM_PublishReference)->UseRealTime();

geometry_msgs::msg::TransformStamped Edge(const char* parent, const char* child,
                                          int64_t nanoseconds, double x) {
  geometry_msgs::msg::TransformStamped transform;
  transform.header.frame_id = parent;
  transform.header.stamp = rclcpp::Time(nanoseconds);
  transform.child_frame_id = child;
  transform.transform.translation.x = x;
  tf2::Quaternion rotation;
  rotation.setRPY(0, 0, x);
  transform.transform.rotation = tf2::toMsg(rotation);
  return transform;
}

void BM_LookupTransform(benchmark::State& state) {
  tf2_ros::Buffer buffer(std::make_shared<rclcpp::Clock>());
  buffer.setTransform(Edge("base_footprint", "arm_base_link", 0, 0.3), "bench", true);
  constexpr int64_t kPeriod = 10000000;  // 100 Hz
  constexpr int kSamples = 1001;         // 10 s
  for (int i = 0; i < kSamples; ++i) {
    buffer.setTransform(Edge("map", "base_footprint", (i + 1) * kPeriod, i * 0.01), "bench");
  }
  std::mt19937 random(7);
  std::uniform_int_distribution<int64_t> within(kPeriod, kSamples * kPeriod);
  std::vector<tf2::TimePoint> times(4096);
  for (auto& time : times) time = tf2::TimePoint(tf2::Duration(within(random)));

  LatencyPercentiles lookups;
  std::size_t next = 0;
  for (auto _ : state) {
    const tf2::TimePoint time = times[next++ % times.size()];
    const Clock::time_point start = Clock::now();
    auto transform = buffer.lookupTransform("arm_base_link", "map", time);
    lookups.Add(Clock::now() - start);
    benchmark::DoNotOptimize(transform);
  }
  lookups.Report(state);
}
BENCHMARK(BM_LookupTransform);

}  // namespace

BENCHMARK_MAIN();
