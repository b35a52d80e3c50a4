// The driver node in this process, on fake devices, with the fixed paths in a sandbox.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/capture_node.h"
#include "support/fake_devices.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "support/node_sandbox.h"
#include "support/ros_session.h"
#include "vardek_machine/ros_centre/ros_centre.h"

namespace node_test {

using orvis::arm_control::machine::MachineBase;
using orvis::arm_control::ros_centre::RosCommunication;

// The node with the operations and members its tests look at.
class TestNode : public RosCommunication {
 public:
  using RosCommunication::force_config_;
  using RosCommunication::force_info_queue_;
  using RosCommunication::kMaxWaitingGoals;
  using RosCommunication::param_;
  using RosCommunication::RosCommunication;
  using RosCommunication::start_thread_;
  using RosCommunication::StartForceRecording;
  using RosCommunication::StopForceRecording;

  // ReadParam with `config_dir` as the configuration directory.
  bool ReadParamIn(const std::string& config_dir) {
    config_dir_ = config_dir;
    return ReadParam();
  }
};

// The message texts of the captured lines, without number and level.
std::vector<std::string> Messages(const test_support::LogCapture& log);
// How many captured lines hold `fragment`.
int CountLines(const test_support::LogCapture& log, const std::string& fragment);

using test_support::WaitUntil;

// Holds every thread started through its starter until the gate opens, at the latest when the
// gate goes: the goals of a node whose goal threads start through it wait meanwhile.
class ThreadGate {
 public:
  ThreadGate() = default;
  ThreadGate(const ThreadGate&) = delete;
  ThreadGate& operator=(const ThreadGate&) = delete;
  ~ThreadGate() { Open(); }

  std::function<std::thread(std::function<void()>)> Starter() const;
  void Open();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class NodeTest : public ::testing::Test {
 protected:
  // Starts ROS with the sandbox's node arguments and `extra`, and makes the node on the fake
  // devices; the node is not initialised.
  void StartRos(const std::vector<std::string>& extra = {});
  // StartRos, then Init with the sandbox's configuration directory.
  bool StartNode(const std::vector<std::string>& extra = {}, bool use_sim = true);
  // The devices the node chooses from: the fake ones unless a fixture says otherwise.
  virtual orvis::arm_control::ros_centre::DeviceFactory Devices() { return devices_.Factory(); }

  test_support::NodeSandbox sandbox_;
  test_support::FakeDevices devices_;
  test_support::LogCapture log_;
  std::optional<test_support::RosSession> ros_;
  std::optional<test_support::CaptureNode> capture_;
  std::shared_ptr<TestNode> node_;  // released first: before the capture node and ROS
};

}  // namespace node_test
