// The statuses of a real-time trajectory's loop on /joint_states: the node in this process on
// the real arm, the fake controller streaming its state at 1 kHz, plays a trajectory of 2 s
// while the state publisher takes a status only every millisecond and a little more.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "node_fixtures.h"
#include "real_arm_config.h"
#include "sensor_msgs/msg/joint_state.hpp"
#include "support/fake_arm.h"
#include "support/fake_controller.h"
#include "support/real_arm_sandbox.h"
#include "support/scripted_force_sensor.h"
#include "support/temp_dir.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"

namespace node_test {
namespace {

using orvis::arm_control::machine::tarvo_machine::MachineTarvo;
using orvis::arm_control::machine::tarvo_machine::MachineTarvoConfig;
using orvis::arm_control::ros_centre::DeviceFactory;
using orvis::arm_control::ros_centre::ForceSensorParts;
using orvis::arm_control::ros_centre::kRealType;
using orvis::arm_control::ros_centre::MachineParts;
using sensor_msgs::msg::JointState;
using Clock = std::chrono::steady_clock;

const std::vector<double> kStart = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
const std::vector<double> kTarget = {0.3, 0.0, 0.5, -0.2, 0.7, -0.4};
constexpr double kSeconds = 2.0;

// The real arm whose status thread passes on the loop's statuses alone, its own reads of the
// stream left out: the node's joint states are then the loop's. It records each one it hands
// on. No status waits for the publisher, which so waits up to 1 ms for a force sample after
// each status: with a sensor that sends none, it takes fewer statuses than the loop offers.
class LoopStatusesOnly : public MachineTarvo {
 public:
  ~LoopStatusesOnly() override { StopStatusThreads(); }

  struct HandedOn {
    double stamp;
    std::uint64_t number;  // of the loop's statuses, from 0
    // It had waited less than the age bound when the call that handed it on began, or no
    // newer one had come by then.
    bool present;
  };
  std::vector<HandedOn> Handed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handed_;
  }
  std::uint64_t Offered() const { return loop_statuses_.Offered(); }
  std::uint64_t Skipped() const { return loop_statuses_.Skipped(); }
  bool StatusesWaiting() const override { return false; }

 protected:
  bool GetInfo(Info& info) override {
    const Clock::time_point asked = Clock::now();
    const std::uint64_t offered = loop_statuses_.Offered();
    const std::uint64_t taken = loop_statuses_.Taken();
    if (!MachineTarvo::GetInfo(info) || loop_statuses_.Taken() == taken) return false;
    // Every status before the one handed on is taken, skipped or dropped.
    const std::uint64_t number =
        loop_statuses_.Taken() + loop_statuses_.Skipped() + loop_statuses_.Dropped() - 1;
    const bool young = loop_statuses_.TakenOfferedAt() > asked - kLoopStatusAgeBound;
    const bool newest = number + 1 >= offered;
    std::lock_guard<std::mutex> lock(mutex_);
    handed_.push_back({info.time_stamp, number, young || newest});
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<HandedOn> handed_;
};

// Outlives the node: the controller it talks to, and the working directory of the client
// library's files.
struct ArmController {
  test_support::TempWorkingDirectory working_directory;
  kelmon_test::FakeController controller{WithRtPort()};
  kelmon_test::FakeArm arm{controller};
};

class LoopStatusPublishing : public ArmController, public NodeTest {
 protected:
  void SetUp() override {
    arm.setJointPositions(kStart);
    test_support::WriteRealArmMachineConfig(sandbox_, controller.address(),
                                            controller.libraryAddress(), kRealArmMachineConfig);
    test_support::WriteStreamingSensorConfig(sandbox_, "unused", kRealArmSensorConfig);
    ASSERT_TRUE(StartNode(RealArmConfigParameters(), false));
  }

  DeviceFactory Devices() override {
    return {[this](int type) {
              if (type != kRealType) return MachineParts{};
              return MachineParts{machine_, std::make_shared<MachineTarvoConfig>()};
            },
            [this](int type) {
              if (type != kRealType) return ForceSensorParts{};
              return ForceSensorParts{sensor_,
                                      std::make_shared<test_support::ScriptedForceSensorConfig>()};
            }};
  }

  std::shared_ptr<LoopStatusesOnly> machine_ = std::make_shared<LoopStatusesOnly>();
  std::shared_ptr<test_support::ScriptedForceSensor> sensor_ =
      std::make_shared<test_support::ScriptedForceSensor>();
};

MachineBase::Trajectories Line(const std::vector<double>& from, const std::vector<double>& to) {
  constexpr int kSegments = 20;
  MachineBase::Trajectories trajectory;
  for (int k = 0; k <= kSegments; ++k) {
    const double fraction = static_cast<double>(k) / kSegments;
    MachineBase::SingleTrajectoryPoint point;
    for (std::size_t j = 0; j < from.size(); ++j) {
      point.joint.push_back(from[j] + fraction * (to[j] - from[j]));
    }
    point.time_from_start = fraction * kSeconds;
    trajectory.points.push_back(std::move(point));
  }
  return trajectory;
}

// The stamp a joint state carries for a status time `seconds`.
std::pair<int32_t, uint32_t> Stamp(double seconds) {
  const double whole = std::floor(seconds);
  return {static_cast<int32_t>(whole), static_cast<uint32_t>((seconds - whole) * 1e9)};
}

TEST_F(LoopStatusPublishing, PublishesTheLoopsStatusesInOrderNoneOlderThanTheBoundToTheLast) {
  const auto joint_states = capture_->Capture<JointState>("/joint_states", 100000);
  ASSERT_TRUE(machine_->MoveIt(Line(kStart, kTarget)));
  EXPECT_GT(machine_->Offered(), 1000u);  // the loop ran its 2000 cycles
  // The newest goes on last, whatever went before it.
  ASSERT_TRUE(WaitUntil([&] {
    const auto handed = machine_->Handed();
    return !handed.empty() && handed.back().number + 1 == machine_->Offered();
  }));
  const std::vector<LoopStatusesOnly::HandedOn> handed = machine_->Handed();
  std::size_t stale = 0;
  for (const LoopStatusesOnly::HandedOn& status : handed) stale += !status.present;
  EXPECT_EQ(stale, 0u) << "of " << handed.size();
  EXPECT_GT(machine_->Skipped(), 0u);  // the publisher fell behind the loop

  const std::pair<int32_t, uint32_t> last = Stamp(handed.back().stamp);
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<JointState> published = joint_states->Messages();
    return !published.empty() && std::make_pair(published.back().header.stamp.sec,
                                                published.back().header.stamp.nanosec) == last;
  }));
  const std::vector<JointState> published = joint_states->Messages();
  for (std::size_t k = 1; k < published.size(); ++k) {
    const auto& before = published[k - 1].header.stamp;
    const auto& after = published[k].header.stamp;
    ASSERT_TRUE(before.sec < after.sec ||
                (before.sec == after.sec && before.nanosec < after.nanosec))
        << "joint state " << k << " is not newer than the one before";
  }
}

}  // namespace
}  // namespace node_test
