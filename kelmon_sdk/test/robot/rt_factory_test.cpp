// The robot as the factory of its real-time controller, and the real-time link settings.
#include <gmock/gmock.h>

#include <thread>

#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/rt_motion_control.h"
#include "robot_fixture.h"
#include "support/language_scope.h"
#include "utils/version.h"

namespace kelmon_test {
namespace {

using tarvo::MotionControlMode;
using testing::HasSubstr;

// Switches as an application does; real-time control needs the power on.
void setMode(tarvo::BaseRobot& robot, MotionControlMode mode) {
  // The assertions here are fatal, but they end this helper and not the calling test, which goes
  // on with its next line. The power comes first because the switch to real-time control is made
  // with the power on.
  std::error_code ec;
  robot.setPowerState(true, ec);
  ASSERT_FALSE(ec) << ec.message();
  robot.setMotionControlMode(mode, ec);
  ASSERT_FALSE(ec) << ec.message();
}

// "s eci.port" requests announcing a command port.
std::size_t commandPortAnnouncements(const FakeController& fake) {
  std::size_t count = 0;
  for (const LoggedRequest& request : fake.requests()) {
    // The kind and topic are not enough to tell, since the state stream announces its own port
    // under the same topic with the member "broadcast_in". A request without the topic yields a
    // null value, which has no members and is not counted.
    if (request.kind == "s" && request.params["eci.port"].isMember("rt_in")) ++count;
  }
  return count;
}

class SdkRtFactoryTest : public RobotTest {
 protected:
  // The tests match English message text, so the language scope is a member and lasts as long as
  // the fixture.
  LanguageScope english_{kEnglish};
};

TEST_F(SdkRtFactoryTest, OneControllerForTheRobotsLife) {
  // Asked for outside the real-time command mode, the getter throws before it announces a port, so
  // the count below is still zero.
  EXPECT_THAT([&] { robot_->getRtMotionController(); },
              testing::ThrowsMessage<tarvo::ExecutionException>(
                  HasSubstr("Motion control mode is incorrect.")));
  EXPECT_EQ(commandPortAnnouncements(fake_), 0u);

  setMode(*robot_, MotionControlMode::RtCommand);
  // The getter hands out a weak pointer. Two calls must lock to the same object, and the second
  // must not announce a second port.
  const auto first = robot_->getRtMotionController();
  const auto second = robot_->getRtMotionController();
  ASSERT_NE(first.lock(), nullptr);
  EXPECT_EQ(first.lock(), second.lock());
  EXPECT_EQ(commandPortAnnouncements(fake_), 1u);

  // Leaving the mode blocks the getter but does not destroy the controller: the weak pointer from
  // before still locks, and back in the mode the getter returns that same object.
  setMode(*robot_, MotionControlMode::NrtCommand);
  EXPECT_THROW(robot_->getRtMotionController(), tarvo::ExecutionException);
  EXPECT_NE(first.lock(), nullptr);
  setMode(*robot_, MotionControlMode::RtCommand);
  EXPECT_EQ(robot_->getRtMotionController().lock(), first.lock());
}

TEST_F(SdkRtFactoryTest, TwoThreadsFirstCallsMakeOneController) {
  setMode(*robot_, MotionControlMode::RtCommand);
  std::shared_ptr<tarvo::RtMotionControlCobot<6>> a, b;
  // Both threads may find no controller yet. The result of the other thread is read after the
  // join, and the single announcement shows that the losing call did not build a controller and
  // discard it.
  std::thread other([&] { a = robot_->getRtMotionController().lock(); });
  b = robot_->getRtMotionController().lock();
  other.join();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(commandPortAnnouncements(fake_), 1u);
  EXPECT_FALSE(a->abortMotion());  // no motion: nothing to abort
}

TEST_F(ArmTest, FailedCreationIsTriedAgain) {
  const LanguageScope english(kEnglish);
  arm_.setPort("rt", Json::Value(1));  // nothing listens there
  tarvo::pavlinRobot robot;
  ASSERT_NO_FATAL_FAILURE(connect(robot));
  setMode(robot, MotionControlMode::RtCommand);
  // The second round shows that the failure is not remembered: the getter tries again and reports
  // the same error instead of returning an empty pointer.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THAT([&] { robot.getRtMotionController(); },
                testing::ThrowsMessage<tarvo::RealtimeControlException>(
                    HasSubstr("Failed to create RT controller.network: ")));
  }
  arm_.setPort("rt", Json::Value(fake_.rtPort()));
  ASSERT_NO_FATAL_FAILURE(connect(robot));
  setMode(robot, MotionControlMode::RtCommand);
  EXPECT_NE(robot.getRtMotionController().lock(), nullptr);
}

TEST_F(SdkRtFactoryTest, NetworkTolerance) {
  struct Case {
    MotionControlMode mode;
    unsigned int percent;
    int code;
    bool sent;
  };
  // The range is checked before the mode: 101 gives 258 even in the real-time command mode, where
  // a valid 50 gives 262. Both ends, 0 and 100, are accepted.
  const std::vector<Case> cases = {
      {MotionControlMode::Idle, 100, 0, true},
      {MotionControlMode::Idle, 0, 0, true},
      {MotionControlMode::Idle, 101, 258, false},
      {MotionControlMode::RtCommand, 50, 262, false},
      {MotionControlMode::RtCommand, 101, 258, false},
      {MotionControlMode::NrtRLTask, 50, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    setMode(*robot_, c.mode);
    std::error_code ec;
    robot_->setRtNetworkTolerance(c.percent, ec);
    EXPECT_EQ(ec.value(), c.code);
    // A refused row looks without waiting. Since refused rows follow sent ones, the check relies
    // on a request taken by an earlier row not being found again.
    const std::optional<LoggedRequest> sent =
        fake_.waitForRequest("eci.loss_rate", c.sent ? 5s : 0s);
    ASSERT_EQ(sent.has_value(), c.sent);
    if (sent) {
      EXPECT_EQ(sent->params["eci.loss_rate"].asUInt(), c.percent);
    }
  }
  // With a valid percentage and an allowed mode the request reaches the controller, and its answer
  // of -1 becomes the error value unchanged.
  fake_.script("s", "eci.loss_rate", Script::value(-1));
  setMode(*robot_, MotionControlMode::Idle);
  std::error_code ec;
  robot_->setRtNetworkTolerance(90, ec);
  EXPECT_EQ(ec.value(), -1);
}

TEST_F(SdkRtFactoryTest, ZfkClient) {
  for (const bool use : {true, false}) {
    std::error_code ec;
    robot_->useZfkClient(use, ec);
    EXPECT_FALSE(ec);
    const std::optional<LoggedRequest> sent = fake_.waitForRequest("eci.zfk.cfg", 5s);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->params["eci.zfk.cfg"]["protocol_version"].asString(),
              use ? "" : "sdk" + tarvo::internal::version::current().asShortStr());
  }
}

}  // namespace
}  // namespace kelmon_test
