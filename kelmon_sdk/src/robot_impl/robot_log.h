// The robot's log: where its daily file goes, as "user_log_settings.json" in the working
// directory says, and the directory helpers it needs.
#pragma once

#include <cstdint>
#include <string>

namespace tarvo::internal {

// The robot's log before its first connection, shared by every robot object.
inline constexpr const char* kRobotConsoleLoggerName = "_tarvo_log_console_";
inline constexpr const char* kRobotLogSettingsFile = "user_log_settings.json";
inline constexpr const char* kDefaultRobotLogDirectory = "_tarvo_log_";
inline constexpr const char* kRobotLogFileName = "kelmonSDK.log";
inline constexpr int kDefaultRobotLogRetention = 7;

// Where the robot's log goes and what was wrong with the settings file (0 nothing; -1 to -8,
// the last failing check).
struct RobotLogSettings {
  std::string directory = kDefaultRobotLogDirectory;
  // Daily files kept, 1..65535.
  std::uint16_t retention = kDefaultRobotLogRetention;
  int fault = 0;
};

// Reads the settings file of the working directory for the controller `id`. A missing file
// gives the defaults; a wrong member the defaults and its fault. A file that is not a JSON
// object, or cannot be read, throws std::runtime_error. A valid directory's subdirectory for
// the id is made (each level 0700).
RobotLogSettings readRobotLogSettings(const std::string& id);

// The error line of a settings fault; empty for 0.
std::string robotLogFaultText(int fault);

// The controller's id as one path component: "/", "\", NUL and control characters become
// "_"; an empty id, "." and ".." become "default".
std::string logDirectoryName(const std::string& id);

// True when the path exists (a file or a directory).
bool file_exists(const std::string& path);

// Creates every missing directory of the path, each with mode 0700. False when one cannot be
// made for another reason than that it exists.
bool create_directories(const std::string& path);

}  // namespace tarvo::internal
