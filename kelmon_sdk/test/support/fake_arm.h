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
// - command "rsc.emer_stop.reset": -3 while the emergency stop is held; -1, and nothing changed,
//   once after refuseNextRecovery; otherwise 0, and power "estop" or "gstop" becomes "off" (no
//   answer once after dropNextRecoveryAnswer).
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
// - get "project.run_param" is not modelled: tests script it ("device.io" is a device, below).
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
// Hand guiding, paths, frames, the controller's log and utilities (fake_arm_utilities.cpp; a
// lock of their own, kept through a reboot):
// - Hand guiding: command "sys.drag" and "eci.drag" record each switch (the topic and its
//   parameters, {"enable", "type", "space", "quick"} as sent) and answer 0; nothing else
//   changes.
// - Path recording: command "move.record.start" starts a recording (the cache emptied),
//   "move.record.stop" ends it with the path in the cache, "move.record.cancel" ends it with
//   the cache emptied; each answers 0. "move.record.save" {"name", "as"}: -352 with an empty
//   cache, else the cache saved under "as" (when a text) or "name" and emptied, 0; -1 for a
//   name that is no text. get "move.record.paths": the saved names in saving order.
//   "move.record.remove" name: 0 and the path deleted, -60511 for one not saved, -1 for a
//   non-text; "move.record.remove.all": every path deleted, 0.
// - A "move.replay" {"name", "rate"} sent with a text id is answered 0; once that answer is
//   out, a "move.last_error_with_setting" notification follows with the id: {"error": 0,
//   "data": {"id", "point": 0, "msg": "finish"}} for a saved name, {"error": -60511, "data":
//   {"id", "point": 0, "msg": ""}} for any other.
// - Frames: get "ix.coord.base_in_world" and "ix.coord.toolset" answer the base frame and the
//   tool set object last set (by the client or the test); at start {"trans": [0, 0, 0], "rot":
//   [0, 0, 0]} and a zero tool set with both names "". set "ix.coord.base_in_world" takes an
//   object whose "trans" and "rot" are arrays of three numbers, set "ix.coord.toolset" an
//   object whose "load", "end" and "ref" are objects: 0, else -1 and nothing kept. Command
//   "sys.toolset.query" {"tool", "wobj"}: {"data": the tool set object} for a pair the test
//   defined (defineToolset), {"error": -50501} for any other.
// - The controller's log: entries the test adds, oldest first. Command "user_log.query"
//   {"limit", "offset", "order", "filter": {"level": [names]}} answers {"data": {"logs":
//   [entries]}}: the newest first, only those at a level named ("info", "warning", "error"),
//   "offset" of them skipped, "limit" at most; each entry {"err_code", "time", "content",
//   "repair", "level"}. -1 for parameters that are not an object.
// - Utilities: command "device.io.simu.on" and "device.io.simu.off" switch the devices' input
//   simulation, 0. "sys.ntp.config" {"server": text}: the server kept, 0; -1 otherwise.
//   "sys.ntp.sync": 0 with a server, else {"error": -10065, "data": {"msg": "no server"}}.
//   "sys.set_teach_pendant" {"with": boolean}: the flag kept (false at start), 0; -1 otherwise.
//   "cfg.get" {"key": text, ...}: {"data": the value the test set for that key}, {"data": null}
//   for any other key. The arm's destruction sends the finish notifications still due.
//
// Projects, files, tools and work objects, and the rail (fake_arm_projects.cpp; a lock of their
// own, kept through a reboot):
// - projects: a list of projects with their tasks, empty at start (addProject). get
//   "project.list" answers [{"name", "tasks": [...]}, ...] in the order added. command
//   "project.load" keeps its parameters (loadedProject); "project.pp.main" counts
//   (pointerToMainCount); "project.start" and "project.stop" set and clear the running flag;
//   all answer 0. set "project.run_param" keeps an object (projectRunParameters), 0; -1 for
//   anything else.
// - imports: command "ix.sdk.import_project" takes the last file that reached the transfer
//   port since the previous import: one announced for "import_project" adds the project its
//   "name" names (no tasks; a known name stays) and answers {"data": {"project_name": name}};
//   one announced for another function answers {"data": {"f": "function_error"}}; no new file
//   answers -1. command "eci.file_transfer.import_project_file" keeps its parameters
//   (importedFileParameters) and answers the same way with {"data": {"file_name": name}} for a
//   file announced for "import_project_file".
// - command "ix.sdk.remove_project" {"name", "remove_all"}: removes a known project, 0; -1 for
//   an unknown name. command "project.remove_files" {"list": [...]}: the list kept
//   (removedFiles), 0.
// - tools and work objects, for kind "tool" and "wobj": command "global.<kind>s.set.one"
//   keeps the description under its "id" (0..15; -1 otherwise), read back by globalToolWobj;
//   command "project.<kind>" {"<kind>s": [description], "operator"} keeps it under its "name"
//   (projectToolWobj): "add" of a new name, or "edit" whose "old_name" is held (that entry
//   goes); -1 otherwise. get "project.<kind>s" answers the names kept so far, in byte order.
//   get "project.<kind>.info" answers what setToolWobjListing set, {"<kind>": {}} at start:
//   the listing is not made from the written descriptions.
// - rail: one "rail_param" value, {} at start (setRailParameters; any JSON). get "rail_param"
//   answers it; set "rail_param" merges the members of an object into it, 0 (-1 for anything
//   else). command "rail.set_rail_frame" keeps its parameters (railFrame) and answers
//   {"data": true}.
//
// Motion (fake_arm_motion.cpp; a lock of its own, a worker thread that runs the moves):
// - command "eci.enable" {"protocol_version": text}: -17 unless power is "on", -260 unless the
//   text begins with "sdk"; otherwise operation state "zfk", 0. command "eci.disable": -259
//   outside "zfk"; otherwise "idle", 0.
// - Moves: commands "move.j", "move.jc", "move.l", "move.c", "move.cf", "move.sp",
//   "move.wait". The code: -3 in "estop" or "gstop", -17 unless power is "on", -19 in "zfk",
//   else 0. A numeric id is answered with the code; a text id only when it is not 0, as the
//   motion result {"c": {name: code}, "id": text}. Refused moves are dropped; accepted ones
//   wait in the cache, in order, until "move.continue".
// - command "move.continue": 0 or null. With moves cached, 0, the state "idleing" from the
//   answer on, and the worker runs them one after another, each over the move time
//   (setMoveTime, 200 ms at start; a new time applies to the running move): a "move.j" moves the
//   joint positions linearly to its target (the last point of a "path"), the others only take the
//   time. After each one a text id gets "move.last_error_with_setting" {"error": 0, "data": {"id",
//   "point": 0, "msg": "finish"}} on the links watching it; when the cache is empty the state is
//   "idle". With an empty cache 0 answers -1 and null answers 0.
// - command "move.pause": 0; the running move halts where it is and goes back to the front of
//   the cache with the rest (a continue runs it from there). "move.reset": 0; the cache
//   cleared and a running move halted. "move.jog" {"space", "rate", "step", "index",
//   "direction"}: the move code; on 0 the state "joging" until "move.stop" {"task_space"},
//   which answers 0, halts and leaves "idle".
// - pressEmergencyStop halts a running move too and clears the cache; a running text id gets
//   {"error": -3, "data": {"id", "point": 0, "msg": "estop"}}.
// - pressEmergencyStopButton is the operator's button as the controller reports it:
//   pressEmergencyStop, error flag 5 in every state packet until releaseEmergencyStopButton, an
//   error entry {kEmergencyStopLogCode, "error", the wall-clock time, "emergency stop pressed",
//   "release it"} in the controller's log and its "log.user" notification {"error":
//   kEmergencyStopLogCode, "data": "emergency stop pressed"}; with
//   holdEmergencyStopFlagUntilRecovery the flag stays after the release until a recovery.
//   With EmergencyStopSigns the press shows only the signs chosen beside its power state; a
//   flag already raised stays.
// - Kept and read back (motionSetting, null until set): set "move.default_speed",
//   "move.default_zone", "move.acc" (each answers 0; get "move.acc" answers the object set,
//   {"acc": 0.5, "jerk": 0.5} at start); command "move.default_conf", "move.ignore_zone",
//   "move.override_rate" (0); command "move.avoid_singularity" (a boolean),
//   "move.avoid_sing_wrist" and "move.avoid_sing_joint_way" ({"enable": boolean,
//   "threshold": number}) answer 0 and -1 for another shape; get on each answers "on" or "off"
//   ("off" at start).
// - command "move.path.check": {"error": 0, "data": the joint positions}.
//
// Real-time motions (fake_arm_realtime.cpp):
// - command "start_move" on the rt link: -1 unless the power is "on" and the operation state
//   is "zfk" (real-time mode enabled; "eci.enable" sets it); otherwise 0, and the controller
//   begins a motion.
// - the plant: each joint command (64 bytes) on the command port moves the joint positions to
//   its first joint-count values, so the stream's "q_m" and "sys.rt.jnt_pos" follow; with
//   setPlantLag(true) each command takes effect when the next one comes. Each Cartesian
//   command (145 bytes) moves the flange posture ("sys.posture.flan_in_base") to its pose at
//   once: "trans" its last column, "rot" the roll, pitch and yaw of R = Rz(yaw)·Ry(pitch)·
//   Rx(roll). Commands the controller drops (FakeController::dropCommands) never reach it;
//   during a network cut none arrives, and the arm keeps its joints and state.
// - pressEmergencyStop during a motion puts error flag 5 into the motion's packets.
// - the plant's joints are the reference of each motion's first command for the controller's
//   joint-step check (FakeController::setPlantJoints).
//
// Collision detection and calibrations (fake_arm_calibration.cpp; a lock of their own, kept
// through a reboot):
// - command "safety.collision_detection" {"enable": boolean, ...}: an enable needs "action" an
//   object with "behaviour" "stop1", "pause" or "fcimpedstop" and "sensitivity" an array of
//   joint-count numbers; an enable while detection is on replaces the settings. 0 and the
//   parameters kept (collisionDetection); -1 for any other shape.
// - command "utils.calibrate_force_sensor": null (every axis) or {"index": 0..joint count - 1}
//   answers 0 and is kept (forceSensorCalibrations); -1 otherwise.
// - command "utils.calibrate_frame" {"type", "points", "held": boolean, "aux": [3 numbers]}:
//   "base" with 6 points, "tool" with 3, 4 or 6, "wobj" and "rail" with 3, each point an array
//   of joint-count numbers. Kept (frameCalibrations) and answered with the reply the test set
//   (setFrameCalibrationReply), at start {"data": {"frame": {"trans": [0, 0, 0], "rot": [0, 0,
//   0]}, "errors": [0, 0, 0]}}; -1 for any other shape.
//
// The arm must be destroyed before its controller; its destruction waits for a reboot under
// way.
#pragma once

#include <json/value.h>

#include <chrono>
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

// The topic of the controller's move notifications (finish and error of a text id).
inline constexpr const char* kMoveTopic = "move.last_error_with_setting";
// The error flag of a pressed emergency stop in the real-time packets.
inline constexpr int kEmergencyStopFlag = 5;
// The code of the controller's log entry and notification of a pressed emergency stop.
inline constexpr int kEmergencyStopLogCode = 1001;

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
  // What "sys.power" answers now: the power, or "estop" while a recovery's lingers.
  std::string powerAnswer() const;
  std::string mode() const;
  std::string state() const;
  void setState(const std::string& state);
  bool servoAlarm() const;

  // Power "estop" and operation state "idle"; held until released.
  void pressEmergencyStop();
  void releaseEmergencyStop();
  // The same with what the controller reports of its button (see above).
  void pressEmergencyStopButton();
  // What a press shows beside the power state "estop".
  struct EmergencyStopSigns {
    bool flag = true;          // flag 5 in the state packets
    bool logEntry = true;      // an error entry in the controller's log
    bool notification = true;  // its "log.user" notification
  };
  void pressEmergencyStopButton(const EmergencyStopSigns& signs);
  void releaseEmergencyStopButton();
  // With `hold`, the button's flag 5 stays in the state packets after its release until an
  // accepted "rsc.emer_stop.reset" (off at start).
  void holdEmergencyStopFlagUntilRecovery(bool hold);
  // Whether the button's flag 5 is in the state packets now.
  bool emergencyStopFlagRaised() const;
  // After an accepted "rsc.emer_stop.reset" that recovered from "estop", "sys.power" still
  // answers "estop" for `linger` (none at start), as a controller that takes a moment.
  void lingerEmergencyStopAfterRecovery(std::chrono::milliseconds linger);
  // Ends the "estop" a recovery left lingering, now.
  void endEmergencyStopLinger();
  // The next "rsc.emer_stop.reset" answers -1 and recovers nothing.
  void refuseNextRecovery();
  // The next "rsc.emer_stop.reset" that the arm takes goes unanswered, as an answer lost on the
  // way: the library's request times out, the controller recovered all the same. How many went
  // so.
  void dropNextRecoveryAnswer();
  std::size_t recoveryAnswersDropped() const;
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

  // Hand guiding, paths, frames, the controller's log and utilities (see above).
  struct DragSwitch {
    std::string topic;
    Json::Value params;
  };
  struct LogEntry {
    int code = 0;
    std::string level;  // "info", "warning", "error"
    std::string time;
    std::string content;
    std::string repair;
  };
  std::vector<DragSwitch> dragSwitches() const;
  std::vector<std::string> savedPaths() const;
  Json::Value baseFrame() const;
  void setBaseFrame(const Json::Value& frame);
  Json::Value activeToolset() const;
  void setActiveToolset(const Json::Value& toolset);
  // What "sys.toolset.query" answers for (tool, wobj): {"data": toolset}.
  void defineToolset(const std::string& tool, const std::string& wobj, const Json::Value& toolset);
  void addLogEntry(const LogEntry& entry);
  void clearLog();
  // What "user_log.query" answers for `params` now.
  Json::Value queryLog(const Json::Value& params) const;
  std::string ntpServer() const;
  bool teachPendant() const;
  // The "data" "cfg.get" answers for `key`.
  void setConfig(const std::string& key, const Json::Value& value);

  // Projects, files, tools and work objects, and the rail (see above).
  void addProject(const std::string& name, const std::vector<std::string>& tasks);
  std::vector<std::string> projectNames() const;
  // The last parameters of each request, null before the first.
  Json::Value loadedProject() const;
  int pointerToMainCount() const;
  bool projectRunning() const;
  Json::Value projectRunParameters() const;
  Json::Value importedFileParameters() const;
  Json::Value removedFiles() const;
  // A kept description, null for none.
  Json::Value globalToolWobj(const std::string& kind, int slot) const;
  Json::Value projectToolWobj(const std::string& kind, const std::string& name) const;
  void setToolWobjListing(const std::string& kind, const Json::Value& reply);
  Json::Value railParameters() const;
  void setRailParameters(const Json::Value& parameters);
  Json::Value railFrame() const;
  // Motion (see above).
  void setMoveTime(std::chrono::milliseconds time);
  // The value last set for a kept motion setting ("move.default_speed", ...); null before.
  Json::Value motionSetting(const std::string& key) const;
  // Accepted moves not yet run.
  std::size_t cachedMoves() const;

  // Real-time motions (see above).
  void setPlantLag(bool oneCycleLate);

  // Collision detection and calibrations (see above): the parameters of the last accepted
  // collision switch (null before the first), and of each accepted calibration in order.
  Json::Value collisionDetection() const;
  std::vector<Json::Value> forceSensorCalibrations() const;
  std::vector<Json::Value> frameCalibrations() const;
  void setFrameCalibrationReply(const Json::Value& reply);

  struct State;
  struct Realtime;
  struct Readings;
  struct Devices;
  struct Utilities;
  struct Projects;
  struct Motion;
  struct Calibration;

 private:
  // Scripts the readings' requests and the controller's state source; `jointCount` reads the
  // info record's joint count.
  void installReadings(FakeController& controller, std::function<int()> jointCount);
  static std::shared_ptr<Devices> installDevices(FakeController& controller);
  static void setInputSimulationOf(Devices& devices, bool on);
  static std::shared_ptr<Utilities> installUtilities(FakeController& controller,
                                                     std::shared_ptr<Devices> devices);
  // Sends what is still due and ends the utilities' notifier.
  static void stopUtilities(Utilities& utilities);
  static std::shared_ptr<Projects> installProjects(FakeController& controller);
  // Scripts eci and the move requests; power, operation state and joints through the arm.
  void installMotion(FakeController& controller);
  // Halts a running move and clears the cache, reporting the running text id's error.
  void haltMotionForEmergencyStop();
  // Ends the worker; the scripts then answer -1.
  void endMotion();
  // Scripts "start_move" and installs the plant's command hook; `powerAndState` reads the
  // power and the operation state.
  using PowerAndState = std::pair<std::string, std::string>;
  void installRealtime(FakeController& controller, std::function<int()> jointCount,
                       std::function<PowerAndState()> powerAndState);
  // Flag 5 in the running motion's packets.
  void raiseEmergencyStopFlag();
  // Scripts collision detection and the calibrations; `jointCount` reads the info record's
  // joint count.
  static std::shared_ptr<Calibration> installCalibration(FakeController& controller,
                                                         std::function<int()> jointCount);

  const std::shared_ptr<State> state_;
  std::shared_ptr<Readings> readings_;
  std::shared_ptr<Devices> devices_;
  std::shared_ptr<Utilities> utilities_;
  std::shared_ptr<Projects> projects_;
  std::shared_ptr<Motion> motion_;
  std::shared_ptr<Realtime> realtime_;
  std::shared_ptr<Calibration> calibration_;
};

}  // namespace kelmon_test
