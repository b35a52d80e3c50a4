// A pavlinRobot connected to the fake arm with its log captured, and readers of what the fake
// received, for the tests of the panel, pass-through, IO and register operations.
#pragma once

#include <json/value.h>

#include <memory>
#include <string>

#include "robot_fixture.h"
#include "support/capture_logger.h"

namespace kelmon_test {

class DeviceTest : public ArmTest {
 protected:
  void SetUp() override {
    robot_ = std::make_unique<tarvo::pavlinRobot>();
    log_.install(*robot_);
    ASSERT_NO_FATAL_FAILURE(connect(*robot_));
  }
  void TearDown() override { robot_.reset(); }

  // The parameters of the next request naming `name` that no earlier call returned; null when
  // none came.
  Json::Value sent(const std::string& name) {
    const std::optional<LoggedRequest> request =
        fake_.waitForRequest(name, std::chrono::seconds(5));
    return request ? request->params[name] : Json::Value();
  }
  // How many requests named `name` the fake received.
  std::size_t sentCount(const std::string& name) const {
    std::size_t count = 0;
    for (const LoggedRequest& request : fake_.requests()) {
      for (const std::string& each : request.names) count += each == name ? 1 : 0;
    }
    return count;
  }
  // The robot's log line with the robot's uid in front.
  static std::string line(const std::string& rest) {
    return std::string("uid: ") + kArmUid + " | " + rest;
  }

  CaptureLogger log_;
  std::unique_ptr<tarvo::pavlinRobot> robot_;
};

}  // namespace kelmon_test
