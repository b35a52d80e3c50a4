/*
 * Runs the driver as a child process against a simulated arm controller and a simulated force
 * sensor, and gives tests a ROS client to drive it from outside. RealArmSystem joins the parts:
 * the controller and the sensor must exist before the driver's configuration is written, because
 * that configuration carries their addresses and port. StartDriver launches the child, and goals
 * and service calls then go through DriverClient while the controller's request log and the
 * driver's collected output show what happened. Output, feedback and topic messages arrive on
 * background threads, so the state they share with the test thread is guarded by a mutex. Most
 * waits return nullopt or false on time-out instead of throwing.
 */
#include "real_arm_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <utility>

#include "support/motion_commands.h"
#include "support/occurrences.h"
#include "support/real_arm_sandbox.h"
#include "support/spin_stopper.h"
#include "support/wait_until.h"

namespace real_arm_test {

namespace {

// The driver's last start-up line before it spins.
constexpr char kReadyLine[] = "Trajectory visualizer initialized successfully";
// These names have to match the ones the driver serves. A mismatch in the action, the e-stop, the
// DH service or the joint states makes WaitForDriver return false; in another service it shows up
// as nullopt from that call.
constexpr char kActionName[] = "/robot/follow_joint_trajectory";
constexpr char kEStopService[] = "/robot/estop_service";
constexpr char kDHService[] = "/robot/get_DH_para_service";
constexpr char kJointStateTopic[] = "/joint_states";
constexpr char kDragButtonTopic[] = "/robot/drag_button";
constexpr char kMoveJService[] = "/robot/movj_service";
constexpr char kJogService[] = "/robot/jog_position_move_service";
constexpr char kForceMoveService[] = "/robot/force_p2p_service";
constexpr char kDragService[] = "/robot/drag_service";
constexpr char kContinuousService[] = "/robot/canfd_open";
constexpr char kContinuousTopic[] = "/robot/movj_canfd";

// The frame is encoded once, on first use, and the writer thread sends it by reference from then
// on. The sensor therefore reports a constant load, and a test can't see the values change.
const test_support::Bytes& StreamedFrame() {
  static const test_support::Bytes frame = test_support::EncodeFrame(
      test_support::kStreamHeader, {0.1f, -0.2f, 0.3f, 0.01f, -0.02f, 0.03f});
  return frame;
}

// The gripper on the arm's RS485 port: its status (angle register 0x03E8, then 25, 7, 1500
// and 33) and its type 1, the tool the machine configuration lists; Modbus CRCs included.
std::vector<std::uint8_t> ToolReply(const std::vector<std::uint8_t>& request) {
  constexpr std::uint8_t kReadInputRegisters = 0x04;
  constexpr std::uint8_t kReadHoldingRegisters = 0x03;
  // The function code is the second byte of a request, so a shorter one can't be told apart and
  // gets an empty reply.
  if (request.size() < 2) return {};
  // The choice rests on the function code alone: the address, register and count in the request
  // aren't looked at, and the reply is the same fixed frame whatever they ask for. The checksum is
  // part of the bytes, so changing a value means changing the last two bytes as well.
  if (request[1] == kReadInputRegisters) {
    return {0xEA, 0x04, 0x0A, 0x03, 0xE8, 0x00, 0x19, 0x00,
            0x07, 0x05, 0xDC, 0x00, 0x21, 0xD7, 0xB3};
  }
  if (request[1] == kReadHoldingRegisters) return {0xEA, 0x03, 0x02, 0x00, 0x01, 0x5D, 0x93};
  return {};
}

// A function and not a few lines in the constructor, because fake_ takes its options in the
// initializer list, before the constructor's body runs.
kelmon_test::FakeController::Options WithRtPort() {
  kelmon_test::FakeController::Options options;
  // The rt link's port is also the one the library sends its commands to, as on the controller.
  options.rtPort = true;
  return options;
}

// The valid() test comes first because waiting on a future without shared state is undefined. A
// zero timeout turns the call into a poll.
template <typename Future>
bool Ready(const Future& future, std::chrono::milliseconds timeout) {
  return future.valid() && future.wait_for(timeout) == std::future_status::ready;
}

// The answer of `client` to `request` once the service is there; nullopt when either takes
// longer than `timeout`.
template <typename Service>
std::optional<typename Service::Response> Ask(
    const typename rclcpp::Client<Service>::SharedPtr& client,
    const std::shared_ptr<typename Service::Request>& request, std::chrono::milliseconds timeout) {
  // The timeout applies to finding the service and again to its answer, so a call can take up to
  // twice as long as the caller asked for.
  if (!client->wait_for_service(timeout)) return std::nullopt;
  auto answer = client->async_send_request(request);
  if (!Ready(answer.future, timeout)) return std::nullopt;
  return *answer.future.get();
}

// Two levels of failure stay apart: nullopt means no answer in time, false means the driver
// answered and refused. Compare with std::optional<bool>(true), since an optional holding false
// still converts to true in a condition.
std::optional<bool> AskSetBool(const rclcpp::Client<std_srvs::srv::SetBool>::SharedPtr& client,
                               bool data, std::chrono::milliseconds timeout) {
  auto request = std::make_shared<std_srvs::srv::SetBool::Request>();
  request->data = data;
  const auto answer = Ask<std_srvs::srv::SetBool>(client, request, timeout);
  if (!answer) return std::nullopt;
  return answer->success;
}

}  // namespace

// ---- ArmController ----

ArmController::ArmController(const JointPositions& joints)
    : fake_(WithRtPort()), arm_(fake_), force_control_(fake_) {
  // arm_ and force_control_ are both built on fake_, so fake_ has to be declared ahead of them in
  // the class; members are built in declaration order, whatever the initializer list says.
  arm_.setJointPositions(joints);
  arm_.setRs485Device(ToolReply);
  // State packets go out at a fixed period. The driver sends one command per state packet while a
  // trajectory plays, so this period also sets the pace of the motion.
  kelmon_test::Publication publication;
  publication.pace = kelmon_test::Publication::Pace::rate;
  publication.period = kStatePeriod;
  fake_.setPublication(publication);
}

std::vector<std::vector<kelmon_test::ReceivedCommand>> ArmController::Motions() const {
  return kelmon_test::motionCommands(fake_);
}

std::vector<kelmon_test::LoggedRequest> ArmController::RequestsNamed(
    const std::string& name, kelmon_test::Channel channel) const {
  std::vector<kelmon_test::LoggedRequest> named;
  for (const kelmon_test::LoggedRequest& request : fake_.requests(channel)) {
    // A request can carry several names at once. It is taken once if the name is among them, even
    // if it's there twice.
    if (std::find(request.names.begin(), request.names.end(), name) != request.names.end()) {
      named.push_back(request);
    }
  }
  return named;
}

// Counts from the start of the controller's log, not from the last call. Tests take the count
// before an action and compare with it afterwards.
std::size_t ArmController::Requests(const std::string& name, kelmon_test::Channel channel) const {
  return RequestsNamed(name, channel).size();
}

// Keeps the first "stop_move" after the latest "start_move", reading the rt log in order. For
// start, stop at 1 s, stop at 2 s the result is 1 s; a further start clears it, so a motion still
// under way gives nullopt.
std::optional<std::chrono::system_clock::time_point> ArmController::LastMotionStopTime() const {
  std::optional<std::chrono::system_clock::time_point> stopped;
  for (const kelmon_test::LoggedRequest& request : fake_.requests(kelmon_test::Channel::rt)) {
    const auto names = [&request](const char* name) {
      return std::find(request.names.begin(), request.names.end(), name) != request.names.end();
    };
    if (names("start_move")) {
      stopped.reset();
    } else if (names("stop_move") && !stopped) {
      stopped = request.wallTime;
    }
  }
  return stopped;
}

// ---- StreamingForceSensor ----

StreamingForceSensor::StreamingForceSensor() {
  writer_ = std::thread([this] {
    // A sensor's pace: a frame a millisecond, on absolute times, until asked to stop.
    auto next = Clock::now();
    // The lock is held whenever stopping_ is read and given up during the write, so that Stop()
    // isn't kept waiting by a slow port.
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      sensor_.TryWrite(StreamedFrame(), std::chrono::milliseconds(1));
      lock.lock();
      // The next time is counted from the previous due time, not from now. A write of 0.4 ms
      // leaves a wait of 0.6 ms, and after a delay the overdue frames follow without a pause until
      // the pace is regained.
      next += std::chrono::milliseconds(1);
      stop_requested_.wait_until(lock, next, [this] { return stopping_; });
    }
  });
}

StreamingForceSensor::~StreamingForceSensor() { Stop(); }

// Can be called more than once: the thread is joined the first time, and the destructor's call
// after StopDriver then finds nothing to join. The flag is set under the mutex so that the writer
// can't miss the notification between its check and its wait.
void StreamingForceSensor::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_requested_.notify_all();
  if (writer_.joinable()) writer_.join();
}

// ---- DriverProcess ----

DriverProcess::DriverProcess(const kelmon_test::FakeController& controller,
                             const std::string& sensor_port, std::chrono::seconds lifetime)
    : lifetime_(lifetime) {
  std::ofstream(sandbox_.RobotIdFile()) << "";
  // The controller's addresses go into the configuration here, so the fake controller must already
  // be listening on its final ports. The child itself isn't started until Start().
  test_support::WriteRealArmMachineConfig(sandbox_, controller.address(),
                                          controller.libraryAddress());
  test_support::WriteStreamingSensorConfig(sandbox_, sensor_port);
}

DriverProcess::~DriverProcess() {
  // The future is invalid if Start() was never called or if Stop() or Wait() has taken the result;
  // there is no child to end then.
  if (!run_.valid()) return;
  interrupt_.store(true);
  // The child's callbacks write to log_, pid_ and the mutex of this object, so the run has to be
  // over before the members go away. Without the interrupt set first, this wait could last for the
  // driver's whole lifetime.
  run_.wait();
}

void DriverProcess::Start() {
  test_support::ChildOptions options;
  options.environment = sandbox_.ChildEnvironment();
  // The sandbox's configuration first; the arm description from the staged packages.
  options.environment["AMENT_PREFIX_PATH"] =
      sandbox_.Prefix().string() + ":" + VARDEK_PACKAGE_PREFIX;
  options.environment["SPDLOG_STDOUT"] = "true";
  options.environment["SPDLOG_LEVEL"] = "info";
  options.timeout = lifetime_;
  options.working_directory = working_directory_.Path();
  // Stop() and the destructor set the flag from another thread while the run reads it, hence the
  // atomic load.
  options.interrupt_when = [this] { return interrupt_.load(); };
  options.on_started = [this](pid_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    pid_ = pid;
  };
  // Text is appended as it comes, in pieces that may split a line. Searches run on the joined log,
  // so a fragment cut in two is found once its second half arrives.
  options.on_output = [this](const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      log_ += text;
    }
    log_grew_.notify_all();
  };
  const std::vector<std::string> arguments = sandbox_.NodeArguments();
  // The options and arguments are copied into the task, since the locals are gone when Start()
  // returns.
  run_ = std::async(std::launch::async, [options, arguments] {
    return test_support::RunChild(VARDEK_NODE_PROGRAM, arguments, options);
  });
}

// Takes the result out of the future, so Stop() and Wait() together can be called once per
// Start().
test_support::ChildResult DriverProcess::Stop() {
  interrupt_.store(true);
  return run_.get();
}

test_support::ChildResult DriverProcess::Wait() { return run_.get(); }

std::string DriverProcess::Log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::size_t DriverProcess::LogCount(const std::string& fragment) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return test_support::Occurrences(log_, fragment);
}

// Counts over the whole log, so a line already there satisfies the wait at once. To wait for a new
// line, pass the earlier LogCount plus one: with 2 logged before, a count of 3 waits for the next.
bool DriverProcess::WaitForLog(const std::string& fragment, std::chrono::milliseconds timeout,
                               std::size_t count) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return log_grew_.wait_for(lock, timeout,
                            [&] { return test_support::Occurrences(log_, fragment) >= count; });
}

pid_t DriverProcess::Pid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pid_;
}

// ---- GoalRun ----

bool GoalRun::WaitAccepted(std::chrono::milliseconds timeout) {
  // A goal the server rejects resolves to a null handle, so false means either rejected or not
  // answered in time.
  return Ready(handle_, timeout) && handle_.get() != nullptr;
}

bool GoalRun::WaitFeedback(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return feedback_came_.wait_for(lock, timeout, [&] { return feedback_ >= count; });
}

std::size_t GoalRun::FeedbackCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return feedback_;
}

std::optional<GoalRun::Result> GoalRun::WaitResult(std::chrono::milliseconds timeout) {
  if (!Ready(result_, timeout)) return std::nullopt;
  return result_.get();
}

// ---- DriverClient ----

DriverClient::DriverClient()
    : node_(std::make_shared<rclcpp::Node>("real_arm_e2e_client")),
      executor_(std::make_shared<rclcpp::executors::MultiThreadedExecutor>()) {
  action_ = rclcpp_action::create_client<FollowJointTrajectory>(node_, kActionName);
  e_stop_ = node_->create_client<std_srvs::srv::SetBool>(kEStopService);
  dh_ = node_->create_client<vardek_protocol::srv::ArmdhParas>(kDHService);
  move_j_ = node_->create_client<vardek_protocol::srv::OneObjectiveJoint>(kMoveJService);
  jog_ = node_->create_client<vardek_protocol::srv::JogPositionMove>(kJogService);
  force_move_ =
      node_->create_client<vardek_protocol::srv::ArmSingleForcePosCtrlParas>(kForceMoveService);
  drag_ = node_->create_client<std_srvs::srv::SetBool>(kDragService);
  continuous_ = node_->create_client<std_srvs::srv::SetBool>(kContinuousService);
  targets_ = node_->create_publisher<sensor_msgs::msg::JointState>(kContinuousTopic, 10);
  joint_states_ = node_->create_subscription<sensor_msgs::msg::JointState>(
      kJointStateTopic, 10, [this](const sensor_msgs::msg::JointState& state) {
        // The time is taken before the lock, so that a test thread holding the mutex doesn't make
        // a message look late.
        const Clock::time_point arrived = Clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        last_joint_state_ = state;
        ++joint_states_received_;
        arrivals_[static_cast<std::size_t>(Topic::joint_states)].push_back(arrived);
      });
  drag_button_ = node_->create_subscription<std_msgs::msg::Bool>(
      kDragButtonTopic, 10, [this](const std_msgs::msg::Bool&) {
        const Clock::time_point arrived = Clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        arrivals_[static_cast<std::size_t>(Topic::drag_button)].push_back(arrived);
      });
  executor_->add_node(node_);
  // Started last, once the publisher, the clients and the subscriptions exist, because callbacks
  // can run from this moment on.
  spinner_ = std::thread([this] { executor_->spin(); });
}

// The spinning thread runs callbacks that use this object's members, so it must end before they
// are destroyed.
DriverClient::~DriverClient() { test_support::StopSpinning(*executor_, spinner_); }

bool DriverClient::WaitForDriver(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // One deadline covers the four waits in turn: with 10 s in all and 4 s spent on the action
  // server, 6 s are left for the rest. Past the deadline the remainder is clamped to zero, so the
  // next wait doesn't get a negative time.
  const auto left = [&deadline] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - Clock::now(), Clock::duration::zero()));
  };
  return action_->wait_for_action_server(left()) && e_stop_->wait_for_service(left()) &&
         dh_->wait_for_service(left()) &&
         test_support::WaitUntil([this] { return LastJointState().has_value(); }, left());
}

std::shared_ptr<GoalRun> DriverClient::SendGoal(const FollowJointTrajectory::Goal& goal) {
  auto run = std::make_shared<GoalRun>();
  // Shared because std::function needs a copyable callback and a promise can't be copied. The
  // future is handed to the run before the goal is sent, as the result may come in on the spinning
  // thread at any time after that.
  auto result = std::make_shared<std::promise<GoalRun::Result>>();
  run->result_ = result->get_future().share();
  rclcpp_action::Client<FollowJointTrajectory>::SendGoalOptions options;
  // A weak pointer, so that the client's callback doesn't keep the run alive; feedback that comes
  // after the test has dropped its run is ignored.
  const std::weak_ptr<GoalRun> weak_run = run;
  options.feedback_callback = [weak_run](
                                  GoalRun::GoalHandle::SharedPtr,
                                  const std::shared_ptr<const FollowJointTrajectory::Feedback>) {
    const std::shared_ptr<GoalRun> run = weak_run.lock();
    if (!run) return;
    {
      std::lock_guard<std::mutex> lock(run->mutex_);
      ++run->feedback_;
    }
    run->feedback_came_.notify_all();
  };
  options.result_callback = [result](const GoalRun::Result& outcome) {
    result->set_value(outcome);
  };
  run->handle_ = action_->async_send_goal(goal, options);
  return run;
}

std::optional<int8_t> DriverClient::Cancel(GoalRun& run, std::chrono::milliseconds timeout) {
  // There is no handle to cancel until the goal is accepted, so nullopt also covers a rejected
  // goal. A return code of 0 means the server accepted the cancel, not that the motion has already
  // ended.
  if (!run.WaitAccepted(timeout)) return std::nullopt;
  auto answer = action_->async_cancel_goal(run.handle_.get());
  if (!Ready(answer, timeout)) return std::nullopt;
  return answer.get()->return_code;
}

std::optional<bool> DriverClient::EStop(bool stop, std::chrono::milliseconds timeout) {
  return AskSetBool(e_stop_, stop, timeout);
}

std::optional<vardek_protocol::srv::ArmdhParas::Response> DriverClient::GetDH(
    std::chrono::milliseconds timeout) {
  auto request = std::make_shared<vardek_protocol::srv::ArmdhParas::Request>();
  request->cmd = true;
  return Ask<vardek_protocol::srv::ArmdhParas>(dh_, request, timeout);
}

// Blocks the calling thread until the driver answers, so a test that disturbs the motion halfway
// has to call it from a thread of its own, as with ForceMove.
std::optional<int32_t> DriverClient::MoveJ(const JointPositions& target, double speed,
                                           std::chrono::milliseconds timeout) {
  auto request = std::make_shared<vardek_protocol::srv::OneObjectiveJoint::Request>();
  request->datas = target;
  request->vel = speed;
  const auto answer = Ask<vardek_protocol::srv::OneObjectiveJoint>(move_j_, request, timeout);
  if (!answer) return std::nullopt;
  return answer->result;
}

std::optional<int32_t> DriverClient::Jog(int32_t dx, int32_t dy, int32_t dz,
                                         std::chrono::milliseconds timeout) {
  auto request = std::make_shared<vardek_protocol::srv::JogPositionMove::Request>();
  request->dx = dx;
  request->dy = dy;
  request->dz = dz;
  const auto answer = Ask<vardek_protocol::srv::JogPositionMove>(jog_, request, timeout);
  if (!answer) return std::nullopt;
  return answer->success;
}

std::optional<bool> DriverClient::ForceMove(const std::string& paras,
                                            std::chrono::milliseconds timeout) {
  auto request = std::make_shared<vardek_protocol::srv::ArmSingleForcePosCtrlParas::Request>();
  request->mode = 1;
  request->paras = paras;
  const auto answer =
      Ask<vardek_protocol::srv::ArmSingleForcePosCtrlParas>(force_move_, request, timeout);
  if (!answer) return std::nullopt;
  return answer->success;
}

std::optional<bool> DriverClient::Drag(bool on, std::chrono::milliseconds timeout) {
  return AskSetBool(drag_, on, timeout);
}

std::optional<bool> DriverClient::ContinuousMode(bool on, std::chrono::milliseconds timeout) {
  return AskSetBool(continuous_, on, timeout);
}

// Names and positions are paired by index, so the target must be in the order of kJointNames.
// Publishing gets no answer: whether the target was taken has to be seen in the controller's
// commands.
void DriverClient::StreamTarget(const JointPositions& target) {
  sensor_msgs::msg::JointState message;
  message.name = kJointNames;
  message.position = target;
  targets_->publish(message);
}

std::optional<sensor_msgs::msg::JointState> DriverClient::LastJointState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_joint_state_;
}

std::size_t DriverClient::JointStateCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return joint_states_received_;
}

std::vector<Clock::time_point> DriverClient::Arrivals(Topic topic, Clock::time_point from,
                                                      Clock::time_point to) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Clock::time_point> arrivals;
  for (const Clock::time_point arrived : arrivals_[static_cast<std::size_t>(topic)]) {
    // Both ends of the interval count, so a message exactly on the border of two adjoining
    // intervals is in both.
    if (arrived >= from && arrived <= to) arrivals.push_back(arrived);
  }
  return arrivals;
}

// ---- Goals ----

FollowJointTrajectory::Goal JointGoal(const JointPositions& from, const JointPositions& to,
                                      double seconds, std::size_t points) {
  FollowJointTrajectory::Goal goal;
  goal.trajectory.joint_names = kJointNames;
  for (std::size_t k = 0; k < points; ++k) {
    // A single point would divide zero by zero; it becomes the target itself, due at the full
    // time. With no points the trajectory stays empty.
    const double fraction = points > 1 ? static_cast<double>(k) / (points - 1) : 1.0;
    // A half cosine, so the path starts and ends at zero speed. Four points from 0 to 0.8 rad in 3
    // s get blends of 0, 0.25, 0.75 and 1, which makes 0, 0.2, 0.6 and 0.8 rad at 0, 1, 2 and 3 s.
    const double blend = 0.5 * (1.0 - std::cos(M_PI * fraction));
    trajectory_msgs::msg::JointTrajectoryPoint point;
    for (std::size_t j = 0; j < from.size() && j < to.size(); ++j) {
      point.positions.push_back(from[j] + (to[j] - from[j]) * blend);
    }
    const double time = seconds * fraction;
    // Whole seconds and the remainder go into separate fields: 1.5 s becomes sec 1 and nanosec
    // 500000000.
    point.time_from_start.sec = static_cast<int32_t>(std::floor(time));
    point.time_from_start.nanosec =
        static_cast<uint32_t>(std::lround((time - std::floor(time)) * 1e9));
    goal.trajectory.points.push_back(std::move(point));
  }
  return goal;
}

double Distance(const JointPositions& a, const JointPositions& b) {
  if (a.size() != b.size()) return std::numeric_limits<double>::infinity();
  double largest = 0.0;
  for (std::size_t j = 0; j < a.size(); ++j) largest = std::max(largest, std::fabs(a[j] - b[j]));
  return largest;
}

// ---- RealArmSystem ----

RealArmSystem::RealArmSystem(const JointPositions& joints, std::chrono::seconds driver_lifetime)
    : controller_(joints),
      driver_(controller_.fake(), sensor_.Port(), driver_lifetime),
      client_(std::make_unique<DriverClient>()) {}

bool RealArmSystem::StartDriver(std::chrono::milliseconds timeout) {
  driver_.Start();
  // The log line comes first and the interfaces second, each with the full timeout, so this can
  // take up to twice as long. On true a joint state has been received, and LastJointState() has a
  // value.
  return driver_.WaitForLog(kReadyLine, timeout) && client_->WaitForDriver(timeout);
}

test_support::ChildResult RealArmSystem::StopDriver() {
  // The writer thread is joined before the driver is interrupted, so the frames end while the
  // driver may still be running.
  sensor_.Stop();
  return driver_.Stop();
}

}  // namespace real_arm_test
