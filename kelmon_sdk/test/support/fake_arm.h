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
// Joint state, postures, soft limits and the state stream (fake_arm_readings.cpp):
// - joint state: positions, velocities and torques, lists of any length, six zeros each at
//   start. This is the fake's only joint state: whatever moves the arm moves it here.
// - get "sys.rt.jnt_pos", "sys.rt.jnt_vel", "sys.rt.jnt_trq": the three lists.
// - postures: any JSON for get "sys.posture" (the plain one) and "sys.posture.flan_in_base";
//   both {"trans": [0, 0, 0], "rot": [0, 0, 0]} at start.
// - soft limits {"enable": true, "lower": six of -3, "upper": six of 3} at
//   start; get "safety.soft_limit" answers them. Command "safety.soft_limit" {"enable": bool,
//   "lower": [...], "upper": [...]}: -1 for a non-object, a non-boolean "enable", lists that
//   are not lists of numbers, or of lengths other than the joint count; both lists empty keep
//   the ranges; otherwise switch and ranges taken, 0. The joint count is the info record's
//   "joint_num" (1 to 7; 6 otherwise).
// - the stream: set "eci.fields.out" answers 0 for any list of names and makes each published
//   packet carry those fields from the model: "q_m", "dq_m", "tau_m" from the joint state,
//   "pos_abc_m" from the plain posture ("trans" then "rot"), zeros for every other field of
//   the fake's table, each sized by that table (per-axis fields: 5 or 6 values on arms of 5
//   and 6 joints, 7 on the others; missing values zero, further ones cut). Names not in the
//   table are left out. FakeController::setStateField still overrides a field.
// - "device.io" and "project.run_param" are not modelled: tests script them.
//
// The arm must be destroyed before its controller; its destruction waits for a reboot under
// way.
#pragma once

#include <json/value.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

  // Joint state, postures, soft limits and the stream (see above).
  struct JointState {
    std::vector<double> positions = std::vector<double>(6, 0.0);
    std::vector<double> velocities = std::vector<double>(6, 0.0);
    std::vector<double> torques = std::vector<double>(6, 0.0);
  };
  JointState jointState() const;
  void setJointState(const JointState& joints);
  void setJointPositions(const std::vector<double>& positions);
  void setPosture(const Json::Value& posture);
  void setFlangePosture(const Json::Value& posture);
  // {"enable", "lower", "upper"} as a get answers it.
  Json::Value softLimits() const;
  // The names of the last "eci.fields.out".
  std::vector<std::string> streamedFields() const;

  // Drops every link and refuses connections for 200 ms; then power, emergency stop, servo
  // alarm, mode and operation state are as at start, and the controller listens again. Returns
  // when it listens again.
  void reboot();

  struct State;
  struct Readings;

 private:
  // Scripts the readings' requests and the controller's state source; `jointCount` reads the
  // info record's joint count.
  void installReadings(FakeController& controller, std::function<int()> jointCount);

  const std::shared_ptr<State> state_;
  std::shared_ptr<Readings> readings_;
};

}  // namespace kelmon_test
