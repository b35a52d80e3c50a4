// Fuzz target: bytes parsed as JSON and handled as a notification of a robot that watches every
// event (whole, and as the value of each event's topic), then read by every reply reader of the
// robot classes. Nothing may throw or read out of bounds.
#include <json/value.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "network/json_wire.h"
#include "robot/reply_readers.h"
#include "robot_impl/robot_impl.h"
#include "support/temp_dir.h"

namespace {

using namespace tarvo;

// A robot core without a link, watching the events with information of their own (with empty
// watchers: no thread per notification); its log lines go to a temporary working directory.
struct Harness {
  Harness() {
    std::filesystem::current_path(directory.Path());
    core = std::make_unique<BaseRobot::Impl>();
    std::error_code ec;
    for (const Event event : {Event::safety, Event::rlExecution, Event::logReporter}) {
      core->setEventWatcher(event, EventWatcher(), ec);
    }
  }
  ~Harness() {
    core.reset();
    std::filesystem::current_path(previous);
  }

  std::filesystem::path previous = std::filesystem::current_path();
  test_support::TempDir directory;
  std::unique_ptr<BaseRobot::Impl> core;
};

BaseRobot::Impl& core() {
  static Harness harness;
  return *harness.core;
}

// The panel, pass-through, IO and register readers.
void readDeviceReplies(const Json::Value& value) {
  using namespace tarvo::internal;
  std::vector<std::uint8_t> bytes;
  readPassThrough(value, "rev_data", 16, readByteEntry, bytes);
  std::vector<std::uint16_t> words;
  readPassThrough(value, "data_array", 6, readWordEntry, words);
  std::vector<bool> coils;
  readPassThrough(value, "rev_data", 48, readFlag, coils);
  KeypadState keys;
  readKeypad(value, keys);
  bool state = false;
  readDigitalSignal(value, "DO.DO1_12", state);
  double analogue = 0.0;
  readAnalogueSignal(value, "AI.AI0_1", analogue);
  readSetterReply(value, -14501);
  Json::Value member;
  readRegisterValues(value, "cnt.#3", -17001, member);
  readRegisterElement<bool>(value);
  readRegisterElement<int>(value);
  readRegisterElement<float>(value);
  std::vector<bool> flags;
  readRegisterArray(value, flags);
  std::vector<int> integers;
  readRegisterArray(value, integers);
  std::vector<float> reals;
  readRegisterArray(value, reals);
  readElementWriteReply(value);
  readArrayWriteReply(value, -17002);
}

// The hand guiding, frame, tool set, controller log and DH readers.
void readUtilityReplies(const Json::Value& value) {
  using namespace tarvo::internal;
  readCommandCode(value);
  readPathList(value);
  Toolset toolset;
  readToolset(value, toolset);
  Json::Value data;
  readToolsetQuery(value, toolset, data);
  readLogEntry(value);
  std::vector<LogInfo> entries;
  readLogEntries(value, entries);
  std::vector<double> parameters;
  readDhParameters(value, parameters);
}

// The project, file-transfer, tool and work-object and rail readers.
void readProjectReplies(const Json::Value& value) {
  using namespace tarvo::internal;
  readProjectCommandReply(value);
  std::vector<RLProjectInfo> projects;
  readProjectList(value, projects);
  constexpr ImportFault faults[] = {{"function_error", -277}, {"non-exist task", -60005}};
  std::string name;
  readImportReply(value, faults, "project_name", name);
  readImportReply(value, faults, "file_name", name);
  std::vector<WorkToolInfo> list;
  readToolWobjList(value, "tool", list);
  readToolWobjList(value, "wobj", list);
  readWorkToolEntry("t", value);
  namesHold(value, "gripper");
  Json::Value all;
  if (readRailParameters(value, all) == 0) {
    for (const std::string& key : all.getMemberNames()) {
      readRailValue<double>(all, key);
      readRailValue<bool>(all, key);
      readRailValue<std::string>(all, key);
      if (const std::optional<double> number = readRailValue<double>(all, key)) {
        railInteger(*number);
      }
      std::array<double, 6> frame{};
      readFrameArray(all[key], frame);
    }
  }
  readRailFrameReply(value);
}

// The motion defaults, path check and singularity-avoidance readers.
void readMotionReplies(const Json::Value& value) {
  using namespace tarvo::internal;
  double acc = 0.0;
  double jerk = 0.0;
  readAcceleration(value, acc, jerk);
  std::vector<double> joints;
  readPathJoints(value, joints);
  readPathFailureIndex(value);
  readAvoidSwitchReply(value);
  bool on = false;
  readAvoidState(value, on);
}

void readEverything(const Json::Value& value) {
  using namespace tarvo::internal;
  readInfo(value);
  readWorkType(value, WorkType::industrial);
  int rt = 1337;
  int broadcast = 1338;
  readPorts(value, rt, broadcast);
  readString(value);
  readTextForm(value);
  readFlag(value);
  readCode(value);
  readLineIndex(value);
  readPort(value);
  // Power, modes, readings, soft limits, the stream and the state list.
  readPowerState(value);
  readOperateMode(value);
  readIntegerAnswer(value);
  readNumberList(value);
  std::array<double, 7> joints{};
  readNumbers(value, joints.data(), joints.size());
  std::array<double, 6> pose{};
  readFrameArray(value, pose);
  CartesianPosition position;
  readCartesianPosition(value, position);
  bool enable = false;
  double limits[7][2] = {};
  readSoftLimit(value, 7, enable, limits);
  StateList list;
  readStateList(value, 6, list);
  readDeviceReplies(value);
  readUtilityReplies(value);
  readProjectReplies(value);
  readMotionReplies(value);
  // Frame calibration.
  Frame frame;
  std::array<double, 3> errors{};
  readCalibratedFrame(value, frame, errors);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json::Value value;
  if (!tarvo::internal::parseFrame(std::string_view(reinterpret_cast<const char*>(data), size),
                                   value)) {
    return 0;
  }
  BaseRobot::Impl& robot = core();
  robot.processNotification(value);
  for (const char* topic : {"safety.event.collision", "project.tasks_pointer", "log.user"}) {
    Json::Value message;
    message["n"][topic] = value;
    robot.processNotification(message);
  }
  readEverything(value);
  if (value.isArray() || value.isObject()) {
    for (const Json::Value& member : value) readEverything(member);
  }
  return 0;
}
