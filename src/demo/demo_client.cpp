/*
 * Drives one trajectory goal from start to finish and turns its outcome into an exit code. Run
 * works through the steps on the caller's thread: wait for the server, build the goal from the
 * latest joint state, send it, then wait for the answer and the result. Joint states, feedback and
 * the result arrive in callbacks, so another thread has to spin the node meanwhile or the waits
 * run out. The two threads meet in the mutex, which covers the last joint state, the time of the
 * last feedback print and the output stream, and in the promise that carries the result.
 */
#include "demo/demo_client.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <future>
#include <thread>

namespace orvis::arm_control::demo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kActionName[] = "/robot/follow_joint_trajectory";
constexpr char kJointStateTopic[] = "/joint_states";
constexpr auto kServerWait = std::chrono::seconds(20);
constexpr double kMoveSeconds = 3.0;

constexpr auto kFeedbackPrintPeriod = std::chrono::milliseconds(100);
constexpr auto kAnswerWait = std::chrono::seconds(10);
// Beyond the move itself: the arm's reset and the retiming before it moves.
constexpr auto kResultMargin = std::chrono::seconds(15);
constexpr auto kJointStateWait = std::chrono::seconds(2);
constexpr auto kSettleWait = std::chrono::milliseconds(300);
// 31 points make 30 intervals, so over 3 s the points lie 0.1 s apart.
constexpr int kPoints = 31;
// One offset per joint; the length of this list also sets how many joints the goal names and how
// many positions a joint state must have to be used.
const std::vector<double> kOffsets = {0.3, -0.2, 0.25, -0.3, 0.2, 0.4};  // rad

// Splits with floor so that the unsigned nanosec part is not negative: 2.5 gives 2 s and 500000000
// ns, and -0.5 would give -1 s and 500000000 ns.
builtin_interfaces::msg::Duration ToDuration(double seconds) {
  builtin_interfaces::msg::Duration duration;
  duration.sec = static_cast<int32_t>(std::floor(seconds));
  duration.nanosec = static_cast<uint32_t>((seconds - std::floor(seconds)) * 1e9);
  return duration;
}

// Waits for `future` at most `timeout`, and no longer once ROS shuts down (Ctrl-C).
template <typename Future>
bool WaitReady(const Future& future, Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  // Polling in 20 ms slices lets a shutdown be noticed soon, at the price of overrunning the
  // timeout by up to about a slice. A future that is already ready returns true even if ROS has
  // shut down.
  while (future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (!rclcpp::ok() || Clock::now() >= deadline) return false;
  }
  return true;
}

const char* CodeName(rclcpp_action::ResultCode code) {
  switch (code) {
    case rclcpp_action::ResultCode::SUCCEEDED:
      return "SUCCEEDED";
    case rclcpp_action::ResultCode::ABORTED:
      return "ABORTED";
    case rclcpp_action::ResultCode::CANCELED:
      return "CANCELED";
    default:
      return "UNKNOWN";
  }
}

}  // namespace

DemoClient::DemoClient(std::ostream& out)
    : out_(out), node_(std::make_shared<rclcpp::Node>("vardek_demo_client")) {
  client_ = rclcpp_action::create_client<FollowJointTrajectory>(node_, kActionName);
  // The subscription lives as long as this member holds it. Its callback uses `this` and keeps
  // just the newest message, under the lock because Run reads it from another thread.
  joint_states_ = node_->create_subscription<sensor_msgs::msg::JointState>(
      kJointStateTopic, 10, [this](const sensor_msgs::msg::JointState& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        last_joint_state_ = message;
      });
}

int DemoClient::Run() {
  Print(fmt::format("waiting for the action server {}", kActionName));
  if (!client_->wait_for_action_server(kServerWait)) {
    Print(fmt::format("no action server {} within {} s", kActionName, kServerWait.count()));
    return 1;
  }
  const FollowJointTrajectory::Goal goal = MakeGoal();
  Print(fmt::format("sending a goal of {} points over {} s to [{:.3f}]",
                    goal.trajectory.points.size(), kMoveSeconds,
                    fmt::join(goal.trajectory.points.back().positions, ", ")));

  rclcpp_action::Client<FollowJointTrajectory>::SendGoalOptions callbacks;
  callbacks.feedback_callback =
      [this](GoalHandle::SharedPtr,
             const std::shared_ptr<const FollowJointTrajectory::Feedback> feedback) {
        OnFeedback(*feedback);
      };
  // The promise is shared with the callback, not a local of Run: after a timeout Run returns, and
  // a late result must still find a live promise. The shared pointer also makes the lambda
  // copyable, which a promise itself is not.
  auto result_promise = std::make_shared<std::promise<GoalHandle::WrappedResult>>();
  callbacks.result_callback = [result_promise](const GoalHandle::WrappedResult& result) {
    result_promise->set_value(result);
  };
  std::future<GoalHandle::WrappedResult> result = result_promise->get_future();
  auto handle = client_->async_send_goal(goal, callbacks);
  // A null handle is how a rejection is reported, and get() is reached only once the future is
  // ready, so it does not block.
  if (!WaitReady(handle, kAnswerWait) || !handle.get()) {
    Print("goal rejected or not answered");
    return 1;
  }
  Print("goal accepted");

  // 3 s of motion plus the 15 s margin gives 18 s. The cast is needed because a duration in double
  // seconds does not convert implicitly to the clock's integer ticks.
  const auto result_wait =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kMoveSeconds)) +
      kResultMargin;
  if (!WaitReady(result, result_wait)) {
    Print("no result in time");
    return 1;
  }
  const GoalHandle::WrappedResult outcome = result.get();
  Print(fmt::format("result: {}, error_code {}, error_string \"{}\"", CodeName(outcome.code),
                    outcome.result->error_code, outcome.result->error_string));

  // The subscription keeps receiving during this pause, so the state printed next can be newer
  // than the result.
  std::this_thread::sleep_for(kSettleWait);
  if (const auto joints = LastJointState()) {
    Print(fmt::format("final joint states: {} = [{:.4f}]", fmt::join(joints->name, ", "),
                      fmt::join(joints->position, ", ")));
  } else {
    Print("final joint states: none received");
  }
  // Both levels must agree: an action that ends SUCCEEDED with a non-zero error_code still returns
  // 1.
  const bool succeeded =
      outcome.code == rclcpp_action::ResultCode::SUCCEEDED && outcome.result->error_code == 0;
  return succeeded ? 0 : 1;
}

DemoClient::FollowJointTrajectory::Goal DemoClient::MakeGoal() {
  std::vector<double> start(kOffsets.size(), 0.0);
  const auto deadline = Clock::now() + kJointStateWait;
  std::optional<sensor_msgs::msg::JointState> current;
  // Polls until the first joint state arrives or 2 s pass; the node must already be spinning for
  // one to arrive.
  while (!(current = LastJointState()) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A state with another number of joints is ignored and the start stays at zeros, since the
  // offsets below are indexed per joint.
  if (current && current->position.size() == start.size()) start = current->position;

  FollowJointTrajectory::Goal goal;
  for (size_t j = 0; j < start.size(); ++j) {
    goal.trajectory.joint_names.push_back(fmt::format("joint{}", j + 1));
  }
  for (int i = 0; i < kPoints; ++i) {
    // Runs from 0 to exactly 1, so the first point is the start itself at time 0 and the last has
    // the full offset at 3 s. Point 15 has fraction 0.5: joint1 is 0.15 rad from its start at 1.5
    // s.
    const double fraction = static_cast<double>(i) / (kPoints - 1);
    trajectory_msgs::msg::JointTrajectoryPoint point;
    for (size_t j = 0; j < start.size(); ++j) {
      point.positions.push_back(start[j] + kOffsets[j] * fraction);
    }
    point.time_from_start = ToDuration(kMoveSeconds * fraction);
    goal.trajectory.points.push_back(std::move(point));
  }
  return goal;
}

void DemoClient::OnFeedback(const FollowJointTrajectory::Feedback& feedback) {
  {
    // The test and the update of the print time share one lock. The scope must close before Print,
    // which locks the same non-recursive mutex and would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (now - last_feedback_print_ < kFeedbackPrintPeriod) return;
    last_feedback_print_ = now;
  }
  Print(fmt::format("feedback: [{:.4f}]", fmt::join(feedback.actual.positions, ", ")));
}

// Returns a copy made under the lock, so the caller can read it while the callback stores a newer
// message. Empty until the first message arrives.
std::optional<sensor_msgs::msg::JointState> DemoClient::LastJointState() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_joint_state_;
}

// The lock keeps lines from Run and from the feedback callback whole; callers must not hold
// mutex_.
void DemoClient::Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  out_ << line << std::endl;
}

}  // namespace orvis::arm_control::demo
