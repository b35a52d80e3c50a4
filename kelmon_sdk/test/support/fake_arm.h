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
// - "project.run_param" is not modelled: tests script it ("device.io" is a device, below).
//
// Devices (a lock of their own; a reboot keeps them as they are):
// - The panel: supply "off" ("off", "reserve", "12v", "24v") and port mode "ai" ("ai",
//   "rs485"). set "device.io.dorsel" {"vout": text, "mode": text}, either member optional:
//   0 and the members kept; -1, nothing kept, for a non-object or a text outside its table.
// - The RS485 device, none at start (setRs485Device). command "modbusRTU.data.rw"
//   {"send_len", "rev_len", "send_data": bytes}: while a device is plugged in and the panel
//   gives "12v" or "24v" in "rs485" mode, the device gets "send_data" (absent: no bytes) and
//   the answer is {"data": {"rev_data": its bytes}}; otherwise, or for send data that are not
//   bytes, {"error": -1}.
// - Modbus tables of each slave address, kModbusTableSize entries each, all 0 at start.
//   command "modbusRTU.register.rw" {"slave_addr", "fun_cmd", "reg_addr", "num", "data_array"}:
//   3 reads holding registers, 4 input registers, 6 writes one holding register
//   (data_array[0]), 16 writes "num" of them; command "modbusRTU.coil.rw" {"slave_addr",
//   "fun_cmd", "coil_addr", "num", "data_array"}: 1 reads coils, 2 discrete inputs, 5 writes
//   one coil, 15 writes "num" coils. Reads answer {"data": {"data_array": words}} (registers)
//   or {"data": {"rev_data": booleans}} (coils), writes the same with the values written.
//   Errors as Modbus exception codes: {"error": 1} for another function, {"error": 2} for an
//   address outside the table, {"error": 3} for a count of 0 or a "data_array" too short or of
//   values that are not words (booleans). "if_crc_reverse" is not looked at.
// - The keypad: seven keys, all false at start (setKey). get "device.io.keypad": the seven
//   booleans.
// - IO signals, false or 0.0 at start: "DI<b>_<p>" and "DO<b>_<p>" for boards 0 and 1, ports
//   0..15; "AI<b>_<p>" and "AO<b>_<p>" for boards 0 and 1, ports 0..3. Input simulation off at
//   start (setInputSimulation). get "device.io" {"<group>.<name>": null, ...} answers
//   {"<group>.<name>": value, ...} ("DO.DO1_12"), -1 when one is unknown; null answers
//   {"DI": {name: value}, "DO": {...}, "AI": {...}, "AO": {...}}. command "device.io.out.do"
//   and "device.io.out.ao" {"name", "value"} set an output (a boolean, a number): 0, or -1 for
//   an unknown output or a value of another kind. command "device.io.simu.di" {"name",
//   "value"} sets an input the same way, while input simulation is on; -1 otherwise.
// - Registers, none at start (defineRegister): a name, a type (bool, int, real) and one value
//   or a fixed-length array. get "register.values" {key: null, ...}: key "name" answers the
//   whole value, "name.#i" element i (element 0 of a single value); -1 when one is missing.
//   command "register.write" {"name", "bias": i, "value"} sets element i, {"name", "value":
//   array, "type": "array"} the whole array (of the register's length): 0, or -1 for a
//   missing register or element, or a type mismatch (booleans for bool, integers for int,
//   numbers for real).
//
// Real-time motions (fake_arm_realtime.cpp):
// - command "start_move" on the rt link: -1 unless the power is "on" and the operation state
//   is "zfk" (real-time mode enabled; "eci.enable" sets it); otherwise 0, and the controller
//   begins a motion.
// - the plant: each joint command (64 bytes) on the command port moves the joint positions to
//   its first joint-count values, so the stream's "q_m" and "sys.rt.jnt_pos" follow; with
//   setPlantLag(true) each command takes effect when the next one comes.
// - pressEmergencyStop during a motion puts error flag 5 into the motion's packets.
//
// The arm must be destroyed before its controller; its destruction waits for a reboot under
// way.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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

  // Panel, RS485 device, Modbus tables, keypad, IO signals and registers.
  using Rs485Device = std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)>;
  enum class ModbusTable { coils, discreteInputs, holdingRegisters, inputRegisters };
  enum class RegisterType { boolean, integer, real };
  static constexpr int kModbusTableSize = 256;

  std::string panelVout() const;
  std::string panelMode() const;
  // Called on the controller's I/O thread; an empty function unplugs the device.
  void setRs485Device(Rs485Device device);
  // Coils and discrete inputs as 0 and 1.
  int modbusValue(int slave, ModbusTable table, int address) const;
  void setModbusValue(int slave, ModbusTable table, int address, int value);
  void setKey(std::size_t index, bool pressed);
  // The value of an IO signal ("DO1_12"), null for an unknown one.
  Json::Value signal(const std::string& name) const;
  // Sets an existing signal.
  void setSignal(const std::string& name, const Json::Value& value);
  void setInputSimulation(bool on);
  bool inputSimulation() const;
  // Defines (or replaces) a register; an array value makes an array register.
  void defineRegister(const std::string& name, RegisterType type, const Json::Value& value);
  // Null for a missing register.
  Json::Value registerValue(const std::string& name) const;

  // Real-time motions (see above).
  void setPlantLag(bool oneCycleLate);

  struct State;
  struct Realtime;
  struct Readings;
  struct Devices;

 private:
  // Scripts the readings' requests and the controller's state source; `jointCount` reads the
  // info record's joint count.
  void installReadings(FakeController& controller, std::function<int()> jointCount);
  static std::shared_ptr<Devices> installDevices(FakeController& controller);
  // Scripts "start_move" and installs the plant's command hook; `powerAndState` reads the
  // power and the operation state.
  using PowerAndState = std::pair<std::string, std::string>;
  void installRealtime(FakeController& controller, std::function<int()> jointCount,
                       std::function<PowerAndState()> powerAndState);
  // Flag 5 in the running motion's packets.
  void raiseEmergencyStopFlag();

  const std::shared_ptr<State> state_;
  std::shared_ptr<Readings> readings_;
  std::shared_ptr<Devices> devices_;
  std::shared_ptr<Realtime> realtime_;
};

}  // namespace kelmon_test
