/*
 * Smooths joint positions by averaging a sliding window, summed afresh on each call.
 */
#include "vardek_machine/utility/joint_filters.h"

namespace orvis::arm_control::machine::utility {

JointPositionFilter::Joints JointPositionFilter::filter(const Joints& sample) {
  window_.push_back(sample);
  if (window_.size() > window_size_) window_.pop_front();
  Joints mean{};
  for (const Joints& joints : window_) {
    for (std::size_t i = 0; i < mean.size(); ++i) mean[i] += joints[i];
  }
  // Divides by the samples held, not the window size: the first sample after a reset yields the
  // midpoint of both.
  const double count = static_cast<double>(window_.size());
  for (double& value : mean) value /= count;
  return mean;
}

void JointPositionFilter::reset(const Joints& position) {
  window_.clear();
  window_.push_back(position);
}

}  // namespace orvis::arm_control::machine::utility
