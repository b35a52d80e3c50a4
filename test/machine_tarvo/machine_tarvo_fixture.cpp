/*
 * Builds what the real-arm machine's tests stand on: a fake controller, a configuration file
 * pointed at it, a machine started with short waits, and helpers that read back what the fake
 * received and what was logged. StartMachine writes the YAML, loads it and runs Init on a new
 * machine, whose requests then reach the fake. HeldReply takes over the script of one request name
 * and can keep one reply back, sharing its state with that script under a mutex. The machine is
 * dropped before the objects its threads may still use.
 */
#include "machine_tarvo_fixture.h"

#include <json/writer.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <utility>

#include "support/wait_until.h"
#include "support/working_directory.h"

namespace machine_tarvo_test {

namespace {

// The client library writes its logs under the working directory.
::testing::Environment* const kWorkingDirectory =
    ::testing::AddGlobalTestEnvironment(new kelmon_test::TemporaryWorkingDirectory);

kelmon_test::FakeController::Options WithRtPort() {
  kelmon_test::FakeController::Options options;
  options.rtPort = true;
  return options;
}

// The text of a captured line without its "<n> [LEVEL] " prefix.
std::string MessageOf(const std::string& line) {
  // The first "] " ends the prefix, so a later one stays in the message: "3 [INFO] a [b] c" gives
  // "a [b] c". A line without it comes back whole.
  const std::size_t end = line.find("] ");
  return end == std::string::npos ? line : line.substr(end + 2);
}

}  // namespace

Json::Value Posture(double x, double y, double z) {
  Json::Value posture;
  for (const double value : {x, y, z}) posture["trans"].append(value);
  for (int k = 0; k < 3; ++k) posture["rot"].append(0.0);
  return posture;
}

MachineBase::SingleTrajectoryPoint JointTarget(double joints, double speed) {
  MachineBase::SingleTrajectoryPoint point;
  point.joint.assign(6, joints);
  point.mov_j_speed = speed;
  return point;
}

TarvoWaits ShortWaits() {
  // Fields not set below keep their defaults, so a wait added to TarvoWaits runs at full length
  // until it is set here too.
  constexpr std::chrono::milliseconds kShort{1};
  TarvoWaits waits;
  waits.after_recover = kShort;
  waits.power_off_to_on = kShort;
  waits.after_power_on = kShort;
  waits.tool_port_off = kShort;
  waits.tool_port_on = kShort;
  waits.power_change = kShort;
  waits.motion_poll = kShort;
  waits.diagnosis_pause = kShort;
  waits.rt_init = kShort;
  waits.sensor_calibration = kShort;
  waits.before_settling = kShort;
  waits.nrt_command = kShort;
  waits.before_nrt_init = kShort;
  waits.force_sample = kShort;
  waits.force_hold = kShort;
  waits.before_drag = kShort;
  // The e-stop's watch at a pace the fake answers with ease; a linger beyond the settle.
  waits.e_stop_power_poll = std::chrono::milliseconds(5);
  waits.e_stop_log_poll = std::chrono::milliseconds(50);
  waits.recovery_linger = std::chrono::milliseconds(20);
  return waits;
}

TarvoWaits QuietWatch(TarvoWaits waits) {
  // An hour outlasts a test, so neither poll falls due by time alone.
  waits.e_stop_power_poll = std::chrono::hours(1);
  waits.e_stop_log_poll = std::chrono::hours(1);
  return waits;
}

YAML::Node MachineTarvoYaml(const std::string& arm_ip, const std::string& host_ip) {
  YAML::Node root = YAML::Load(R"(
machine_config:
  control_loop_ms: 2
  retry_num: 1
  interp_method: 0
  max_angle_acc_deg: 45
  max_angle_vel_deg: 90
admittance_control_config:
  dumping_vec: [1, 2, 3, 4, 5, 6]
  mass: [2, 2, 2, 1, 1, 1]
  stiffness_vec: [10, 20, 30, 40, 50, 60]
  force_sensor_offset: [0, 0, 0, 0, 0, 0]
  sensor_r_vec: [0, 0, 0]
  enalbe_contact_first_point: false
  enable_admittance_control: false
  enable_filter: false
  use_cmd_output: true
  tool_list:
    - {id: 1, tool_com: [0, 0, 0.1], tool_mass: 0.5, tool_name: gripper}
tarvo_config:
  max_energy: [1.5, 2.5, 3.5, 4.5, 5.5, 6.5]
  max_momentum: [10, 20, 30, 40, 50, 60]
)");
  // Set from the constant, so the file and the tests that compute with kControlLoopMs can't drift
  // apart, whatever the text above holds.
  root["machine_config"]["control_loop_ms"] = kControlLoopMs;
  root["tarvo_config"]["arm_ip"] = arm_ip;
  root["tarvo_config"]["host_ip"] = host_ip;
  return root;
}

std::string WriteYaml(const std::string& path, const YAML::Node& node) {
  YAML::Emitter out;
  out << node;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // caller loads it.
  std::ofstream(path) << out.c_str() << "\n";
  return path;
}

std::vector<std::string> RequestNames(const kelmon_test::FakeController& fake,
                                      kelmon_test::Channel channel) {
  std::vector<std::string> names;
  for (const kelmon_test::LoggedRequest& request : fake.requests(channel)) {
    if (request.kind == "w") continue;
    // One request may carry several names; each gives its own entry, with the request's kind in
    // front.
    for (const std::string& name : request.names) names.push_back(request.kind + " " + name);
  }
  return names;
}

std::vector<std::string> LinesAt(const test_support::LogCapture& log,
                                 spdlog::level::level_enum level) {
  std::vector<std::string> lines;
  for (const test_support::CapturedLine& line : log.Lines()) {
    if (line.level == level) lines.push_back(MessageOf(line.text));
  }
  return lines;
}

bool LoggedExactly(const test_support::LogCapture& log, spdlog::level::level_enum level,
                   const std::string& text) {
  for (const std::string& line : LinesAt(log, level)) {
    if (line == text) return true;
  }
  return false;
}

std::size_t LineIndex(const test_support::LogCapture& log, const std::string& fragment) {
  // The search covers the whole text, prefix included, unlike LoggedExactly.
  const std::vector<test_support::CapturedLine> lines = log.Lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].text.find(fragment) != std::string::npos) return i;
  }
  return std::string::npos;
}

std::size_t CountLines(const test_support::LogCapture& log, const std::string& fragment) {
  const std::vector<test_support::CapturedLine> lines = log.Lines();
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const test_support::CapturedLine& line) {
        return line.text.find(fragment) != std::string::npos;
      }));
}

// Shared by the HeldReply and the script's closure. `answer` is set before the script is installed
// and not replaced later, so it is called without the mutex.
struct HeldReply::State {
  std::function<Json::Value()> answer;
  std::mutex mutex;
  std::condition_variable held;
  bool armed = false;                             // under mutex
  std::function<bool(const Json::Value&)> which;  // under mutex; empty for any
  std::optional<Json::Value> id;                  // the held request's, under mutex
};

HeldReply::HeldReply(kelmon_test::FakeController& fake, const std::string& kind,
                     const std::string& name, std::function<Json::Value()> answer,
                     kelmon_test::Channel channel)
    : fake_(fake), kind_(kind), name_(name), channel_(channel), state_(std::make_shared<State>()) {
  state_->answer = std::move(answer);
  fake_.script(kind, name,
               kelmon_test::Script::handle(
                   [state = state_](const Json::Value& params,
                                    const Json::Value& id) -> std::optional<Json::Value> {
                     {
                       std::lock_guard<std::mutex> lock(state->mutex);
                       // A stored id means one request is already taken, so later ones go on to
                       // answer() even while armed.
                       if (state->armed && !state->id && (!state->which || state->which(params))) {
                         state->id = id;
                         state->held.notify_all();
                         // The request stays without a reply; Release sends one later under the id
                         // kept here.
                         return std::nullopt;
                       }
                     }
                     // Called with the mutex free, because answer() may itself call Arm, which
                     // locks it; the force move's stop tests do so.
                     return state->answer();
                   }));
}

void HeldReply::Arm() { Arm({}); }

void HeldReply::Arm(std::function<bool(const Json::Value& params)> which) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->armed = true;
  state_->which = std::move(which);
  // Forgets an earlier held request, so that WaitHeld waits for a new one.
  state_->id.reset();
}

bool HeldReply::WaitHeld(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // The predicate looks at the id, so a request held before this call counts at once. False means
  // the time ran out.
  return state_->held.wait_for(lock, timeout, [this] { return state_->id.has_value(); });
}

// answer() runs now, so a counter inside it advances at the release and not when the request
// arrived.
void HeldReply::Release() { Release(state_->answer()); }

void HeldReply::Release(const Json::Value& answer) {
  Json::Value reply;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->id) return;
    reply["id"] = *state_->id;
    // The id stays, so WaitHeld remains true until the next Arm.
    state_->armed = false;
  }
  reply[kind_][name_] = answer;
  std::string frame = Json::FastWriter().write(reply);
  // FastWriter ends its text with a newline; the frame has to end with a carriage return instead.
  frame.back() = '\r';
  fake_.sendRaw(frame, channel_);
}

MachineTarvoTest::MachineTarvoTest() : fake_(WithRtPort()) {}

// Covers a derived fixture whose TearDown doesn't call this one; resetting an empty pointer does
// nothing.
MachineTarvoTest::~MachineTarvoTest() { machine_.reset(); }

void MachineTarvoTest::TearDown() { machine_.reset(); }

std::string MachineTarvoTest::WriteConfig(const std::function<void(YAML::Node&)>& edit) {
  YAML::Node root = MachineTarvoYaml(fake_.address(), fake_.libraryAddress());
  // Runs after the addresses are filled in, so an edit can replace them too.
  if (edit) edit(root);
  return WriteYaml((directory_ / "machine_config.yaml").string(), root);
}

bool MachineTarvoTest::StartMachine(const TarvoWaits& waits) {
  // Writes the unedited file again, over whatever an earlier WriteConfig left at the same path.
  const std::string path = WriteConfig();
  config_ = std::make_shared<MachineTarvoConfig>();
  if (!config_->LoadFromFile(path)) return false;
  machine_ = std::make_shared<TestableMachineTarvo>(waits);
  return machine_->Init(config_);
}

bool MachineTarvoTest::StartMachineWithoutStatusThreads() {
  if (!StartMachine(QuietWatch(ShortWaits()))) return false;
  machine_->StopStatusThreads();
  return true;
}

bool MachineTarvoTest::WatchCaughtUp() {
  return test_support::WaitUntil([this] { return machine_->e_stop_watch_.CaughtUp(); });
}

}  // namespace machine_tarvo_test
