/*
 * Brings a fake arm to the point where a position follower can run, and reads back what the arm
 * then received. The arm description is scripted while the fixture's members are built, ahead of
 * the robot; SetUp then powers on, enters real-time command mode and relaxes the command filter.
 * The look-ups decode the fake's recorded traffic.
 */
#include "follower_test_fixture.h"

#include "support/eventually.h"

namespace kelmon_test {

// Runs as the initializer of description_, so that member must stay declared after fake_ and
// before robot_.
DescribedArm describeArm(FakeController& fake) {
  DescribedArm description = makeArmDescription(FixtureArm::sixAxis);
  scriptArmDescription(fake, description);
  return description;
}

void FollowerTest::SetUp() {
  arm_.setJointPositions(std::vector<double>(kStartJoints.begin(), kStartJoints.end()));
  std::error_code ec;
  robot_.setPowerState(true, ec);
  ASSERT_FALSE(ec) << ec.message();
  robot_.setMotionControlMode(tarvo::MotionControlMode::RtCommand, ec);
  ASSERT_FALSE(ec) << ec.message();
  fake_.setPublication({Publication::Pace::lockStep, {}, 5ms});
  const std::shared_ptr<tarvo::RtMotionControlCobot<6>> rt = controller();
  ASSERT_NE(rt, nullptr);
  ASSERT_TRUE(rt->setFilterLimit(true, 1000.0));  // the plant takes each command as computed
}

// The result is null when the robot holds no controller, which SetUp asserts against.
std::shared_ptr<tarvo::RtMotionControlCobot<6>> FollowerTest::controller() {
  return robot_.getRtMotionController().lock();
}

Pose FollowerTest::flangePose(const Joints& joints) {
  return tarvo::internal::follow::poseOf(probe_.getCartPose(joints, tarvo::SegmentFrame::flange));
}

std::vector<Joints> FollowerTest::sentJoints() const {
  std::vector<Joints> joints;
  for (const ReceivedCommand& command : commandPortTraffic(fake_)) {
    Joints values{};
    // Surplus values are dropped, and joints that a short command lacks stay at zero.
    for (std::size_t i = 0; i < values.size() && i < command.values.size(); ++i) {
      values[i] = command.values[i];
    }
    joints.push_back(values);
  }
  return joints;
}

bool FollowerTest::waitForCommands(std::size_t count) const {
  return eventually([&] { return commandPortTraffic(fake_).size() >= count; }, 60s);
}

bool FollowerTest::stopMoveSent() {
  return fake_.waitForRequest("stop_move", 5s, Channel::rt).has_value();
}

Pose FollowerTest::shifted(const Pose& from, const Eigen::Vector3d& offset) {
  Pose to = from;
  to.translation() += offset;
  return to;
}

}  // namespace kelmon_test
