/*
 * Tests a check that YAML text passes before it is parsed, which refuses text that is too long or
 * nested too deeply and gives a reason. Small builders make text of a chosen size or depth, and
 * one parameterised test runs it at and just past the limits. Further cases put brackets and
 * quotes where they count as plain text. Accepted text is also loaded with yaml-cpp, to show that
 * the parser takes it.
 */
#include "vardek_machine/ros_centre/yaml_input_guard.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>

namespace {

using orvis::arm_control::ros_centre::CheckYamlInput;
using orvis::arm_control::ros_centre::kMaxYamlInputBytes;
using orvis::arm_control::ros_centre::kMaxYamlInputDepth;

// A depth of 2 gives "[[1]]".
std::string FlowNesting(std::size_t depth) {
  return std::string(depth, '[') + "1" + std::string(depth, ']');
}

// Each level one more indentation step: "k:\n  k:\n    k: 1".
std::string BlockNesting(std::size_t depth) {
  // The loop writes all levels but the last, which carries the value. The depth must be at least
  // 1, as depth - 1 would wrap round for 0.
  std::string text;
  for (std::size_t level = 0; level + 1 < depth; ++level) text += std::string(level, ' ') + "k:\n";
  return text + std::string(depth - 1, ' ') + "k: 1\n";
}

// "- - - x": a sequence nested in each dash.
std::string Dashes(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "- ";
  return text + "x";
}

// A mapping of the given size in bytes.
std::string TextOfSize(std::size_t bytes) {
  // The filling extends the trailing comment, so the size grows while the mapping stays the same.
  // A size shorter than this text would cut it instead.
  std::string text = "joint_trq: [1, 2, 3, 4, 5, 6]\n# ";
  text.resize(bytes, 'x');
  return text;
}

// The name becomes part of the test's name, so it must be unique and consist of letters, digits
// and underscores.
struct GuardCase {
  const char* name;
  std::string text;
  bool accepted;
};

class YamlGuard : public testing::TestWithParam<GuardCase> {};

TEST_P(YamlGuard, BoundsSizeAndNesting) {
  const GuardCase& c = GetParam();
  std::string reason;
  EXPECT_EQ(CheckYamlInput(c.text, &reason), c.accepted) << reason;
  // A reason is given exactly when the text is refused.
  EXPECT_EQ(reason.empty(), c.accepted);
  if (c.accepted) {
    EXPECT_NO_THROW(YAML::Load(c.text));
  }
}

// In "flow_under_a_key" the mapping itself is one level, which takes the flow at the limit one
// past it. In the apostrophe cases, a check that took the apostrophe for an opening quote would
// skip the brackets after it and accept the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, YamlGuard,
    testing::Values(GuardCase{"empty", "", true},
                    GuardCase{"exactly_the_size_limit", TextOfSize(kMaxYamlInputBytes), true},
                    GuardCase{"one_byte_over", TextOfSize(kMaxYamlInputBytes + 1), false},
                    GuardCase{"flow_at_the_depth_limit", FlowNesting(kMaxYamlInputDepth), true},
                    GuardCase{"flow_one_level_deeper", FlowNesting(kMaxYamlInputDepth + 1), false},
                    GuardCase{"block_at_the_depth_limit", BlockNesting(kMaxYamlInputDepth), true},
                    GuardCase{"block_one_level_deeper", BlockNesting(kMaxYamlInputDepth + 1),
                              false},
                    GuardCase{"flow_under_a_key", "k: " + FlowNesting(kMaxYamlInputDepth), false},
                    GuardCase{"dashes_on_one_line", Dashes(kMaxYamlInputDepth + 1), false},
                    GuardCase{"brackets_in_quotes_and_comments",
                              "a: \"" + std::string(100, '[') + "\"\nb: '" + std::string(100, '{') +
                                  "' # " + std::string(100, '[') + "\n",
                              true},
                    // In a plain scalar a quote is text and opens nothing.
                    GuardCase{"apostrophe_inside_a_plain_scalar",
                              "- x '\n- " + FlowNesting(kMaxYamlInputDepth + 1), false},
                    GuardCase{"apostrophe_on_a_continuation_line",
                              "- x\n  '\n- " + FlowNesting(kMaxYamlInputDepth + 1), false},
                    GuardCase{"bracket_inside_a_plain_scalar",
                              "a: x[\n" + BlockNesting(kMaxYamlInputDepth + 1), false},
                    GuardCase{"quote_at_a_value_after_a_plain_line",
                              "a: x '\nb: '" + std::string(100, '[') + "'\n", true},
                    GuardCase{"quoted_keys_of_a_flow_mapping",
                              "{\"a\":\"" + std::string(100, '[') + "\",'b': 1}", true}),
    [](const testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

}  // namespace
