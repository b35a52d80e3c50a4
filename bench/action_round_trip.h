// The bare action round trip of the ROS 2 stand-in, shared as a reference by the benchmarks
// of the node's actions: BM_ActionGoal, a client sends a goal that the server accepts and
// succeeds at once, on an 8-thread executor; accepted_* is send to goal response, result_* send
// to result (two service round trips and the status messages).
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "latency_percentiles.h"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"

namespace action_bench {

using Clock = std::chrono::steady_clock;
using FollowJointTrajectory = control_msgs::action::FollowJointTrajectory;

inline void AwaitFlag(const std::atomic_bool& flag) {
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

inline void BM_ActionGoal(benchmark::State& state) {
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
}  // namespace action_bench
