// Helpers shared by the real arm's sources, open to its tests.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <exception>
#include <iterator>
#include <vector>

#include "kelmon_sdk/exception.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"
#include "vardek_machine/utility/array_convert.h"
#include "vardek_machine/utility/clock.h"
#include "vardek_machine/utility/rotation.h"

namespace orvis::arm_control::machine::tarvo_machine::detail {

using utility::ArrayToVector;
using utility::GetNow;
using utility::RPYToMatrix;

// How long a fresh state packet is awaited: after a blocking move, before a settling move or a
// retry, at each sample of a force move.
inline constexpr std::chrono::milliseconds kFreshStateWait{1000};
// How far from its target a blocking move may end: any joint, rad; the jog's flange, m and rad.
inline constexpr double kArrivalJointTolerance = 0.01;
inline constexpr double kArrivalDistance = 0.002;
inline constexpr double kArrivalAngle = 0.01;

// The largest per-joint distance of two joint positions.
template <std::size_t N>
double LargestJointDistance(const std::array<double, N>& from, const std::array<double, N>& to) {
  double largest = 0.0;
  for (std::size_t i = 0; i < N; ++i) largest = std::max(largest, std::abs(to[i] - from[i]));
  return largest;
}

// The first N values of `values`; zeros where it holds fewer.
template <std::size_t N>
std::array<double, N> VectorToArray(const std::vector<double>& values) {
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N && i < values.size(); ++i) out[i] = values[i];
  return out;
}

// Whether every value of [first, last) is finite.
template <typename Iterator>
bool AllFinite(Iterator first, Iterator last) {
  return std::all_of(first, last, [](double value) { return std::isfinite(value); });
}

// Whether every value of `values` (a container of doubles) is finite.
template <typename Values>
bool AllFinite(const Values& values) {
  return AllFinite(std::begin(values), std::end(values));
}

// The loop is the stream's reader for the life of the scope (the status thread stands aside);
// then whoever read it before.
class StreamReadByLoop {
 public:
  using Source = std::atomic<MachineTarvo::GetInfoSourceType>;
  explicit StreamReadByLoop(Source& source)
      : source_(source), before_(source.exchange(MachineTarvo::GET_INFO_SOURCE_RT_LOOP)) {}
  ~StreamReadByLoop() { source_.store(before_); }
  StreamReadByLoop(const StreamReadByLoop&) = delete;
  StreamReadByLoop& operator=(const StreamReadByLoop&) = delete;

 private:
  Source& source_;
  const MachineTarvo::GetInfoSourceType before_;
};

// True for the life of the scope.
class ScopedFlag {
 public:
  explicit ScopedFlag(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true); }
  ~ScopedFlag() { flag_.store(false); }
  ScopedFlag(const ScopedFlag&) = delete;
  ScopedFlag& operator=(const ScopedFlag&) = delete;

 private:
  std::atomic<bool>& flag_;
};

// Waits for the end of a motion: true once the controller reports idle (or a state without a
// name); false after a failed query, unless the controller is saving diagnosis data, which is
// waited out. Each query follows a pause of `waits.motion_poll`.
bool WaitRobot(tarvo::pavlinRobot& robot, const TarvoWaits& waits);

// Inside a handler of a control cycle's exception: logs the exception being handled, the
// library's as "get tarvo::exception ,{}", any other as "get std::exception ,{}".
inline void LogCycleException() {
  try {
    throw;
  } catch (const tarvo::Exception& e) {
    VARDEK_ERROR("get tarvo::exception ,{}", e.what());
  } catch (const std::exception& e) {
    VARDEK_ERROR("get std::exception ,{}", e.what());
  }
}

}  // namespace orvis::arm_control::machine::tarvo_machine::detail
