// Command-line and node-option parameters, as the node's parameter reading meets them.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

#include "ros2_test_support.h"
#include "support/temp_dir.h"

namespace {

using rclcpp::ParameterValue;

struct ParameterCase {
  const char* description;
  std::vector<std::string> args;  // "{file}" stands for the parameter file's path
  std::string file;               // content of the parameter file, if any
  // Also fixes the parameter's type: an override must have the same type as this value.
  ParameterValue default_value;
  ParameterValue expected;
  // Changes the node options before the node is built; left empty in cases that work through
  // arguments alone.
  std::function<void(rclcpp::NodeOptions&)> options = {};
  std::string node_namespace = "";
};

// The YAML texts below address this node as "arm:" and "/robot/arm:", so the name cannot change
// without them.
const char* kNode = "arm";

std::vector<ParameterCase> Cases() {
  using V = ParameterValue;
  // Gives 1 to every node and 2 to arm, so the result tells which section was applied last.
  const std::string both_sections =
      "/**:\n  ros__parameters:\n    p: 1\narm:\n  ros__parameters:\n    p: 2\n";
  // Later sources win within one argument list, which is why the order of -p and --params-file is
  // tested both ways. Across sources, option overrides beat the node's arguments, and those beat
  // the session's: global 1 with node argument 8 gives 8, and global 1 with override 11 gives 11.
  return {
      {"bool", {"--ros-args", "-p", "p:=true"}, "", V(false), V(true)},
      {"integer", {"--ros-args", "-p", "p:=3"}, "", V(0), V(3)},
      {"double", {"--ros-args", "-p", "p:=3.0"}, "", V(0.0), V(3.0)},
      {"word is a string", {"--ros-args", "-p", "p:=x"}, "", V(""), V("x")},
      {"quoted number is a string", {"--ros-args", "-p", "p:='3'"}, "", V(""), V("3")},
      {"integer list",
       {"--ros-args", "-p", "p:=[1, 2]"},
       "",
       V(std::vector<int64_t>{}),
       V(std::vector<int64_t>{1, 2})},
      {"no override keeps the default", {}, "", V(7), V(7)},
      {"node section of a file",
       {"--ros-args", "--params-file", "{file}"},
       "arm:\n  ros__parameters:\n    p: 5\n",
       V(0),
       V(5)},
      {"later node section beats /**",
       {"--ros-args", "--params-file", "{file}"},
       both_sections,
       V(0),
       V(2)},
      {"other node's section does not apply",
       {"--ros-args", "--params-file", "{file}"},
       "other:\n  ros__parameters:\n    p: 5\n",
       V(0),
       V(0)},
      {"fully qualified name in a namespace",
       {"--ros-args", "--params-file", "{file}"},
       "/robot/arm:\n  ros__parameters:\n    p: 4\n",
       V(0),
       V(4),
       {},
       "robot"},
      {"-p after the file wins",
       {"--ros-args", "--params-file", "{file}", "-p", "p:=9"},
       both_sections,
       V(0),
       V(9)},
      {"file after -p wins",
       {"--ros-args", "-p", "p:=9", "--params-file", "{file}"},
       both_sections,
       V(0),
       V(2)},
      {"node arguments beat global ones",
       {"--ros-args", "-p", "p:=1"},
       "",
       V(0),
       V(8),
       [](rclcpp::NodeOptions& o) {
         o.arguments({"--ros-args", "-p", "p:=8"});
       }},
      {"option overrides beat arguments",
       {"--ros-args", "-p", "p:=1"},
       "",
       V(0),
       V(11),
       [](rclcpp::NodeOptions& o) { o.parameter_overrides({rclcpp::Parameter("p", 11)}); }},
      {"without global arguments",
       {"--ros-args", "-p", "p:=1"},
       "",
       V(0),
       V(0),
       [](rclcpp::NodeOptions& o) { o.use_global_arguments(false); }},
  };
}

// Works on its own copy of the arguments and replaces only an argument that equals "{file}" as a
// whole.
std::vector<std::string> WithFile(std::vector<std::string> args, const std::string& path) {
  for (auto& arg : args) {
    if (arg == "{file}") arg = path;
  }
  return args;
}

TEST(Parameters, LaunchValuesAndPrecedence) {
  test_support::TempDir dir;
  for (const ParameterCase& c : Cases()) {
    SCOPED_TRACE(c.description);
    const auto path = (dir / "params.yaml").string();
    // Written and closed before the session reads its arguments. Cases without file content leave
    // an empty file that their arguments do not mention.
    std::ofstream(path) << c.file;
    ros2_test::Session session(WithFile(c.args, path));
    rclcpp::NodeOptions options;
    // Calling an empty std::function would throw, hence the test.
    if (c.options) c.options(options);
    auto node = std::make_shared<rclcpp::Node>(kNode, c.node_namespace, options);
    // Declaring returns the value after overrides were applied, or the default if there were none.
    EXPECT_EQ(node->declare_parameter("p", c.default_value), c.expected);
  }
}

TEST(Parameters, NestedNamesJoinWithDots) {
  test_support::TempDir dir;
  const auto path = (dir / "params.yaml").string();
  std::ofstream(path) << "/**:\n  ros__parameters:\n    group:\n      inner: 6\n";
  ros2_test::Session session({"--ros-args", "--params-file", path});
  rclcpp::Node node(kNode);
  // The nested keys group and inner form one parameter name, joined by a dot.
  EXPECT_EQ(node.declare_parameter<int>("group.inner", 0), 6);
}

TEST(Parameters, TypedReadsAndErrors) {
  // Both values are written without a decimal point and are therefore integers, which the ratio
  // check depends on.
  ros2_test::Session session({"--ros-args", "-p", "ratio:=3", "-p", "count:=4"});
  rclcpp::Node node(kNode);

  // An integer given for a double parameter is a type error, as in ROS 2.
  EXPECT_THROW(node.declare_parameter<double>("ratio", 0.5),
               rclcpp::exceptions::InvalidParameterTypeException);
  // The failed declaration must not leave a parameter behind.
  EXPECT_FALSE(node.has_parameter("ratio"));

  EXPECT_EQ(node.declare_parameter<int>("count", 0), 4);
  EXPECT_EQ(node.declare_parameter("label", "text"), std::string("text"));
  // Declaring twice is an error even with the same type and default; it does not return the
  // existing value.
  EXPECT_THROW(node.declare_parameter<int>("count", 0),
               rclcpp::exceptions::ParameterAlreadyDeclaredException);

  int as_int = 0;
  int64_t as_int64 = 0;
  EXPECT_TRUE(node.get_parameter("count", as_int));
  EXPECT_TRUE(node.get_parameter("count", as_int64));
  EXPECT_EQ(as_int, 4);
  EXPECT_EQ(as_int64, 4);
  EXPECT_THROW(node.get_parameter("count").get_value<std::string>(),
               rclcpp::ParameterTypeException);

  // The form with an output argument reports an undeclared name by returning false, while the form
  // that returns the parameter throws.
  EXPECT_FALSE(node.get_parameter("missing", as_int));
  EXPECT_THROW(node.get_parameter("missing"), rclcpp::exceptions::ParameterNotDeclaredException);

  // A change of type is refused through the result, not by an exception; only the undeclared name
  // further down throws.
  EXPECT_FALSE(node.set_parameter(rclcpp::Parameter("count", "text")).successful);
  EXPECT_TRUE(node.set_parameter(rclcpp::Parameter("count", 5)).successful);
  EXPECT_EQ(node.get_parameter("count").as_int(), 5);
  EXPECT_THROW(node.set_parameter(rclcpp::Parameter("missing", 1)),
               rclcpp::exceptions::ParameterNotDeclaredException);
}

TEST(Parameters, DescriptorRangeIsEnforced) {
  ros2_test::Session session({"--ros-args", "-p", "speed:=5.0"});
  rclcpp::Node node(kNode);
  rcl_interfaces::msg::ParameterDescriptor descriptor;
  rcl_interfaces::msg::FloatingPointRange range;
  range.from_value = 0.0;
  range.to_value = 1.0;
  descriptor.floating_point_range.push_back(range);
  // The default 0.5 lies within 0 to 1, but the override 5.0 takes its place and is the value that
  // gets checked.
  EXPECT_THROW(node.declare_parameter<double>("speed", 0.5, descriptor),
               rclcpp::exceptions::InvalidParameterValueException);
  // The last argument tells the node to ignore the override, so 0.5 is used. This also shows that
  // the failed call above declared nothing, as a second declaration would throw.
  EXPECT_DOUBLE_EQ(node.declare_parameter<double>("speed", 0.5, descriptor, true), 0.5);
  // The range stays in force after the declaration: 2.0 is above the limit of 1.0.
  EXPECT_FALSE(node.set_parameter(rclcpp::Parameter("speed", 2.0)).successful);
}

TEST(Parameters, BadArgumentsAreRefused) {
  test_support::TempDir dir;
  const auto broken = (dir / "broken.yaml").string();
  std::ofstream(broken) << "arm: [unclosed";
  // In order: an assignment without ":=", a list mixing integer and double, a rule without ":=", a
  // file that does not exist, a file with an unclosed bracket, and -p with nothing after it.
  const std::vector<std::vector<std::string>> bad = {
      {"--ros-args", "-p", "novalue"},
      {"--ros-args", "-p", "p:=[1, 2.5]"},
      {"--ros-args", "-r", "nothing"},
      {"--ros-args", "--params-file", (dir / "missing.yaml").string()},
      {"--ros-args", "--params-file", broken},
      {"--ros-args", "-p"},
  };
  for (const auto& args : bad) {
    // The last argument is the faulty one in each entry, so it identifies the case.
    SCOPED_TRACE(args.back());
    EXPECT_THROW(ros2_test::Session session(args), rclcpp::exceptions::RCLInvalidROSArgsError);
    // A refused start must leave rclcpp uninitialised, or the next session in the loop would begin
    // in a wrong state.
    EXPECT_FALSE(rclcpp::ok());
  }
  // An unknown flag has its own exception type, separate from a known flag with a bad value.
  EXPECT_THROW(ros2_test::Session session({"--ros-args", "--bogus"}),
               rclcpp::exceptions::UnknownROSArgsError);
}

}  // namespace
