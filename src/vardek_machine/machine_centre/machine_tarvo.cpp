/*
 * Brings the arm up through the robot SDK and takes it down again. InitMyClass checks the
 * configuration type, InitRobot connects, recovers, cycles the motor power and prepares the
 * network tolerance, tool port and state stream, and only then does the e-stop watch thread start.
 * If a step after power-on reports failure, the motors are switched off again. InitRobot holds
 * robot_mutex_ from start to end, so the helpers it calls must not lock it. WaitRobot stands apart
 * and polls a robot until its motion is over.
 */
#include "vardek_machine/machine_centre/machine_tarvo.h"

#include <yaml-cpp/yaml.h>

#include <any>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/robot.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo_detail.h"
#include "vardek_machine/utility/step_timer.h"

namespace orvis::arm_control::machine::tarvo_machine {

namespace {

constexpr std::size_t kStartupLimitValues = 6;
constexpr int kStartupNetworkTolerance = 90;
constexpr int kStartupRecoverItem = 1;
constexpr const char* kWaitDiagnosisText = "saving diagnosis";

// The state fields of the stream, in the order they are asked for.
const std::vector<std::string> kStartupStreamFields = {"pos_abc_m", "tau_m",     "q_m",
                                                       "dq_m",      "pos_vel_m", "pos_acc_m"};

// `key` of `node` as a per-joint limit list: six numbers.
std::vector<double> ReadStartupJointLimits(const YAML::Node& node, const char* key) {
  // A missing key or a non-numeric entry throws here, just as a wrong count does below.
  // LoadMyConfig catches both and returns false.
  std::vector<double> values = node[key].as<std::vector<double>>();
  if (values.size() != kStartupLimitValues) {
    throw std::length_error(std::string(key) + " holds " + std::to_string(values.size()) +
                            " values, " + std::to_string(kStartupLimitValues) + " needed");
  }
  return values;
}

}  // namespace

// ---- Configuration --------------------------------------------------------------------------

void MachineTarvoConfig::set_tarvo_config(const TarvoConfig& config) {
  std::lock_guard<std::mutex> lock(tarvo_config_mutex_);
  tarvo_config_ = config;
}

// Fields are stored one by one as they are read, so after a false return those before the failing
// one already hold the new values.
bool MachineTarvoConfig::LoadMyConfig(const std::string& path) {
  try {
    const YAML::Node root = YAML::LoadFile(path);
    const YAML::Node node = root["tarvo_config"];
    tarvo_config_.arm_ip = node["arm_ip"].as<std::string>();
    tarvo_config_.host_ip = node["host_ip"].as<std::string>();
    tarvo_config_.max_energy = ReadStartupJointLimits(node, "max_energy");
    tarvo_config_.max_momentum = ReadStartupJointLimits(node, "max_momentum");
  } catch (const std::exception& e) {
    VARDEK_ERROR("read {} of tarvo config failed", e.what());
    return false;
  }
  return true;
}

// ---- Construction and destruction -----------------------------------------------------------

MachineTarvo::MachineTarvo() : MachineTarvo(TarvoWaits{}) {}

MachineTarvo::MachineTarvo(const TarvoWaits& waits) : waits_(waits) {}

// Everything that may use robot_ is ended before robot_ is released. The watch is stopped before
// its thread is joined, because MachineStatus returns only when Run does, and stream_closing_ is
// raised before the wait for the stream.
MachineTarvo::~MachineTarvo() {
  StopStatusThreads();
  // The watch of the e-stop ends once its request under way has returned.
  e_stop_watch_.Stop();
  // The thread does not exist if InitMyClass never ran or failed, and joining it then would throw.
  if (machine_status_thread_.joinable()) machine_status_thread_.join();
  // A running stream ends at its next cycle, one still starting before it moves.
  stream_closing_.store(true);
  WaitContinuousTask();
  robot_.reset();
  tarvo_machine_config_.reset();
}

// ---- Start-up -------------------------------------------------------------------------------

bool MachineTarvo::InitMyClass() {
  // The cast gives null both for another configuration type and for no configuration at all.
  tarvo_machine_config_ = std::dynamic_pointer_cast<MachineTarvoConfig>(machine_config_);
  if (!tarvo_machine_config_) {
    VARDEK_ERROR("the machine configuration is no tarvo config");
    return false;
  }
  // InitRobot itself catches only the SDK's exception type, and only around the connection; other
  // standard exceptions end here as a failed start.
  try {
    VARDEK_CHECK(InitRobot());
  } catch (const std::exception& e) {
    VARDEK_ERROR("get tarvo::exception ,{}", e.what());
    return false;
  }
  // Started last, so a failed start leaves no thread behind.
  machine_status_thread_ = std::thread(&MachineTarvo::MachineStatus, this);
  return true;
}

bool MachineTarvo::InitRobot() {
  std::lock_guard<std::mutex> lock(robot_mutex_);
  // Releases an earlier robot before the new one is built; the assignment alone would let both
  // exist for a moment.
  robot_.reset();
  robot_ = std::make_unique<tarvo::pavlinRobot>();
  const TarvoConfig config = tarvo_machine_config_->get_tarvo_config();
  // The handlers are set before connecting so that the first link change is reported too. They
  // capture this, so robot_ must not outlive the machine.
  robot_->setConnectionHandler([this](bool up) { OnLinkChange(up); });
  robot_->setRealtimeLinkHandler([this](bool up) { OnRealtimeLinkChange(up); });
  std::error_code watch_ec;
  robot_->setEventWatcher(
      tarvo::Event::logReporter,
      [this](const tarvo::EventInfo& info) {
        const auto detail = info.find("edetail");
        // The pointer form of any_cast gives null for an unexpected type instead of throwing
        // inside the callback. An event with only a code is passed on with empty text, and one
        // with only text gets code 0.
        const auto* text =
            detail != info.end() ? std::any_cast<std::string>(&detail->second) : nullptr;
        const auto code = info.find("ecode");
        const int* value = code != info.end() ? std::any_cast<int>(&code->second) : nullptr;
        if (text != nullptr || value != nullptr) {
          SeeUserLog(value != nullptr ? *value : 0, text != nullptr ? *text : std::string());
        }
      },
      watch_ec);
  // Start-up goes on without the log notifications; this error only warns.
  if (watch_ec) VARDEK_WARN("controller log notifications not watched: {}", watch_ec.message());
  try {
    robot_->connectToRobot(config.arm_ip, config.host_ip);
  } catch (const tarvo::Exception& e) {
    VARDEK_ERROR("tarvo connect to {}, host ip {} failed, error is {}", config.arm_ip,
                 config.host_ip, e.what());
    return false;
  }
  VARDEK_INFO("tarvo connect to {}, host ip {} success", config.arm_ip, config.host_ip);

  TakeNewestLogErrors();
  std::error_code ec;
  robot_->recoverState(kStartupRecoverItem, ec);
  std::this_thread::sleep_for(waits_.after_recover);
  if (VARDEK_EC_FAILED(ec)) return false;
  robot_->setOperateMode(tarvo::OperateMode::automatic, ec);
  if (VARDEK_EC_FAILED(ec)) return false;
  // Power is switched off first, so the motors go through off and on, with a pause between,
  // whatever state they were found in.
  robot_->setPowerState(false, ec);
  if (VARDEK_EC_FAILED(ec)) return false;
  std::this_thread::sleep_for(waits_.power_off_to_on);
  robot_->setPowerState(true, ec);
  if (VARDEK_EC_FAILED(ec)) return false;

  // The motors are on from here, so a failure has to switch them off; the returns above come
  // before a successful power-on.
  if (!PreparePoweredRobot()) {
    SwitchOffMotors();
    return false;
  }
  return true;
}

// Returns false with the motors still on and leaves switching them off to InitRobot.
bool MachineTarvo::PreparePoweredRobot() {
  std::this_thread::sleep_for(waits_.after_power_on);
  const utility::StepTimer tolerance_timer;
  if (!SetRtNetworkTolerance(kStartupNetworkTolerance)) {
    VARDEK_ERROR("{} failed file {} line {}", "SetRtNetworkTolerance()", __FILE__, __LINE__);
    return false;
  }
  tolerance_timer.Report("SetRtNetworkTolerance");
  VARDEK_CHECK(Rs485Init());
  VARDEK_CHECK(StartRec());
  return true;
}

// For callers that do not hold robot_mutex_. InitRobot calls SwitchOffMotors directly, since it
// already holds this non-recursive mutex.
void MachineTarvo::SwitchOffAfterFailedStart() {
  if (!robot_) return;
  const std::lock_guard<std::mutex> lock(robot_mutex_);
  SwitchOffMotors();
}

// The caller must hold robot_mutex_ and have a robot in robot_.
void MachineTarvo::SwitchOffMotors() {
  std::error_code ec;
  robot_->setPowerState(false, ec);
  if (!VARDEK_EC_FAILED(ec)) VARDEK_INFO("start up failed, motor power switched off");
}

// Switches the tool port off before turning it on with its 24 V supply, with a pause after each
// change, so it starts from the off state.
bool MachineTarvo::Rs485Init() {
  std::error_code ec;
  robot_->setdorselRS485(tarvo::dorselOpt::off, false, ec);
  if (VARDEK_EC_FAILED(ec)) return false;
  std::this_thread::sleep_for(waits_.tool_port_off);
  robot_->setdorselRS485(tarvo::dorselOpt::supply24v, true, ec);
  if (VARDEK_EC_FAILED(ec)) return false;
  std::this_thread::sleep_for(waits_.tool_port_on);
  return true;
}

bool MachineTarvo::StartRec() {
  const MachineConfigBase::MachineConfig config = machine_config_->get_machine_config();
  // An exception leaving this method would skip the SwitchOffMotors call in InitRobot, so it is
  // turned into false.
  try {
    robot_->startReceiveRobotState(std::chrono::milliseconds(config.control_loop_ms),
                                   kStartupStreamFields);
  } catch (const std::exception& e) {
    VARDEK_ERROR("get tarvo::exception ,{}", e.what());
    return false;
  }
  return true;
}

// The controller's e-stop watched while it stands, until the machine ends.
void MachineTarvo::MachineStatus() { e_stop_watch_.Run(); }

// ---- Helpers ----------------------------------------------------------------------------------

namespace detail {

// Returns true once the robot is idle or its state is unknown, and false on a query error other
// than the diagnosis one. There is no time limit. The pause comes before the first query, which
// gives a motion just commanded time to show before idle is taken as its end.
bool WaitRobot(tarvo::pavlinRobot& robot, const TarvoWaits& waits) {
  while (true) {
    std::this_thread::sleep_for(waits.motion_poll);
    std::error_code ec;
    const tarvo::OperationState state = robot.operationState(ec);
    if (VARDEK_EC_FAILED(ec)) {
      const std::string message = ec.message();
      // This error passes by itself, so polling goes on after a pause. It is recognised by its
      // message text, so a different wording would end the wait with false.
      if (message.find(kWaitDiagnosisText) != std::string::npos) {
        std::this_thread::sleep_for(waits.diagnosis_pause);
        continue;
      }
      VARDEK_INFO("Check operation state error: {}", message);
      return false;
    }
    if (state == tarvo::OperationState::idle || state == tarvo::OperationState::unknown) {
      return true;
    }
  }
}

}  // namespace detail

}  // namespace orvis::arm_control::machine::tarvo_machine
