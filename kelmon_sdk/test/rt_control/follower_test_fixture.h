// A position follower's surroundings: the fake controller and its arm in lock-step, a
// pavlinRobot in real-time command mode with the command filter off, and two local models of
// the fake's six-axis arm (one for the follower, one for the test's own look-ups).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "kelmon_sdk/follow_position.h"
#include "kelmon_sdk/robot.h"
#include "motion_generators/follow_geometry.h"
#include "rt_fixture.h"
#include "support/arm_description.h"

namespace kelmon_test {

using Follower = tarvo::FollowPosition<6>;
using Pose = Follower::Pose;
using Joints = std::array<double, 6>;

// A posture away from singularities, inside the fake's soft limits of ±3 rad.
inline constexpr Joints kStartJoints = {0.1, -0.4, 0.7, 0.2, -0.3, 0.5};

// Scripts the fake's arm description before the robot connects.
DescribedArm describeArm(FakeController& fake);

class FollowerTest : public ::testing::Test {
 protected:
  void SetUp() override;

  std::shared_ptr<tarvo::RtMotionControlCobot<6>> controller();
  // The flange pose of `joints` by the test's own model.
  Pose flangePose(const Joints& joints);
  // The joint values of every command the fake received on its command port.
  std::vector<Joints> sentJoints() const;
  // Waits until the fake has received `count` commands in all.
  bool waitForCommands(std::size_t count) const;
  // Whether "stop_move" came on the real-time link.
  bool stopMoveSent();
  // `from` moved by `offset` along the base axes.
  static Pose shifted(const Pose& from, const Eigen::Vector3d& offset);

  ScopedLinkTimeouts timeouts_{testTimeouts()};
  LanguageScope english_{kEnglish};
  FakeController fake_{realtimePorts()};
  FakeArm arm_{fake_};
  DescribedArm description_ = describeArm(fake_);
  tarvo::pavlinRobot robot_{fake_.address(), fake_.libraryAddress()};
  tarvo::pavlinModel<6> model_ = robot_.model();
  tarvo::pavlinModel<6> probe_ = robot_.model();
};

}  // namespace kelmon_test
