// Shared pieces of the robot tests: a fake controller with an rt port and its arm model, short
// waits, a pavlinRobot connected to it from the fake's library address, and readers of the
// robot's log and the global log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kelmon_sdk/robot.h"
#include "network/link_fixture.h"
#include "robot_impl/robot_impl.h"
#include "support/fake_arm.h"

namespace kelmon_test {

inline constexpr const char* kArmId = "ABCDEFGHIJKLMNOP";
inline constexpr const char* kArmUid = "ABCDEFGH-MNOP";

FakeController::Options withRtPort();

// The robot's connection core.
inline tarvo::BaseRobot::Impl& coreOf(tarvo::BaseRobot& robot) {
  return tarvo::internal::RobotAccess::impl(robot);
}

// "<directory>/<name>/kelmonSDK_<today>.log".
std::string robotLogPath(const std::string& directory, const std::string& name);
// The file's whole text; empty when it cannot be read.
std::string fileText(const std::string& path);
// The robot's log flushed, then the text of its daily file.
std::string robotLogText(tarvo::BaseRobot& robot, const std::string& directory = "_tarvo_log_",
                         const std::string& name = kArmId);

// "<kind> <name>" of each request the fake received on the main link, in order, from the
// `from`th request on.
std::vector<std::string> requestNames(const FakeController& fake, std::size_t from = 0);

// A fake controller with its arm; no robot.
class ArmTest : public ::testing::Test {
 protected:
  // Connects `robot` to the fake from its library address.
  void connect(tarvo::pavlinRobot& robot);

  ScopedLinkTimeouts timeouts_{testTimeouts()};
  FakeController fake_{withRtPort()};
  FakeArm arm_{fake_};
};

// A pavlinRobot connected to the fake.
class RobotTest : public ArmTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<tarvo::pavlinRobot> robot_;
};

}  // namespace kelmon_test
