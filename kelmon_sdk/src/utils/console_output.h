// The library's console: the console logger of robots before their first connection and the
// report of the logging library's errors, each on the standard stream unless the program took
// them (kelmon_sdk/console_output.h).
#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string>

namespace tarvo::internal {

// A logger named `name`, made and registered as the logging library makes its colour console
// loggers (throws spdlog::spdlog_ex when the name is taken): its lines go to standard output
// with colour where that is a terminal, or to the program's console output.
std::shared_ptr<spdlog::logger> makeConsoleLogger(const std::string& name);

// The logging library's error handler: "[*** LOG ERROR ***][SDK error handler] <message>" on
// standard error, or to the program's console output at error level.
void reportLogError(const std::string& message);

}  // namespace tarvo::internal
