// Fixtures of the real-arm machine's tests: a fake controller with an rt port and its arm, the
// machine's configuration file in a temporary directory, short waits, the machine with its
// protected operations in reach, and the log of the node.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/common.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "support/fake_arm.h"
#include "support/fake_controller.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"

namespace machine_tarvo_test {

using orvis::arm_control::machine::MachineBase;
using orvis::arm_control::machine::tarvo_machine::MachineTarvo;
using orvis::arm_control::machine::tarvo_machine::MachineTarvoConfig;
using orvis::arm_control::machine::tarvo_machine::TarvoConfig;
using orvis::arm_control::machine::tarvo_machine::TarvoWaits;

// The stream's period in the configuration the fixture writes.
inline constexpr int kControlLoopMs = 2;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A posture at (x, y, z), not rotated.
Json::Value Posture(double x, double y, double z);

// A joint move with all six joints' target at `joints`.
MachineBase::SingleTrajectoryPoint JointTarget(double joints, double speed = 1.0);

// Every wait a millisecond.
TarvoWaits ShortWaits();
// `waits` with the e-stop's watch reading only for what it sees: no periodic reads.
TarvoWaits QuietWatch(TarvoWaits waits);

// The machine with its protected operations and members open to the tests.
class TestableMachineTarvo : public MachineTarvo {
 public:
  using MachineTarvo::MachineTarvo;
  // The status threads end before this class's part goes, as for every derived machine.
  ~TestableMachineTarvo() override { StopStatusThreads(); }

  using MachineTarvo::ArmReset;
  using MachineTarvo::ArmSetControlMode;
  using MachineTarvo::ArmSetOperateMode;
  using MachineTarvo::ArmSetPowerState;
  using MachineTarvo::GetDHFromRobot;
  using MachineTarvo::GetInfo;
  using MachineTarvo::GetOtherInfo;
  using MachineTarvo::GetSingleInfo;
  using MachineTarvo::MyEStop;
  using MachineTarvo::MyReset;
  using MachineTarvo::MyRS485Reader;
  using MachineTarvo::PublishLoopStatus;
  using MachineTarvo::SeeUserLog;
  using MachineTarvo::SetRtNetworkTolerance;
  using MachineTarvo::StopStatusThreads;

  // Joint moves, the Cartesian jog and the collision settings.
  using MachineTarvo::ArmMoveJNRT;
  using MachineTarvo::MyCollisionSet;
  using MachineTarvo::MyMoveCatDiff;
  using MachineTarvo::MyMoveJ;
  using MachineTarvo::NRTInit;

  using MachineTarvo::control_mode_;
  using MachineTarvo::e_stop_flag_;
  using MachineTarvo::e_stop_presses_;
  using MachineTarvo::e_stop_watch_;
  using MachineTarvo::info_source_;
  using MachineTarvo::kLoopStatusAgeBound;
  using MachineTarvo::loop_statuses_;
  using MachineTarvo::machine_status_thread_;
  using MachineTarvo::robot_;
  using MachineTarvo::stream_mutex_;

  // Force point-to-point move and hand guiding.
  using MachineTarvo::drag_enabled_;
  using MachineTarvo::move_mutex_;
  using MachineTarvo::MyEnableDrag;
  using MachineTarvo::MyForceP2P;
  using MachineTarvo::stream_running_;
  // Streamed joint control.
  using MachineTarvo::ContinuousMoveFunc;
  using MachineTarvo::WaitContinuousTask;
  // Stops and the operation they end.
  using MachineTarvo::continuous_task_running_;
  using MachineTarvo::OperationEndReason;
  using MachineTarvo::packet_e_stop_;
  using MachineTarvo::RaiseStop;
  using MachineTarvo::TakeFreeArm;
  // ---- Real-time trajectory ----
  using MachineTarvo::ArmMoveIT;
  using MachineTarvo::ArmMoveJRT;
  using MachineTarvo::CalibrateSensor;
  using MachineTarvo::FCInit;
  using MachineTarvo::MyMoveIt;
  using MachineTarvo::RTExecutor;
  using MachineTarvo::RTInit;
  using MachineTarvo::status_queue_ptr_;
};

// The configuration the fixture writes: the shared sections and a "tarvo_config" naming the
// fake's address and the library's.
YAML::Node MachineTarvoYaml(const std::string& arm_ip, const std::string& host_ip);

// Writes `node` as YAML to `path` and returns `path`.
std::string WriteYaml(const std::string& path, const YAML::Node& node);

// "<kind> <name>" of each request the fake received on `channel`, in order, watches left out.
std::vector<std::string> RequestNames(const kelmon_test::FakeController& fake,
                                      kelmon_test::Channel channel = kelmon_test::Channel::main);

// The captured lines at `level`, in order.
std::vector<std::string> LinesAt(const test_support::LogCapture& log,
                                 spdlog::level::level_enum level);
// True when a line at `level` is exactly `text`, its "<n> [LEVEL] " prefix left out.
bool LoggedExactly(const test_support::LogCapture& log, spdlog::level::level_enum level,
                   const std::string& text);
// The index of the first captured line holding `fragment`; npos when none.
std::size_t LineIndex(const test_support::LogCapture& log, const std::string& fragment);
// How many captured lines hold `fragment`.
std::size_t CountLines(const test_support::LogCapture& log, const std::string& fragment);

// The fake's answer to one request held back, so that a test places an event while the request
// waits: once armed, the next `kind` `name` request on `channel` gets no answer until Release
// sends it `answer()`; every other one gets `answer()` at once. It replaces the script of the
// name, and must outlive the requests it answers.
class HeldReply {
 public:
  HeldReply(kelmon_test::FakeController& fake, const std::string& kind, const std::string& name,
            std::function<Json::Value()> answer,
            kelmon_test::Channel channel = kelmon_test::Channel::main);
  void Arm();
  // The same for the next request whose parameters `which` accepts.
  void Arm(std::function<bool(const Json::Value& params)> which);
  // Waits until a request is held.
  bool WaitHeld(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Answers the held request with `answer()`, or with the value given.
  void Release();
  void Release(const Json::Value& answer);

  struct State;

 private:
  kelmon_test::FakeController& fake_;
  std::string kind_;
  std::string name_;
  kelmon_test::Channel channel_;
  std::shared_ptr<State> state_;
};

// A fake controller with an rt port and its arm; the machine's configuration file in a
// temporary directory, pointed at the fake. StartMachine loads it and starts the machine.
class MachineTarvoTest : public ::testing::Test {
 protected:
  MachineTarvoTest();
  ~MachineTarvoTest() override;
  // The machine ends before the derived fixture's members, which the fake's answers and the
  // machine's threads may use until then.
  void TearDown() override;

  // The configuration file, with `edit` applied to its YAML first.
  std::string WriteConfig(const std::function<void(YAML::Node&)>& edit = {});
  // Loads the configuration file and runs MachineBase::Init on a new machine with `waits`.
  bool StartMachine(const TarvoWaits& waits = ShortWaits());
  // StartMachine with a quiet watch (QuietWatch), then the status threads stopped, so the test
  // alone calls the status reads.
  bool StartMachineWithoutStatusThreads();
  // Waits until the e-stop's watch has made the reads every sign so far asked for.
  bool WatchCaughtUp();

  kelmon_test::FakeController fake_;
  kelmon_test::FakeArm arm_{fake_};
  test_support::TempDir directory_;
  test_support::LogCapture log_;
  std::shared_ptr<MachineTarvoConfig> config_;
  std::shared_ptr<TestableMachineTarvo> machine_;
};

}  // namespace machine_tarvo_test
