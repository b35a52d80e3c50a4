// The node's state publishing on a scripted machine, in this process:
// - BM_StatusToJointState: from a status sample handed to the machine to the /joint_states
//   callback of a subscriber, one sample at a time (p50_us, p99_us);
// - BM_PassRate: joint states per second while the machine hands out samples back to back,
//   with a silent force sensor (each pass waits its 1 ms for a sample) and with one that
//   delivers a sample every millisecond;
// - BM_BarePublishToCallback, the reference: a JointState published straight to a subscriber
//   on the same 8-thread executor.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "latency_percentiles.h"
#include "node_bench_main.h"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "support/fake_devices.h"
#include "support/node_sandbox.h"
#include "support/ros_session.h"
#include "vardek_machine/ros_centre/ros_centre.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvis::arm_control::machine::MachineBase;
using orvis::arm_control::ros_centre::RosCommunication;
using sensor_msgs::msg::JointState;
using test_support::FakeMachine;
using test_support::ScriptedForceSensor;

MachineBase::Info JointSample() {
  MachineBase::Info info;
  info.time_stamp = 1.0;
  info.joint = {{true, std::vector<double>(6, 0.5)}};
  info.effort = {{true, std::vector<double>(6, 1.0)}};
  return info;
}

void AwaitCount(const std::atomic<int>& counter, int target) {
  while (counter.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

// The node on fake devices, spun on 8 threads as the program spins it, beside a subscriber of
// its joint states.
class NodeUnderBench {
 public:
  explicit NodeUnderBench(const std::function<void(test_support::FakeDevices&)>& script = {}) {
    if (script) script(devices_);
    node_ = std::make_shared<RosCommunication>(devices_.Factory());
    node_->Init(sandbox_.ConfigDir().string(), true);
    listener_ = std::make_shared<rclcpp::Node>("bench_listener");
    subscription_ = listener_->create_subscription<JointState>(
        "/joint_states", 10, [this](JointState::ConstSharedPtr) {
          seen_.push_back(Clock::now() - sent_at_.load(std::memory_order_acquire));
          delivered_.fetch_add(1, std::memory_order_release);
        });
    executor_.add_node(node_);
    executor_.add_node(listener_);
    spinner_ = std::thread([this] { executor_.spin(); });
  }
  // Shutting ROS down ends spinning, also when spin() has not started yet.
  ~NodeUnderBench() {
    rclcpp::shutdown();
    spinner_.join();
  }

  test_support::FakeDevices& Devices() { return devices_; }
  void MarkSent() { sent_at_.store(Clock::now(), std::memory_order_release); }
  const std::atomic<int>& Delivered() const { return delivered_; }
  const std::vector<Clock::duration>& Seen() const { return seen_; }

 private:
  test_support::NodeSandbox sandbox_;
  test_support::RosSession ros_{sandbox_.NodeArguments()};
  test_support::FakeDevices devices_;
  std::shared_ptr<RosCommunication> node_;
  std::shared_ptr<rclcpp::Node> listener_;
  rclcpp::Subscription<JointState>::SharedPtr subscription_;
  rclcpp::executors::MultiThreadedExecutor executor_{rclcpp::ExecutorOptions(), 8, true};
  std::thread spinner_;
  std::atomic<Clock::time_point> sent_at_{Clock::now()};
  std::atomic<int> delivered_{0};
  std::vector<Clock::duration> seen_;  // written by the one subscription callback
};

void BM_StatusToJointState(benchmark::State& state) {
  NodeUnderBench bench;
  int expected = 0;
  for (auto _ : state) {
    bench.MarkSent();
    bench.Devices().FeedStatus(JointSample());
    AwaitCount(bench.Delivered(), ++expected);
  }
  LatencyPercentiles latencies;
  for (const auto& latency : bench.Seen()) latencies.Add(latency);
  latencies.Report(state);
}
BENCHMARK(BM_StatusToJointState)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PassRate(benchmark::State& state) {
  const bool sensor_at_1khz = state.range(0) == 1;
  std::atomic<bool> stop{false};
  std::thread sensor_feed;
  NodeUnderBench bench([&](test_support::FakeDevices& devices) {
    devices.Machine(0)->SetInfoSource(FakeMachine::Hook::GetInfo, [](MachineBase::Info& info) {
      info = JointSample();
      return true;
    });
    if (!sensor_at_1khz) return;
    sensor_feed = std::thread([&stop, sensor = devices.Sensor(0)] {
      for (auto next = Clock::now(); !stop; next += std::chrono::milliseconds(1)) {
        sensor->Script({ScriptedForceSensor::Sample(1, 2, 3, 4, 5, 6)});
        std::this_thread::sleep_until(next);
      }
    });
  });
  const int before = bench.Delivered().load();
  const auto start = Clock::now();
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters["passes_per_second"] = (bench.Delivered().load() - before) / seconds;
  stop = true;
  if (sensor_feed.joinable()) sensor_feed.join();
}
BENCHMARK(BM_PassRate)->ArgName("sensor_1khz")->Arg(0)->Arg(1)->UseRealTime();

void BM_BarePublishToCallback(benchmark::State& state) {
  const test_support::RosSession ros;
  auto node = std::make_shared<rclcpp::Node>("bare_latency");
  std::atomic<int> delivered{0};
  std::atomic<Clock::time_point> sent_at{Clock::now()};
  std::vector<Clock::duration> seen;
  auto subscription =
      node->create_subscription<JointState>("/joint_states", 10, [&](JointState::ConstSharedPtr) {
        seen.push_back(Clock::now() - sent_at.load(std::memory_order_acquire));
        delivered.fetch_add(1, std::memory_order_release);
      });
  auto publisher = node->create_publisher<JointState>("/joint_states", 10);
  rclcpp::executors::MultiThreadedExecutor executor(rclcpp::ExecutorOptions(), 8, true);
  executor.add_node(node);
  std::thread spinner([&] { executor.spin(); });
  JointState message;
  message.position.assign(6, 0.5);
  int expected = 0;
  for (auto _ : state) {
    sent_at.store(Clock::now(), std::memory_order_release);
    publisher->publish(message);
    AwaitCount(delivered, ++expected);
  }
  rclcpp::shutdown();
  spinner.join();
  LatencyPercentiles latencies;
  for (const auto& latency : seen) latencies.Add(latency);
  latencies.Report(state);
}
BENCHMARK(BM_BarePublishToCallback)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return NodeBenchmarkMain(argc, argv); }
