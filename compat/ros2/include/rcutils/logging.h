// The logging output of the ROS 2 C layer. Every message of the ROS layer (a sample or reply
// dropped, a transform refused) goes to one output handler, which a program may replace to take
// the messages into a log of its own. The default writes each message as one line on standard
// error: "[WARN] [<seconds>.<nanoseconds>] [<name>]: <message>".
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include "rcutils/time.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rcutils_log_location_s {
  const char* function_name;
  const char* file_name;
  size_t line_number;
} rcutils_log_location_t;

enum RCUTILS_LOG_SEVERITY {
  RCUTILS_LOG_SEVERITY_UNSET = 0,
  RCUTILS_LOG_SEVERITY_DEBUG = 10,
  RCUTILS_LOG_SEVERITY_INFO = 20,
  RCUTILS_LOG_SEVERITY_WARN = 30,
  RCUTILS_LOG_SEVERITY_ERROR = 40,
  RCUTILS_LOG_SEVERITY_FATAL = 50,
};

// One message: where it was raised (or null), its severity, the name of the logger, the system
// time, and the message as a printf format with its arguments. Called on the thread that
// reports, often one of the library's own: a handler must not wait.
typedef void (*rcutils_logging_output_handler_t)(const rcutils_log_location_t* location,
                                                 int severity, const char* name,
                                                 rcutils_time_point_value_t timestamp,
                                                 const char* format, va_list* args);

rcutils_logging_output_handler_t rcutils_logging_get_output_handler(void);
// For the whole process, from any thread; null restores the default.
void rcutils_logging_set_output_handler(rcutils_logging_output_handler_t function);

// The default handler.
void rcutils_logging_console_output_handler(const rcutils_log_location_t* location, int severity,
                                            const char* name, rcutils_time_point_value_t timestamp,
                                            const char* format, va_list* args);

// Hands one message to the output handler.
void rcutils_log(const rcutils_log_location_t* location, int severity, const char* name,
                 const char* format, ...) __attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}
#endif
