// The controller's real-time error flags and their texts.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace tarvo::internal {

struct RtErrors {
  static constexpr std::size_t kFlagCount = 20;

  // Text of flag `index` in the current language; the unknown-flag text from 20 on.
  static std::string makeErrorMessage(unsigned int index);

  // Raises RealtimeMotionException for the lowest-numbered set flag; returns when none is set.
  void throwOnMotionError() const;

  // One byte each on the wire, flag 0 first.
  std::array<bool, kFlagCount> flags{};
};

}  // namespace tarvo::internal
