// Every status of a real-time trajectory's loop reaches /joint_states: the node in this process
// on the real arm, the fake controller streaming its state at 1 kHz, plays a trajectory of 2 s.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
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
#include "vardek_machine/utility/clock.h"

namespace node_test {
namespace {

using orvis::arm_control::machine::tarvo_machine::MachineTarvo;
using orvis::arm_control::machine::tarvo_machine::MachineTarvoConfig;
using orvis::arm_control::ros_centre::DeviceFactory;
using orvis::arm_control::ros_centre::ForceSensorParts;
using orvis::arm_control::ros_centre::kRealType;
using orvis::arm_control::ros_centre::MachineParts;
using sensor_msgs::msg::JointState;
using test_support::ForceSensorBase;
using test_support::ForceSensorConfigBase;

const std::vector<double> kStart = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
const std::vector<double> kTarget = {0.3, 0.0, 0.5, -0.2, 0.7, -0.4};
constexpr double kSeconds = 2.0;

// The real arm whose status thread passes on the loop's statuses alone, its own reads of the
// stream left out: the node's joint states are then the loop's.
class LoopStatusesOnly : public MachineTarvo {
 public:
  ~LoopStatusesOnly() override { StopStatusThreads(); }

  // The statuses the loops have left, those a full hand-over refused, those not yet handed on.
  std::uint64_t Offered() const { return loop_statuses_.Offered(); }
  std::uint64_t Refused() const { return loop_statuses_.Refused(); }
  std::size_t Waiting() const { return loop_statuses_.Waiting(); }

 protected:
  bool GetInfo(Info& info) override {
    const std::uint64_t taken = loop_statuses_.Taken();
    return MachineTarvo::GetInfo(info) && loop_statuses_.Taken() != taken;
  }
};

// A sensor streaming a sample every millisecond on absolute times, as the real one streams: the
// publisher, which waits up to 1 ms for a sample after a status, would be held to the loop's
// own rate by it if it waited so while the loop's statuses wait too.
class StreamingSensor : public ForceSensorBase {
 protected:
  bool MyInit(std::shared_ptr<ForceSensorConfigBase> /*config*/) override {
    next_ = std::chrono::steady_clock::now();
    return true;
  }
  bool MyGetInfo(Info& info) override {
    next_ += std::chrono::milliseconds(1);
    std::this_thread::sleep_until(next_);
    info = test_support::ScriptedForceSensor::Sample(
        1, 2, 3, 0.1, 0.2, 0.3, orvis::arm_control::machine::utility::GetNow());
    return true;
  }

 private:
  std::chrono::steady_clock::time_point next_;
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
  std::shared_ptr<StreamingSensor> sensor_ = std::make_shared<StreamingSensor>();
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

TEST_F(LoopStatusPublishing, EveryStatusOfTheLoopIsPublishedInItsOrder) {
  const auto joint_states = capture_->Capture<JointState>("/joint_states", 100000);
  ASSERT_TRUE(machine_->MoveIt(Line(kStart, kTarget)));

  const std::uint64_t statuses = machine_->Offered();
  EXPECT_GT(statuses, 1000u);  // the loop ran its 2000 cycles
  EXPECT_EQ(machine_->Refused(), 0u);
  EXPECT_TRUE(joint_states->WaitForCount(statuses, std::chrono::seconds(30)));
  ASSERT_TRUE(WaitUntil([&] { return machine_->Waiting() == 0; }));
  const std::vector<JointState> published = joint_states->Messages();
  EXPECT_EQ(published.size(), statuses);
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
