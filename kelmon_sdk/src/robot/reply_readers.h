// Readers of the controller's replies and notification values for the robot classes. None of
// them throws: a value of the wrong kind reads as absent (an empty optional) or as the
// documented fallback.
#pragma once

#include <json/value.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/types.h"
#include "network/json_wire.h"
#include "utils/json_convert.h"
#include "utils/json_numbers.h"

namespace tarvo::internal {

// The member `name`, or null.
inline const Json::Value& memberOrNull(const Json::Value& value, const std::string& name) {
  const Json::Value* found = findMember(value, name);
  return found != nullptr ? *found : Json::Value::nullSingleton();
}

// A text value; nothing for any other kind.
inline std::optional<std::string> readString(const Json::Value& value) {
  if (!value.isString()) return std::nullopt;
  return value.asString();
}

// Strings, numbers, booleans and null as their text (null empty); nothing for an array or an
// object.
inline std::optional<std::string> readTextForm(const Json::Value& value) {
  if (!value.isConvertibleTo(Json::stringValue)) return std::nullopt;
  return value.asString();
}

// Booleans, numbers (0 false) and null (false); nothing for texts, arrays and objects.
inline std::optional<bool> readFlag(const Json::Value& value) {
  if (!value.isConvertibleTo(Json::booleanValue)) return std::nullopt;
  return value.asBool();
}

// A code whose negation fits an int: integers and reals (truncated). Null and booleans are no
// codes: read as 0 they would make a reply of the wrong kind a success.
inline std::optional<int> readCode(const Json::Value& value) {
  if (!isNumber(value) || !value.isConvertibleTo(Json::intValue)) return std::nullopt;
  const int code = value.asInt();
  if (code == INT_MIN) return std::nullopt;
  return code;
}

// A program line ("line", counted from 1) as an index from 0; nothing unless it is an integer
// above INT_MIN.
inline std::optional<int> readLineIndex(const Json::Value& value) {
  if (!value.isInt() || value.asInt() == INT_MIN) return std::nullopt;
  return value.asInt() - 1;
}

// A port number: an integer in 1..65535.
inline std::optional<int> readPort(const Json::Value& value) {
  if (!value.isInt() || value.asInt() < 1 || value.asInt() > 0xFFFF) return std::nullopt;
  return value.asInt();
}

// The "sys.info" record; anything but an object gives the default record (id "default").
inline Info readInfo(const Json::Value& reply) { return jsonToInfo(reply); }

// The work type "work_type" names ("cobot", "industrial"); `fallback` otherwise.
inline WorkType readWorkType(const Json::Value& reply, WorkType fallback) {
  const std::optional<std::string> text = readString(memberOrNull(reply, "work_type"));
  if (text == "cobot") return WorkType::collaborative;
  if (text == "industrial") return WorkType::industrial;
  return fallback;
}

// The "eci.port" reply of an object: "rt" and "broadcast" when they are ports, 1337 and 1338
// when absent; a member of another value keeps its port. Anything but an object keeps both.
inline void readPorts(const Json::Value& reply, int& rtPort, int& broadcastPort) {
  if (!reply.isObject()) return;
  const auto take = [&reply](const char* name, int fallback, int& port) {
    const Json::Value* member = findMember(reply, name);
    if (member == nullptr) {
      port = fallback;
    } else if (const std::optional<int> read = readPort(*member)) {
      port = *read;
    }
  };
  take("rt", 1337, rtPort);
  take("broadcast", 1338, broadcastPort);
}

// Power, modes, state readings, soft limits, the state stream and the state list.

// Every element of an array of numbers; nothing for anything else.
inline std::optional<std::vector<double>> readNumberList(const Json::Value& value) {
  if (!value.isArray()) return std::nullopt;
  std::vector<double> numbers(value.size());
  if (!readNumbers(value, numbers.data(), numbers.size())) return std::nullopt;
  return numbers;
}

// "trans" into out[0..2], then "rot" into out[3..5]; false at the first that is no array of
// three numbers, the parts read before it kept.
inline bool readFrameArray(const Json::Value& reply, std::array<double, 6>& out) {
  return readNumbers(memberOrNull(reply, "trans"), out.data(), 3) &&
         readNumbers(memberOrNull(reply, "rot"), out.data() + 3, 3);
}

// The pose record as the library's reader makes it, its pose read as readFrameArray does;
// false when "trans" or "rot" cannot be read as numbers.
inline bool readCartesianPosition(const Json::Value& reply, CartesianPosition& out) {
  out = jsonToCartesianPosition(reply);
  std::array<double, 6> pose{};
  const bool read = readFrameArray(reply, pose);
  out.trans = {pose[0], pose[1], pose[2]};
  out.rpy = {pose[3], pose[4], pose[5]};
  return read;
}

// "on", "off", "gstop", "estop"; unknown for another text; nothing for a value of another kind.
inline std::optional<PowerState> readPowerState(const Json::Value& reply) {
  const std::optional<std::string> text = readString(reply);
  if (!text) return std::nullopt;
  if (*text == "on") return PowerState::on;
  if (*text == "off") return PowerState::off;
  if (*text == "gstop") return PowerState::gstop;
  if (*text == "estop") return PowerState::estop;
  return PowerState::unknown;
}

// "auto" and "manual"; unknown for another text; nothing for a value of another kind.
inline std::optional<OperateMode> readOperateMode(const Json::Value& reply) {
  const std::optional<std::string> text = readString(reply);
  if (!text) return std::nullopt;
  if (*text == "auto") return OperateMode::automatic;
  if (*text == "manual") return OperateMode::manual;
  return OperateMode::unknown;
}

// An integer answer that fits an int; nothing for any other value.
inline std::optional<int> readIntegerAnswer(const Json::Value& reply) {
  if (!reply.isInt()) return std::nullopt;
  return reply.asInt();
}

// The "safety.soft_limit" record of `dof` axes: 0 with `enable` and the pairs filled; 257 for
// a non-object, an "enable" that is no boolean, "lower" or "upper" not arrays or an element
// that is not a number; 261 for a list shorter than `dof`. Nothing is written but on 0.
inline int readSoftLimit(const Json::Value& reply, std::size_t dof, bool& enable,
                         double (*limits)[2]) {
  constexpr int kUnresolved = 257;
  constexpr int kAxisMismatch = 261;
  if (!reply.isObject()) return kUnresolved;
  const Json::Value& flag = memberOrNull(reply, "enable");
  const Json::Value& lower = memberOrNull(reply, "lower");
  const Json::Value& upper = memberOrNull(reply, "upper");
  if (!flag.isBool() || !lower.isArray() || !upper.isArray()) return kUnresolved;
  if (lower.size() < dof || upper.size() < dof) return kAxisMismatch;
  for (Json::ArrayIndex i = 0; i < dof; ++i) {
    if (!isNumber(lower[i]) || !isNumber(upper[i])) return kUnresolved;
  }
  for (Json::ArrayIndex i = 0; i < dof; ++i) {
    limits[i][0] = lower[i].asDouble();
    limits[i][1] = upper[i].asDouble();
  }
  enable = flag.asBool();
  return 0;
}

// The members of the "device.io" group `name` (an object of `Value`s) appended in name order;
// false at a group or a value of the wrong kind, the entries before it kept.
template <typename Value>
bool readIoGroup(const Json::Value& io, const char* name,
                 std::vector<std::pair<std::string, Value>>& out) {
  const Json::Value* group = findMember(io, name);
  if (group == nullptr) return true;
  if (!group->isObject()) return false;
  for (const std::string& signal : group->getMemberNames()) {
    const Json::Value& value = (*group)[signal];
    if constexpr (std::is_same_v<Value, bool>) {
      if (!value.isBool()) return false;
      out.emplace_back(signal, value.asBool());
    } else {
      if (!isNumber(value)) return false;
      out.emplace_back(signal, value.asDouble());
    }
  }
  return true;
}

// The state list from the "g" object of its request, for `dof` axes: 0, 261 when
// "sys.rt.jnt_pos" is no array of `dof` numbers (the joints then `dof` zeros, the rest
// untouched), 257 at the first member of the wrong kind, a pose whose "trans" or "rot" is
// not three numbers included (the record filled so far). Missing members stay unfilled.
inline int readStateList(const Json::Value& reply, std::size_t dof, StateList& out) {
  constexpr int kUnresolved = 257;
  constexpr int kAxisMismatch = 261;
  out.jointPositions.assign(dof, 0.0);
  std::vector<double> joints(dof);
  if (!readNumbers(memberOrNull(reply, "sys.rt.jnt_pos"), joints.data(), dof)) {
    return kAxisMismatch;
  }
  out.jointPositions = std::move(joints);
  if (const Json::Value* pose = findMember(reply, "sys.posture")) {
    if (!pose->isObject() || !readCartesianPosition(*pose, out.cartesianPose)) return kUnresolved;
  }
  if (const Json::Value* io = findMember(reply, "device.io")) {
    if (!io->isObject()) return kUnresolved;
    if (!readIoGroup(*io, "DI", out.digitalIo) || !readIoGroup(*io, "DO", out.digitalIo) ||
        !readIoGroup(*io, "AI", out.analogIo) || !readIoGroup(*io, "AO", out.analogIo)) {
      return kUnresolved;
    }
  }
  if (const Json::Value* mode = findMember(reply, "sys.mode")) {
    if (!mode->isString()) return kUnresolved;
    out.operatingMode = mode->asString() == "auto" ? OperateMode::automatic : OperateMode::manual;
  }
  if (const Json::Value* params = findMember(reply, "project.run_param")) {
    if (!params->isObject()) return kUnresolved;
    if (const Json::Value* speed = findMember(*params, "override")) {
      if (!isNumber(*speed)) return kUnresolved;
      out.speedOverride = speed->asDouble();
    }
  }
  return 0;
}

// Panel, pass-through, IO and register replies. Each returns the code the reply gives (0 for
// success) and fills its result only on success.

inline constexpr int kGeneralFailureCode = static_cast<int>(ApiErrorCode::generalFailure);
inline constexpr int kProtocolMismatchCode = static_cast<int>(ApiErrorCode::protocolMismatch);
inline constexpr int kResponseUnresolvedCode = static_cast<int>(ApiErrorCode::responseUnresolved);
inline constexpr int kArgumentInvalidCode = static_cast<int>(ApiErrorCode::argumentInvalid);

// An integer reply that a controller sends as its answer code; nothing for any other value.
inline std::optional<int> readAnswerCode(const Json::Value& value) {
  if (!value.isInt() || value.asInt() == INT_MIN) return std::nullopt;
  return value.asInt();
}

// A non-negative integer cut to its low `bits` bits.
inline std::optional<std::uint32_t> readLowBits(const Json::Value& value, int bits) {
  if (!value.isUInt64()) return std::nullopt;
  return static_cast<std::uint32_t>(value.asUInt64() & ((std::uint64_t{1} << bits) - 1));
}

// The result of a pass-through command ("modbusRTU.*"): -260 for a result that is not an
// object, -1 for an "error" member that is not null (whatever its value), -260 for a "data"
// that is not an object or an `arrayName` in it that is not an array, or an entry that
// `readEntry` refuses. Otherwise `entries` becomes the first `count` entries, zero (false) for
// each missing one.
template <typename T, typename ReadEntry>
int readPassThrough(const Json::Value& result, const std::string& arrayName, std::size_t count,
                    ReadEntry readEntry, std::vector<T>& entries) {
  if (!result.isObject()) return kProtocolMismatchCode;
  if (!memberOrNull(result, "error").isNull()) return kGeneralFailureCode;
  const Json::Value& data = memberOrNull(result, "data");
  if (!data.isNull() && !data.isObject()) return kProtocolMismatchCode;
  const Json::Value& array = memberOrNull(data, arrayName);
  if (!array.isNull() && !array.isArray()) return kProtocolMismatchCode;
  std::vector<T> read(count, T{});
  for (Json::ArrayIndex i = 0; i < count && i < array.size(); ++i) {
    const std::optional<T> entry = readEntry(array[i]);
    if (!entry) return kProtocolMismatchCode;
    read[i] = *entry;
  }
  entries = std::move(read);
  return 0;
}

inline std::optional<std::uint8_t> readByteEntry(const Json::Value& value) {
  const std::optional<std::uint32_t> bits = readLowBits(value, 8);
  if (!bits) return std::nullopt;
  return static_cast<std::uint8_t>(*bits);
}

inline std::optional<std::uint16_t> readWordEntry(const Json::Value& value) {
  const std::optional<std::uint32_t> bits = readLowBits(value, 16);
  if (!bits) return std::nullopt;
  return static_cast<std::uint16_t>(*bits);
}

// "device.io.keypad": seven booleans or numbers (0 false). A non-zero integer is the
// controller's code; any other value but an array of seven gives all-false keys with success,
// and an array of seven with an entry of another kind 257.
inline int readKeypad(const Json::Value& reply, KeypadState& keys) {
  keys = KeypadState{};
  if (const std::optional<int> code = readAnswerCode(reply)) return *code;
  if (!reply.isArray() || reply.size() != keys.size()) return 0;
  KeypadState read{};
  for (Json::ArrayIndex i = 0; i < keys.size(); ++i) {
    const Json::Value& entry = reply[i];
    if (!entry.isBool() && !entry.isNumeric()) return kResponseUnresolvedCode;
    read[i] = entry.asBool();
  }
  keys = read;
  return 0;
}

// "device.io" for a digital signal: an integer is the controller's code; otherwise an object
// whose member `key` is a boolean or a number (0 false), a missing or null member reading as
// false. Any other reply or member gives 257.
inline int readDigitalSignal(const Json::Value& reply, const std::string& key, bool& state) {
  if (const std::optional<int> code = readAnswerCode(reply)) return *code;
  if (!reply.isObject()) return kResponseUnresolvedCode;
  const std::optional<bool> read = readFlag(memberOrNull(reply, key));
  if (!read) return kResponseUnresolvedCode;
  state = *read;
  return 0;
}

// "device.io" for an analogue signal: an integer is the controller's code; otherwise an object
// whose member `key` is a finite number. Anything else gives 257.
inline int readAnalogueSignal(const Json::Value& reply, const std::string& key, double& value) {
  if (const std::optional<int> code = readAnswerCode(reply)) return *code;
  const Json::Value& member = memberOrNull(reply, key);
  if (!member.isNumeric() || !std::isfinite(member.asDouble())) return kResponseUnresolvedCode;
  value = member.asDouble();
  return 0;
}

// An IO setter's reply: -1 is `notFoundCode`, another integer the code itself; any other
// reply is success.
inline int readSetterReply(const Json::Value& reply, int notFoundCode) {
  const std::optional<int> code = readAnswerCode(reply);
  if (!code) return 0;
  return *code == kGeneralFailureCode ? notFoundCode : *code;
}

// "register.values": an integer is the controller's code (-1 is `readFailedCode`, 0 success
// without a value); otherwise an object whose member `key` is not null, which `member`
// becomes. Anything else gives -260.
inline int readRegisterValues(const Json::Value& reply, const std::string& key, int readFailedCode,
                              Json::Value& member) {
  member = Json::Value();
  if (const std::optional<int> code = readAnswerCode(reply)) {
    return *code == kGeneralFailureCode ? readFailedCode : *code;
  }
  const Json::Value& found = memberOrNull(reply, key);
  if (found.isNull()) return kProtocolMismatchCode;
  member = found;
  return 0;
}

// One register element as T: a bool from a boolean or a number (0 false), an int from an
// integer in range (a real without fraction counts), a float from a number within float range.
template <typename T>
std::optional<T> readRegisterElement(const Json::Value& value) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.isBool() && !value.isNumeric()) return std::nullopt;
    return value.asBool();
  } else if constexpr (std::is_same_v<T, int>) {
    if (!value.isInt()) return std::nullopt;
    return value.asInt();
  } else {
    static_assert(std::is_same_v<T, float>, "registers hold bool, int and float");
    if (!value.isNumeric() || !(std::fabs(value.asDouble()) <= FLT_MAX)) return std::nullopt;
    return static_cast<float>(value.asDouble());
  }
}

// A whole register as T values: an array of one entry at least, every entry converted;
// 259 otherwise, with `values` left as it was.
template <typename T>
int readRegisterArray(const Json::Value& value, std::vector<T>& values) {
  if (!value.isArray() || value.empty()) return kArgumentInvalidCode;
  std::vector<T> read;
  read.reserve(value.size());
  for (const Json::Value& entry : value) {
    const std::optional<T> converted = readRegisterElement<T>(entry);
    if (!converted) return kArgumentInvalidCode;
    read.push_back(*converted);
  }
  values = std::move(read);
  return 0;
}

// An element write's reply read as an integer (a real truncated); -260 for null, a boolean, a
// text, an array, an object or a number out of range.
inline int readElementWriteReply(const Json::Value& reply) {
  const std::optional<int> code = readCode(reply);
  return code ? *code : kProtocolMismatchCode;
}

// An array write's reply: -1 is `writeFailedCode`, another integer the code itself; any other
// reply is success.
inline int readArrayWriteReply(const Json::Value& reply, int writeFailedCode) {
  return readSetterReply(reply, writeFailedCode);
}

// Hand guiding and path recording, the base frame and the tool set, the controller's log and
// the DH parameters.

inline constexpr int kToolWobjFailureCode = static_cast<int>(ApiErrorCode::moveToolWobjFailure);

// A command's answer as its code: an integer (a real truncated); 257 for null, a boolean, a
// text, an array, an object or a number out of range.
inline int readCommandCode(const Json::Value& reply) {
  return readCode(reply).value_or(kResponseUnresolvedCode);
}

// The names of the saved paths, in the controller's order: an array of texts; nothing for any
// other value.
inline std::optional<std::vector<std::string>> readPathList(const Json::Value& reply) {
  if (!reply.isArray()) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(reply.size());
  for (const Json::Value& name : reply) {
    if (!name.isString()) return std::nullopt;
    names.push_back(name.asString());
  }
  return names;
}

// The first n numbers of a tool set array into out[0..n); an array shorter than n, or a value
// that is no array, leaves `out` as it is. False when an element among the first n is no
// number.
inline bool readToolsetNumbers(const Json::Value& value, double* out, std::size_t n) {
  if (!value.isArray()) return true;
  for (Json::ArrayIndex i = 0; i < n && i < value.size(); ++i) {
    if (!isNumber(value[i])) return false;
  }
  if (value.size() >= n) readNumbers(value, out, n);
  return true;
}

// A tool set frame from its "trans" and "rot", as readToolsetNumbers reads them.
inline bool readToolsetFrame(const Json::Value& value, Frame& out) {
  std::array<double, 6> values{};
  if (!readToolsetNumbers(memberOrNull(value, "trans"), values.data(), 3) ||
      !readToolsetNumbers(memberOrNull(value, "rot"), values.data() + 3, 3)) {
    return false;
  }
  out = Frame(values);
  return true;
}

// The tool set object {"load": {"mass", "cog", "inertia"}, "end": frame, "ref": frame}, its
// names not read: false unless it is an object whose three members are objects, or when a
// number in it is of another kind (an array element, a mass that is not null); missing or short
// parts read as zeros. `out` is written only on success.
inline bool readToolset(const Json::Value& value, Toolset& out) {
  const Json::Value& load = memberOrNull(value, "load");
  const Json::Value& end = memberOrNull(value, "end");
  const Json::Value& ref = memberOrNull(value, "ref");
  if (!load.isObject() || !end.isObject() || !ref.isObject()) return false;
  Toolset read;
  const Json::Value& mass = memberOrNull(load, "mass");
  if (!mass.isNull() && !isNumber(mass)) return false;
  read.load.mass = mass.isNull() ? 0.0 : mass.asDouble();
  if (!readToolsetNumbers(memberOrNull(load, "cog"), read.load.cog.data(), 3) ||
      !readToolsetNumbers(memberOrNull(load, "inertia"), read.load.inertia.data(), 3) ||
      !readToolsetFrame(end, read.end) || !readToolsetFrame(ref, read.ref)) {
    return false;
  }
  out = read;
  return true;
}

// The "sys.toolset.query" answer: -260 for one that is no object or has no "data", -50501 for
// one with an "error" member (whatever its value), -260 for a "data" that is no tool set;
// otherwise 0 with `toolset` read from "data" and `data` a copy of it.
inline int readToolsetQuery(const Json::Value& reply, Toolset& toolset, Json::Value& data) {
  const Json::Value* found = findMember(reply, "data");
  if (found == nullptr) return kProtocolMismatchCode;
  if (findMember(reply, "error") != nullptr) return kToolWobjFailureCode;
  if (!readToolset(*found, toolset)) return kProtocolMismatchCode;
  data = *found;
  return 0;
}

// One controller log entry: "err_code" (an integer), "time", "content" and "repair" (texts); a
// member that is missing or of another kind reads as 0 or "", and so does every member of an
// entry that is no object.
inline LogInfo readLogEntry(const Json::Value& entry) {
  const Json::Value& code = memberOrNull(entry, "err_code");
  const auto text = [&entry](const char* name) {
    return readString(memberOrNull(entry, name)).value_or(std::string());
  };
  return LogInfo(code.isInt() ? code.asInt() : 0, text("time"), text("content"), text("repair"));
}

// The entries of "data"."logs" in order, none when that is no array; false for a reply that is
// no object.
inline bool readLogEntries(const Json::Value& reply, std::vector<LogInfo>& entries) {
  if (!reply.isObject()) return false;
  entries.clear();
  const Json::Value* logs = findMember(reply, "data", "logs");
  if (logs == nullptr || !logs->isArray()) return true;
  entries.reserve(logs->size());
  for (const Json::Value& entry : *logs) entries.push_back(readLogEntry(entry));
  return true;
}

// A "cfg.get" answer of DH parameters: an integer is the controller's code; otherwise its
// "data" must be an array of numbers, which `out` becomes (257 otherwise, `out` empty).
inline int readDhParameters(const Json::Value& reply, std::vector<double>& out) {
  out.clear();
  if (const std::optional<int> code = readAnswerCode(reply)) return *code;
  std::optional<std::vector<double>> numbers = readNumberList(memberOrNull(reply, "data"));
  if (!numbers) return kResponseUnresolvedCode;
  out = std::move(*numbers);
  return 0;
}

// Projects, project and file transfer, tools and work objects, rail parameters.

inline constexpr int kParameterExceedLimitCode =
    static_cast<int>(ApiErrorCode::parameterExceedLimit);

// A project command's reply read as an integer (reals truncated); 257 for null, a boolean, a
// text, an array, an object or a number out of range.
inline int readProjectCommandReply(const Json::Value& reply) {
  return readCode(reply).value_or(kResponseUnresolvedCode);
}

// "project.list": the named objects of an array, each with the texts of its "tasks" array;
// elements that are not objects, an empty or non-text "name" and non-text tasks are skipped.
// -260, `projects` unchanged, for a reply that is no array.
inline int readProjectList(const Json::Value& reply, std::vector<RLProjectInfo>& projects) {
  if (!reply.isArray()) return kProtocolMismatchCode;
  std::vector<RLProjectInfo> read;
  for (const Json::Value& entry : reply) {
    if (!entry.isObject()) continue;
    const std::optional<std::string> name = readString(memberOrNull(entry, "name"));
    if (!name || name->empty()) continue;
    RLProjectInfo project(*name);
    const Json::Value& tasks = memberOrNull(entry, "tasks");
    if (tasks.isArray()) {
      for (const Json::Value& task : tasks) {
        if (const std::optional<std::string> text = readString(task)) {
          project.tasks.push_back(*text);
        }
      }
    }
    read.push_back(std::move(project));
  }
  projects = std::move(read);
  return 0;
}

// One "f" text of an import's answer and the code it gives.
struct ImportFault {
  const char* text;
  int code;
};

// An import's closing answer: an integer is the code itself; an object whose "data" is an
// object gives the code of its "f" text in `faults` (0 for another text or none) and, on 0,
// the text `nameKey` of "data" as `name` ("" when it is absent or no text). Any other answer
// gives 257. `name` is "" unless the result is 0.
template <std::size_t N>
int readImportReply(const Json::Value& reply, const ImportFault (&faults)[N],
                    const std::string& nameKey, std::string& name) {
  name.clear();
  if (const std::optional<int> code = readAnswerCode(reply)) return *code;
  const Json::Value& data = memberOrNull(reply, "data");
  if (!data.isObject()) return kResponseUnresolvedCode;
  if (const std::optional<std::string> fault = readString(memberOrNull(data, "f"))) {
    for (const ImportFault& known : faults) {
      if (*fault == known.text) return known.code;
    }
  }
  name = readString(memberOrNull(data, nameKey)).value_or("");
  return 0;
}

// A number that is finite; nothing for any other value.
inline std::optional<double> readFiniteNumber(const Json::Value& value) {
  if (!isNumber(value) || !std::isfinite(value.asDouble())) return std::nullopt;
  return value.asDouble();
}

// The first three numbers of an array, or zeros for anything else.
inline std::array<double, 3> readTripleOrZeros(const Json::Value& value) {
  std::array<double, 3> triple{};
  if (!readNumbers(value, triple.data(), triple.size())) triple = {};
  return triple;
}

// One entry of a tool or work-object listing, as the controller lists it (unscaled): "held",
// "coord" {"trans", "rot"}, "load" {"mass", "cog", "inertia"}; members of the wrong kind read
// as missing (false, zeros).
inline WorkToolInfo readWorkToolEntry(const std::string& name, const Json::Value& entry) {
  const Json::Value& load = memberOrNull(entry, "load");
  std::array<double, 6> pose{};
  const Json::Value& coord = memberOrNull(entry, "coord");
  if (!readNumbers(memberOrNull(coord, "trans"), pose.data(), 3)) {
    pose[0] = pose[1] = pose[2] = 0.0;
  }
  if (!readNumbers(memberOrNull(coord, "rot"), pose.data() + 3, 3)) {
    pose[3] = pose[4] = pose[5] = 0.0;
  }
  const Json::Value& held = memberOrNull(entry, "held");
  return WorkToolInfo(name, held.isBool() && held.asBool(), Frame(pose),
                      Load(readFiniteNumber(memberOrNull(load, "mass")).value_or(0.0),
                           readTripleOrZeros(memberOrNull(load, "cog")),
                           readTripleOrZeros(memberOrNull(load, "inertia"))));
}

// "project.<kind>.info": an integer is the code itself (the list empty); an object holding an
// object under `kind` gives its entries in ascending byte order of their names. Anything else
// gives 257 and an empty list.
inline int readToolWobjList(const Json::Value& reply, const std::string& kind,
                            std::vector<WorkToolInfo>& list) {
  list.clear();
  if (const std::optional<int> code = readAnswerCode(reply)) return *code;
  const Json::Value& entries = memberOrNull(reply, kind);
  if (!entries.isObject()) return kResponseUnresolvedCode;
  std::vector<std::string> names = entries.getMemberNames();
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) list.push_back(readWorkToolEntry(name, entries[name]));
  return 0;
}

// True when `names` ("project.tools", "project.wobjs") is an array holding the text `name`;
// elements that are not texts are skipped.
inline bool namesHold(const Json::Value& names, const std::string& name) {
  if (!names.isArray()) return false;
  for (const Json::Value& entry : names) {
    if (readString(entry) == name) return true;
  }
  return false;
}

// "rail_param": an object is the settings (`all`); a non-zero integer is the controller's
// code; 0 and any other answer hold no settings: 259. `all` changes only on 0.
inline int readRailParameters(const Json::Value& reply, Json::Value& all) {
  if (const std::optional<int> code = readAnswerCode(reply); code && *code != 0) return *code;
  if (!reply.isObject()) return kArgumentInvalidCode;
  all = reply;
  return 0;
}

// One rail setting as T: double from a number, bool from a boolean, std::string from a text.
template <typename T>
std::optional<T> readRailValue(const Json::Value& all, const std::string& key) {
  const Json::Value& value = memberOrNull(all, key);
  if constexpr (std::is_same_v<T, double>) {
    return readFiniteNumber(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.isBool()) return std::nullopt;
    return value.asBool();
  } else {
    static_assert(std::is_same_v<T, std::string>, "rail settings are numbers, flags and texts");
    return readString(value);
  }
}

// A rail number as an int, truncated toward zero; nothing when it does not fit.
inline std::optional<int> railInteger(double value) {
  const double whole = std::trunc(value);
  if (!(whole >= static_cast<double>(INT_MIN) && whole <= static_cast<double>(INT_MAX))) {
    return std::nullopt;
  }
  return static_cast<int>(whole);
}

// The base-frame command's answer: an integer is the code itself; an object gives 258 unless
// its "data" is true or a non-zero number; any other answer is success.
inline int readRailFrameReply(const Json::Value& reply) {
  if (const std::optional<int> code = readAnswerCode(reply)) return *code;
  if (!reply.isObject()) return 0;
  const Json::Value& data = memberOrNull(reply, "data");
  const bool accepted = data.isBool() ? data.asBool() : isNumber(data) && data.asDouble() != 0.0;
  return accepted ? 0 : kParameterExceedLimitCode;
}

// Motion defaults, path check and singularity avoidance. Each returns the code the reply gives
// (0 for success) and fills its result only on success.

// "move.acc": an integer is the controller's code; an object's "acc" and "jerk" are numbers,
// a missing one reading as 0. Anything else gives 257.
inline int readAcceleration(const Json::Value& reply, double& acc, double& jerk) {
  if (const std::optional<int> code = readAnswerCode(reply)) return *code;
  if (!reply.isObject()) return kResponseUnresolvedCode;
  const Json::Value& accValue = memberOrNull(reply, "acc");
  const Json::Value& jerkValue = memberOrNull(reply, "jerk");
  for (const Json::Value* value : {&accValue, &jerkValue}) {
    if (!value->isNull() && !isNumber(*value)) return kResponseUnresolvedCode;
  }
  acc = accValue.isNull() ? 0.0 : accValue.asDouble();
  jerk = jerkValue.isNull() ? 0.0 : jerkValue.asDouble();
  return 0;
}

// The joints of an accepted "move.path.check": the numbers of "data", none when "data" is no
// array; 257 for an entry that is not a number (`joints` then empty).
inline int readPathJoints(const Json::Value& reply, std::vector<double>& joints) {
  joints.clear();
  const Json::Value& data = memberOrNull(reply, "data");
  if (!data.isArray()) return 0;
  std::optional<std::vector<double>> numbers = readNumberList(data);
  if (!numbers) return kResponseUnresolvedCode;
  joints = std::move(*numbers);
  return 0;
}

// The failing point of a refused path check, counted from 1: "data"."index" plus 1 when it is
// an integer below INT_MAX; 0 otherwise.
inline int readPathFailureIndex(const Json::Value& reply) {
  const Json::Value& index = memberOrNull(memberOrNull(reply, "data"), "index");
  if (!index.isInt() || index.asInt() == INT_MAX) return 0;
  return index.asInt() + 1;
}

// A singularity-avoidance switch's answer: an integer is the code; anything else -260.
inline int readAvoidSwitchReply(const Json::Value& reply) {
  return readAnswerCode(reply).value_or(kProtocolMismatchCode);
}

// A singularity-avoidance state: an integer is the controller's code (`on` false), "on" and
// "off" or a boolean the state; anything else -260.
inline int readAvoidState(const Json::Value& reply, bool& on) {
  on = false;
  if (const std::optional<int> code = readAnswerCode(reply)) return *code;
  if (reply.isBool()) {
    on = reply.asBool();
    return 0;
  }
  const std::optional<std::string> text = readString(reply);
  if (text == "on" || text == "off") {
    on = *text == "on";
    return 0;
  }
  return kProtocolMismatchCode;
}

// Frame calibration.

inline constexpr int kCalibrationFrameErrorCode =
    static_cast<int>(ApiErrorCode::calibrationFrameError);

// "utils.calibrate_frame": {"data": {"frame": {"trans": [3], "rot": [3]}, "errors": [3]}}. -260
// for a reply that is no object or whose "data" is missing, no object, or without a frame
// translation of three numbers; 273 for a reply with "data" and an "error" member; 0 with
// `frame` and `errors` filled otherwise (nothing is written but on 0). A missing "rot" is a
// zero rotation, missing "errors" are zeros; values that are not numbers count as missing.
inline int readCalibratedFrame(const Json::Value& reply, Frame& frame,
                               std::array<double, 3>& errors) {
  const Json::Value* data = findMember(reply, "data");
  if (data == nullptr) return kProtocolMismatchCode;
  if (findMember(reply, "error") != nullptr) return kCalibrationFrameErrorCode;
  if (!data->isObject()) return kProtocolMismatchCode;
  const Json::Value& computed = memberOrNull(*data, "frame");
  std::array<double, 6> pose{};
  if (!readNumbers(memberOrNull(computed, "trans"), pose.data(), 3)) {
    return kProtocolMismatchCode;
  }
  readNumbers(memberOrNull(computed, "rot"), pose.data() + 3, 3);
  std::array<double, 3> read{};
  readNumbers(memberOrNull(*data, "errors"), read.data(), read.size());
  frame = Frame(pose);
  errors = read;
  return 0;
}

}  // namespace tarvo::internal
