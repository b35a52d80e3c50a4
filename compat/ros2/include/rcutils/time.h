// The time values of the ROS 2 C layer.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Nanoseconds since the epoch of its clock.
typedef int64_t rcutils_time_point_value_t;

#ifdef __cplusplus
}
#endif
