// Trajectories through MachineBase::MoveIt on the real arm: a retry that resumes where the loop
// stopped, and a Cartesian force trajectory corrected by the force sensor's samples.
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "machine_tarvo_trajectory_fixture.h"
#include "support/package_prefix.h"
#include "support/wait_until.h"

namespace machine_tarvo_test {
namespace {

using ForceType = MachineBase::ForceType;
using namespace std::chrono_literals;

class MoveItTest : public MachineTarvoTrajectoryTest {
 protected:
  void SetUp() override {
    fake_.setPublication({kelmon_test::Publication::Pace::lockStep, {}, 5ms});
    ASSERT_TRUE(StartTrajectoryMachine([](YAML::Node& root) {
      root["machine_config"]["retry_num"] = 2;
      root["admittance_control_config"]["enable_admittance_control"] = true;
      root["admittance_control_config"]["use_cmd_output"] = false;
    }));
  }

  // The admittance controller's arm model.
  test_support::ArmDescriptionPrefix prefix_;
};

TEST_F(MoveItTest, ARetryResumesWhereTheLoopStopped) {
  std::future<bool> moved =
      std::async(std::launch::async, [&] { return machine_->MoveIt(Stroke(0.02, 0.5)); });
  ASSERT_TRUE(WaitForLoopCommands(100));
  // The stream stays away until the loop gives up (a count of withheld packets could run out on
  // the fake's own pacing while the loop thread is held up on a loaded machine), and comes back
  // while the power reading after the loop waits for its answer, before the settling move.
  HeldReply power(fake_, "g", "sys.power", [this] { return Json::Value(arm_.power()); });
  power.Arm();
  fake_.setSilent(true);
  const bool held = power.WaitHeld(60s);
  fake_.setSilent(false);
  power.Release();
  ASSERT_TRUE(held);
  ASSERT_TRUE(moved.get());
  EXPECT_NE(LineIndex(log_, "rt state lost"), std::string::npos);

  const std::vector<TrajectoryMachine::Attempt> attempts = machine().attempts();
  ASSERT_EQ(attempts.size(), 2u);
  const TrajectoryMachine::Attempt& first = attempts[0];
  const TrajectoryMachine::Attempt& retry = attempts[1];
  EXPECT_FALSE(first.result);
  ASSERT_GE(first.finish_index, 100);
  const std::size_t resumed = static_cast<std::size_t>(first.finish_index);
  ASSERT_LT(resumed, first.trajectory.points.size());
  ASSERT_EQ(retry.trajectory.points.size(), first.trajectory.points.size() - resumed);
  EXPECT_EQ(retry.trajectory.points.front().joint, first.trajectory.points[resumed].joint);
  EXPECT_TRUE(retry.result);
  EXPECT_EQ(static_cast<std::size_t>(retry.finish_index), retry.trajectory.points.size());

  // Motions: first move, loop, settling move, twice.
  ASSERT_EQ(StartedMotions(), 6u);
  EXPECT_EQ(MotionCommands(1).size(), resumed);
  EXPECT_EQ(MotionCommands(4).size(), retry.trajectory.points.size());
  for (double q : arm_.jointState().positions) EXPECT_NEAR(q, 0.5, 1e-3);
}

// Feeds the machine a force sample every millisecond: the sensor's offset at rest.
class ForceSensor {
 public:
  explicit ForceSensor(MachineBase& machine)
      : feeder_([this, &machine] {
          while (!done_.load()) {
            MachineBase::ForceTorque sample;
            sample.cat.valid = true;
            sample.cat.values = {0.5, -0.3, 2.0, 0.01, 0.02, -0.01};
            machine.PutForceTorque(sample);
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~ForceSensor() {
    done_.store(true);
    feeder_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread feeder_;
};

// The points ask for 1 N along z and meet no contact: the admittance step moves the arm on
// along the force, away from the planned points.
TEST_F(MoveItTest, ACartesianForceTrajectoryPlaysCorrected) {
  const ForceSensor sensor(*machine_);
  ASSERT_TRUE(machine_->MoveIt(WithForce(Stroke(0.02, 0.3), ForceType::cartesian_tool)));

  const std::vector<TrajectoryMachine::Attempt> attempts = machine().attempts();
  ASSERT_EQ(attempts.size(), 1u);
  const std::vector<MachineBase::SingleTrajectoryPoint>& planned = attempts[0].trajectory.points;
  const std::vector<kelmon_test::ReceivedCommand> loop = MotionCommands(1);
  ASSERT_EQ(loop.size(), planned.size());
  double offset = 0.0;
  for (std::size_t j = 0; j < 6; ++j) {
    offset = std::max(offset, std::abs(loop.back().values[j] - planned.back().joint[j]));
  }
  // Well beyond the lag of the commands' low-pass filter on the planned points.
  EXPECT_GT(offset, 0.05);
  EXPECT_NE(LineIndex(log_, "ForceControlCat cost time is "), std::string::npos);
  EXPECT_TRUE(LinesAt(log_, spdlog::level::err).empty());
}

}  // namespace
}  // namespace machine_tarvo_test
