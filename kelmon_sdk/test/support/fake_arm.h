// The arm behind a fake controller: a model of the controller's robot requests, installed as
// the controller's scripts (one per modelled request; a later FakeController::script replaces
// it). All of its state sits under one lock; it uses no code of the library under test.
//
// State, and its value at start:
// - info: the "sys.info" record {"id": "ABCDEFGHIJKLMNOP", "mac": "00:16:2c:4a:51:07",
//   "version": "3.2.1", "type": "TVR5-Q800-H4T3N4P", "joint_num": 6, "work_type": "cobot"};
//   any JSON value may replace it.
// - ports: the "eci.port" record {"rt": the controller's rt port (1337 without one),
//   "broadcast": 1338}; each member may be set to any JSON value or removed.
// - announced ports: the members "broadcast_in" and "rt_in" of the last "eci.port" sets.
// - local address: the last "eci.ip" the arm took; empty at start.
// - power "off" ("on", "off", "estop", "gstop"), emergency stop not held, no servo alarm, mode
//   "manual" ("manual", "auto"), operation state "idle" (any text the test sets).
//
// Requests and rules:
// - get "sys.info", "eci.port", "sys.power", "sys.mode", "sys.state": the state above.
// - set "eci.port" {"broadcast_in": p, "rt_in": q}: members kept, 0; a non-object gives -1.
// - set "eci.ip" text: -10101 for a non-text, a text that is no IPv4 address, "127.0.0.1" or
//   the controller's own address; otherwise 0 and the address kept.
// - command "sys.power.on": -3 in "estop" or "gstop", -514 with a servo alarm; otherwise power
//   "on", 0. "sys.power.off": 0, power "off" unless it is "estop" or "gstop" (they stay).
// - command "sys.mode.switch" text: -1 for a text other than "manual" and "auto" (or a
//   non-text), -20 unless the operation state is "idle"; otherwise the mode, 0.
// - command "rsc.emer_stop.reset": -3 while the emergency stop is held; otherwise 0, and power
//   "estop" or "gstop" becomes "off".
// - command "sys.servo.clear_alarm": 0, the servo alarm cleared.
// - command "utils.reboot": 0, then the controller reboots as reboot() says, in the background.
//
// The arm must be destroyed before its controller; its destruction waits for a reboot under
// way.
#pragma once

#include <json/value.h>

#include <memory>
#include <optional>
#include <string>

#include "support/fake_controller.h"

namespace kelmon_test {

class FakeArm {
 public:
  explicit FakeArm(FakeController& controller);
  ~FakeArm();
  FakeArm(const FakeArm&) = delete;
  FakeArm& operator=(const FakeArm&) = delete;

  void setInfo(const Json::Value& info);
  // Sets the member "rt" or "broadcast" of the "eci.port" record; nullopt removes it.
  void setPort(const std::string& name, const std::optional<Json::Value>& value);
  Json::Value announcedPorts() const;
  std::string localAddress() const;

  std::string power() const;
  std::string mode() const;
  std::string state() const;
  void setState(const std::string& state);
  bool servoAlarm() const;

  // Power "estop" and operation state "idle"; held until released.
  void pressEmergencyStop();
  void releaseEmergencyStop();
  // Power "gstop".
  void guardStop();
  void raiseServoAlarm();

  // Drops every link and refuses connections for 200 ms; then power, emergency stop, servo
  // alarm, mode and operation state are as at start, and the controller listens again. Returns
  // when it listens again.
  void reboot();

  struct State;

 private:
  const std::shared_ptr<State> state_;
};

}  // namespace kelmon_test
