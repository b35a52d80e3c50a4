/*
 * Converts the controller's arm description into the units and layout of the local model. The
 * joint count is read first because it sets the required length of most arrays; readScaled then
 * checks, copies and converts each one. Everything is gathered in a temporary description that
 * replaces the caller's only when all parts are valid.
 */
#include "model/description_reader.h"

#include <cstddef>
#include <string>
#include <utility>

#include "kelmon_sdk/error_code.h"
#include "utils/json_numbers.h"

namespace tarvo::internal {
namespace {

constexpr std::size_t kWithFrictionCount = 66;
constexpr std::size_t kNoFrictionCount = 45;
constexpr double kPi = 3.141592653589793;

// A unit conversion: divided by `divisor`, then multiplied by `factor`.
struct Conversion {
  // For example, 90 degrees become 90 / 180 * kPi, about 1.571 radians, and 250 mm become 250 /
  // 1000 * 1, or 0.25 m.
  double divisor;
  double factor;
};
constexpr Conversion kUnchanged{1.0, 1.0};
constexpr Conversion kMillimetres{1000.0, 1.0};
constexpr Conversion kSquareMillimetres{1000000.0, 1.0};
constexpr Conversion kDegrees{180.0, kPi};

// The first `count` numbers of the array under `key`, each converted, after
// `leadingZeros` zeros. The array is checked before anything is allocated for it.
bool readScaled(const Json::Value& reply, const char* key, std::size_t count, Conversion unit,
                std::size_t leadingZeros, std::vector<double>& out) {
  const Json::Value* array = reply.find(key, key + std::char_traits<char>::length(key));
  // `count` usually derives from the reply's own joint number, so a huge number is refused here by
  // the array's real size instead of leading to a huge allocation.
  if (array == nullptr || !array->isArray() || array->size() < count) return false;
  std::vector<double> values(leadingZeros + count, 0.0);
  if (!readNumbers(*array, values.data() + leadingZeros, count)) return false;
  // Conversion starts after the leading zeros, which stand for the base segment.
  for (std::size_t i = leadingZeros; i < values.size(); ++i)
    values[i] = values[i] / unit.divisor * unit.factor;
  out = std::move(values);
  return true;
}

// A member that may be absent; false when it is present but not of the kind `readable` says.
template <typename Readable>
bool optionalMember(const Json::Value& reply, const char* key, Readable readable) {
  const Json::Value* value = reply.find(key, key + std::char_traits<char>::length(key));
  return value == nullptr || readable(*value);
}

}  // namespace

std::error_code readArmDescription(const Json::Value& reply, ArmDescription& out) {
  const std::error_code mismatch = make_error_code(ApiErrorCode::protocolMismatch);
  if (!reply.isObject()) return mismatch;
  // The kinds are checked before asInt and asDouble below, which throw on values they cannot
  // convert.
  if (!optionalMember(reply, "joint_num", [](const Json::Value& v) { return v.isInt(); }) ||
      !optionalMember(reply, "max_load", [](const Json::Value& v) { return v.isNumeric(); })) {
    return mismatch;
  }
  ArmDescription read;
  read.jointNum = reply.get("joint_num", 0).asInt();
  read.maxLoad = reply.get("max_load", 0.0).asDouble();
  // Must precede the cast to an unsigned type: -1 would turn into the largest size_t, and n + 1
  // would wrap to 0.
  if (read.jointNum < 0) return mismatch;
  const std::size_t n = static_cast<std::size_t>(read.jointNum);
  // The chain stops at the first array that fails. For six joints it needs 21 values in "rd", and
  // "link_mass" gives 1 + 6 = 7 entries, "link_centroid" 3 + 18 = 21 and "link_inertia" 6 + 36 =
  // 42.
  const bool complete =
      readScaled(reply, "rd", 3 * (n + 1), kMillimetres, 0, read.rd) &&
      readScaled(reply, "wf", kWithFrictionCount, kUnchanged, 0, read.wf) &&
      readScaled(reply, "nf", kNoFrictionCount, kUnchanged, 0, read.nf) &&
      readScaled(reply, "joint_pos_upper", n, kDegrees, 0, read.upper) &&
      readScaled(reply, "joint_pos_lower", n, kDegrees, 0, read.lower) &&
      readScaled(reply, "link_mass", n, kUnchanged, 1, read.mass) &&
      readScaled(reply, "link_centroid", 3 * n, kMillimetres, 3, read.centroid) &&
      readScaled(reply, "link_inertia", 6 * n, kSquareMillimetres, 6, read.inertia);
  if (!complete) return mismatch;
  out = std::move(read);
  return {};
}

}  // namespace tarvo::internal
