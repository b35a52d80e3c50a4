// Soft limits: the controller's per-axis joint ranges and their switch.
#include <cmath>
#include <limits>

#include "kelmon_sdk/error_code.h"
#include "network/link_timeouts.h"
#include "robot/reply_readers.h"
#include "robot/robot_t_instances.h"
#include "robot_impl/robot_impl.h"
#include "utils/global_logger.h"

namespace tarvo {
namespace {

// Reads and writes the joint ranges and their switch over one service topic. This constant, placed
// in the first lower limit by keepSoftLimits, is a marker that tells setSoftLimit to send the
// switch without ranges. Otherwise the ranges must all be finite, and they go out as two lists,
// lower and upper, in axis order. getSoftLimit fills the caller's array and returns the switch, so
// its false can also mean an error.
constexpr double kKeepRanges = std::numeric_limits<double>::max();

// "[[lower, upper], ...]".
template <std::size_t DoF>
std::string limitsText(const std::array<double[2], DoF>& limits) {
  std::string text = "[";
  // The separator goes before each pair but the first: {-1.5, 1.5} and {-2.5, 2.5} give "[[-1.5,
  // 1.5], [-2.5, 2.5]]".
  for (std::size_t i = 0; i < DoF; ++i) {
    text += fmt::format("{}[{}, {}]", i == 0 ? "" : ", ", limits[i][0], limits[i][1]);
  }
  return text + "]";
}

template <std::size_t DoF>
bool allFinite(const std::array<double[2], DoF>& limits) {
  for (const auto& pair : limits) {
    if (!std::isfinite(pair[0]) || !std::isfinite(pair[1])) return false;
  }
  return true;
}

}  // namespace

template <WorkType Type, unsigned short DoF>
const std::array<double[2], DoF>& Robot_T<Type, DoF>::keepSoftLimits() {
  // Built once, on the first call for each instance, and kept until the program ends, so the
  // returned reference stays valid. Entries other than the marker are zero.
  static const std::array<double[2], DoF> keep = [] {
    std::array<double[2], DoF> limits{};
    limits[0][0] = kKeepRanges;
    return limits;
  }();
  return keep;
}

template <WorkType Type, unsigned short DoF>
bool Robot_T<Type, DoF>::getSoftLimit(std::array<double[2], DoF>& limits,
                                      std::error_code& ec) noexcept {
  Json::Value reply;
  this->impl_->service_->get("safety.soft_limit", reply, ec);
  if (ec) return false;
  bool enable = false;
  // A nonzero code means failure. The reader works directly on the caller's array, so its contents
  // should not be used after an error.
  if (const int code = internal::readSoftLimit(reply, DoF, enable, limits.data())) {
    ec = internal::make_error_code(code);
    return false;
  }
  return enable;
}

template <WorkType Type, unsigned short DoF>
void Robot_T<Type, DoF>::setSoftLimit(bool enable, std::error_code& ec,
                                      const std::array<double[2], DoF>& limits) noexcept {
  ec.clear();
  // Exact comparison works because the marker is copied, never computed. Only this one element is
  // tested; the same value elsewhere counts as an ordinary limit.
  const bool keepRanges = limits[0][0] == kKeepRanges;
  std::string text;
  // The text serves only the log lines, so a failure to build it must not stop the call.
  try {
    text = limitsText(limits);
  } catch (...) {
  }
  internal::traceLine(spdlog::level::debug, "uid: {} | setSoftLimit {}, {}",
                      internal::GlobalLogger::uid, enable, text);
  if (!keepRanges && !allFinite(limits)) {
    ec = internal::ApiErrorCode::argumentInvalid;
  } else {
    Json::Value payload;
    payload["enable"] = enable;
    // Both lists are always present and stay empty when the ranges are kept. Ranges {-1.5, 1.5}
    // and {-2, 2} become lower [-1.5, -2] and upper [1.5, 2].
    Json::Value& lower = payload["lower"] = Json::Value(Json::arrayValue);
    Json::Value& upper = payload["upper"] = Json::Value(Json::arrayValue);
    if (!keepRanges) {
      for (const auto& pair : limits) {
        lower.append(pair[0]);
        upper.append(pair[1]);
      }
    }
    Json::Value reply;
    this->impl_->service_->command("safety.soft_limit", payload, reply, ec,
                                   internal::LinkTimeouts::current().request);
    // A reply without a readable code counts as responseUnresolved, not as success.
    if (!ec) {
      ec = internal::make_error_code(
          internal::readCode(reply).value_or(static_cast<int>(internal::ApiErrorCode::responseUnresolved)));
    }
  }
  internal::traceLine(this->impl_->logger(), spdlog::level::info,
                      "uid: {} | setSoftLimit end {}, {}, ({})", internal::GlobalLogger::uid,
                      enable, text, ec.value());
}

#define TARVO_INSTANTIATE_SOFT_LIMITS(Type, DoF)                                          \
  template const std::array<double[2], DoF>& Robot_T<Type, DoF>::keepSoftLimits();       \
  template bool Robot_T<Type, DoF>::getSoftLimit(std::array<double[2], DoF>&,            \
                                                 std::error_code&) noexcept;             \
  template void Robot_T<Type, DoF>::setSoftLimit(bool, std::error_code&,                 \
                                                 const std::array<double[2], DoF>&) noexcept;
TARVO_FOR_EACH_ROBOT_T(TARVO_INSTANTIATE_SOFT_LIMITS)
#undef TARVO_INSTANTIATE_SOFT_LIMITS

}  // namespace tarvo
