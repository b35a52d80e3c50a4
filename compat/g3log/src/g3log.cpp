/*
 * Keeps the run-time switch of each level and passes finished LOG statements to one spdlog logger.
 * The macro asks logLevel first; only when that says yes is a LogCapture built, which gathers the
 * streamed text and logs it in its destructor. The switches and the logger are single instances
 * shared by the whole process.
 */
#include "g3log/g3log.hpp"

#include <map>
#include <mutex>
#include <string>

#include "g3log/loglevels.hpp"
#include "g3log_spdlog.h"

namespace {

class LevelSwitches {
 public:
  bool IsEnabled(int value) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = enabled_.find(value);
    // A value with no entry counts as enabled, so the map holds only levels that were set at least
    // once.
    return found == enabled_.end() || found->second;
  }
  void Set(int value, bool enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_[value] = enabled;
  }

 private:
  std::mutex mutex_;
  std::map<int, bool> enabled_;
};

LevelSwitches& Switches() {
  static LevelSwitches switches;
  return switches;
}

// g3log's values: DEBUG 100, INFO 300, WARNING 500, FATAL 1000; anything between WARNING and
// FATAL is an error.
spdlog::level::level_enum ToSpdlogLevel(int value) {
  // The bounds also place custom values: 400 comes out as info, 501 as err.
  if (value < 300) return spdlog::level::debug;
  if (value < 500) return spdlog::level::info;
  if (value == 500) return spdlog::level::warn;
  if (value < 1000) return spdlog::level::err;
  return spdlog::level::critical;
}

}  // namespace

namespace g3 {

bool logLevel(const LEVELS& level) { return Switches().IsEnabled(level.value); }

namespace log_levels {

void enable(LEVELS level) { Switches().Set(level.value, true); }
void disable(LEVELS level) { Switches().Set(level.value, false); }

}  // namespace log_levels
}  // namespace g3

namespace g3log_spdlog {

std::shared_ptr<spdlog::logger> Logger() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    auto created = std::make_shared<spdlog::logger>("g3log");
    // A new spdlog logger starts at info, which would drop the debug lines; filtering is left to
    // the switches.
    created->set_level(spdlog::level::trace);
    return created;
  }();
  return logger;
}

}  // namespace g3log_spdlog

LogCapture::LogCapture(const char* file, int line, const char* function, const LEVELS& level)
    : file_(file), line_(line), function_(function), level_value_(level.value) {}

LogCapture::~LogCapture() {
  const std::string text = stream_.str();
  // Passed as a string view, the text is not parsed as a format string, so braces survive.
  g3log_spdlog::Logger()->log(spdlog::source_loc{file_, line_, function_},
                              ToSpdlogLevel(level_value_), spdlog::string_view_t(text));
}
