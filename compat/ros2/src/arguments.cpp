/*
 * Turns the ROS part of a command line into two rule lists, remaps and parameters, kept in the
 * order given. One pass over the arguments hands each rule or file name to a helper, which appends
 * to one of the lists. Values from files and from the command line are both typed by YamlValue,
 * except that a null on the command line stays text. Node patterns are split at slashes and
 * matched token by token. Malformed input ends in an exception, so a caller gets the complete
 * lists or nothing.
 */
#include "arguments.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "rclcpp/exceptions.hpp"

namespace ros2_compat {
namespace {

using rclcpp::ParameterType;
using rclcpp::ParameterValue;
using rclcpp::exceptions::RCLInvalidROSArgsError;

// Other spellings, such as "yes", "on" or "tRUE", are not booleans and end up as strings.
constexpr std::array<const char*, 3> kTrue = {"true", "True", "TRUE"};
constexpr std::array<const char*, 3> kFalse = {"false", "False", "FALSE"};

bool OneOf(const std::string& text, const std::array<const char*, 3>& words) {
  for (const char* word : words) {
    if (text == word) return true;
  }
  return false;
}

// Succeeds only if the whole text is a decimal integer that fits int64_t. "12ab" stops early and
// 9223372036854775808 is out of range; ScalarValue then tries both as doubles, which only the
// second one is. A leading '+' is stepped over because from_chars does not accept it.
bool ParseInteger(const std::string& text, int64_t& value) {
  const char* begin = text.data() + (text.size() > 1 && text[0] == '+' ? 1 : 0);
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(begin, end, value);
  return result.ec == std::errc() && result.ptr == end && begin != end;
}

bool ParseDouble(const std::string& text, double& value) {
  // from_chars does not know YAML's dotted spellings of infinity and NaN, so they are compared by
  // hand.
  if (text == ".inf" || text == ".Inf" || text == ".INF" || text == "+.inf") {
    value = std::numeric_limits<double>::infinity();
    return true;
  }
  if (text == "-.inf" || text == "-.Inf" || text == "-.INF") {
    value = -std::numeric_limits<double>::infinity();
    return true;
  }
  if (text == ".nan" || text == ".NaN" || text == ".NAN") {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  const char* begin = text.data() + (text.size() > 1 && text[0] == '+' ? 1 : 0);
  const char* end = text.data() + text.size();
  // from_chars also accepts the bare words "inf" and "nan"; asking for at least one digit keeps
  // those as strings.
  const auto result = std::from_chars(begin, end, value);
  return result.ec == std::errc() && result.ptr == end && begin != end &&
         text.find_first_of("0123456789") != std::string::npos;
}

// A plain scalar is a bool, an integer, a double or else a string; a quoted one a string.
ParameterValue ScalarValue(const YAML::Node& node) {
  const std::string& text = node.Scalar();
  // yaml-cpp tags quoted scalars with "!". Testing this first keeps a quoted 5 or true from being
  // typed by its content.
  if (node.Tag() == "!") return ParameterValue(text);
  if (OneOf(text, kTrue)) return ParameterValue(true);
  if (OneOf(text, kFalse)) return ParameterValue(false);
  // Integers come before doubles because "5" would parse as either. "5.0" and "1e3" leave
  // characters over in ParseInteger and become doubles.
  int64_t integer = 0;
  if (ParseInteger(text, integer)) return ParameterValue(integer);
  double real = 0.0;
  if (ParseDouble(text, real)) return ParameterValue(real);
  return ParameterValue(text);
}

// T has to be the type stored in each value; YamlValue compares the types before it chooses T.
template <typename T>
std::vector<T> Elements(const std::vector<ParameterValue>& values) {
  std::vector<T> out;
  for (const ParameterValue& value : values) out.push_back(value.get<T>());
  return out;
}

// Accepts a scalar or a flat, non-empty sequence of scalars of one type. The name is used for
// error messages only.
ParameterValue YamlValue(const YAML::Node& node, const std::string& name) {
  if (node.IsScalar()) return ScalarValue(node);
  if (!node.IsSequence()) {
    throw RCLInvalidROSArgsError("parameter '" + name + "' has a value that is not a scalar " +
                                 "or a sequence");
  }
  if (node.size() == 0) {
    throw RCLInvalidROSArgsError("parameter '" + name + "': the type of an empty sequence " +
                                 "cannot be told");
  }
  // There is at least one element from here on, so front() is valid in the loop and in the switch.
  std::vector<ParameterValue> elements;
  for (const YAML::Node& element : node) {
    if (!element.IsScalar()) {
      throw RCLInvalidROSArgsError("parameter '" + name + "' has a nested sequence");
    }
    elements.push_back(ScalarValue(element));
    // Nothing is widened: [1, 2] passes, but [1, 2.5] throws, since 1 is an integer and 2.5 a
    // double.
    if (elements.back().get_type() != elements.front().get_type()) {
      throw RCLInvalidROSArgsError("parameter '" + name + "' mixes types in a sequence");
    }
  }
  switch (elements.front().get_type()) {
    case ParameterType::PARAMETER_BOOL:
      return ParameterValue(Elements<bool>(elements));
    case ParameterType::PARAMETER_INTEGER:
      return ParameterValue(Elements<int64_t>(elements));
    case ParameterType::PARAMETER_DOUBLE:
      return ParameterValue(Elements<double>(elements));
    // ScalarValue yields four types, so what remains here is a string.
    default:
      return ParameterValue(Elements<std::string>(elements));
  }
}

// Flattens nested maps into dotted names by recursion: {gains: {p: 1}} gives one rule named
// "gains.p". An empty map adds no rule.
void AddParameters(const YAML::Node& node, const std::string& prefix, const std::string& pattern,
                   std::vector<ParameterRule>& rules) {
  if (!node.IsMap()) {
    throw RCLInvalidROSArgsError("ros__parameters of '" + pattern + "' must be a map");
  }
  for (const auto& entry : node) {
    const std::string name = prefix + entry.first.as<std::string>();
    if (entry.second.IsMap()) {
      AddParameters(entry.second, name + ".", pattern, rules);
    } else {
      rules.push_back({pattern, name, YamlValue(entry.second, name)});
    }
  }
}

// Splits at slashes and drops empty pieces, so "/a//b/" and "a/b" both give a, b, and "/" gives no
// tokens.
std::vector<std::string> Tokens(const std::string& path) {
  std::vector<std::string> tokens;
  std::size_t start = 0;
  while (start <= path.size()) {
    // After the last slash find returns npos, which min turns into the end of the text; start then
    // moves past size() and the loop ends.
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) tokens.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return tokens;
}

// Descends through the maps with the keys met so far in path, until ros__parameters marks the
// parameters. A key may hold several levels: ns with talker inside it and the single key
// /ns/talker both give the pattern "/ns/talker".
void WalkParameterFile(const YAML::Node& node, const std::string& path,
                       std::vector<ParameterRule>& rules) {
  if (!node.IsMap()) throw RCLInvalidROSArgsError("node entries of a parameter file are maps");
  for (const auto& entry : node) {
    const std::string key = entry.first.as<std::string>();
    if (key == "ros__parameters") {
      AddParameters(entry.second, "", path.empty() ? "/" : path, rules);
    } else {
      std::string nested = path;
      for (const std::string& token : Tokens(key)) nested += "/" + token;
      WalkParameterFile(entry.second, nested, rules);
    }
  }
}

void ReadParameterFile(const std::string& path, std::vector<ParameterRule>& rules) {
  YAML::Node root;
  try {
    // LoadFile throws a YAML::Exception for a file it cannot open as well as for bad syntax, so
    // both are reported alike.
    root = YAML::LoadFile(path);
  } catch (const YAML::Exception& error) {
    throw RCLInvalidROSArgsError("Couldn't parse params file: '" + path + "': " + error.what());
  }
  // An empty file loads as null and adds no rules; without this test the walk would reject it as
  // not being a map.
  if (!root.IsDefined() || root.IsNull()) return;
  try {
    // Errors from the walk do not say which file they concern, so the path is put in front of them
    // here.
    WalkParameterFile(root, "", rules);
  } catch (const RCLInvalidROSArgsError& error) {
    throw RCLInvalidROSArgsError("params file '" + path + "': " + error.what());
  }
}

// Splits at the first ":=", so "a:=b:=c" sets a to the text "b:=c". The name must not be empty.
void AddParameterOverride(const std::string& rule, std::vector<ParameterRule>& rules) {
  const std::size_t separator = rule.find(":=");
  if (separator == std::string::npos || separator == 0) {
    throw RCLInvalidROSArgsError("Couldn't parse parameter override rule: '" + rule + "'");
  }
  const std::string name = rule.substr(0, separator);
  try {
    rules.push_back({"/**", name, ParseParameterValue(rule.substr(separator + 2))});
  } catch (const RCLInvalidROSArgsError& error) {
    throw RCLInvalidROSArgsError("Couldn't parse parameter override rule: '" + rule +
                                 "': " + error.what());
  }
}

// Reads "from:=to" with an optional node prefix: "talker:chatter:=/news" gives node talker, from
// chatter and to /news. Unlike a parameter override, a remap must have text on its right side.
void AddRemap(const std::string& rule, std::vector<RemapRule>& remaps) {
  const std::size_t separator = rule.find(":=");
  if (separator == std::string::npos || separator == 0 || separator + 2 == rule.size()) {
    throw RCLInvalidROSArgsError("Couldn't parse remap rule: '" + rule + "'");
  }
  std::string from = rule.substr(0, separator);
  std::string node;
  // Only the part before ":=" is searched, so colons in the target do not count as a node prefix.
  const std::size_t node_separator = from.find(':');
  if (node_separator != std::string::npos) {
    node = from.substr(0, node_separator);
    from = from.substr(node_separator + 1);
  }
  if (from.empty()) throw RCLInvalidROSArgsError("Couldn't parse remap rule: '" + rule + "'");
  remaps.push_back({node, from, rule.substr(separator + 2)});
}

// Tells whether pattern tokens from p on match name tokens from n on. "*" stands for exactly one
// token, "**" for zero or more, and both lists must be used up together.
bool MatchTokens(const std::vector<std::string>& pattern, std::size_t p,
                 const std::vector<std::string>& name, std::size_t n) {
  if (p == pattern.size()) return n == name.size();
  if (pattern[p] == "**") {
    for (std::size_t skip = n; skip <= name.size(); ++skip) {
      if (MatchTokens(pattern, p + 1, name, skip)) return true;
    }
    return false;
  }
  if (n == name.size()) return false;
  return (pattern[p] == "*" || pattern[p] == name[n]) && MatchTokens(pattern, p + 1, name, n + 1);
}

}  // namespace

ParameterValue ParseParameterValue(const std::string& yaml_text) {
  YAML::Node node;
  try {
    node = YAML::Load(yaml_text);
  } catch (const YAML::Exception& error) {
    throw RCLInvalidROSArgsError(std::string("value is not YAML: ") + error.what());
  }
  // A null such as ~ has no parameter type, so the text itself becomes a string value.
  if (node.IsNull() && node.Tag() != "!") return ParameterValue(yaml_text);
  // No parameter name is known here, so the text takes its place in error messages.
  return YamlValue(node, yaml_text);
}

// A leading slash makes no difference, as Tokens drops it: the pattern "talker" matches "/talker"
// but not "/ns/talker".
bool NodePatternMatches(const std::string& pattern, const std::string& fully_qualified_name) {
  return MatchTokens(Tokens(pattern), 0, Tokens(fully_qualified_name), 0);
}

RosArguments ParseRosArguments(const std::vector<std::string>& args, bool allow_other_arguments) {
  // These flags are recognised so that they raise no error, and the value after each is skipped;
  // neither flag nor value reaches the result.
  static const std::vector<std::string> kFlagsWithValue = {"--log-level", "--log-config-file", "-e",
                                                           "--enclave"};
  static const std::vector<std::string> kFlags = {
      "--enable-rosout-logs",  "--disable-rosout-logs",      "--enable-stdout-logs",
      "--disable-stdout-logs", "--enable-external-lib-logs", "--disable-external-lib-logs"};
  auto known = [](const std::vector<std::string>& list, const std::string& arg) {
    return std::find(list.begin(), list.end(), arg) != list.end();
  };

  RosArguments parsed;
  // Unknown flags are gathered so that one exception can list them all, whereas a malformed rule
  // throws as soon as it is met.
  std::string unknown;
  std::vector<std::string> others;
  bool in_ros_args = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "--ros-args" may appear again after "--", which opens another ROS section.
    if (arg == "--ros-args") {
      in_ros_args = true;
      continue;
    }
    if (!in_ros_args) {
      others.push_back(arg);
      continue;
    }
    if (arg == "--") {
      in_ros_args = false;
      continue;
    }
    const bool takes_value = arg == "-p" || arg == "--param" || arg == "-r" || arg == "--remap" ||
                             arg == "--params-file" || known(kFlagsWithValue, arg);
    if (!takes_value) {
      if (!known(kFlags, arg)) unknown += (unknown.empty() ? "" : ", ") + arg;
      continue;
    }
    if (i + 1 >= args.size()) {
      throw RCLInvalidROSArgsError("argument '" + arg + "' needs a value");
    }
    // Consumes the value whatever it looks like, so even "--" after -p is taken as a value and
    // does not end the section.
    const std::string& value = args[++i];
    if (arg == "-p" || arg == "--param") {
      AddParameterOverride(value, parsed.parameters);
    } else if (arg == "-r" || arg == "--remap") {
      AddRemap(value, parsed.remaps);
    } else if (arg == "--params-file") {
      ReadParameterFile(value, parsed.parameters);
    }
  }
  // Unknown flags inside a ROS section are an error even when other arguments are allowed.
  if (!unknown.empty()) throw rclcpp::exceptions::UnknownROSArgsError(unknown);
  if (!allow_other_arguments && !others.empty()) {
    std::string list;
    for (const std::string& other : others) list += (list.empty() ? "" : ", ") + other;
    throw rclcpp::exceptions::UnknownROSArgsError(list);
  }
  return parsed;
}

}  // namespace ros2_compat
