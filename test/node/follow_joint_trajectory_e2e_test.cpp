// The FollowJointTrajectory action end to end: the node on the simulated arm, goals from a
// client node in the same process.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "action_fixtures.h"
#include "joint_checks.h"
#include "sensor_msgs/msg/joint_state.hpp"

namespace node_test {
namespace {

using namespace std::chrono_literals;
using rclcpp_action::ResultCode;
using sensor_msgs::msg::JointState;

class SimulatedArm : public ActionTest {
 protected:
  orvis::arm_control::ros_centre::DeviceFactory Devices() override {
    return orvis::arm_control::ros_centre::DefaultDeviceFactory();
  }

  void SetUp() override {
    ASSERT_TRUE(StartSpinning());
    joint_states_ = capture_->Capture<JointState>("/joint_states");
  }

  // Waits until the arm reports joints within 1e-3 rad of `joints`.
  bool SettlesAt(const std::vector<double>& joints) {
    return WaitUntil(
        [&] {
          const auto messages = joint_states_->Messages();
          return !messages.empty() && Near(messages.back().position, joints, 1e-3);
        },
        2s);
  }

  std::shared_ptr<test_support::Captured<JointState>> joint_states_;
};

TEST_F(SimulatedArm, AGoalMovesTheArmWithFeedbackToItsLastPoint) {
  const FollowJointTrajectory::Goal goal = RampGoal(0.3, 1.0);
  auto sent = Send(goal);

  const auto result = sent->WaitResult();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, ResultCode::SUCCEEDED);
  EXPECT_EQ(result->result->error_code, 0);
  EXPECT_EQ(result->result->error_string, "success");
  // Published while the move runs, as often as the machine's pace allows.
  const auto feedback = sent->feedback.Messages();
  ASSERT_GE(feedback.size(), 2u);
  for (size_t i = 1; i < feedback.size(); ++i) {
    ASSERT_EQ(feedback[i].actual.positions.size(), 6u);
    EXPECT_GE(feedback[i].actual.positions[0], feedback[i - 1].actual.positions[0] - 1e-9);
  }
  EXPECT_GT(feedback.back().actual.positions[0], feedback.front().actual.positions[0]);
  EXPECT_TRUE(SettlesAt(goal.trajectory.points.back().positions));
}

TEST_F(SimulatedArm, ACancelMidMoveStopsTheArmShortOfTheTarget) {
  // 10 s to the target: the cancel lands long before 0.4, however slow the machine.
  auto sent = Send(RampGoal(0.5, 10.0));
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto feedback = sent->feedback.Messages();
        return !feedback.empty() && feedback.back().actual.positions[0] > 0.05;
      },
      5s));

  ASSERT_TRUE(Cancel(*sent));
  const auto result = sent->WaitResult();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, ResultCode::CANCELED);
  EXPECT_EQ(result->result->error_code, -1);
  EXPECT_EQ(result->result->error_string, "cancle succeess");
  joint_states_->Clear();
  ASSERT_TRUE(WaitUntil([&] { return joint_states_->Messages().size() >= 2; }, 5s));
  EXPECT_LT(joint_states_->Messages().back().position[0], 0.4);
}

TEST_F(SimulatedArm, SevenPositionsAreRefusedWithoutMotion) {
  const auto result = Send(RampGoal(0.3, 1.0, 10, 7))->WaitResult();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, ResultCode::ABORTED);
  EXPECT_EQ(result->result->error_code, -1);
  EXPECT_EQ(result->result->error_string, "trajectory to inner struct failed");
  // Every joint state published after the refusal is at the start.
  joint_states_->Clear();
  ASSERT_TRUE(WaitUntil([&] { return joint_states_->Messages().size() >= 5; }, 5s));
  for (const JointState& state : joint_states_->Messages()) {
    EXPECT_TRUE(Near(state.position, std::vector<double>(6, 0.0), 1e-3));
  }
}

}  // namespace
}  // namespace node_test
