// The robot classes: one object per arm controller, of the class that names the arm's work
// type and axis count. Every class shares one connection core over a virtual BaseRobot, which
// holds the link to the controller and all connection state.
//
// Threads: every operation runs on the caller's thread and blocks it until its replies arrive
// or time out; the application must not run two operations of one robot object at the same
// time. The connection handler runs on the link's I/O thread: it must make no blocking request
// of the robot and must not destroy it. Each event's watcher calls run in order on one thread of
// that event, never two at once: a watcher that blocks holds up its own event only, while the
// other events' watchers run beside it. Of its event's notifications that come meanwhile the
// newest 64 wait; older ones are dropped and counted in a WARN line. The robot's destruction
// waits for the watchers and the calls they have waiting; a watcher that destroys the robot
// drops its own event's waiting calls, counted the same way.
//
// Robot objects are neither copied nor moved.
#pragma once

#include <any>
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "kelmon_sdk/base.h"
#include "kelmon_sdk/force_control.h"
#include "kelmon_sdk/model.h"
#include "kelmon_sdk/motion_command.h"
#include "kelmon_sdk/types.h"

namespace tarvo {

namespace internal {
struct RobotAccess;
}

// The real-time controllers (kelmon_sdk/rt_motion_control.h).
template <unsigned short DoF>
class RtMotionControlCobot;
template <unsigned short DoF>
class RtMotionControlIndustrial;

// The latest information of a watched event, by name.
using EventInfo = std::unordered_map<std::string, std::any>;
using EventWatcher = std::function<void(const EventInfo&)>;

class BaseRobot : public Base<BaseRobot> {
 public:
  class Impl;

  // Builds the connection core; the robot is unconnected.
  BaseRobot();
  // Stops a running non-real-time motion, then destroys the connection core. Waits for the
  // link handlers under way on other threads, not for those of its own thread: a handler must
  // not wait for the robot's end on another thread.
  virtual ~BaseRobot();
  BaseRobot(const BaseRobot&) = delete;
  BaseRobot& operator=(const BaseRobot&) = delete;

  // Stops a running non-real-time motion and every channel to the controller; `ec` holds the
  // outcome of the operation-state read. The robot may connect again. Refused with -20,
  // nothing done, while a real-time loop on state data runs (kelmon_sdk/rt_motion_control.h).
  void disconnectFromRobot(std::error_code& ec) noexcept;
  // Called with true each time the link comes up and false each time it drops. Set it before
  // connecting; a std::exception it throws is logged.
  void setConnectionHandler(const std::function<void(bool)>& handler) noexcept;
  // The same for the real-time link, whose loss ends the controller's real-time motion; it
  // runs on that link's I/O thread under the same rules.
  void setRealtimeLinkHandler(const std::function<void(bool)>& handler) noexcept;

  // Watches `event`: its information is reset and `callback` called with it whenever a
  // notification changes it. moveExecution needs a connection (255 before the first one).
  void setEventWatcher(Event event, const EventWatcher& callback, std::error_code& ec) noexcept;
  // A copy of the event's latest information; empty with 255 (moveExecution before the first
  // connection), 272 (an event not watched) or 259 (no such event).
  EventInfo queryEventInfo(Event event, std::error_code& ec) noexcept;

  // What the arm is doing; unknown after a failed request or for a state name not known.
  OperationState operationState(std::error_code& ec) const noexcept;

  // Power, operating mode, state readings and the state stream. Every request waits up to
  // 10 s; a command's code is the controller's answer, a reply of the wrong kind gives 257.

  // Switches the motor power on or off.
  void setPowerState(bool on, std::error_code& ec) noexcept;
  // unknown after a failed request or for a text not known.
  PowerState powerState(std::error_code& ec) const noexcept;
  // unknown after a failed request or for a text not known.
  OperateMode operateMode(std::error_code& ec) const noexcept;
  // Sends "auto" for automatic, "manual" for every other value.
  void setOperateMode(OperateMode mode, std::error_code& ec) noexcept;
  void rebootSystem(std::error_code& ec) noexcept;
  // The default record after a failed request.
  Info robotInfo(std::error_code& ec) const noexcept;
  void clearServoAlarm(std::error_code& ec) noexcept;
  // Item 1 resets the emergency stop (only a failed request is reported); any other item
  // gives 259 and sends nothing.
  void recoverState(int item, std::error_code& ec) noexcept;

  // The pose: "trans" then "rot"; zeros after a failed request, the part read before a
  // malformed member (257).
  std::array<double, 6> posture(CoordinateType type, std::error_code& ec) noexcept;
  // The pose record; a default record after a failed request, 257 with what was read when
  // "trans" or "rot" is not three numbers.
  CartesianPosition cartPosture(CoordinateType type, std::error_code& ec) noexcept;
  // Every joint value the controller sends; empty after a failure (257: not an array of
  // numbers).
  std::vector<double> jointPos(std::error_code& ec) noexcept;
  std::vector<double> jointVel(std::error_code& ec) noexcept;

  // Ends a running state subscription; nothing otherwise, and nothing (a line logged) while a
  // real-time loop on state data runs. Beside a start of the stream under way that it cannot
  // wait for (from a link's handler, or past the start's bound) it is kept for that start,
  // which ends the stream at its end and fails.
  void stopReceiveRobotState() noexcept;
  // Reads state packets until one that decodes comes within `timeout` (datagrams too short to
  // decode are skipped) and decodes it: its length, or 0 when nothing new came; a zero
  // time-out reads through what is queued. RealtimeStateException unless receiving and while
  // a real-time loop on state data runs, RealtimeMotionException for a packet with an error
  // flag (its fields decoded all the same). No request, no log line.
  std::size_t updateRobotState(std::chrono::nanoseconds timeout);
  // Copies the named field of the last decoded packet: 0, or -1 (value unchanged) for a name
  // not subscribed or a field not of type T; the vector form takes any array of doubles and
  // is emptied on -1. RealtimeStateException while no stream socket is bound. T is one of
  // unsigned char, unsigned long, double, std::array<double, N> for N 5, 6, 7, 16,
  // std::array<bool, 7>, std::vector<double>.
  template <typename T>
  int getStateData(const std::string& name, T& value);

  // Digital and analogue IO: the signal of `board` and `port` ("DO1_12" is board 1, port 12),
  // any numbers sent as they are. A getter answers false or 0.0 on failure: the controller's
  // code, or 257 for a reply not understood. The setters give -10030 (setDI: input simulation
  // off or no such signal) and -14501 (setDO, setAO: no such output), or the controller's
  // code; setAO refuses a non-finite value with 259, sending nothing.
  bool getDI(unsigned int board, unsigned int port, std::error_code& ec) noexcept;
  bool getDO(unsigned int board, unsigned int port, std::error_code& ec) noexcept;
  double getAI(unsigned int board, unsigned int port, std::error_code& ec) noexcept;
  void setDI(unsigned int board, unsigned int port, bool state, std::error_code& ec) noexcept;
  void setDO(unsigned int board, unsigned int port, bool state, std::error_code& ec) noexcept;
  void setAO(unsigned int board, unsigned int port, double value, std::error_code& ec) noexcept;

  // The controller's named registers, for T bool, int, float and a std::vector of each. The
  // scalar forms address element `index`; the vector forms the whole register (index ignored).
  // Reading: -17001 for a missing register, -260 for a reply without it, 259 for a value that
  // is not a T (a vector then ends empty), `value` otherwise unchanged on failure. Writing: -1
  // (element) or -17002 (whole) for a missing register or a type mismatch; a non-finite float
  // gives 259, sending nothing.
  template <typename T>
  void readRegister(const std::string& name, unsigned int index, T& value,
                    std::error_code& ec) noexcept;
  template <typename T>
  void writeRegister(const std::string& name, unsigned int index, T value,
                     std::error_code& ec) noexcept;

  // Base frame and tool set, the controller's log and system utilities. Every request waits
  // up to 10 s ("sys.ntp.sync" 12 s); a command's code is the controller's answer, 257 for an
  // answer that is no integer.

  // The base frame in the world, [tx, ty, tz, rx, ry, rz]; zeros after a failed request, 257
  // with the part read before a "trans" or "rot" that is no array of three numbers.
  std::array<double, 6> baseFrame(std::error_code& ec) const noexcept;
  // 259 for a non-finite value, nothing sent.
  void setBaseFrame(const Frame& frame, std::error_code& ec) noexcept;
  // The active tool set; zeros after a failure: the controller's code, or 257 for a reply that
  // is no tool set (a frame or load array with an element that is no number included).
  Toolset toolset(std::error_code& ec) const noexcept;
  // Activates `toolset` (unnamed tool and work object); 259 for a non-finite value, nothing
  // sent.
  void setToolset(const Toolset& toolset, std::error_code& ec) noexcept;
  // Activates the controller's tool and work object of these names with the tool set the
  // controller reports for the pair, and returns that tool set (also when activating fails).
  // -50501 for an answer with an "error" beside its "data", -260 for an answer without a
  // complete tool set in "data"; then nothing is activated and the default tool set returned.
  Toolset setToolset(const std::string& toolName, const std::string& wobjName,
                     std::error_code& ec) noexcept;

  // The newest entries of the controller's log at `levels`, newest first; `count` is kept in
  // 1..10. Empty with the request's failure code, or -260 for an answer that is no object.
  // Members of the wrong kind read as 0 or "".
  std::vector<LogInfo> queryControllerLog(unsigned int count,
                                          const std::set<LogInfo::Level>& levels,
                                          std::error_code& ec) noexcept;

  // The controller's input simulation (needed to force digital inputs).
  void setSimulationMode(bool on, std::error_code& ec) noexcept;
  // The NTP server, and a synchronisation with it (-10065 when it fails).
  void configNtp(const std::string& server, std::error_code& ec) noexcept;
  void syncTimeWithServer(std::error_code& ec) noexcept;
  void setTeachPendantMode(bool enable, std::error_code& ec) noexcept;
  // The controller's DH parameters as it lists them: the standard set when `standard`, else
  // the whole set (the standard one when the controller has none). Empty on failure: the
  // controller's code, or 257 for a list that is not of numbers.
  std::vector<double> getRobotCfg_DHparam(bool standard, std::error_code& ec) noexcept;

  // Projects, project and file transfer, tools and work objects, rail parameters. Every
  // request waits up to 10 s; an import's transfer waits as KService::sendFile does.

  // The controller's projects with their tasks; empty after a failure (-260 for a reply that
  // is no list). Entries without a name, and names or tasks that are not texts, are skipped.
  std::vector<RLProjectInfo> projectsInfo(std::error_code& ec) noexcept;
  // Loading, pointer to main, start and pause need the project motion controller that
  // setMotionControlMode(NrtRLTask) creates (262 before, nothing sent); it stays after a
  // switch to another mode. The controller's code; 257 for an answer that is no number.
  // An empty name or task list gives 259.
  void loadProject(const std::string& name, const std::vector<std::string>& tasks,
                   std::error_code& ec) noexcept;
  void ppToMain(std::error_code& ec) noexcept;
  void runProject(std::error_code& ec) noexcept;
  void pauseProject(std::error_code& ec) noexcept;
  // The running rate in [0.01, 1] (258 outside, or not finite; nothing sent) and loop mode.
  void setProjectRunningOpt(double rate, bool loop, std::error_code& ec) noexcept;

  // Sends the zip archive at `path` (1 to 10485760 bytes; its name up to the first ".zip"
  // names it) and has the controller import it: the project's name, "" on failure. -279 for
  // a missing file, -280 for one that is no regular file or cannot be read, -281 without
  // ".zip", -283 for a size out of range, -284 and -285 for a refused or unanswered transfer,
  // -277 and -278 for an import the controller refuses, 257 for an answer not understood.
  std::string importProject(const std::string& path, bool overwrite, std::error_code& ec) noexcept;
  // Sends one file into a project: `dest` "project/<project>" or "project/<project>/<file>"
  // for a project file (".json", ".xml", ".sys"), "project/<project>/<task>[/<file>]" for a
  // task file (".mod"); "\" separates as "/" does. The file name the controller reports, ""
  // on failure: 259 for a malformed destination (empty, "." and ".." parts included), -281
  // for a wrong extension, the transfer's codes as importProject, and the controller's.
  std::string importFile(std::string filePath, std::string dest, bool overwrite,
                         std::error_code& ec) noexcept;
  // Deletes a project; -60005 when the controller knows no such project.
  void removeProject(const std::string& name, std::error_code& ec, bool removeAll = false) noexcept;
  // Removes the tasks ("project/<project>/<task>") or task files
  // ("project/<project>/<task>/<file>.mod") listed, all or none: 259 for an empty list or a
  // malformed entry, -281 for a file that is no ".mod"; nothing is sent then.
  void removeFiles(std::vector<std::string> files, std::error_code& ec) noexcept;

  // The project's tools and work objects in ascending order of their names, their frames and
  // loads as the controller lists them (unscaled). Empty after a failure: the controller's
  // code, 257 for an answer without its list.
  std::vector<WorkToolInfo> toolsInfo(std::error_code& ec) noexcept;
  std::vector<WorkToolInfo> wobjsInfo(std::error_code& ec) noexcept;
  // Writes one tool or work object: "g_tool_<n>" and "g_wobj_<n>" (n in 0..15) name the
  // global slots, any other name a project entry, added or edited. The frame goes out in mm
  // and degrees; the load, only for an object the robot holds, with its centre in mm and its
  // inertia times 1000000. -50501 when the controller refuses; 259 for a value that is not
  // finite, nothing sent.
  void setToolInfo(const WorkToolInfo& info, std::error_code& ec) noexcept;
  void setWobjInfo(const WorkToolInfo& info, std::error_code& ec) noexcept;

  // One rail setting by its name ("maxSpeed", "softLimit0", ...; the vector forms take the
  // pair's name, "softLimit" or "range"; "baseFrame" the frame), in m, m/s and the like, for T
  // double, int, bool, std::string, std::vector<double> and Frame. 259 for a name outside the
  // table, a value missing or of another kind (an int out of range included), `value`
  // unchanged on every failure. Writing: 259 for a name outside the table, a bool write not
  // named "enable", a text write not named "name", a frame write not named "baseFrame", fewer
  // than two values, or a value that is not finite; nothing is sent then. 258 when the
  // controller refuses the base frame.
  template <typename T>
  void getRailParameter(const std::string& name, T& value, std::error_code& ec) noexcept;
  template <typename T>
  void setRailParameter(const std::string& name, T value, std::error_code& ec) noexcept;

  // Motion-control mode and non-real-time moves. Every request waits up to 10 s.

  // "0.6.0.mirelo_1": the library's version as "eci.enable" quotes it after "sdk".
  static std::string sdkVersion();
  // Idle and NrtCommand run the command queue (made at the first call when missing; the
  // failure of its "move.reset" fails the switch); NrtRLTask shuts it down and makes the
  // project controller; RtCommand asks "eci.enable" and only then shuts the queue down,
  // returning 300 ms later. Leaving real-time control sends "eci.disable" while the controller
  // is in it. The mode is kept only when `ec` is clear; 259 for a value outside the
  // enumeration.
  void setMotionControlMode(MotionControlMode mode, std::error_code& ec) noexcept;

  // Queues 1 to 100 commands of one kind (MoveAbsJCommand, MoveJCommand, MoveLCommand,
  // MoveCCommand, MoveCFCommand, MoveSPCommand; the single form also MoveWaitCommand) under a
  // new id "<kind>#<n>" in `cmdID`; moveStart runs them. 255 before the first connection, 262
  // outside Idle and NrtCommand or while the queue is shut down, 259 for an empty or longer
  // list or a non-finite number, 261 for a joint target of another length than the arm's, 256
  // when sent at once and the link is down; `cmdID` is then unchanged. Failures of later sends
  // and of the motion reach the execute info (moveExecution).
  template <class Command>
  void moveAppend(const std::vector<Command>& cmds, std::string& cmdID,
                  std::error_code& ec) noexcept;
  template <class Command>
  void moveAppend(std::initializer_list<Command> cmds, std::string& cmdID,
                  std::error_code& ec) noexcept;
  template <class Command>
  void moveAppend(const Command& cmd, std::string& cmdID, std::error_code& ec) noexcept;
  // Sends the commands at once in any mode and, once the controller took them, continues the
  // motion; returns before the arm arrives. The checks of moveAppend, the controller's refusal
  // as its code (nothing continued), 263 when it does not answer.
  template <class Command>
  void executeCommand(const std::vector<Command>& cmds, std::error_code& ec) noexcept;
  template <class Command>
  void executeCommand(std::initializer_list<Command> cmds, std::error_code& ec) noexcept;
  // "move.reset": the controller's and the local queue emptied.
  void moveReset(std::error_code& ec) noexcept;
  // "move.continue": runs the queued commands (restarting a shut-down queue); 768 when the
  // controller has none.
  void moveStart(std::error_code& ec) noexcept;
  // Pauses the motion, or ends a jog; 769 while the robot is already stopping.
  void stop(std::error_code& ec) noexcept;
  // The most queued move points in flight at the controller, kept in 1..1000.
  void setMaxCacheSize(int number, std::error_code& ec) noexcept;

  // Motion defaults and online adjustment. Speeds and zones are sent divided by 1000; a
  // non-finite value gives 259 and sends nothing.
  void setDefaultSpeed(double speed, std::error_code& ec) noexcept;
  void setDefaultZone(double zone, std::error_code& ec) noexcept;
  void setDefaultConfOpt(bool forced, std::error_code& ec) noexcept;
  void setAutoIgnoreZone(bool enable, std::error_code& ec) noexcept;
  // The speed override, a fraction (0.5 is half speed).
  void adjustSpeedOnline(double scale, std::error_code& ec) noexcept;
  // Both untouched on failure: the controller's code, 257 for a reply not understood.
  void getAcceleration(double& acc, double& jerk, std::error_code& ec) noexcept;
  void adjustAcceleration(double acc, double jerk, std::error_code& ec) noexcept;

  // Jog and path check.

  // 258, nothing sent, unless 0.01 <= rate <= 1 and step > 0 (finite); stop ends the jog.
  void startJog(JogOpt::Space space, double rate, double step, unsigned int index, bool direction,
                std::error_code& ec) noexcept;
  // The joints the controller reaches at `target` from `start` near `start_joint`; on failure
  // as many zeros as `start_joint` has (257: "data" not numbers, then empty).
  std::vector<double> checkPath(const CartesianPosition& start,
                                const std::vector<double>& start_joint,
                                const CartesianPosition& target, std::error_code& ec) noexcept;
  // Along `points` (two at least, else 259): `target_joint` as above; the controller's failing
  // point index plus 1 when it names one, else 0.
  int checkPath(const std::vector<double>& start_joint,
                const std::vector<CartesianPosition>& points, std::vector<double>& target_joint,
                std::error_code& ec) noexcept;
  // Along a circle through `aux`, over `angle` when it is not 0.
  std::vector<double> checkPath(
      const CartesianPosition& start, const std::vector<double>& start_joint,
      const CartesianPosition& aux, const CartesianPosition& target, std::error_code& ec,
      double angle = 0, MoveCFCommand::RotType rot_type = MoveCFCommand::constPose) noexcept;

 protected:
  std::unique_ptr<Impl> impl_;

 private:
  friend struct internal::RobotAccess;
};

// The operations of collaborative arms.
class BaseCobot : virtual public BaseRobot {
 public:
  BaseCobot();
  ~BaseCobot() override;

  // The panel's supply output, and its port's mode (RS485 when `enable`, else analogue
  // input); the controller's code.
  void setdorselVout(dorselOpt::Vout vout, std::error_code& ec) noexcept;
  void setdorselRS485(dorselOpt::Vout vout, bool enable, std::error_code& ec) noexcept;
  // One Modbus-RTU register transaction that the controller frames: functions 3, 4, 6 and 16,
  // data type "int32", "uint32" (0 or 1 value, two words low first) or "int16", "uint16" (up to
  // 3 values). `data_array` holds `num` values (one at least for function 6); it becomes the
  // values read (or echoed). 258 for an argument out of range, nothing sent; -1 when the
  // controller reports an error, -260 for an answer not understood (`data_array` unchanged).
  void DRRWModbusRTUReg(int slave_addr, int fun_cmd, int reg_addr, std::string data_type, int num,
                        std::vector<int>& data_array, bool if_crc_reverse,
                        std::error_code& ec) noexcept;
  // The same for up to 48 coils: functions 1, 2, 5 and 15.
  void DRRWModbusRTUCoil(int slave_addr, int fun_cmd, int coil_addr, int num,
                         std::vector<bool>& data_array, bool if_crc_reverse,
                         std::error_code& ec) noexcept;
  // Sends a complete frame of `send_byte` bytes to the RS485 device and appends the
  // `rev_byte` bytes of its answer behind the `rev_byte` bytes `rev_data` holds (zero for
  // each one missing). Counts up to 16, each equal to its list's size, else 258; -1 when the
  // controller reports an error and -260 for an answer not understood, nothing appended.
  void DRRS485SendData(int send_byte, int rev_byte, const std::vector<std::uint8_t>& send_data,
                       std::vector<std::uint8_t>& rev_data, std::error_code& ec) noexcept;
  // The panel's keys; all false on failure (the controller's code, or 257 for an entry that
  // is neither a boolean nor a number) and for a reply that is not a list of seven.
  KeypadState getKeypadState(std::error_code& ec) noexcept;

  // Hand guiding and path recording. Every request waits up to 10 s; the code is the
  // controller's answer, 257 for an answer that is no integer.

  // Hand guiding on and off, on "eci.drag" while the arm is under real-time control, else on
  // "sys.drag". Joint space takes only the free type (259, nothing sent); disableDrag sends the
  // space and type of the last enableDrag (joint space, free at first).
  void enableDrag(DragParameter::Space space, DragParameter::Type type, std::error_code& ec,
                  bool quick = false) noexcept;
  void disableDrag(std::error_code& ec) noexcept;
  // Records a hand-guided path of up to `duration` seconds on the controller; stop or cancel
  // ends the recording, save stores it under `name` (or `saveAs` when not empty).
  void startRecordPath(int duration, std::error_code& ec) noexcept;
  void stopRecordPath(std::error_code& ec) noexcept;
  void cancelRecordPath(std::error_code& ec) noexcept;
  void saveRecordPath(const std::string& name, std::error_code& ec,
                      const std::string& saveAs = std::string()) noexcept;
  // Queues the replay of a saved path at `rate` as a non-real-time command ("path#n"); its
  // progress reaches the move-execution information. 255 before connecting, 262 outside the
  // Idle and NrtCommand modes, 258 for a non-finite rate (nothing queued); 256 when it was sent
  // at once and the send failed.
  void replayPath(const std::string& name, double rate, std::error_code& ec) noexcept;
  // Removes the saved path `name`, or every saved path when `removeAll` (the name unused).
  void removePath(const std::string& name, std::error_code& ec, bool removeAll = false) noexcept;
  // The names of the saved paths; empty after a failure (257: not a list of texts).
  std::vector<std::string> queryPathLists(std::error_code& ec) noexcept;

  // Real-time link settings.

  // The share of lost real-time packets the controller tolerates ("eci.loss_rate"): 258 above
  // 100, 262 in real-time command mode; nothing sent then.
  void setRtNetworkTolerance(unsigned int percent, std::error_code& ec) noexcept;
  // Whether a zfk client drives the real-time interface ("eci.zfk.cfg": an empty protocol
  // version when one does, this library's otherwise).
  void useZfkClient(bool use, std::error_code& ec) noexcept;

  // Collision detection.

  // Switches the controller's collision detection off: the controller's code (a -1 stays -1),
  // 257 for an answer that is no integer.
  void disableCollisionDetection(std::error_code& ec) noexcept;
};

// A frame the controller calibrated, and its three error values.
struct CalibratedFrame {
  Frame frame;
  std::array<double, 3> errors{};
};

// A robot of one work type and axis count. Instances: industrial with 3, 4 and 6 axes,
// collaborative with 5, 6 and 7.
template <WorkType Type, unsigned short DoF>
class Robot_T : virtual public BaseRobot {
 public:
  Robot_T();
  // Connects at once (throws as connectToRobot does); the local address is not sent.
  Robot_T(const std::string& remoteIp, const std::string& localIp);
  ~Robot_T() override;

  // Connects again to the addresses held: 256 when the link cannot be started, 266 when a
  // later step fails. The local address is not sent.
  void connectToRobot(std::error_code& ec) noexcept;
  // Connects to the controller at `remoteIp` (port 6666), then, but for the industrial arms of
  // 3 and 4 axes, sends a non-empty `localIp` for the state stream. Throws NetworkException
  // when the link cannot be started or the controller refuses the address, and any other
  // exception of the connection's set-up as it stands; the addresses are then cleared.
  void connectToRobot(const std::string& remoteIp, const std::string& localIp);

  // Joint readings, soft limits, the state subscription and the state list.

  // DoF joint values; DoF zeros after a failed request, and with 261 for a reply that is no
  // array of at least DoF numbers (further values are ignored).
  std::array<double, DoF> jointPos(std::error_code& ec) noexcept;
  std::array<double, DoF> jointVel(std::error_code& ec) noexcept;
  std::array<double, DoF> jointTorque(std::error_code& ec) noexcept;

  // The soft-limit switch, `limits` filled with [lower, upper] per axis. False with `limits`
  // unchanged after a failure: 257 for a malformed reply, 261 for lists shorter than DoF.
  bool getSoftLimit(std::array<double[2], DoF>& limits, std::error_code& ec) noexcept;
  // Sets the switch, and the ranges unless limits[0][0] is the largest double (the default).
  // A non-finite value gives 259 and sends nothing.
  void setSoftLimit(bool enable, std::error_code& ec,
                    const std::array<double[2], DoF>& limits = keepSoftLimits()) noexcept;
  // The `limits` that keep the controller's ranges.
  static const std::array<double[2], DoF>& keepSoftLimits();

  // Subscribes to `fields` of the state stream at `interval` (whole milliseconds, clamped to
  // 0..INT_MAX), starts the real-time link and waits for the first packet, holding no lock of
  // the robot's meanwhile (the link's handler may read, start or stop the stream). Does nothing
  // for an empty list or while the same fields are received. RealtimeStateException while
  // other fields are received, when no packet comes, beside another start or stop of the
  // stream that it cannot wait for (in a link's handler), or when a stop or the robot's
  // disconnection kept for it ended the stream at its end; RealtimeControlException when the
  // controller or the receiver refuses.
  void startReceiveRobotState(std::chrono::nanoseconds interval,
                              const std::vector<std::string>& fields);

  // Joints (DoF of them), pose, IO, mode and speed override in one request. A failed request
  // leaves every field unfilled; 261 for joints that are not DoF numbers (then DoF zeros);
  // 257 for a member of the wrong kind, with the record filled so far.
  StateList getStateList(std::error_code& ec) noexcept;

  // The model.

  // A new model whose kinematics the controller computes, on the robot's connection; nothing
  // is sent.
  Model_T<DoF> model();

  // Frame calibration.

  // The frame of `type` the controller computes from the taught joint positions `points`
  // ("utils.calibrate_frame", up to 10 s): base from 6 points, tool from 3, 4 or 6, work object
  // and rail from 3; `held` is the tool's or work object's held flag, `aux` is sent as it is.
  // 259 for another type or count (nothing sent), -260 for a reply without "data" or without a
  // frame translation of three numbers, 273 for a reply with an "error"; the result is then
  // the zero frame with zero errors. A reply without "rot" or "errors" reads them as zeros.
  CalibratedFrame calibrateFrame(FrameType type, const std::vector<std::array<double, DoF>>& points,
                                 bool held, std::error_code& ec,
                                 const std::array<double, 3>& aux = {}) noexcept;
};

template <unsigned short DoF>
class IndustrialRobot : public Robot_T<WorkType::industrial, DoF> {
 public:
  IndustrialRobot();
  IndustrialRobot(const std::string& remoteIp, const std::string& localIp);
  ~IndustrialRobot() override;
};

template <unsigned short DoF>
class Cobot : public Robot_T<WorkType::collaborative, DoF>, public BaseCobot {
 public:
  Cobot();
  // Connects, then sends a non-empty local address.
  Cobot(const std::string& remoteIp, const std::string& localIp);
  ~Cobot() override;

  // The robot's real-time controller, created on the first call; only in real-time command
  // mode (ExecutionException otherwise). RealtimeControlException when its creation fails (the
  // next call tries again). Any thread may call it; the controller lives as long as the robot.
  std::weak_ptr<RtMotionControlCobot<DoF>> getRtMotionController();

  // The model.

  // A new local model of the arm (it hides Robot_T::model), built from the arm description
  // the controller reports ("eci.robot_model") and the arm type of the connection's
  // information. ExecutionException when the description cannot be loaded (an unconnected
  // robot included) or the type is not known.
  pavlinModel<DoF> model();
  // A new force-control object on the robot's connection; building it sends
  // "eci.fc.set_callback", whose outcome is not reported.
  ForceControl_T<DoF> forceControl();

  // Has the controller calibrate the force sensor: every axis when `all_axes` (the index
  // unused), else the axis `axis_index` (258 outside 0..DoF-1, nothing sent). Up to 10 s; the
  // controller's code, 257 for an answer that is no integer.
  void calibrateForceSensor(bool all_axes, int axis_index, std::error_code& ec) noexcept;

  // Collision detection.

  // Switches the controller's collision detection on ("safety.collision_detection", up to
  // 10 s) with one sensitivity per axis and the reaction of `level`: stop0 and stop1 stop,
  // stop2 pauses, each with `fallback`; suppleStop yields with the compliance min(fallback, 1).
  // 259, nothing sent, for a sensitivity or fallback that is not finite; otherwise nothing is
  // checked locally. 264 when the controller answers -1 (duplicate operation), else its code;
  // 257 for an answer that is no integer.
  void enableCollisionDetection(const std::array<double, DoF>& sensitivity, StopLevel level,
                                double fallback, std::error_code& ec) noexcept;

 private:
  class Impld;
  std::unique_ptr<Impld> impld_;
};

// The six-axis collaborative arm.
class pavlinRobot : public Cobot<6> {
 public:
  pavlinRobot();
  pavlinRobot(const std::string& remoteIp, const std::string& localIp);
  ~pavlinRobot() override;

  // Singularity avoidance: lockAxis4 and wrist (its threshold in radians); 259 for jointWay.
  // -260 for a reply not understood; a non-finite threshold gives 259, nothing sent.
  void setAvoidSingularity(AvoidSingularityMethod method, bool enable, double threshold,
                           std::error_code& ec) noexcept;
  bool getAvoidSingularity(AvoidSingularityMethod method, std::error_code& ec) noexcept;
};

// The five-axis collaborative arm.
class pavlinKq5Robot : public Cobot<5> {
 public:
  pavlinKq5Robot();
  pavlinKq5Robot(const std::string& remoteIp, const std::string& localIp);
  ~pavlinKq5Robot() override;
};

// The seven-axis collaborative arm.
class pavlinOvikRobot : public Cobot<7> {
 public:
  pavlinOvikRobot();
  pavlinOvikRobot(const std::string& remoteIp, const std::string& localIp);
  ~pavlinOvikRobot() override;
};

// The six-axis industrial arm.
class StandardRobot : public IndustrialRobot<6> {
 public:
  StandardRobot();
  // Connects, then sends a non-empty local address.
  StandardRobot(const std::string& remoteIp, const std::string& localIp);
  ~StandardRobot() override;

  // Singularity avoidance as pavlinRobot's, and jointWay (its threshold sent unconverted).
  void setAvoidSingularity(AvoidSingularityMethod method, bool enable, double threshold,
                           std::error_code& ec) noexcept;
  bool getAvoidSingularity(AvoidSingularityMethod method, std::error_code& ec) noexcept;

  // As Cobot::getRtMotionController, for the industrial controller.
  std::weak_ptr<RtMotionControlIndustrial<6>> getRtMotionController();
  // As BaseCobot::setRtNetworkTolerance, without its debug and end lines.
  void setRtNetworkTolerance(unsigned int percent, std::error_code& ec) noexcept;

  // Collision detection as on the collaborative arms, always stopping with `fallback`.
  void enableCollisionDetection(const std::array<double, 6>& sensitivity, double fallback,
                                std::error_code& ec) noexcept;
  void disableCollisionDetection(std::error_code& ec) noexcept;

 private:
  class Impld;
  std::unique_ptr<Impld> impld_;
};

// The three-axis industrial arm: connects at once and never sends a local address.
class LMB3Robot : public IndustrialRobot<3> {
 public:
  explicit LMB3Robot(const std::string& remoteIp);
  ~LMB3Robot() override;
};

// The four-axis industrial arm: connects at once and never sends a local address.
class LMB4Robot : public IndustrialRobot<4> {
 public:
  explicit LMB4Robot(const std::string& remoteIp);
  ~LMB4Robot() override;
};

extern template class Robot_T<WorkType::industrial, 3>;
extern template class Robot_T<WorkType::industrial, 4>;
extern template class Robot_T<WorkType::industrial, 6>;
extern template class Robot_T<WorkType::collaborative, 5>;
extern template class Robot_T<WorkType::collaborative, 6>;
extern template class Robot_T<WorkType::collaborative, 7>;
extern template class IndustrialRobot<3>;
extern template class IndustrialRobot<4>;
extern template class IndustrialRobot<6>;
extern template class Cobot<5>;
extern template class Cobot<6>;
extern template class Cobot<7>;

}  // namespace tarvo
