// A pavlinRobot connected to the fake arm with its log captured, and readers of what the fake
// received, for the tests of the panel, pass-through, IO and register operations.
#pragma once

#include <json/value.h>

#include <chrono>
#include <memory>
#include <system_error>
#include <string>

#include "json_test_util.h"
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
  // The answer of one request of `kind` ("g", "s" or "c") on the robot's link.
  Json::Value ask(const std::string& kind, const std::string& name, const std::string& params) {
    tarvo::KService& service = *coreOf(*robot_).service_;
    Json::Value reply;
    std::error_code ec;
    if (kind == "g") {
      service.get(name, parseJson(params), reply, ec);
    } else if (kind == "s") {
      reply = service._set(name, parseJson(params), ec);
    } else {
      service.command(name, parseJson(params), reply, ec, std::chrono::seconds(5));
    }
    EXPECT_FALSE(ec) << ec.message();
    return reply;
  }
  // The robot's log line with the robot's uid in front.
  static std::string line(const std::string& rest) {
    return std::string("uid: ") + kArmUid + " | " + rest;
  }

  CaptureLogger log_;
  std::unique_ptr<tarvo::pavlinRobot> robot_;
};

}  // namespace kelmon_test
