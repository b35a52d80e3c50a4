// The failure of one "stop_move", as every caller that hears it throws it: the public
// RealtimeMotionException, carrying the number of that stop among the controller's stops, the
// number its log line "sends stop_move" gives.
#pragma once

#include <cstdint>
#include <string>

#include "kelmon_sdk/exception.h"

namespace tarvo::internal {

class StopFailure : public RealtimeMotionException {
 public:
  StopFailure(const std::string& text, std::uint64_t stop)
      : RealtimeMotionException(text), stop_(stop) {}

  std::uint64_t stop() const noexcept { return stop_; }

 private:
  std::uint64_t stop_;
};

}  // namespace tarvo::internal
