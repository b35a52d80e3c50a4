// A link that drops and returns: the application's handler, the watches made again, and the
// events after the return.
#include <gmock/gmock.h>

#include <atomic>
#include <stdexcept>

#include "robot_fixture.h"

namespace {

using namespace kelmon_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class SdkRobotLinkDropTest : public RobotTest {
 protected:
  void SetUp() override {
    RobotTest::SetUp();
    robot_->setConnectionHandler([this](bool connected) { links_.add(connected); });
    std::error_code ec;
    robot_->setEventWatcher(
        tarvo::Event::safety, [this](const tarvo::EventInfo& info) { collisions_.add(info); }, ec);
    ASSERT_FALSE(ec);
    ASSERT_TRUE(fake_.waitForRequest("safety.event.collision", 5s));
  }

  // After the link came back: both watches are made again, and a collision reaches the watcher.
  void expectWatchedAgain() {
    ASSERT_TRUE(links_.waitForSize(2));
    EXPECT_THAT(links_.values(), ElementsAre(false, true));
    ASSERT_TRUE(fake_.waitForRequest("safety.event.collision", 5s));
    ASSERT_TRUE(fake_.waitForRequest("move.last_error_with_setting", 5s));
    EXPECT_EQ(fake_.collide(), 1u);
    ASSERT_TRUE(collisions_.waitForSize(1));
    EXPECT_TRUE(std::any_cast<bool>(collisions_.values()[0].at("collided")));
    const std::string log = robotLogText(*robot_);
    EXPECT_THAT(log, HasSubstr("re-watch event: "));
    const std::string last = log.substr(log.rfind("re-watch event: "));
    EXPECT_THAT(last.substr(0, last.find('\n')), HasSubstr("moveExecution "));
    EXPECT_THAT(last.substr(0, last.find('\n')), HasSubstr("safety "));
  }

  Recorder<bool> links_;
  Recorder<bool> realtime_;
  Recorder<tarvo::EventInfo> collisions_;
};

TEST_F(SdkRobotLinkDropTest, DroppedLinks) {
  // Watches are per link: none on the new one until the robot makes them again.
  fake_.dropLinks();
  expectWatchedAgain();
}

TEST_F(SdkRobotLinkDropTest, AControllerThatReboots) {
  arm_.reboot();
  expectWatchedAgain();
}

TEST_F(SdkRobotLinkDropTest, TheRebootRequest) {
  Json::Value reply;
  std::error_code ec;
  coreOf(*robot_).service_->command("utils.reboot", "null", reply, ec, 5s);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(reply, 0);
  expectWatchedAgain();
}

TEST_F(SdkRobotLinkDropTest, AThrowingHandlerIsLoggedAndTheLinkStaysUsable) {
  robot_->setConnectionHandler([this](bool connected) {
    links_.add(connected);
    throw std::runtime_error("handler refused");
  });
  fake_.dropLinks();
  ASSERT_TRUE(links_.waitForSize(2));
  ASSERT_TRUE(fake_.waitForLinks(Channel::main, 2, 5s));
  ASSERT_TRUE(eventually([&] {
    return robotLogText(*robot_).find(std::string("uid: ") + kArmUid +
                                      "| Connection handler throw: handler refused") !=
           std::string::npos;
  }));
  std::error_code ec;
  EXPECT_EQ(robot_->operationState(ec), tarvo::OperationState::idle);
  EXPECT_FALSE(ec) << ec.message();
}

TEST_F(SdkRobotLinkDropTest, TheRealTimeLinkReachesAHandlerOfItsOwn) {
  robot_->setRealtimeLinkHandler([this](bool connected) { realtime_.add(connected); });
  std::error_code ec;
  coreOf(*robot_).rtService_->start(ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(realtime_.waitForSize(1));
  // The robot's side is up once it connected; the drop needs the fake to have accepted it too.
  ASSERT_TRUE(fake_.waitForLinks(Channel::rt, 1, 5s));
  fake_.dropLinks(Channel::rt);
  ASSERT_TRUE(realtime_.waitForSize(3));
  EXPECT_THAT(realtime_.values(), ElementsAre(true, false, true));
  EXPECT_TRUE(links_.values().empty());
}

// A handler that disconnects the robot when the main link drops: the end of the real-time link
// runs that link's handler on its own thread, which the handler's call joins; no lock of the
// robot's holds it back meanwhile.
TEST_F(SdkRobotLinkDropTest, AHandlerThatDisconnectsTheRobotReturns) {
  robot_->setRealtimeLinkHandler([this](bool connected) { realtime_.add(connected); });
  std::error_code ec;
  coreOf(*robot_).rtService_->start(ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(realtime_.waitForSize(1));
  std::atomic<bool> disconnected{false};
  robot_->setConnectionHandler([&](bool connected) {
    if (connected || disconnected) return;
    std::error_code ignored;
    robot_->disconnectFromRobot(ignored);
    disconnected = true;
  });
  fake_.dropLinks(Channel::main);
  EXPECT_TRUE(eventually([&] { return disconnected.load(); }, 10s));
  ASSERT_TRUE(realtime_.waitForSize(2));
  EXPECT_THAT(realtime_.values(), ElementsAre(true, false));
}

}  // namespace
