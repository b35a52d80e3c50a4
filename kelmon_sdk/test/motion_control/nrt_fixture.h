// A non-real-time motion controller on a service connected to a fresh fake controller, with
// helpers that play the controller's side of the motion traffic.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>

#include "kelmon_sdk/nrt_motion_control.h"
#include "network/link_fixture.h"

namespace kelmon_test {

using NrtMotionControl = tarvo::MotionControl<tarvo::MotionControlMode::NrtCommand>;
using ExecuteInfo = NrtMotionControl::ExecuteInfo;

template <typename T>
T infoValue(const ExecuteInfo& info, const std::string& key) {
  return std::any_cast<T>(info.at(key));
}

// {"error": error, "data": {"id": id, "point": point, "msg": msg}}
Json::Value moveEvent(const std::string& id, const std::string& msg, int error = 0, int point = 0);

class NrtQueueTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The "move.last_error_with_setting" notification of moveEvent.
  void notifyMove(const std::string& id, const std::string& msg, int error = 0, int point = 0);
  // Waits until the queue has handled everything the fake sent before: a finish notification
  // for an id without "#" that reaches the observer.
  void settle();
  // The next text-id command `name` ("move.j", ...) the fake received, within `timeout`.
  std::optional<LoggedRequest> nextMove(const std::string& name,
                                        std::chrono::milliseconds timeout = 5s);
  // Appends one MoveAbsJCommand; its id.
  std::string appendJoint(double value = 0.1);
  // How often the observer saw `cmdID`.
  std::size_t observedFor(const std::string& cmdID) const;

  ScopedLinkTimeouts timeouts_{testTimeouts()};
  FakeController fake_;
  std::shared_ptr<tarvo::KService> service_;
  Recorder<ExecuteInfo> observed_;
  int settled_ = 0;
  std::unique_ptr<NrtMotionControl> queue_;  // ends first: it reports into observed_
};

}  // namespace kelmon_test
