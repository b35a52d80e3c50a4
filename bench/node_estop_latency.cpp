// Request-to-response time of the node's e-stop service, from a client node in this process:
// - BM_EStopIdle: engaging it while the node has nothing else to do;
// - BM_EStopDuringForceMove: engaging it while a force point-to-point move runs in the general
//   services group (on the scripted machine the move lasts until the e-stop's reset ends it);
// - BM_EStopReleaseDuringForceMove: releasing it beside force moves (200 ms each) that are kept
//   running one after the other;
// - BM_PlainServiceRoundTrip, the reference: a SetBool service that answers at once, on the
//   same 8-thread executor.
// Only the timed request counts: an engaged stop is released after each one, untimed.
// Each reports p50_us and p99_us.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "latency_percentiles.h"
#include "node_bench_main.h"
#include "rclcpp/rclcpp.hpp"
#include "std_srvs/srv/set_bool.hpp"
#include "support/fake_devices.h"
#include "support/node_sandbox.h"
#include "support/ros_session.h"
#include "vardek_machine/ros_centre/ros_centre.h"
#include "vardek_protocol/srv/arm_single_force_pos_ctrl_paras.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using orvis::arm_control::ros_centre::RosCommunication;
using std_srvs::srv::SetBool;
using test_support::FakeMachine;
using vardek_protocol::srv::ArmSingleForcePosCtrlParas;

constexpr auto kForceMove = std::chrono::milliseconds(200);

using ForceMove = rclcpp::Client<ArmSingleForcePosCtrlParas>::SharedFuture;

// Calls `client` with `data` once per benchmark iteration and gathers the round trips. `before`
// and `after` run untimed around each call.
void TimeCalls(benchmark::State& state, rclcpp::Client<SetBool>& client, bool data = false,
               const std::function<void()>& before = {}, const std::function<void()>& after = {}) {
  client.wait_for_service(std::chrono::seconds(10));
  auto request = std::make_shared<SetBool::Request>();
  request->data = data;
  LatencyPercentiles latencies;
  for (auto _ : state) {
    if (before) before();
    const auto start = Clock::now();
    client.async_send_request(request).get();
    latencies.Add(Clock::now() - start);
    if (after) after();
  }
  latencies.Report(state);
}

// An executor of 8 threads, spinning until destruction.
class Spinner {
 public:
  explicit Spinner(const std::vector<std::shared_ptr<rclcpp::Node>>& nodes) {
    for (const auto& node : nodes) executor_.add_node(node);
    thread_ = std::thread([this] { executor_.spin(); });
  }
  // Shutting ROS down ends spinning, also when spin() has not started yet.
  ~Spinner() {
    rclcpp::shutdown();
    thread_.join();
  }

 private:
  rclcpp::executors::MultiThreadedExecutor executor_{rclcpp::ExecutorOptions(), 8, true};
  std::thread thread_;
};

// The node on fake devices, without request dumps, and a client node.
class NodeUnderBench {
 public:
  NodeUnderBench() {
    node_ = std::make_shared<RosCommunication>(devices_.Factory());
    node_->Init(sandbox_.ConfigDir().string(), true);
    client_node_ = std::make_shared<rclcpp::Node>("bench_client");
    e_stop_ = client_node_->create_client<SetBool>("/robot/estop_service");
    force_ = client_node_->create_client<ArmSingleForcePosCtrlParas>("/robot/force_p2p_service");
    spinner_ =
        std::make_unique<Spinner>(std::vector<std::shared_ptr<rclcpp::Node>>{node_, client_node_});
    force_->wait_for_service(std::chrono::seconds(10));
  }
  ~NodeUnderBench() {
    moving_ = false;
    if (mover_.joinable()) mover_.join();
    spinner_.reset();
  }

  FakeMachine& Machine() { return *devices_.Machine(0); }

  // Starts a force move and returns once the machine runs it.
  ForceMove StartForceMove() {
    const int started = Machine().Count(FakeMachine::Hook::MyForceP2P);
    auto move = force_->async_send_request(ForceRequest()).share();
    while (Machine().Count(FakeMachine::Hook::MyForceP2P) == started) std::this_thread::yield();
    return move;
  }

  // Keeps force moves of kForceMove in the general services group until destruction; returns
  // once the first one runs.
  void KeepMoving() {
    Machine().SetDelay(FakeMachine::Hook::MyForceP2P, kForceMove);
    mover_ = std::thread([this] {
      while (moving_) force_->async_send_request(ForceRequest()).get();
    });
    while (Machine().Count(FakeMachine::Hook::MyForceP2P) == 0) std::this_thread::yield();
  }

  // Releases an engaged e-stop.
  void Release() {
    auto request = std::make_shared<SetBool::Request>();
    e_stop_->async_send_request(request).get();
  }

  rclcpp::Client<SetBool>& EStop() { return *e_stop_; }

 private:
  static std::shared_ptr<ArmSingleForcePosCtrlParas::Request> ForceRequest() {
    auto request = std::make_shared<ArmSingleForcePosCtrlParas::Request>();
    request->mode = 1;
    request->paras = "cat_stiff: [1, 1, 1, 1, 1, 1]\ncat_force: [0, 0, 1, 0, 0, 0]";
    return request;
  }

  test_support::NodeSandbox sandbox_;
  test_support::RosSession ros_{sandbox_.NodeArguments({"-p", "save_input:=false"})};
  test_support::FakeDevices devices_;
  std::shared_ptr<RosCommunication> node_;
  std::shared_ptr<rclcpp::Node> client_node_;
  rclcpp::Client<SetBool>::SharedPtr e_stop_;
  rclcpp::Client<ArmSingleForcePosCtrlParas>::SharedPtr force_;
  std::unique_ptr<Spinner> spinner_;
  std::atomic<bool> moving_{true};
  std::thread mover_;
};

void BM_EStopIdle(benchmark::State& state) {
  NodeUnderBench bench;
  TimeCalls(state, bench.EStop(), true, {}, [&] { bench.Release(); });
}
BENCHMARK(BM_EStopIdle)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_EStopDuringForceMove(benchmark::State& state) {
  NodeUnderBench bench;
  bench.Machine().SetHoldUntilStop(FakeMachine::Hook::MyForceP2P, true);
  ForceMove move;
  TimeCalls(
      state, bench.EStop(), true, [&] { move = bench.StartForceMove(); },
      [&] {
        move.wait();  // the e-stop's stop ended it
        bench.Release();
      });
}
BENCHMARK(BM_EStopDuringForceMove)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_EStopReleaseDuringForceMove(benchmark::State& state) {
  NodeUnderBench bench;
  bench.KeepMoving();
  TimeCalls(state, bench.EStop());
}
BENCHMARK(BM_EStopReleaseDuringForceMove)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PlainServiceRoundTrip(benchmark::State& state) {
  const test_support::RosSession ros;
  auto server_node = std::make_shared<rclcpp::Node>("bench_server");
  auto client_node = std::make_shared<rclcpp::Node>("bench_client");
  auto service = server_node->create_service<SetBool>(
      "/bench/set_bool",
      [](const std::shared_ptr<SetBool::Request>, std::shared_ptr<SetBool::Response> response) {
        response->success = true;
      });
  auto client = client_node->create_client<SetBool>("/bench/set_bool");
  const Spinner spinner({server_node, client_node});
  TimeCalls(state, *client);
}
BENCHMARK(BM_PlainServiceRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return RunNodeBenchmarks(argc, argv); }
