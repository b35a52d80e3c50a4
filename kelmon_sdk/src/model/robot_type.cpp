/*
 * Maps the reported robot name to an arm type and tells which axis counts that type accepts. The
 * name is resolved first, and its type then drives the axis check and the parameter correction.
 * The functions keep no changing state.
 */
#include "model/robot_type.h"

#include <array>
#include <utility>

namespace tarvo::internal {
namespace {

struct SeriesNames {
  const char* first;
  const char* second;
  pavlinType type;
};

bool holds(const std::string& name, const char* part) {
  return name.find(part) != std::string::npos;
}

}  // namespace

std::optional<pavlinType> pavlinTypeOf(const std::string& name) {
  static const std::array<std::pair<const char*, pavlinType>, 4> exact = {{
      {"pavlinPro7", pavlinType::pavlinPro7},
      {"pavlinPro3", pavlinType::pavlinPro3},
      {"pavlin3", pavlinType::pavlin3},
      {"pavlin7", pavlinType::pavlin7},
  }};
  static const std::array<SeriesNames, 5> series = {{
      {"KQ7", "TVK7", pavlinType::TVK7},
      {"KQ12", "TVK12", pavlinType::TVK12},
      {"JV3", "TVR3", pavlinType::TVR3},
      {"JV4", "TVR4", pavlinType::TVR4},
      {"JV5", "TVR5", pavlinType::TVR5},
  }};
  for (const auto& [text, type] : exact) {
    if (name == text) return type;
  }
  // Substring search, so a name such as "xKQ12-b" gives TVK12. The first matching entry wins.
  for (const SeriesNames& entry : series) {
    if (holds(name, entry.first) || holds(name, entry.second)) return entry.type;
  }
  return std::nullopt;
}

bool fitsAxisCount(pavlinType type, unsigned axes) {
  switch (type) {
    case pavlinType::pavlinPro3:
    case pavlinType::pavlinPro7:
      return axes == 7;
    case pavlinType::pavlin3:
    case pavlinType::pavlin7:
      return axes == 6;
    default:
      // Five axes pass here, seven do not.
      return axes <= 6;
  }
}

// For the two seven-axis types nf must hold at least 45 values, as elements 43 and 44 are
// overwritten without a length check.
void correctNoFrictionParameters(pavlinType type, std::vector<double>& nf) {
  if (type == pavlinType::pavlinPro7) {
    nf[43] = -0.006432889228060048;
    nf[44] = 0.007339095464720663;
  } else if (type == pavlinType::pavlinPro3) {
    nf[43] = -0.0421214173767579;
    nf[44] = -0.001276563094552711;
  }
}

}  // namespace tarvo::internal
