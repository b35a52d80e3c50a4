// Value types of the arm client library: poses, joint and torque commands, loads, tool sets,
// controller records and the option enumerations of the robot interface. Quantities are SI
// (metres, radians, kilograms); no type converts units or representations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace tarvo {

enum class WorkType : int { industrial = 0, collaborative = 1 };

// A pose held in two independent forms: translation with Euler angles, and a row-major 4x4
// homogeneous matrix. Neither is derived from the other.
struct Frame {
  Frame() = default;
  Frame(const std::array<double, 3>& trans, const std::array<double, 3>& rpy);
  // trans = values[0..2], rpy = values[3..5]; pos stays zero.
  Frame(const std::array<double, 6>& values);
  // pos = matrix; trans and rpy stay zero.
  Frame(const std::array<double, 16>& matrix);
  // Six values as the 6-array form, sixteen as the matrix form; any other count throws
  // ArgumentException.
  Frame(std::initializer_list<double> values);

  std::array<double, 3> trans{};
  // R = Rx(rpy[0]) * Ry(rpy[1]) * Rz(rpy[2]).
  std::array<double, 3> rpy{};
  std::array<double, 16> pos{};
};

// End-of-motion mark of a command returned by a control callback. A set mark ends the
// control loop instead of being sent.
struct Finishable {
  static constexpr std::uint8_t kFinishedMark = 0xAA;

  // The mark byte itself: 0, or kFinishedMark once finished.
  std::uint8_t isFinished() const { return finishMark; }
  void setFinished() { finishMark = kFinishedMark; }

  std::uint8_t finishMark = 0;
};

struct CartesianPosition : Frame, Finishable {
  struct Offset {
    enum Type : int { none = 0, offs = 1, relTool = 2 };

    Offset() = default;
    Offset(Type type, const Frame& frame) : type(type), frame(frame) {}

    Type type = none;
    Frame frame;
  };

  using Frame::Frame;
  CartesianPosition() = default;

  // Arm angle of arms with a redundant axis, valid when hasElbow is set.
  double elbow = 0.0;
  bool hasElbow = false;
  std::vector<int> conf;
  std::vector<double> external;
};

struct JointPosition : Finishable {
  JointPosition() = default;
  JointPosition(std::vector<double> joints) : joints(std::move(joints)) {}
  JointPosition(std::initializer_list<double> values) : joints(values) {}
  JointPosition(std::size_t n, double value) : joints(n, value) {}

  std::vector<double> joints;
  std::vector<double> external;
};

struct Torque : Finishable {
  Torque() = default;
  Torque(std::vector<double> tau) : tau(std::move(tau)) {}
  Torque(std::initializer_list<double> values) : tau(values) {}
  Torque(std::size_t n, double value) : tau(n, value) {}

  std::vector<double> tau;
};

struct Load {
  Load() = default;
  Load(double mass, const std::array<double, 3>& cog, const std::array<double, 3>& inertia)
      : mass(mass), cog(cog), inertia(inertia) {}

  double mass = 0.0;
  std::array<double, 3> cog{};
  std::array<double, 3> inertia{};
};

struct Toolset {
  Toolset() = default;
  Toolset(const Load& load, const Frame& end, const Frame& ref) : load(load), end(end), ref(ref) {}

  Load load;
  Frame end;
  Frame ref;
};

// One tool or work object of a controller project.
struct WorkToolInfo {
  WorkToolInfo(std::string name, bool held, const Frame& coord, const Load& load)
      : name(std::move(name)), held(held), coord(coord), load(load) {}

  std::string name;
  std::string description;
  bool held;
  Frame coord;
  Load load;
};

// One entry of the controller's log.
struct LogInfo {
  enum Level : int { info = 0, warning = 1, error = 2 };

  LogInfo(int errCode, std::string time, std::string content, std::string repair)
      : errCode(errCode),
        time(std::move(time)),
        content(std::move(content)),
        repair(std::move(repair)) {}

  int errCode;
  std::string time;
  std::string content;
  std::string repair;
};

struct RLProjectInfo {
  explicit RLProjectInfo(std::string name) : name(std::move(name)) {}

  std::string name;
  std::vector<std::string> tasks;
};

// The controller's information record.
struct Info {
  std::string id;
  std::string mac;
  std::string version;
  std::string type;
  int jointNum = 0;
};

enum class OperateMode : int { unknown = -1, manual = 0, automatic = 1 };

// What the arm is doing, as the controller's state names map to it.
enum class OperationState : int {
  unknown = -1,
  idle = 0,
  jog = 1,
  zfk = 2,  // real-time control
  drag = 3,
  program = 4,
  demo = 5,
  dynamic_identify = 6,
  friction_identify = 7,
  load_identify = 8,
  in_motion = 9,
  jog_in_motion = 10
};

// Events a robot object can watch.
enum class Event : int { moveExecution = 0, safety = 1, rlExecution = 2, logReporter = 3 };

enum class MotionControlMode : int { Idle = 0, NrtCommand = 1, NrtRLTask = 2, RtCommand = 3 };

enum class StopLevel : int { stop0 = 0, stop1 = 1, stop2 = 2, suppleStop = 3 };

enum class AvoidSingularityMethod : int { lockAxis4 = 0, wrist = 1, jointWay = 2 };

struct DragParameter {
  enum Space : int { jointSpace = 0, cartesianSpace = 1 };
  enum Type : int { translationOnly = 0, rotationOnly = 1, freely = 2 };
};

struct dorselOpt {
  enum Vout : int { off = 0, reserve = 1, supply12v = 2, supply24v = 3 };
};

struct JogOpt {
  enum Space : int {
    world = 0,
    flange = 1,
    baseFrame = 2,
    toolFrame = 3,
    wobjFrame = 4,
    jointSpace = 5,
    singularityAvoid = 6,
    baseParallel = 7
  };
};

// Reference frames of force control.
enum class FrameType : int {
  world = 0,
  base = 1,
  flange = 2,
  tool = 3,
  wobj = 4,
  path = 5,
  rail = 6
};

// Power, operating mode and state readings.

// The arm's motor power; unknown for a text the controller sends that is none of these.
enum class PowerState : int { unknown = -1, on = 0, off = 1, estop = 2, gstop = 3 };

// The frame of a pose read: any value but flange_in_base reads the plain pose.
enum class CoordinateType : int { flange_in_base = 0, plain = 1 };

// One snapshot of the arm's state, read in one request.
struct StateList {
  std::vector<double> jointPositions;
  CartesianPosition cartesianPose;
  // "DI" then "DO" signals, and "AI" then "AO" signals, each group by name.
  std::vector<std::pair<std::string, bool>> digitalIo;
  std::vector<std::pair<std::string, double>> analogIo;
  OperateMode operatingMode = OperateMode::manual;
  double speedOverride = 0.0;
};

// The keys of a collaborative arm's panel, in the controller's order; key 4 is the drag
// button. All false when no valid state arrived.
using KeypadState = std::array<bool, 7>;

}  // namespace tarvo
