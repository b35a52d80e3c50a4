// The real-time building blocks from the public headers alone, through the shared library.
#include <gtest/gtest.h>

#include <array>

#include "kelmon_sdk/apply_vel.h"
#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/motion_generator.h"
#include "kelmon_sdk/rt_helpers.h"

namespace consumer_rt_test {

// Runs a single apply() at a 0.001 period with a request on the first axis alone, and expects the
// zero position to have moved forward. Seven limits are set whatever DoF is.
template <unsigned short DoF>
void oneCycleOf(tarvo::ApplyVel<DoF>& applyVel) {
  applyVel.lowerLimit_.assign(7, -1.0);
  applyVel.upperLimit_.assign(7, 1.0);
  applyVel.init({}, 0.001);
  std::array<double, DoF> request{};
  request[0] = 1.0;
  std::array<double, DoF> position{};
  std::array<double, DoF> velocity{};
  applyVel.apply(request, position, velocity);
  EXPECT_GT(position[0], 0.0);
}

TEST(SdkConsumerTest, RealtimeBuildingBlocks) {
  // The expected value is w / (1 + w) with w = 2 * pi * 100 * 0.001 = 0.62832.
  EXPECT_NEAR(tarvo::pavlin::lowpassFilter(0.001, 1.0, 0.0, 100.0), 0.3858695, 5e-8);
  const std::array<double, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Filtering a pose towards itself must give it back, whatever the cut-off.
  const std::array<double, 16> filtered =
      tarvo::pavlin::cartesianLowpassFilter(0.001, identity, identity, 10.0);
  for (std::size_t i = 0; i < identity.size(); ++i) EXPECT_NEAR(filtered[i], identity[i], 1e-15);
  EXPECT_THROW(tarvo::setThreadPriority(91), tarvo::ArgumentException);
  { tarvo::ScopedSchedulingRestore restore; }

  tarvo::JointMotionGenerator joints(1.0, {1.0, 0, 0, 0, 0, 0, 0});
  joints.calculateSynchronizedValues({});
  EXPECT_NEAR(joints.getTime(), 1.6, 1e-12);
  tarvo::CartMotionGenerator path(1.0, 1.0);
  path.calculateSynchronizedValues(0.0);
  EXPECT_NEAR(path.getTime(), 1.6, 1e-12);

  tarvo::ApplyVel<5> five;
  tarvo::ApplyVel<6> six;
  tarvo::ApplyVel<7> seven;
  // Each DoF is a separate instantiation, so all three have to link and run on their own.
  oneCycleOf(five);
  oneCycleOf(six);
  oneCycleOf(seven);
}

}  // namespace consumer_rt_test
