/*
 * Checks that the joint position filter returns, for each joint, the mean of up to four latest
 * samples. A reset drops the history and counts its position as the first sample. The table feeds
 * one value to all joints, and separate tests cover independence and reset.
 */
#include "vardek_machine/utility/joint_filters.h"

#include <gtest/gtest.h>

namespace {

using orvis::arm_control::machine::utility::JointPositionFilter;
using Joints = JointPositionFilter::Joints;

Joints All(double value) {
  Joints joints;
  joints.fill(value);
  return joints;
}

struct FilterCase {
  const char* name;
  bool reset_to_zero;
  std::vector<double> inputs;    // fed on every joint
  std::vector<double> expected;  // output on every joint
};

class JointFilterTable : public testing::TestWithParam<FilterCase> {};

TEST_P(JointFilterTable, MovingAverageOfLastFour) {
  const auto& c = GetParam();
  JointPositionFilter filter;
  if (c.reset_to_zero) filter.reset(All(0.0));
  for (size_t i = 0; i < c.inputs.size(); ++i) {
    const Joints out = filter.filter(All(c.inputs[i]));
    for (double value : out) EXPECT_NEAR(value, c.expected[i], 1e-12) << "sample " << i;
  }
}

// After a reset to 0, inputs 4, 8 and 12 give 4/2 = 2, 12/3 = 4 and 24/4 = 6. The next input, 16,
// pushes the 0 out: (4 + 8 + 12 + 16) / 4 = 10. Case names become test names, so they may not
// contain spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, JointFilterTable,
    testing::Values(
        FilterCase{
            "ResetPositionCountsAsSample", true, {1, 1, 1, 1, 1}, {0.5, 2.0 / 3.0, 0.75, 1.0, 1.0}},
        FilterCase{"NeverReset", false, {1, 2, 3, 4, 5}, {1, 1.5, 2, 2.5, 3.5}},
        FilterCase{"WindowSlides", true, {4, 8, 12, 16, 20, 24}, {2, 4, 6, 10, 14, 18}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JointPositionFilter, JointsAreAveragedIndependently) {
  JointPositionFilter filter;
  filter.reset(All(1.0));
  Joints sample = All(1.0);
  sample[3] = 5.0;
  const Joints out = filter.filter(sample);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_DOUBLE_EQ(out[i], i == 3 ? 3.0 : 1.0);
}

TEST(JointPositionFilter, ResetDiscardsHistory) {
  JointPositionFilter filter;
  // Four samples fill the window, so anything left of the 100s would pull the result far from (2 +
  // 4) / 2 = 3.
  for (int i = 0; i < 4; ++i) filter.filter(All(100.0));
  filter.reset(All(2.0));
  const Joints out = filter.filter(All(4.0));
  EXPECT_DOUBLE_EQ(out[0], 3.0);
}

}  // namespace
