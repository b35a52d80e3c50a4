// The robot's log: the settings file, the path of the daily file and the file itself.
#include "robot_impl/robot_log.h"

#include <json/reader.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "robot_impl/robot_impl.h"
#include "utils/global_logger.h"

namespace tarvo {
namespace internal {
namespace {

// The largest value RobotLogSettings::retention can hold; a bigger setting is cut to this before
// the cast, which would otherwise wrap 65536 to 0.
constexpr int kMostRetainedFiles = 0xFFFF;

// An entry that exists already counts as success, which lets create_directories walk over levels
// made earlier; the mode 0700 applies to new levels only.
bool makeDirectory(const std::string& path) {
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Compared as unsigned: where char is signed, the bytes of a UTF-8 letter are negative and would
// pass for control characters.
bool isUnsafeInPathComponent(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F;
}

// A file that cannot be opened, a syntax error and an exception of the JSON library all leave here
// as one std::runtime_error, so callers have a single type to handle.
Json::Value parseSettingsFile(const std::string& path) {
  std::ifstream file(path);
  Json::CharReaderBuilder builder;
  Json::Value settings;
  std::string errors;
  bool parsed = false;
  try {
    parsed = file.is_open() && Json::parseFromStream(builder, file, &settings, &errors);
  } catch (const Json::Exception& error) {
    errors = error.what();
  }
  if (!parsed) throw std::runtime_error(std::string(kRobotLogSettingsFile) + ": " + errors);
  // A bare null passes: isMember accepts it, and readRobotLogSettings then takes both members from
  // the null itself and ends with fault -6.
  if (!settings.isObject() && !settings.isNull()) {
    throw std::runtime_error(std::string(kRobotLogSettingsFile) + " holds no object");
  }
  return settings;
}

}  // namespace

bool file_exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// For "/var/log/x/" the last slash is dropped, then "/var", "/var/log" and "/var/log/x" are made
// in that order. The search starts at 1 so that a leading slash does not yield an empty first
// level.
bool create_directories(const std::string& path) {
  std::string whole = path;
  if (whole.size() > 1 && whole.back() == '/') whole.pop_back();
  for (std::size_t slash = whole.find('/', 1); slash != std::string::npos;
       slash = whole.find('/', slash + 1)) {
    if (!makeDirectory(whole.substr(0, slash))) return false;
  }
  return makeDirectory(whole);
}

// "." and ".." hold no character to replace, yet as a component they would lead to the log
// directory itself or its parent; hence the fixed name. An id such as "a/b" becomes "a_b", a
// single level.
std::string logDirectoryName(const std::string& id) {
  if (id.empty() || id == "." || id == "..") return "default";
  std::string name = id;
  std::replace_if(name.begin(), name.end(), isUnsafeInPathComponent, '_');
  return name;
}

RobotLogSettings readRobotLogSettings(const std::string& id) {
  RobotLogSettings settings;
  std::error_code noDirectory;
  const std::filesystem::path workingDirectory = std::filesystem::current_path(noDirectory);
  if (noDirectory) {
    settings.fault = -1;
    return settings;
  }
  const std::string path = (workingDirectory / kRobotLogSettingsFile).string();
  if (!file_exists(path)) return settings;

  // Const matters here: operator[] on a const value gives null for a missing member, where the
  // non-const one would insert it.
  const Json::Value file = parseSettingsFile(path);
  const Json::Value& directory = file.isObject() ? file["_log_storage_directory_"] : file;
  const Json::Value& retention = file.isObject() ? file["_retention_days_"] : file;
  std::string candidateDirectory;
  int candidateRetention = kDefaultRobotLogRetention;
  // Each failing check overwrites the one before. Without "_retention_days_" the fault is first
  // -3, then -5 because null is no integer, and -5 is kept if the directory passes.
  int fault = 0;
  if (!file.isMember("_log_storage_directory_")) fault = -2;
  if (!file.isMember("_retention_days_")) fault = -3;
  if (!directory.isString()) {
    fault = -4;
  } else {
    candidateDirectory = directory.asString();
  }
  if (!retention.isInt()) {
    fault = -5;
  } else {
    candidateRetention = retention.asInt();
  }
  if (candidateDirectory.empty()) {
    fault = -6;
  } else {
    const std::string robotDirectory = candidateDirectory + "/" + logDirectoryName(id);
    if (!file_exists(robotDirectory) && !create_directories(robotDirectory)) fault = -7;
  }
  if (candidateRetention < 1) fault = -8;

  settings.fault = fault;
  // One fault discards both candidates, so a good directory is not used beside a bad retention;
  // the defaults stay together.
  if (fault == 0) {
    settings.directory = candidateDirectory;
    settings.retention =
        static_cast<std::uint16_t>(std::min(candidateRetention, kMostRetainedFiles));
  }
  return settings;
}

std::string robotLogFaultText(int fault) {
  switch (fault) {
    case -1:
      return "Failed to open user_log_settings.json";
    case -2:
      return "user_log_settings.json does not contain _log_storage_directory_";
    case -3:
      return "user_log_settings.json does not contain _retention_days_";
    case -4:
      return "_log_storage_directory_ is not a string";
    case -5:
      return "_retention_days_ is not an integer";
    case -6:
      return "_log_storage_directory_ is empty";
    case -7:
      return "Failed to create log storage directory";
    case -8:
      return "_retention_days_ is less than or equal to 0";
    default:
      return {};
  }
}

}  // namespace internal

// Needs info_.info.id filled in first, since it names both the logger and its directory. The
// current logger's name tells whether the robot still has the shared console logger; one with
// another name is kept.
void BaseRobot::Impl::initialize_logger() {
  const std::shared_ptr<spdlog::logger> current = logger();
  if (current && current->name() != internal::kRobotConsoleLoggerName)
    return;  // made at an earlier connection

  const std::string& id = info_.info.id;
  const internal::RobotLogSettings settings = internal::readRobotLogSettings(id);
  const std::string path =
      settings.directory + "/" + internal::logDirectoryName(id) + "/" + internal::kRobotLogFileName;
  internal::removeSurplusDailyFiles(path, settings.retention);
  // The two zeros set the daily change of file at midnight, and false appends to a file already
  // there instead of emptying it.
  std::shared_ptr<spdlog::logger> log =
      spdlog::daily_logger_mt(id, path, 0, 0, false, settings.retention);
  setLogger(log);
  internal::startPeriodicFlush();
  // Reported only now because the settings are read before the robot's own log exists; the line
  // thus lands in the daily file.
  if (settings.fault != 0) log->error(internal::robotLogFaultText(settings.fault));
}

}  // namespace tarvo
