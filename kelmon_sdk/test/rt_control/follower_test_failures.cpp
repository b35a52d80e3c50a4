// The position follower's refusals and endings: missing robot or model, no real-time mode,
// failed reads before the start, a second start, the destructor and stop of a running follower,
// an emergency stop and a target that is no pose while following.
#include "follower_test_fixture.h"
#include "support/eventually.h"

namespace kelmon_test {
namespace {

using testing::HasSubstr;
using testing::ThrowsMessage;

// Far enough that the target is never reached while a test runs.
const Eigen::Vector3d kFarAway{0.1, 0, 0};

TEST_F(FollowerTest, WithoutRobotOrModelNothingRuns) {
  Follower follower;
  const Pose target = flangePose(kStartJoints);
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"start with a pose", [&] { follower.start(target); }},
      {"start with joints", [&] { follower.start(kStartJoints); }},
      {"update with joints", [&] { follower.update(kStartJoints); }},
      {"stop", [&] { follower.stop(); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_THAT(call, ThrowsMessage<tarvo::RealtimeControlException>(HasSubstr("Not initialized")));
  }
  follower.update(target);  // a pose needs neither
  // With 0ms the fake is asked only for what has already arrived, so the test spends no time on a
  // request that must not come.
  EXPECT_FALSE(fake_.waitForRequest("start_move", 0ms, Channel::rt));

  // The same follower is used after its refused calls, which shows that they left nothing half
  // started.
  follower.init(robot_, model_);
  ASSERT_NO_THROW(follower.start(target));
  ASSERT_NO_THROW(follower.stop());
}

TEST_F(FollowerTest, OutsideRealtimeModeTheRobotsRefusalPropagates) {
  std::error_code ec;
  robot_.setMotionControlMode(tarvo::MotionControlMode::NrtCommand, ec);
  ASSERT_FALSE(ec) << ec.message();
  Follower follower(robot_, model_, Pose::Identity());
  const auto modeIncorrect =
      ThrowsMessage<tarvo::ExecutionException>(HasSubstr("Motion control mode is incorrect."));
  // The refusal keeps the robot's ExecutionException instead of becoming the follower's
  // RealtimeControlException. stop meets it too, although no motion was started.
  EXPECT_THAT([&] { follower.start(kStartJoints); }, modeIncorrect);
  EXPECT_THAT([&] { follower.stop(); }, modeIncorrect);
}

TEST_F(FollowerTest, AFailedReadStartsNothing) {
  struct Case {
    const char* name;
    Script broken;
    int code;
    Json::Value sound;
  };
  Json::Value joints(Json::arrayValue);
  for (double value : kStartJoints) joints.append(value);
  const std::vector<Case> cases = {
      {"safety.soft_limit", Script::value("no limits"), 257, arm_.softLimits()},
      {"sys.rt.jnt_pos", Script::value(Json::Value(Json::arrayValue)), 261, joints},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.script("g", c.name, c.broken);
    Follower follower(robot_, model_, Pose::Identity());
    EXPECT_THAT([&] { follower.start(flangePose(kStartJoints)); },
                ThrowsMessage<tarvo::RealtimeControlException>(HasSubstr(code(c.code).message())));
    // The valid reply is put back so that the next case fails by its own broken read alone.
    fake_.script("g", c.name, Script::value(c.sound));
  }
  EXPECT_FALSE(fake_.waitForRequest("start_move", 0ms, Channel::rt));
  EXPECT_FALSE(fake_.inMotion());
}

// The running follower keeps its target; the refused call changes nothing.
TEST_F(FollowerTest, ASecondStartWhileFollowingIsRefused) {
  const Pose start = flangePose(kStartJoints);
  Follower follower(robot_, model_, Pose::Identity());
  ASSERT_NO_THROW(follower.start(shifted(start, kFarAway)));
  ASSERT_TRUE(waitForCommands(50));
  const auto multiple = ThrowsMessage<tarvo::RealtimeStateException>(
      HasSubstr("Attempted to start multiple motions!"));
  // The refused target lies on the opposite side, so a follower that took it would turn back and
  // miss the check on x at the end.
  EXPECT_THAT([&] { follower.start(shifted(start, -kFarAway)); }, multiple);
  EXPECT_THAT([&] { follower.start(kStartJoints); }, multiple);
  EXPECT_THAT([&] { follower.init(robot_, model_); }, multiple);
  // Counted after the refused calls, this is the index of the next command. Waiting for 200 more
  // makes sent[refusedAt] exist and leaves time for visible progress.
  const std::size_t refusedAt = commandPortTraffic(fake_).size();
  ASSERT_TRUE(waitForCommands(refusedAt + 200));
  ASSERT_NO_THROW(follower.stop());

  const std::vector<Joints> sent = sentJoints();
  EXPECT_GT(flangePose(sent.back()).translation().x(),
            flangePose(sent[refusedAt]).translation().x() + 1e-5);
}

TEST_F(FollowerTest, StopOutOfReachEndsTheMotionAfterAboutASecond) {
  Follower follower(robot_, model_, Pose::Identity());
  // The 0.1 m to the target then give 1 mm/s, so while stop waits its second the arm covers about
  // 1 mm and some 99 mm remain. The check for more than 0.05 m below thus shows that time ended
  // the motion, not arrival.
  follower.setScale(0.01);  // a time constant of 100 s
  const Pose target = shifted(flangePose(kStartJoints), kFarAway);
  ASSERT_NO_THROW(follower.start(target));
  ASSERT_TRUE(waitForCommands(10));
  const auto before = std::chrono::steady_clock::now();
  ASSERT_NO_THROW(follower.stop());
  EXPECT_GE(std::chrono::steady_clock::now() - before, 900ms);
  EXPECT_TRUE(stopMoveSent());
  EXPECT_FALSE(fake_.inMotion());
  EXPECT_GT(tarvo::internal::follow::posePairDistance(flangePose(sentJoints().back()), target),
            0.05);

  // The same follower starts again.
  const std::size_t before2 = commandPortTraffic(fake_).size();
  ASSERT_NO_THROW(follower.start(target));
  // The fake's record still holds the commands of the first motion, so a wait for ten alone would
  // pass at once.
  ASSERT_TRUE(waitForCommands(before2 + 10));
  ASSERT_NO_THROW(follower.stop());
}

// No stop() is called on the first follower: leaving the inner scope runs its destructor. The
// checks follow without a wait, so loop and motion must have ended when it returns, and without a
// motion error.
TEST_F(FollowerTest, DestroyingARunningFollowerEndsLoopAndMotion) {
  {
    Follower follower(robot_, model_, Pose::Identity());
    ASSERT_NO_THROW(follower.start(shifted(flangePose(kStartJoints), kFarAway)));
    ASSERT_TRUE(waitForCommands(10));
  }
  EXPECT_TRUE(stopMoveSent());
  EXPECT_FALSE(fake_.inMotion());
  EXPECT_FALSE(controller()->hasMotionError());

  // The controller is free for the next motion.
  Follower next(robot_, model_, Pose::Identity());
  ASSERT_NO_THROW(next.start(kStartJoints));
  ASSERT_NO_THROW(next.stop());
}

TEST_F(FollowerTest, AnEmergencyStopWhileFollowingReachesTheOwnerAtStop) {
  Follower follower(robot_, model_, Pose::Identity());
  ASSERT_NO_THROW(follower.start(shifted(flangePose(kStartJoints), kFarAway)));
  ASSERT_TRUE(waitForCommands(10));
  arm_.pressEmergencyStop();
  // The loop runs beside the test, so stop is held back until the error is recorded; called
  // earlier, it could end the motion before the emergency stop is noticed. 30 s is an upper bound,
  // not a delay.
  ASSERT_TRUE(eventually([&] { return controller()->hasMotionError(); }, 30s));
  EXPECT_THROW(follower.stop(), tarvo::RealtimeMotionException);
}

// A target that is no pose ends the loop at its next cycle; no command carries it.
TEST_F(FollowerTest, ANonFiniteTargetEndsTheMotion) {
  Follower follower(robot_, model_, Pose::Identity());
  // With the target at the start posture the commands stay equal to kStartJoints, which the exact
  // comparison at the end relies on. NaN is unequal to any number, so a command computed from the
  // broken pose would fail it.
  ASSERT_NO_THROW(follower.start(kStartJoints));
  ASSERT_TRUE(waitForCommands(10));
  Pose broken = flangePose(kStartJoints);
  broken.linear()(0, 0) = kNaN;
  // update itself must not throw here; the error arises in the loop and comes out at stop.
  follower.update(broken);
  ASSERT_TRUE(eventually([&] { return controller()->hasMotionError(); }, 30s));
  EXPECT_ANY_THROW(follower.stop());
  EXPECT_TRUE(stopMoveSent());
  for (const Joints& joints : sentJoints()) ASSERT_EQ(joints, kStartJoints);
}

}  // namespace
}  // namespace kelmon_test
