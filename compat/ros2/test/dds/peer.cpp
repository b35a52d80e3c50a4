// The other process of the DDS tests. Modes:
//   serve        echoes "/ping" onto "/pong", serves "/lookup" and the action "/count", until
//                "/done" arrives
//   late-joiner  prints what a transient-local subscription to "/latched" gets, then exits
//   call         calls "/lookup" the moment it is ready, then sends "/count" a goal the
//                moment that is ready, prints what came back and exits
//   stand-in     publishes "/joint_states" and serves the SetBool "/robot/estop_service" as
//                the driver node does; exits shortly after one call
//   locators     prints the locators of a participant made as the transport makes it
// Every mode ends by itself within a bound, with exit code 3 when it timed out.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dds_test_support.h"
#include "participant.h"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "ros2_compat_test_msgs/action/count.hpp"
#include "ros2_compat_test_msgs/srv/lookup.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "std_msgs/msg/bool.hpp"
#include "std_msgs/msg/u_int16.hpp"
#include "std_srvs/srv/set_bool.hpp"

namespace {

using namespace std::chrono_literals;
using Count = ros2_compat_test_msgs::action::Count;
using CountHandle = rclcpp_action::ServerGoalHandle<Count>;
// Bounds a single wait, not a whole mode: the call mode may spend it once on the service and again
// on the action server.
constexpr auto kLifetime = 30s;

// Spins `node` on a thread until the flag is raised or the lifetime ends.
int SpinUntil(const rclcpp::Node::SharedPtr& node, const std::atomic_bool& finished) {
  // The executor spins on a thread of its own so that this one can watch the flag and the clock in
  // steps of 5 ms.
  rclcpp::executors::MultiThreadedExecutor executor;
  executor.add_node(node);
  std::thread spinner([&] { executor.spin(); });
  const auto deadline = std::chrono::steady_clock::now() + kLifetime;
  while (!finished && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // Cancelling makes spin() return, which the join needs. After the join no callback runs, so
  // callers may let go of the locals their callbacks refer to.
  executor.cancel();
  spinner.join();
  // The flag is read again after the join, so one raised in the last moment still counts as
  // success.
  return finished ? 0 : 3;
}

// Used for publishers and subscriptions alike: a transient-local subscription matches only a
// publisher that is transient-local too. Up to five samples are kept for a late joiner.
rclcpp::QoS Latched() { return rclcpp::QoS(5).reliable().transient_local(); }

// Counts from 1 to the target with one feedback message per step. A target of 3 sends 1, 2, 3 and
// succeeds with `reached` 3; a target of 0 or less skips the loop and succeeds at once. A cancel
// request is looked for before a step, so it can go unseen for about 20 ms, and the result then
// holds the last step reached.
void RunCount(const std::shared_ptr<CountHandle>& handle) {
  auto result = std::make_shared<Count::Result>();
  for (int32_t step = 1; step <= handle->get_goal()->target; ++step) {
    if (handle->is_canceling()) {
      handle->canceled(result);
      return;
    }
    auto feedback = std::make_shared<Count::Feedback>();
    feedback->step = step;
    handle->publish_feedback(feedback);
    result->reached = step;
    std::this_thread::sleep_for(20ms);
  }
  handle->succeed(result);
}

int Serve() {
  auto node = std::make_shared<rclcpp::Node>("peer");
  std::atomic_bool done{false};
  auto pong = node->create_publisher<std_msgs::msg::UInt16>("/pong", 100);
  auto ping = node->create_subscription<std_msgs::msg::UInt16>(
      "/ping", 100, [&](std_msgs::msg::UInt16::ConstSharedPtr m) { pong->publish(*m); });
  auto quit = node->create_subscription<std_msgs::msg::Bool>(
      "/done", Latched(), [&](std_msgs::msg::Bool::ConstSharedPtr) { done = true; });
  using Lookup = ros2_compat_test_msgs::srv::Lookup;
  auto lookup = node->create_service<Lookup>(
      "/lookup",
      [](std::shared_ptr<Lookup::Request> request, std::shared_ptr<Lookup::Response> response) {
        response->found = true;
        response->entry.label = request->key;
      });
  // Goals run on threads of their own because a count sleeps between steps and would otherwise
  // occupy an executor thread, holding back the callbacks that share its group.
  std::vector<std::thread> goals;
  std::mutex goals_mutex;
  auto server = rclcpp_action::create_server<Count>(
      node, "/count",
      [](const rclcpp_action::GoalUUID&, std::shared_ptr<const Count::Goal>) {
        return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
      },
      [](std::shared_ptr<CountHandle>) { return rclcpp_action::CancelResponse::ACCEPT; },
      [&](std::shared_ptr<CountHandle> handle) {
        std::lock_guard<std::mutex> lock(goals_mutex);
        goals.emplace_back([handle] { RunCount(handle); });
      });
  const int code = SpinUntil(node, done);
  // The executor has stopped, so no goal can be added any more and the vector needs no lock here.
  // Joining lets running counts finish while the node and the action server still exist.
  for (auto& goal : goals) goal.join();
  return code;
}

int LateJoiner() {
  auto node = std::make_shared<rclcpp::Node>("late_joiner");
  std::atomic_int received{0};
  std::atomic_bool finished{false};
  auto subscription = node->create_subscription<std_msgs::msg::UInt16>(
      "/latched", Latched(), [&](std_msgs::msg::UInt16::ConstSharedPtr m) {
        std::printf("latched %u\n", m->data);
        std::fflush(stdout);
        // Two samples end the mode successfully. With fewer, SpinUntil runs out its lifetime and
        // the exit code is 3.
        if (++received == 2) finished = true;
      });
  return SpinUntil(node, finished);
}

int Call() {
  auto node = std::make_shared<rclcpp::Node>("caller");
  rclcpp::executors::MultiThreadedExecutor executor;
  executor.add_node(node);
  // The replies, feedback and results awaited below are handled by the executor, so it has to spin
  // while this thread blocks on the futures.
  std::thread spinner([&] { executor.spin(); });
  // Wrapping the steps in a lambda sends each early return through the cancel and join below.
  // Leaving the function with `spinner` still joinable would terminate the process.
  const int code = [&] {
    using Lookup = ros2_compat_test_msgs::srv::Lookup;
    auto lookup = node->create_client<Lookup>("/lookup");
    if (!lookup->wait_for_service(kLifetime)) return 3;
    auto request = std::make_shared<Lookup::Request>();
    request->key = "call";
    auto reply = lookup->async_send_request(request);
    if (reply.wait_for(10s) != std::future_status::ready) return 3;
    std::printf("reply %s\n", reply.get()->entry.label.c_str());

    auto count = rclcpp_action::create_client<Count>(node, "/count");
    if (!count->wait_for_action_server(kLifetime)) return 3;
    std::mutex mutex;
    std::condition_variable stepped;
    std::string steps;
    int step_count = 0;
    rclcpp_action::Client<Count>::SendGoalOptions options;
    // Runs on an executor thread while this thread waits, hence the mutex around the text and the
    // counter.
    options.feedback_callback = [&](auto, std::shared_ptr<const Count::Feedback> feedback) {
      std::lock_guard<std::mutex> lock(mutex);
      steps += " " + std::to_string(feedback->step);
      ++step_count;
      stepped.notify_all();
    };
    Count::Goal goal;
    goal.target = 3;
    auto handle = count->async_send_goal(goal, options);
    // A null handle means the server rejected the goal, which ends with the same code as a
    // timeout.
    if (handle.wait_for(10s) != std::future_status::ready || !handle.get()) return 3;
    auto result = count->async_get_result(handle.get());
    if (result.wait_for(10s) != std::future_status::ready) return 3;
    // Feedback and result come on endpoints of their own: the last step may follow the result.
    std::unique_lock<std::mutex> lock(mutex);
    // When the 5 s pass without the last step, the mode goes on and prints what it has, so missing
    // feedback shows in the output and not in the exit code. A full run prints "feedback 1 2 3"
    // and "result 3".
    stepped.wait_for(lock, 5s, [&] { return step_count >= goal.target; });
    std::printf("feedback%s\nresult %d\n", steps.c_str(), result.get().result->reached);
    return 0;
  }();
  std::fflush(stdout);
  executor.cancel();
  spinner.join();
  return code;
}

int StandIn() {
  auto node = std::make_shared<rclcpp::Node>("vardek_tarvo_driver");
  std::atomic_bool called{false};
  auto joint_states = node->create_publisher<sensor_msgs::msg::JointState>("/joint_states", 10);
  // Publishing every 20 ms means that a reader which matches late still gets a state soon. Joint 3
  // has position 0.3 and velocity -0.03; efforts stay empty, and the wire test checks for exactly
  // that.
  auto timer = node->create_wall_timer(20ms, [&] {
    sensor_msgs::msg::JointState state;
    state.header.stamp.sec = 1700000000;
    state.header.frame_id = "base_link";
    for (int i = 0; i < 6; ++i) {
      state.name.push_back("joint" + std::to_string(i + 1));
      state.position.push_back(0.1 * (i + 1));
      state.velocity.push_back(-0.01 * (i + 1));
    }
    joint_states->publish(state);
  });
  using SetBool = std_srvs::srv::SetBool;
  auto estop = node->create_service<SetBool>(
      "/robot/estop_service",
      [&](std::shared_ptr<SetBool::Request> request, std::shared_ptr<SetBool::Response> response) {
        response->success = true;
        response->message = request->data ? "estop engaged" : "estop released";
        std::printf("estop %d\n", request->data ? 1 : 0);
        std::fflush(stdout);
        // Raised last, once the response is filled and the line is out, because SpinUntil starts
        // to shut down within about 5 ms of seeing it.
        called = true;
      });
  return SpinUntil(node, called);
}

int Locators() {
  ros2_compat::dds::Participant participant;
  const dds_test::Locators locators = dds_test::ParticipantLocators(participant.Handle());
  // The wire test parses these lines: a keyword, one space, then the value.
  for (const auto& address : locators.unicast) std::printf("unicast %s\n", address.c_str());
  for (const auto& address : locators.interfaces) std::printf("interface %s\n", address.c_str());
  std::printf("multicast %d\n", locators.multicast ? 1 : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // Handled before rclcpp::init because this mode makes its participant directly and needs no
  // node.
  if (mode == "locators") return Locators();
  // An argument count of 1 keeps the mode word away from rclcpp. Without its signal handlers, an
  // interrupt ends the process in the default way.
  rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  // Stays 2 for a missing or unknown mode, distinct from 0 for success and 3 for a timeout.
  int code = 2;
  if (mode == "serve") code = Serve();
  if (mode == "late-joiner") code = LateJoiner();
  if (mode == "call") code = Call();
  if (mode == "stand-in") code = StandIn();
  rclcpp::shutdown();
  return code;
}
