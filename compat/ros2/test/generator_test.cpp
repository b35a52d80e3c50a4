// Generated interface types: defaults, constants, field order, YAML, traits, header names.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <fstream>
#include <limits>

// Header names follow ROS 2's snake-case rule; a wrong name fails the build.
#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "geometry_msgs/msg/quaternion.hpp"
#include "ros2_compat/type_support.hpp"
#include "ros2_compat_test_msgs/action/count.hpp"
#include "ros2_compat_test_msgs/msg/features.hpp"
#include "ros2_compat_test_msgs/msg/nothing.hpp"
#include "ros2_compat_test_msgs/srv/lookup.hpp"
#include "std_msgs/msg/color_rgba.hpp"
#include "std_msgs/msg/u_int16.hpp"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "tf2_msgs/msg/tf_message.hpp"
#include "trajectory_msgs/msg/multi_dof_joint_trajectory_point.hpp"
#include "visualization_msgs/msg/uv_coordinate.hpp"

namespace {

using ros2_compat_test_msgs::msg::Features;
using ros2_compat_test_msgs::msg::Nested;

// The literals must match the defaults and constants in the definition Features is generated from,
// so a change on one side needs the same change on the other.
TEST(Generator, FieldDefaultsAndConstants) {
  const Features f;
  EXPECT_TRUE(f.flag);
  EXPECT_EQ(f.small, 7);
  EXPECT_EQ(f.signed_value, -3);
  EXPECT_FLOAT_EQ(f.single, 1.5f);
  EXPECT_DOUBLE_EQ(f.precise, 0.1);
  // The inner quotes belong to the value, so the generator has to unescape the definition and
  // escape again for C++.
  EXPECT_EQ(f.text, "quoted \"text\"");
  EXPECT_EQ(f.bounded_text, "short");
  EXPECT_EQ(f.plain_text, "unquoted words");
  EXPECT_EQ(f.dynamic, std::vector<double>({1.0, 2.5}));
  // The extra parentheses hide the comma in the template arguments from the EXPECT_EQ macro, which
  // would otherwise see a third argument.
  EXPECT_EQ(f.fixed, (std::array<int32_t, 3>{1, 2, 3}));
  EXPECT_EQ(f.fixed_zero, (std::array<int32_t, 3>{0, 0, 0}));
  EXPECT_EQ(f.bounded, (rosidl_runtime_cpp::BoundedVector<uint16_t, 4>{5, 6}));
  // The comma inside "b,c" must not split the element: the list has two entries, not three.
  EXPECT_EQ(f.names, std::vector<std::string>({"a", "b,c"}));
  EXPECT_EQ(f.flags, std::vector<bool>({true, false}));
  EXPECT_DOUBLE_EQ(f.rotation.w, 1.0);
  EXPECT_DOUBLE_EQ(f.rotation.x, 0.0);
  // Index 1 shows that the nested type's own default reaches elements after the first.
  EXPECT_DOUBLE_EQ(f.nested_fixed[1].value, -1.25);
  EXPECT_EQ(f.stamp.sec, 0);

  EXPECT_EQ(Features::ANSWER, 42);
  EXPECT_DOUBLE_EQ(Features::RATIO, 0.5);
  // A # inside a string constant is part of the value and does not start a comment.
  EXPECT_EQ(Features::GREETING, "hi # there");
  // 18446744073709551615 does not fit a signed 64-bit integer, so the constant has to stay
  // unsigned on its whole way through the generator.
  EXPECT_EQ(Features::BIG, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(Features::LOWEST, -128);
  EXPECT_EQ(control_msgs::action::FollowJointTrajectory::Result::GOAL_TOLERANCE_VIOLATED, -5);
  EXPECT_EQ(ros2_compat_test_msgs::action::Count::Goal().target, 10);
}

TEST(Generator, EqualityAndPointerAliases) {
  Features a, b;
  EXPECT_EQ(a, b);
  // The added element makes b's list one longer than a's; nothing else differs, so equality has to
  // look into sequences.
  b.nested_list.emplace_back();
  EXPECT_NE(a, b);
  Features::SharedPtr shared = std::make_shared<Features>();
  Features::ConstSharedPtr constant = shared;
  Features::UniquePtr unique = std::make_unique<Features>();
  // Both pointers are dereferenced, so this compares two separately built messages by value.
  EXPECT_EQ(*constant, *unique);
  // The bound is 4, so growing to 5 elements has to throw instead of allocating.
  EXPECT_THROW(b.bounded.resize(5), std::length_error);
}

TEST(Generator, VisitorSeesFieldsInDeclarationOrder) {
  std::vector<std::string> names;
  const Features f;
  // The unqualified call is resolved by argument-dependent lookup. The message is const here, so
  // the lambda takes const references; the non-const message below is visited with auto&.
  visit_fields(f, [&](const char* name, const auto&) { names.push_back(name); });
  // YamlReader looks fields up by name and would not notice a changed order, so the order is
  // pinned here.
  EXPECT_EQ(names, std::vector<std::string>({"flag", "small", "signed_value", "single", "precise",
                                             "text", "bounded_text", "plain_text", "dynamic",
                                             "fixed", "fixed_zero", "bounded", "names", "flags",
                                             "rotation", "nested_list", "nested_fixed", "stamp"}));
  names.clear();
  ros2_compat_test_msgs::msg::Nothing nothing;
  visit_fields(nothing, [&](const char* name, auto&) { names.push_back(name); });
  // A message without fields still reports one placeholder member, so a visitor is called once for
  // it and not zero times.
  EXPECT_EQ(names, std::vector<std::string>({"structure_needs_at_least_one_member"}));
}

// Fills a message from parsed YAML through the field visitor: the reading direction of the
// hook a serialising transport uses.
class YamlReader : public ros2_compat::FieldVisitor {
 public:
  // index_ already holds one entry from its initialiser, so after this push both stacks have depth
  // one.
  explicit YamlReader(const YAML::Node& root) { nodes_.push_back(root); }

  void Value(const char* name, bool& v) override { v = Next(name).as<bool>(); }
  void Value(const char* name, int8_t& v) override {
    // Read through int because stream extraction treats int8_t as a character type and could take
    // the text 7 as the character '7'.
    v = static_cast<int8_t>(Next(name).as<int>());
  }
  void Value(const char* name, uint8_t& v) override {
    // Same detour as for int8_t. The cast does not check the range: 300 in the YAML would become
    // 300 - 256 = 44.
    v = static_cast<uint8_t>(Next(name).as<unsigned>());
  }
  void Value(const char* name, int16_t& v) override { v = Next(name).as<int16_t>(); }
  void Value(const char* name, uint16_t& v) override { v = Next(name).as<uint16_t>(); }
  void Value(const char* name, int32_t& v) override { v = Next(name).as<int32_t>(); }
  void Value(const char* name, uint32_t& v) override { v = Next(name).as<uint32_t>(); }
  void Value(const char* name, int64_t& v) override { v = Next(name).as<int64_t>(); }
  void Value(const char* name, uint64_t& v) override { v = Next(name).as<uint64_t>(); }
  void Value(const char* name, float& v) override { v = Next(name).as<float>(); }
  void Value(const char* name, double& v) override { v = Next(name).as<double>(); }
  void Value(const char* name, std::string& v) override { v = Next(name).as<std::string>(); }
  // The value is dropped, but Next still has to run: inside a sequence it moves the index, and
  // skipping it would shift the elements that follow.
  void Value(const char* name, std::u16string&) override { Next(name); }
  // Next runs before Push, so the child is looked up in the parent while the parent is still on
  // top of the stack.
  void BeginMessage(const char* name, const char*) override { Push(Next(name)); }
  void EndMessage() override { Pop(); }
  std::size_t BeginSequence(const char* name, std::size_t, ros2_compat::SequenceKind,
                            std::size_t) override {
    YAML::Node sequence = Next(name);
    Push(sequence);
    // The YAML length is returned as it is and the other arguments are ignored, so a bound has to
    // be enforced outside this reader. ReaderBeyondABoundIsRefused depends on that.
    return sequence.size();
  }
  void EndSequence() override { Pop(); }

 private:
  // Finds the child for the next visited value in the innermost open container. In a sequence the
  // name is ignored and the position counts: three strings in a list are read by three calls at
  // indexes 0, 1 and 2. In a map the name is the key and the index stays unused.
  YAML::Node Next(const char* name) {
    YAML::Node& current = nodes_.back();
    if (current.IsSequence()) return current[index_.back()++];
    return current[name];
  }
  // Push and Pop change both stacks together, so index_.back() belongs to nodes_.back(). Messages
  // get an index too, although only sequences use it.
  void Push(const YAML::Node& node) {
    nodes_.push_back(node);
    index_.push_back(0);
  }
  void Pop() {
    nodes_.pop_back();
    index_.pop_back();
  }

  // The path from the root to the container being read. A YAML::Node is a handle, so pushing one
  // does not copy the tree below it.
  std::vector<YAML::Node> nodes_;
  std::vector<std::size_t> index_{0};
};

// Builds a message whose values are easily damaged on the way through text, and which differ from
// the defaults so that a field the reader skips shows up in the comparison.
Features Filled() {
  Features f;
  f.text = "line\nbreak \"quoted\" \\ and: colon # hash";
  // Unquoted, these would read back as null, a sequence entry and a boolean.
  f.names = {"", "- dash", "true"};
  // One third has no exact decimal form, so the writer must print enough digits (17 are sufficient
  // for a double) for the comparison to hold exactly.
  f.precise = 1.0 / 3.0;
  f.single = -std::numeric_limits<float>::infinity();
  // The default has two elements, so an empty list must be written and must clear the target.
  f.dynamic = {};
  f.flags = {false, true, true};
  // Four elements fill the bound exactly, which must still be accepted.
  f.bounded = {1, 2, 3, 4};
  f.nested_list.resize(2);
  f.nested_list[0].label = "first";
  // This is far below the range of float and would turn into 0 if it passed through single
  // precision.
  f.nested_list[1].value = 1e-300;
  f.stamp.sec = -5;
  // Larger than 2147483647, so a conversion through a signed 32-bit integer would fail.
  f.stamp.nanosec = 4000000000u;
  return f;
}

TEST(Generator, YamlParsesBackToTheSameMessage) {
  for (const bool flow : {false, true}) {
    SCOPED_TRACE(flow ? "flow style" : "block style");
    const Features original = Filled();
    const std::string text = to_yaml(original, flow);
    Features parsed;
    parsed.names.clear();
    parsed.nested_list.clear();
    YamlReader reader(YAML::Load(text));
    ros2_compat::VisitFields(parsed, reader);
    EXPECT_EQ(parsed, original) << text;
    // Flow style must fit on one line and block style must not. As f.text contains a line break,
    // flow style passes only if that break is written as an escape.
    EXPECT_EQ(flow, text.find('\n') == std::string::npos) << text;
  }
  EXPECT_EQ(to_yaml(std_msgs::msg::UInt16(), true), "{data: 0}");
}

TEST(Generator, ReaderBeyondABoundIsRefused) {
  YAML::Node root = YAML::Load(to_yaml(Filled()));
  // Filled() already holds four elements here, so this fifth one is the first beyond the bound.
  root["bounded"].push_back(5);
  Features parsed;
  YamlReader reader(root);
  EXPECT_THROW(ros2_compat::VisitFields(parsed, reader), std::length_error);
}

TEST(Generator, TraitsServicesAndActions) {
  using ros2_compat_test_msgs::srv::Lookup;
  using Count = ros2_compat_test_msgs::action::Count;
  EXPECT_STREQ(rosidl_generator_traits::name<std_msgs::msg::UInt16>(), "std_msgs/msg/UInt16");
  EXPECT_STREQ(rosidl_generator_traits::data_type<Features>(),
               "ros2_compat_test_msgs::msg::Features");
  EXPECT_STREQ(rosidl_generator_traits::name<Lookup>(), "ros2_compat_test_msgs/srv/Lookup");
  EXPECT_STREQ(rosidl_generator_traits::name<Lookup::Response>(),
               "ros2_compat_test_msgs/srv/Lookup_Response");
  EXPECT_STREQ(rosidl_generator_traits::name<Count::Impl::FeedbackMessage>(),
               "ros2_compat_test_msgs/action/Count_FeedbackMessage");
  EXPECT_TRUE(rosidl_generator_traits::is_message<Lookup::Request>::value);
  EXPECT_TRUE(rosidl_generator_traits::is_service<Lookup>::value);
  EXPECT_FALSE(rosidl_generator_traits::is_message<Lookup>::value);
  EXPECT_TRUE(rosidl_generator_traits::is_action<Count>::value);
  EXPECT_STREQ(rosidl_generator_traits::name<Count::Impl::SendGoalService>(),
               "ros2_compat_test_msgs/action/Count_SendGoal");
  EXPECT_TRUE(rosidl_generator_traits::is_service<Count::Impl::GetResultService>::value);
  // std::is_same_v needs the doubled parentheses because the comma between its arguments would
  // split the macro call.
  EXPECT_TRUE((std::is_same_v<Count::Impl::CancelGoalService, action_msgs::srv::CancelGoal>));
  EXPECT_TRUE((std::is_same_v<Count::Impl::GoalStatusMessage, action_msgs::msg::GoalStatusArray>));

  Count::Impl::SendGoalService::Request send_goal;
  EXPECT_EQ(send_goal.goal_id.uuid.size(), 16u);
  EXPECT_EQ(send_goal.goal.target, 10);
  Count::Impl::GetResultService::Response result;
  result.result.reached = 3;
  // Comparing with a std::string compares the text; two character pointers would be compared by
  // address.
  EXPECT_EQ(ros2_compat::GetTypeSupport<decltype(result)>().name,
            std::string("ros2_compat_test_msgs/action/Count_GetResult_Response"));
  EXPECT_EQ(Lookup::Response().entry.value, -1.25);
}

struct BadDefinition {
  // The extension decides how many sections are expected: "int32 x" alone is too short for a .srv
  // file, while a .msg file must have exactly one section.
  const char* file_name;
  const char* text;
  // Matched as a part of the error output, so the wording around it may change freely.
  const char* message;
};

TEST(Generator, MalformedDefinitionsAreReportedWithTheirLine) {
  const std::vector<BadDefinition> cases = {
      {"Bad.msg", "int32 ok\nint32 Bad_Name\n", "line 2: invalid field name"},
      {"Bad.msg", "uint8 x 300\n", "out of the range"},
      {"Bad.msg", "int32[2] x [1, 2, 3]\n", "default needs 2 values"},
      {"Bad.msg", "string<=3 s \"long\"\n", "exceeds the bound"},
      {"Bad.msg", "int32 x\n---\nint32 y\n", "expected 1 section"},
      {"Bad.srv", "int32 x\n", "expected 2 section"},
      {"Bad.msg", "int32 x\nfloat64 x\n", "duplicate name"},
      {"Bad.msg", "geometry_msgs/Point p 1\n", "only primitive fields take a default"},
  };
  test_support::TempDir dir;
  for (const BadDefinition& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = (dir / c.file_name).string();
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the child starts. Opening also truncates, so cases can reuse the same file name.
    std::ofstream(path) << c.text;
    const auto result = test_support::RunChild(
        PYTHON3, {ROSIDL_GEN, "--package", "bad", "--output-dir", (dir / "out").string(), path});
    // A Python script that dies from an uncaught exception also exits with 1, so the message check
    // below is what ties the failure to the definition.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

}  // namespace
