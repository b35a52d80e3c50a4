// Readers of the controller's replies and notification values for the robot classes. None of
// them throws: a value of the wrong kind reads as absent (an empty optional) or as the
// documented fallback.
#pragma once

#include <json/value.h>

#include <climits>
#include <optional>
#include <string>

#include "kelmon_sdk/types.h"
#include "network/json_wire.h"
#include "utils/json_convert.h"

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

// A code whose negation fits an int: integers, reals (truncated), booleans and null (0).
inline std::optional<int> readCode(const Json::Value& value) {
  if (!value.isConvertibleTo(Json::intValue)) return std::nullopt;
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

}  // namespace tarvo::internal
