// Bounds on request text before it reaches the YAML parser, whose recursion and memory grow
// with the nesting and the size of its input.
#pragma once

#include <cstddef>
#include <string>

namespace orvis::arm_control::ros_centre {

inline constexpr std::size_t kMaxYamlInputBytes = 64 * 1024;
inline constexpr std::size_t kMaxYamlInputDepth = 64;

// True when `text` may be parsed: at most kMaxYamlInputBytes bytes and nested at most
// kMaxYamlInputDepth levels (block indentation, sequence dashes and flow brackets together).
// Otherwise false, with the reason in `reason` when given.
bool CheckYamlInput(const std::string& text, std::string* reason = nullptr);

}  // namespace orvis::arm_control::ros_centre
