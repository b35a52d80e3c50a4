// The named logging macros of the ROS 2 C layer: a printf format and its arguments, with the
// call site as the message's location.
#pragma once

#include "rcutils/logging.h"

#define RCUTILS_LOG_WARN_NAMED(name, ...)                                                          \
  do {                                                                                             \
    static const rcutils_log_location_t rcutils_logging_location = {__func__, __FILE__, __LINE__}; \
    rcutils_log(&rcutils_logging_location, RCUTILS_LOG_SEVERITY_WARN, (name), __VA_ARGS__);        \
  } while (0)
