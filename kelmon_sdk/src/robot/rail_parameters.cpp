// Rail parameters: one setting of "rail_param" by the library's name, and the rail's base
// frame.
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/format.h"
#include "network/link_timeouts.h"
#include "robot/reply_readers.h"
#include "robot_impl/robot_impl.h"
#include "utils/json_convert.h"

namespace tarvo {
namespace {

using internal::ApiErrorCode;

// One row of the name table, used in both directions. With a factor of 1000 a "maxSpeed" of 0.5 is
// sent as 500, and 500 from the controller is read as 0.5.
struct RailKey {
  const char* name;
  const char* key;
  // Values go to the controller multiplied by it and come back divided by it.
  double factor;
};

// The library's names of the rail settings; the pairs are "softLimit" and "range" with "0" and
// "1" appended.
constexpr RailKey kRailKeys[] = {
    {"encoderResolution", "recolution_ratio", 1},
    {"reductionRatio", "reduction_ratio", 1},
    {"maxSpeed", "max_speed", 1000},
    {"maxAcc", "max_acc", 1000},
    {"maxJerk", "max_jerk", 1000},
    {"motorSpeed", "motor_speed", 1},
    {"enable", "enable", 1},
    {"name", "name", 1},
    {"softLimit0", "soft_limit_lower", 1000},
    {"softLimit1", "soft_limit_upper", 1000},
    {"range0", "lower", 1000},
    {"range1", "upper", 1000},
    {"baseFrame", "base_frame", 1},
};

// The pair scale of the vector forms.
constexpr double kRailPairFactor = 1000;

// The controller's key and factor of `name`; clears `ec`, then 259 with an empty key and
// factor 0 for a name outside the table.
std::pair<std::string, double> railParameterKey(const std::string& name, std::error_code& ec) {
  // Clearing first means each lookup discards an earlier error in `ec`. Callers that make several
  // lookups depend on which one comes last.
  ec.clear();
  for (const RailKey& entry : kRailKeys) {
    if (name == entry.name) return {entry.key, entry.factor};
  }
  ec = ApiErrorCode::argumentInvalid;
  return {std::string(), 0.0};
}

// JSON has no form for NaN or infinity, so the writers refuse such values before building their
// parameters.
bool allFiniteRailValues(const std::array<double, 3>& values) {
  return std::isfinite(values[0]) && std::isfinite(values[1]) && std::isfinite(values[2]);
}

void readRailNumber(BaseRobot::Impl& core, const std::string& name, double& value,
                    std::error_code& ec) {
  const auto [key, factor] = railParameterKey(name, ec);
  double raw = 0.0;
  core.getRailParameter(key, raw, ec);
  // The division happens only without an error, which also keeps the factor 0 of an unknown name
  // out of it. On failure `value` keeps what the caller had in it.
  if (!ec) value = raw / factor;
}

// Sets {key: value × factor} for a finite value of a table name.
void writeRailNumber(BaseRobot::Impl& core, const std::string& name, double value,
                     std::error_code& ec) {
  // The name is checked before the value, and both failures give argumentInvalid without sending
  // anything.
  const auto [key, factor] = railParameterKey(name, ec);
  if (ec) return;
  if (!std::isfinite(value)) {
    ec = ApiErrorCode::argumentInvalid;
    return;
  }
  Json::Value params;
  params[key] = value * factor;
  core.setRailParameter(params, ec);
}

void readRailPair(BaseRobot::Impl& core, const std::string& name, std::vector<double>& value,
                  std::error_code& ec) {
  const auto [key0, factor0] = railParameterKey(name + "0", ec);
  // This lookup clears the error of the one above, so only its result is tested. That is enough
  // because the table holds both names of a pair or neither; a row with only the "0" or only the
  // "1" name would break it.
  const auto [key1, factor1] = railParameterKey(name + "1", ec);
  if (ec) return;
  // The whole parameter object is fetched once and both values are taken from it, so the pair
  // comes from a single answer.
  Json::Value all;
  core.getRailParameter(all, ec);
  if (ec) return;
  const std::optional<double> first = internal::readRailValue<double>(all, key0);
  const std::optional<double> second = internal::readRailValue<double>(all, key1);
  if (!first || !second) {
    ec = ApiErrorCode::argumentInvalid;
    return;
  }
  // Assigned only when both values were found. For "softLimit", -2000 and 3000 from the controller
  // become {-2, 3}.
  value = {*first / factor0, *second / factor1};
}

void writeRailPair(BaseRobot::Impl& core, const std::string& name, const std::vector<double>& value,
                   std::error_code& ec) {
  ec.clear();
  // Guards the indexing of value[0] and value[1]. Further elements are ignored.
  if (value.size() < 2) {
    ec = ApiErrorCode::argumentInvalid;
    return;
  }
  const std::string key0 = railParameterKey(name + "0", ec).first;
  const std::string key1 = railParameterKey(name + "1", ec).first;
  if (ec) return;
  if (!std::isfinite(value[0]) || !std::isfinite(value[1])) {
    ec = ApiErrorCode::argumentInvalid;
    return;
  }
  Json::Value params;
  // Writing uses this constant, while readRailPair divides by the factors of the table. The two
  // must stay equal, or a pair would not read back as it was written.
  params[key0] = value[0] * kRailPairFactor;
  params[key1] = value[1] * kRailPairFactor;
  // Both values go out in one request, lower first in the vector, so no request carries only half
  // of the pair.
  core.setRailParameter(params, ec);
}

void readRailFrame(BaseRobot::Impl& core, const std::string& name, Frame& value,
                   std::error_code& ec) {
  const std::string key = railParameterKey(name, ec).first;
  if (ec) return;
  Json::Value all;
  core.getRailParameter(all, ec);
  if (ec) return;
  std::array<double, 6> pose{};
  // Any name of the table gets this far; a setting whose value is not a frame is turned down here
  // with argumentInvalid, and `value` stays as it was.
  if (!internal::readFrameArray(internal::memberOrNull(all, key), pose)) {
    ec = ApiErrorCode::argumentInvalid;
    return;
  }
  value = Frame(pose);
}

// "rail.set_rail_frame" with the frame unscaled, then the line of the robot's log.
void writeRailFrame(BaseRobot::Impl& core, const std::string& name, const Frame& frame,
                    std::error_code& ec) {
  ec.clear();
  // Only "baseFrame" can be written. This branch does not return, so a refused frame also gets its
  // line in the log, with the error code.
  if (name != "baseFrame" || !allFiniteRailValues(frame.trans) || !allFiniteRailValues(frame.rpy)) {
    ec = ApiErrorCode::argumentInvalid;
  } else {
    Json::Value reply;
    core.service_->command("rail.set_rail_frame", internal::frameToJson(frame), reply, ec,
                           internal::LinkTimeouts::current().request);
    if (!ec) ec = internal::make_error_code(internal::readRailFrameReply(reply));
  }
  try {
    if (const std::shared_ptr<spdlog::logger> log = core.logger()) {
      log->info("setRail base frame {} ({})", frame, ec.value());
    }
  } catch (...) {
  }
}

}  // namespace

// The type of `value` selects the path at compile time: numbers are scaled, bool and text are read
// as they are, a vector means a pair and a Frame the base frame.
template <typename T>
void BaseRobot::getRailParameter(const std::string& name, T& value, std::error_code& ec) noexcept {
  if constexpr (std::is_same_v<T, double>) {
    readRailNumber(*impl_, name, value, ec);
  } else if constexpr (std::is_same_v<T, int>) {
    double number = 0.0;
    readRailNumber(*impl_, name, number, ec);
    if (ec) return;
    // An int is read as a scaled double first. A result that railInteger does not accept gives
    // argumentInvalid and leaves `value` unchanged.
    const std::optional<int> whole = internal::railInteger(number);
    if (!whole) {
      ec = ApiErrorCode::argumentInvalid;
      return;
    }
    value = *whole;
  } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
    const std::string key = railParameterKey(name, ec).first;
    impl_->getRailParameter(key, value, ec);
  } else if constexpr (std::is_same_v<T, std::vector<double>>) {
    readRailPair(*impl_, name, value, ec);
  } else {
    // The condition depends on T, so it is checked only when this branch is instantiated, and an
    // unsupported type fails to compile.
    static_assert(std::is_same_v<T, Frame>, "no rail setting of this type");
    readRailFrame(*impl_, name, value, ec);
  }
}

// Mirrors getRailParameter, with narrower names for two types: bool is accepted for "enable" only
// and text for "name" only. An int is widened to double and shares the number path, scale
// included.
template <typename T>
void BaseRobot::setRailParameter(const std::string& name, T value, std::error_code& ec) noexcept {
  if constexpr (std::is_same_v<T, double> || std::is_same_v<T, int>) {
    writeRailNumber(*impl_, name, static_cast<double>(value), ec);
  } else if constexpr (std::is_same_v<T, bool>) {
    ec.clear();
    if (name != "enable") {
      ec = ApiErrorCode::argumentInvalid;
      return;
    }
    Json::Value params;
    params["enable"] = value;
    impl_->setRailParameter(params, ec);
  } else if constexpr (std::is_same_v<T, std::string>) {
    // Called for `ec` alone; the returned key is not needed, as the only name accepted below is
    // its own key.
    railParameterKey(name, ec);
    if (ec) return;
    if (name != "name") {
      ec = ApiErrorCode::argumentInvalid;
      return;
    }
    Json::Value params;
    params["name"] = value;
    impl_->setRailParameter(params, ec);
  } else if constexpr (std::is_same_v<T, std::vector<double>>) {
    writeRailPair(*impl_, name, value, ec);
  } else {
    static_assert(std::is_same_v<T, Frame>, "no rail setting of this type");
    writeRailFrame(*impl_, name, value, ec);
  }
}

// The template bodies live in this source file, so other files can link only against the types
// instantiated here. A further type needs a branch in both templates and a line below.
#define KELMON_RAIL_INSTANCES(T)                                                                   \
  template void BaseRobot::getRailParameter<T>(const std::string&, T&, std::error_code&) noexcept; \
  template void BaseRobot::setRailParameter<T>(const std::string&, T, std::error_code&) noexcept;

KELMON_RAIL_INSTANCES(double)
KELMON_RAIL_INSTANCES(int)
KELMON_RAIL_INSTANCES(bool)
KELMON_RAIL_INSTANCES(std::string)
KELMON_RAIL_INSTANCES(std::vector<double>)
KELMON_RAIL_INSTANCES(Frame)

#undef KELMON_RAIL_INSTANCES

}  // namespace tarvo
