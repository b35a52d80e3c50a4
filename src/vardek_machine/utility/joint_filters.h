// Moving-average smoothing of the six joint positions sent to the arm.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace orvis::arm_control::machine::utility {

class JointPositionFilter {
 public:
  using Joints = std::array<double, 6>;

  JointPositionFilter() = default;

  // Adds the sample to the window of the last four and returns their per-joint mean.
  Joints filter(const Joints& sample);

  // Starts a new smoothing run: the window holds `position` as its only sample.
  void reset(const Joints& position);

 private:
  std::deque<Joints> window_;
  uint64_t window_size_ = 4;
};

}  // namespace orvis::arm_control::machine::utility
