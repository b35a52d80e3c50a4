// Start-up steps whose libraries report failures by exception.
#pragma once

#include <exception>

#include "vardek_machine/logger.h"

namespace orvis::arm_control::ros_centre {

// Answers what `step` answers; an exception out of it is ERROR "<what> failed: <reason>" and
// false.
template <typename Step>
bool RunGuarded(const char* what, Step&& step) {
  try {
    return step();
  } catch (const std::exception& error) {
    VARDEK_ERROR("{} failed: {}", what, error.what());
    return false;
  }
}

}  // namespace orvis::arm_control::ros_centre
