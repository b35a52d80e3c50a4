// Latencies of the action protocol and of transform lookups through the ROS 2 stand-in.
//
// BM_ActionGoal: a client sends a goal that the server accepts and succeeds at once, on an
// 8-thread executor; accepted_* is send to goal response, result_* send to result (two
// service round trips and the status messages). BM_PublishReference: publish to callback of
// a small message on the same executor, for comparison. BM_LookupTransform: a two-edge chain,
// one static edge and one holding 10 s of samples at 100 Hz, looked up at random times.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "latency_percentiles.h"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "std_msgs/msg/u_int16.hpp"
#include "tf2_geometry_msgs/tf2_geometry_msgs.hpp"
#include "tf2_ros/buffer.h"

namespace {

using Clock = std::chrono::steady_clock;
using FollowJointTrajectory = control_msgs::action::FollowJointTrajectory;

void AwaitFlag(const std::atomic_bool& flag) {
  while (!flag.load(std::memory_order_acquire)) std::this_thread::yield();
}

// An initialised library with two nodes spun by an 8-thread executor, for one benchmark.
class TwoNodes {
 public:
  TwoNodes() {
    const char* argv[] = {"bench"};
    rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
    server = std::make_shared<rclcpp::Node>("server");
    client = std::make_shared<rclcpp::Node>("client");
  }
  void Spin() {
    executor_.add_node(server);
    executor_.add_node(client);
    spinner_ = std::thread([this] { executor_.spin(); });
  }
  ~TwoNodes() {
    rclcpp::shutdown();
    if (spinner_.joinable()) spinner_.join();
  }

  std::shared_ptr<rclcpp::Node> server;
  std::shared_ptr<rclcpp::Node> client;

 private:
  rclcpp::executors::MultiThreadedExecutor executor_{rclcpp::ExecutorOptions(), 8, true};
  std::thread spinner_;
};

void BM_ActionGoal(benchmark::State& state) {
  TwoNodes nodes;
  using GoalHandle = rclcpp_action::ServerGoalHandle<FollowJointTrajectory>;
  // Every status message lists every goal whose result is kept. A node serves a goal now and
  // then; this loop serves thousands a second, so results are kept for 10 ms here to hold the
  // list at a node's size.
  auto options = rcl_action_server_get_default_options();
  options.result_timeout.nanoseconds = 10000000;
  auto server = rclcpp_action::create_server<FollowJointTrajectory>(
      nodes.server, "/robot/follow_joint_trajectory",
      [](const rclcpp_action::GoalUUID&, std::shared_ptr<const FollowJointTrajectory::Goal>) {
        return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
      },
      [](std::shared_ptr<GoalHandle>) { return rclcpp_action::CancelResponse::ACCEPT; },
      [](std::shared_ptr<GoalHandle> handle) {
        handle->succeed(std::make_shared<FollowJointTrajectory::Result>());
      },
      options);
  auto client = rclcpp_action::create_client<FollowJointTrajectory>(
      nodes.client, "/robot/follow_joint_trajectory");
  nodes.Spin();
  client->wait_for_action_server(std::chrono::seconds(10));

  LatencyPercentiles accepted;
  LatencyPercentiles ended;
  Clock::time_point sent_at;
  std::atomic_bool done{false};
  rclcpp_action::Client<FollowJointTrajectory>::SendGoalOptions callbacks;
  callbacks.goal_response_callback = [&](auto) { accepted.Add(Clock::now() - sent_at); };
  callbacks.result_callback = [&](const auto&) {
    ended.Add(Clock::now() - sent_at);
    done.store(true, std::memory_order_release);
  };
  const FollowJointTrajectory::Goal goal;
  for (auto _ : state) {
    done = false;
    sent_at = Clock::now();
    client->async_send_goal(goal, callbacks);
    AwaitFlag(done);
  }
  accepted.Report(state, "accepted_");
  ended.Report(state, "result_");
}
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
