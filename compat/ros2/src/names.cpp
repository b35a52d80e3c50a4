/*
 * Checks node names, namespaces and topic or service names against the naming rules, and expands
 * the last two into absolute form. NormaliseNamespace and ExpandName first build an absolute
 * string and then pass it to CheckAbsolute, so both share one set of token rules. Faults leave as
 * rclcpp exceptions carrying a text and an index, which is shifted back towards the name the
 * caller gave. ExpandName does not check the node name on its own, so it expects one that has
 * passed ValidateNodeName.
 */
#include "names.h"

#include <cctype>

#include "rclcpp/exceptions.hpp"

namespace ros2_compat {
namespace {

// The cast is needed because isalnum and isdigit are undefined for negative values, which a plain
// char can hold.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Checks an absolute name made of '/'-separated tokens; on a fault gives its text and index.
bool CheckAbsolute(const std::string& name, const char*& error, std::size_t& index) {
  if (name.empty() || name[0] != '/') {
    error = "must be absolute, it must lead with a '/'";
    index = 0;
    return false;
  }
  if (name.size() > 1 && name.back() == '/') {
    error = "must not end with a forward slash";
    index = name.size() - 1;
    return false;
  }
  // Each character is compared with the one before it, so the loop starts at 1. The root "/" skips
  // the loop and passes.
  for (std::size_t i = 1; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '/') {
      if (name[i - 1] == '/') {
        error = "must not contain repeated forward slashes";
        index = i;
        return false;
      }
    } else if (!IsNameChar(c)) {
      error = "must not contain characters other than alphanumerics, '_', or '/'";
      index = i;
      return false;
    } else if (name[i - 1] == '/' && IsDigit(c)) {
      error = "must not have a token that starts with a number";
      index = i;
      return false;
    }
  }
  return true;
}

// The search resumes after the inserted text, so a replacement is not expanded again. `from` must
// not be empty, or the search would match for ever.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

void ValidateNodeName(const std::string& name) {
  if (name.empty()) throw rclcpp::exceptions::InvalidNodeNameError("", "must not be empty", 0);
  if (IsDigit(name[0])) {
    throw rclcpp::exceptions::InvalidNodeNameError(name.c_str(), "must not start with a number", 0);
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!IsNameChar(name[i])) {
      throw rclcpp::exceptions::InvalidNodeNameError(
          name.c_str(), "must not contain characters other than alphanumerics or '_'", i);
    }
  }
}

std::string NormaliseNamespace(const std::string& namespace_) {
  if (namespace_.empty()) return "/";
  const std::string absolute = namespace_[0] == '/' ? namespace_ : "/" + namespace_;
  const char* error = nullptr;
  std::size_t index = 0;
  if (!CheckAbsolute(absolute, error, index)) {
    // The shift is 1 when a slash was added: "a/1b" is checked as "/a/1b", fails at 3 and is
    // reported at 2.
    const std::size_t shift = absolute.size() - namespace_.size();
    throw rclcpp::exceptions::InvalidNamespaceError(namespace_.c_str(), error,
                                                    index >= shift ? index - shift : 0);
  }
  return absolute;
}

std::string ExpandName(const std::string& name, const std::string& node_name,
                       const std::string& node_namespace, bool is_service) {
  // Always throws; the declared return type lets the callers write `return fail(...)`.
  auto fail = [&](const char* error, std::size_t index) -> std::string {
    if (is_service) throw rclcpp::exceptions::InvalidServiceNameError(name.c_str(), error, index);
    throw rclcpp::exceptions::InvalidTopicNameError(name.c_str(), error, index);
  };
  if (name.empty()) return fail("must not be empty", 0);
  // The root becomes an empty prefix, since "/" followed by "/" and the node name would give a
  // double slash, which CheckAbsolute rejects.
  const std::string base = node_namespace == "/" ? "" : node_namespace;
  std::string expanded = name;
  if (expanded[0] == '~') {
    if (expanded.size() > 1 && expanded[1] != '/') {
      return fail("'~' must be followed by a forward slash", 1);
    }
    expanded = base + "/" + node_name + expanded.substr(1);
  }
  if (expanded.find('~') != std::string::npos) {
    return fail("'~' may only stand at the start", name.find('~', 1));
  }
  ReplaceAll(expanded, "{node}", node_name);
  ReplaceAll(expanded, "{namespace}", base);
  ReplaceAll(expanded, "{ns}", base);
  if (expanded.find_first_of("{}") != std::string::npos) {
    return fail("unknown substitution", name.find_first_of("{}"));
  }
  if (expanded[0] != '/') {
    if (IsDigit(expanded[0])) return fail("must not start with a number", 0);
    expanded = base + "/" + expanded;
  }
  const char* error = nullptr;
  std::size_t index = 0;
  if (!CheckAbsolute(expanded, error, index)) {
    // Point into the name as given where it maps one to one onto the expansion.
    const std::size_t shift = expanded.size() >= name.size() ? expanded.size() - name.size() : 0;
    // For node "n" in "/ns", "~/1x" becomes "/ns/n/1x": the fault at 6 less a shift of 4 gives 2,
    // the digit.
    return fail(error, index >= shift ? index - shift : 0);
  }
  return expanded;
}

}  // namespace ros2_compat
