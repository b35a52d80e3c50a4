// The position follower on the fake arm: holding, the proportional approach to a target, targets
// replaced from another thread, the end-effector frame and a singular posture.
#include <Eigen/SVD>
#include <cmath>
#include <thread>

#include "follower_test_fixture.h"

namespace kelmon_test {
namespace {

namespace follow = tarvo::internal::follow;

constexpr double kCycle = 0.001;

TEST_F(FollowerTest, HoldsAtTheCurrentPoseOrWithoutGain) {
  struct Case {
    const char* name;
    Eigen::Vector3d offset;
    double scale;
  };
  const std::vector<Case> cases = {
      {"target at the current pose", {0, 0, 0}, 0.5},
      {"gain zero", {0.01, 0, 0}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = commandPortTraffic(fake_).size();
    Follower follower(robot_, model_, Pose::Identity());
    follower.setScale(c.scale);
    ASSERT_NO_THROW(follower.start(shifted(flangePose(kStartJoints), c.offset)));
    ASSERT_TRUE(waitForCommands(before + 200));
    ASSERT_NO_THROW(follower.stop());
    EXPECT_TRUE(stopMoveSent());
    const std::vector<Joints> sent = sentJoints();
    for (std::size_t k = before; k < sent.size(); ++k) ASSERT_EQ(sent[k], kStartJoints) << k;
  }
}

// 10 mm along x at the default gain: the end effector moves in a straight line at half the
// remaining distance per second, 5 mm/s once the joints have ramped up.
TEST_F(FollowerTest, ApproachesATargetAtTheGainTimesTheRemainingDistance) {
  const Pose start = flangePose(kStartJoints);
  const Pose target = shifted(start, {0.01, 0, 0});
  Follower follower(robot_, model_, Pose::Identity());
  ASSERT_NO_THROW(follower.start(target));
  ASSERT_TRUE(waitForCommands(1500));
  ASSERT_NO_THROW(follower.stop());

  const std::vector<Joints> sent = sentJoints();
  std::vector<Eigen::Vector3d> positions;
  for (std::size_t k = 0; k < 1500; ++k) {
    const Pose pose = flangePose(sent[k]);
    positions.push_back(pose.translation());
    const Eigen::Vector3d travelled = pose.translation() - start.translation();
    // The joints' separate ramps tilt the path by a few micrometres and microradians at first.
    ASSERT_LT((pose.linear() - start.linear()).norm(), 1e-4) << k;
    ASSERT_LT(std::hypot(travelled.y(), travelled.z()), 2e-5) << k;
  }
  const auto speed = [&](std::size_t k) {
    return (positions[k + 1].x() - positions[k].x()) / kCycle;
  };
  EXPECT_NEAR(speed(20), 0.005, 0.0001);
  for (std::size_t k = 20; k + 1 < positions.size(); ++k) {
    const double remaining = target.translation().x() - positions[k].x();
    ASSERT_NEAR(speed(k), 0.5 * remaining, 0.02 * 0.5 * remaining) << k;
  }
  // A time constant of 2 s: after 1.386 s half the speed.
  EXPECT_NEAR(speed(1406) / speed(20), 0.5, 0.01);
}

TEST_F(FollowerTest, AHighGainReachesTheTargetWithinASecond) {
  const Pose target = shifted(flangePose(kStartJoints), {0.01, 0, 0});
  Follower follower(robot_, model_, Pose::Identity());
  follower.setScale(5);
  ASSERT_NO_THROW(follower.start(target));
  ASSERT_TRUE(waitForCommands(1000));
  ASSERT_NO_THROW(follower.stop());

  const std::vector<Joints> sent = sentJoints();
  std::size_t reachedAt = sent.size();
  for (std::size_t k = 0; k < sent.size() && reachedAt == sent.size(); ++k) {
    if (follow::posePairDistance(flangePose(sent[k]), target) < follow::kReachedDistance) {
      reachedAt = k;
    }
  }
  EXPECT_LT(reachedAt, 1000u);  // e^(-5 t) of 10 mm is 1 mm after 0.46 s
  EXPECT_LT(follow::posePairDistance(flangePose(sent.back()), target), follow::kReachedDistance);
}

// The target comes as joint positions from another thread while the arm holds; the follower
// evaluates the model for it beside its own cycle.
TEST_F(FollowerTest, FollowsATargetUpdatedFromAnotherThread) {
  Follower follower(robot_, model_, Pose::Identity());
  follower.setScale(5);
  ASSERT_NO_THROW(follower.start(kStartJoints));
  ASSERT_TRUE(waitForCommands(100));
  const Joints goal = {0.12, -0.38, 0.72, 0.18, -0.28, 0.52};
  const std::size_t before = commandPortTraffic(fake_).size();
  std::thread other([&] { follower.update(goal); });
  other.join();
  const std::size_t after = commandPortTraffic(fake_).size();
  ASSERT_TRUE(waitForCommands(after + 1500));
  ASSERT_NO_THROW(follower.stop());

  const std::vector<Joints> sent = sentJoints();
  for (std::size_t k = 0; k < before; ++k) ASSERT_EQ(sent[k], kStartJoints) << k;
  EXPECT_LT(follow::posePairDistance(flangePose(sent.back()), flangePose(goal)), 1e-3);
  for (std::size_t i = 0; i < goal.size(); ++i) EXPECT_NEAR(sent.back()[i], goal[i], 2e-3) << i;
}

// With an end-effector frame the joint target brings that frame, not the flange, to the flange
// pose of the joints.
TEST_F(FollowerTest, JointTargetsAimTheEndEffectorFrame) {
  Pose fMe = Pose::Identity();
  fMe.linear() = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()).toRotationMatrix();
  fMe.translation() = Eigen::Vector3d(0, 0.01, 0.1);
  const Joints goal = {0.12, -0.38, 0.72, 0.18, -0.28, 0.52};
  Follower follower(robot_, model_, fMe);
  follower.setScale(5);
  ASSERT_NO_THROW(follower.start(goal));
  ASSERT_TRUE(waitForCommands(3000));
  ASSERT_NO_THROW(follower.stop());

  const Pose reached = flangePose(sentJoints().back()) * fMe;
  EXPECT_LT(follow::posePairDistance(reached, flangePose(goal)), 1e-3);
}

// At a wrist singularity a target along the direction of the vanishing singular value moves no
// joint.
TEST_F(FollowerTest, ASingularDirectionGetsNoJointMotion) {
  const Joints singular = {0.1, -0.4, 0.7, 0.2, 0.0, 0.5};
  arm_.setJointPositions(std::vector<double>(singular.begin(), singular.end()));
  const Pose flange = flangePose(singular);
  const follow::Jacobian<6> jacobian = follow::bJf2fJf<6>(
      follow::jacobianOf<6>(probe_.jacobian(singular, tarvo::SegmentFrame::flange)), flange);
  const Eigen::JacobiSVD<follow::Jacobian<6>> svd(jacobian, Eigen::ComputeFullU);
  ASSERT_LT(svd.singularValues()[5], follow::kSingularLimit);
  const follow::Twist direction = svd.matrixU().col(5);

  Follower follower(robot_, model_, Pose::Identity());
  ASSERT_NO_THROW(follower.start(follow::calcCartUpdate(flange, 0.01 * direction)));
  ASSERT_TRUE(waitForCommands(500));
  ASSERT_NO_THROW(follower.stop());
  for (const Joints& joints : sentJoints()) {
    for (std::size_t i = 0; i < joints.size(); ++i) ASSERT_NEAR(joints[i], singular[i], 1e-9);
  }
}

}  // namespace
}  // namespace kelmon_test
