// Latencies of the node's FollowJointTrajectory action on the simulated arm, in this process,
// the node spun on 8 threads as the program spins it and the client on the same executor:
// - BM_NodeGoal: goals of 0.2 s, each run to its end before the next; accepted_* from sending
//   the goal to its acceptance, feedback_* from sending it to its first feedback;
// - BM_NodeCancel: the cancel of a running 2 s goal, from sending the cancel to the canceled
//   result (the simulated arm's 100 ms reset included);
// - BM_ActionGoal, the reference: the bare action round trip of the ROS 2 stand-in.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "action_round_trip.h"
#include "latency_percentiles.h"
#include "node_bench_main.h"
#include "support/node_sandbox.h"
#include "support/ros_session.h"
#include "vardek_machine/ros_centre/ros_centre.h"

namespace {

using action_bench::AwaitFlag;
using action_bench::BM_ActionGoal;
using action_bench::Clock;
using action_bench::FollowJointTrajectory;
using orvis::arm_control::ros_centre::DefaultDeviceFactory;
using orvis::arm_control::ros_centre::RosCommunication;
using Client = rclcpp_action::Client<FollowJointTrajectory>;

// Two points of six joints: where the arm is taken to be at 0.1 s, then `target` at `seconds`.
FollowJointTrajectory::Goal MoveTo(double target, double seconds) {
  FollowJointTrajectory::Goal goal;
  for (const double position : {0.0, target}) {
    trajectory_msgs::msg::JointTrajectoryPoint point;
    point.positions.assign(6, position);
    goal.trajectory.points.push_back(point);
  }
  goal.trajectory.points[0].time_from_start.nanosec = 100000000;
  goal.trajectory.points[1].time_from_start.sec = static_cast<int32_t>(seconds);
  goal.trajectory.points[1].time_from_start.nanosec =
      static_cast<uint32_t>((seconds - static_cast<int32_t>(seconds)) * 1e9);
  return goal;
}

// The node on the simulated arm, with its fixed paths in a sandbox, and a client node. A first
// goal has run, so that one-time costs stay out of the timings.
class NodeOnSimulatedArm {
 public:
  NodeOnSimulatedArm()
      : node_(std::make_shared<RosCommunication>(DefaultDeviceFactory())),
        client_node_(std::make_shared<rclcpp::Node>("bench_client")) {
    node_->Init(sandbox_.ConfigDir().string(), true);
    client_ = rclcpp_action::create_client<FollowJointTrajectory>(client_node_,
                                                                  "/robot/follow_joint_trajectory");
    executor_.add_node(node_);
    executor_.add_node(client_node_);
    spinner_ = std::thread([this] { executor_.spin(); });
    client_->wait_for_action_server(std::chrono::seconds(10));
    auto handle = client_->async_send_goal(MoveTo(0.0, 0.2)).get();
    client_->async_get_result(handle).wait();
  }
  ~NodeOnSimulatedArm() {
    rclcpp::shutdown();
    spinner_.join();
  }

  Client& ActionClient() { return *client_; }

 private:
  test_support::NodeSandbox sandbox_;
  test_support::RosSession ros_{sandbox_.NodeArguments()};
  std::shared_ptr<RosCommunication> node_;
  std::shared_ptr<rclcpp::Node> client_node_;
  Client::SharedPtr client_;
  rclcpp::executors::MultiThreadedExecutor executor_{rclcpp::ExecutorOptions(), 8, true};
  std::thread spinner_;
};

void BM_NodeGoal(benchmark::State& state) {
  NodeOnSimulatedArm bench;
  LatencyPercentiles accepted;
  LatencyPercentiles first_feedback;
  Clock::time_point sent_at;
  std::atomic_bool feedback_seen{false};
  std::atomic_bool done{false};
  Client::SendGoalOptions callbacks;
  callbacks.goal_response_callback = [&](auto) { accepted.Add(Clock::now() - sent_at); };
  callbacks.feedback_callback = [&](auto, auto) {
    if (!feedback_seen.exchange(true)) first_feedback.Add(Clock::now() - sent_at);
  };
  callbacks.result_callback = [&](const auto&) { done.store(true, std::memory_order_release); };
  double target = 0.1;
  for (auto _ : state) {
    feedback_seen = false;
    done = false;
    sent_at = Clock::now();
    bench.ActionClient().async_send_goal(MoveTo(target, 0.2), callbacks);
    AwaitFlag(done);
    target = -target;
  }
  accepted.Report(state, "accepted_");
  first_feedback.Report(state, "feedback_");
}
BENCHMARK(BM_NodeGoal)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_NodeCancel(benchmark::State& state) {
  NodeOnSimulatedArm bench;
  LatencyPercentiles canceled;
  Clock::time_point cancel_sent_at;
  std::atomic_bool feedback_seen{false};
  std::atomic_bool done{false};
  Client::SendGoalOptions callbacks;
  callbacks.feedback_callback = [&](auto, auto) {
    feedback_seen.store(true, std::memory_order_release);
  };
  callbacks.result_callback = [&](const auto&) {
    canceled.Add(Clock::now() - cancel_sent_at);
    done.store(true, std::memory_order_release);
  };
  for (auto _ : state) {
    feedback_seen = false;
    done = false;
    auto handle = bench.ActionClient().async_send_goal(MoveTo(0.5, 2.0), callbacks).get();
    AwaitFlag(feedback_seen);
    cancel_sent_at = Clock::now();
    bench.ActionClient().async_cancel_goal(handle);
    AwaitFlag(done);
  }
  canceled.Report(state, "canceled_");
}
BENCHMARK(BM_NodeCancel)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ActionGoal)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return RunNodeBenchmarks(argc, argv); }
