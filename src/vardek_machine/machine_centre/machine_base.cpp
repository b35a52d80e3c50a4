#include "vardek_machine/machine_centre/machine_base.h"

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <climits>
#include <cmath>

#include "vardek_machine/logger.h"
#include "vardek_machine/utility/brief_pause.h"
#include "vardek_machine/utility/clock.h"

namespace orvis::arm_control::machine {

namespace {

using force_control::admittanceControl;

constexpr int kStatusRateWindow = 30000;  // samples between two rate reports
constexpr auto kStatusPause = std::chrono::microseconds(1);
// One period of an arm's state: a machine with no sample is asked again no sooner.
constexpr auto kStatePeriod = std::chrono::milliseconds(1);
constexpr auto kOtherStatusPeriod = std::chrono::milliseconds(10);
// A status this close to now shows the arm as it is: a few periods of the slowest status source
// (the simulated arm's 10 ms), and more than a real-time loop's status waits to be handed on.
constexpr double kFreshStatusAge = 0.05;  // s
// How long a reader that waits without limit waits at a time for a fresh status.
constexpr double kFreshStatusLook = 1.0;  // s

using orvis::arm_control::machine::utility::GetNow;

// The DH table the IK object works with: nominal structure, calibrated lengths.
ArmIK6DOF::DHParams CalibratedDHParams() {
  constexpr double kPi = 3.141592653589793;
  ArmIK6DOF::DHParams dh{0.328,    0.0, -kPi / 2, 0.0,     0.4,    kPi, 0.0,      -0.05,
                         -kPi / 2, 0.4, 0.0,      kPi / 2, -0.136, 0.0, -kPi / 2, 0.1035};
  dh.d1 = 331.0338 / 1000.0;
  dh.a2 = 403.3297 / 1000.0;
  dh.a3 = -49.6846 / 1000.0;
  dh.d4 = 400.2749 / 1000.0;
  dh.d5 = -136.0213 / 1000.0;
  dh.d6 = 101.568 / 1000.0;
  return dh;
}

std::vector<double> MilliMeterToMeter(const std::vector<double>& values) {
  std::vector<double> result;
  result.reserve(values.size());
  for (const double value : values) result.push_back(value * 0.001);
  return result;
}

std::vector<double> DegToRad(const std::vector<double>& values) {
  std::vector<double> result;
  result.reserve(values.size());
  for (const double value : values) result.push_back(value / 180.0 * 3.141592653589793);
  return result;
}

// Whole milliseconds of a time-out; NaN and negative values give 0, huge ones INT_MAX.
int TimeoutMilliseconds(double timeout_s) {
  const double ms = timeout_s * 1000.0;
  if (!(ms >= 1.0)) return 0;
  if (ms >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(ms);
}

}  // namespace

MachineBase::~MachineBase() { StopStatusThreads(); }

bool MachineBase::Init(const std::shared_ptr<MachineConfigBase>& config) {
  if (!config) {
    VARDEK_ERROR("input config empty");
    return false;
  }
  single_point_queue_ptr_ = std::make_shared<utils::BlockingQueue<SingleTrajectoryPoint>>(1);
  status_queue_ptr_ = std::make_shared<utils::BlockingQueue<Info>>(1);
  second_status_queue_ptr_ = std::make_shared<utils::BlockingQueue<Info>>(1);
  force_torque_queue_ptr_ = std::make_shared<utils::BlockingQueue<ForceTorque>>(1);
  machine_config_ = config;
  VARDEK_CHECK(InitMyClass());
  // The table goes in before any status thread could see the IK object.
  arm_ik_.setDHParams(CalibratedDHParams());
  status_thread_ = std::thread(&MachineBase::GetStatusThread, this);
  other_status_thread_ = std::thread(&MachineBase::GetOtherStatusThread, this);
  return true;
}

void MachineBase::StopStatusThreads() {
  {
    const std::lock_guard<std::mutex> lock(status_stop_mutex_);
    stop_status_threads_.store(true);
  }
  status_stop_cv_.notify_all();
  if (status_thread_.joinable()) status_thread_.join();
  if (other_status_thread_.joinable()) other_status_thread_.join();
}

// Polls for as long as the machine lives, during and after an emergency stop as well.
void MachineBase::GetStatusThread() {
  int count = 0;
  double start = GetNow();
  while (!stop_status_threads_.load()) {
    Info info;
    const auto asked = std::chrono::steady_clock::now();
    if (GetInfo(info)) {
      status_queue_ptr_->Push(info);
      second_status_queue_ptr_->Push(info);
      if (++count >= kStatusRateWindow) {
        const double now = GetNow();
        VARDEK_INFO("robot status info hz is {}", count / (now - start));
        start = now;
        count = 0;
      }
    } else {
      // A machine that has nothing and says so at once is asked again no sooner than a state
      // period after: this loop does not spin on it.
      PauseStatusThread(asked + kStatePeriod);
    }
    utility::PauseBriefly(kStatusPause);
  }
}

void MachineBase::PauseStatusThread(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(status_stop_mutex_);
  status_stop_cv_.wait_until(lock, deadline, [this] { return stop_status_threads_.load(); });
}

void MachineBase::GetOtherStatusThread() {
  while (!stop_status_threads_.load()) {
    Info info;
    if (GetOtherInfo(info)) status_queue_ptr_->Push(info);
    std::this_thread::sleep_for(kOtherStatusPeriod);
  }
}

bool MachineBase::GetStatus(Info& info, double timeout_s, bool pop) {
  if (!status_queue_ptr_) return true;
  const int wait_ms = TimeoutMilliseconds(timeout_s);
  if (wait_ms < 1) {
    if (pop) {
      info = status_queue_ptr_->Pop();
    } else {
      FreshStatus(info, kFreshStatusLook);
    }
    return true;
  }
  const double wait_s = wait_ms / 1000.0;
  if (pop) {
    status_queue_ptr_->TimedPop(info, wait_s);
  } else {
    FreshStatus(info, wait_s);
  }
  return true;
}

bool MachineBase::FreshStatus(Info& info, double timeout_s) {
  // Either way from now: a status stamped before a step of the wall clock is not taken for new.
  return second_status_queue_ptr_->TimedFrontIf(info, timeout_s, [](const Info& status) {
    return std::fabs(GetNow() - status.time_stamp) <= kFreshStatusAge;
  });
}

bool MachineBase::Reset() {
  VARDEK_CHECK(MyReset());
  // The statuses stay: each queue holds only the newest, which the arm's readers need on.
  if (single_point_queue_ptr_) {
    single_point_queue_ptr_->Clear();
    force_torque_queue_ptr_->Clear();
  }
  std::atomic_store(&admittance_control_ptr_, std::shared_ptr<admittanceControl>());
  return true;
}

bool MachineBase::set_tool_id(int id) {
  tool_id_.store(id);
  return true;
}

std::string MachineBase::GetCurToolName() const {
  if (!machine_config_) return "";
  const MachineConfigBase::MachineConfig config = machine_config_->get_machine_config();
  const auto& tools = config.admittance_control_config.tool_list;
  const auto tool = tools.find(static_cast<uint32_t>(get_tool_id()));
  return tool == tools.end() ? std::string() : tool->second.tool_name;
}

bool MachineBase::GetDH(DHPara& dh) {
  if (GetDHFromFile(dh)) {
    VARDEK_INFO("get dh from file");
    return true;
  }
  if (GetDHFromRobot(dh)) {
    VARDEK_INFO("get dh from robot");
    return true;
  }
  return false;
}

bool MachineBase::GetDHFromFile(DHPara& dh) {
  if (!machine_config_) return false;
  const MachineConfigBase::MachineConfig config = machine_config_->get_machine_config();
  try {
    const YAML::Node file = YAML::LoadFile(config.dh_config_path);
    const YAML::Node table = file["dh"];
    dh.a = MilliMeterToMeter(table["a"].as<std::vector<double>>());
    dh.d = MilliMeterToMeter(table["d"].as<std::vector<double>>());
    dh.alpha = DegToRad(table["alpha"].as<std::vector<double>>());
    dh.offset = DegToRad(table["offset"].as<std::vector<double>>());
  } catch (const YAML::Exception& e) {
    VARDEK_WARN("read dh {} failed, msg is {}", config.dh_config_path, e.what());
    return false;
  }
  return true;
}

}  // namespace orvis::arm_control::machine
