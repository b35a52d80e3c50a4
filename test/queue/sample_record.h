// A record of three lists, as a status sample is, for the hand-over tests.
#pragma once

#include <vector>

namespace queue_test {

struct Sample {
  double stamp = 0.0;
  std::vector<double> joints, velocities, efforts;
};

// Six values in each list, all of them `value`; stamped `value` too.
inline Sample SixJointSample(double value) {
  Sample sample;
  sample.stamp = value;
  sample.joints.assign(6, value);
  sample.velocities.assign(6, value);
  sample.efforts.assign(6, value);
  return sample;
}

}  // namespace queue_test
