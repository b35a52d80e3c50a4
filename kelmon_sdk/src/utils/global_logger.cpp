/*
 * Keeps one process-wide log and its upkeep. The first get_logger() call runs create_logger(),
 * which clears surplus daily files, builds the logger, installs the error handler and starts a
 * background thread that flushes the registered loggers. The handler writes through get_logger()
 * again, so a flag per thread ends the recursion when that write fails too.
 */
#include "utils/global_logger.h"

#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

namespace tarvo::internal {
namespace {

constexpr const char* kLoggerName = "global_logger";
constexpr const char* kLogFile = "logs/global_logger.log";
constexpr std::uint16_t kKeptFiles = 7;
// From 12 characters on, the first 8 and the last 4 cannot overlap.
constexpr std::size_t kAbbreviateAbove = 11;
constexpr std::chrono::milliseconds kFlushInterval{500};

// Flushes every logger registered with spdlog at a fixed interval until destroyed. (spdlog's
// own periodic flush takes whole seconds only.)
class PeriodicFlusher {
 public:
  explicit PeriodicFlusher(std::chrono::milliseconds interval)
      : thread_([this, interval] { run(interval); }) {}

  ~PeriodicFlusher() {
    {
      // Set under the lock, so that the thread cannot test the flag, miss the change and then
      // sleep through the notification.
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  PeriodicFlusher(const PeriodicFlusher&) = delete;
  PeriodicFlusher& operator=(const PeriodicFlusher&) = delete;

 private:
  void run(std::chrono::milliseconds interval) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) {
      // Released while flushing, so that slow output does not hold the mutex; the destructor's
      // join() still waits for a flush under way.
      lock.unlock();
      spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  // Declared last because members are initialised in this order and the thread uses the other
  // three at once.
  std::thread thread_;
};

}  // namespace

SharedText GlobalLogger::uid{"default_uid"};

void startPeriodicFlush() { static PeriodicFlusher flusher(kFlushInterval); }

void removeSurplusDailyFiles(const std::string& logFileName, std::size_t keep) {
  namespace fs = std::filesystem;
  const fs::path logFile(logFileName);
  const fs::path directory = logFile.parent_path();
  const std::string prefix = (directory / logFile.stem()).string() + "_";

  // Sorted by date text, so begin() is the oldest. Files sharing a date count as one: 9 dates with
  // keep 7 lose the 2 smallest, with all their files.
  std::map<std::string, std::vector<fs::path>> filesByDate;
  std::error_code error;
  for (fs::directory_iterator entry(directory.empty() ? fs::path(".") : directory, error), end;
       !error && entry != end; entry.increment(error)) {
    const fs::path name = entry->path().filename();
    if (name.string().front() == '.' || !entry->is_regular_file(error)) continue;
    // Rebuilt from `directory` because scanning "." yields "./name", which would not match a
    // prefix without a directory.
    if ((directory / name).string().rfind(prefix, 0) != 0) continue;
    const std::string stem = name.stem().string();
    filesByDate[stem.substr(stem.rfind('_') + 1)].push_back(entry->path());
  }
  while (filesByDate.size() > keep) {
    for (const fs::path& file : filesByDate.begin()->second) fs::remove(file, error);
    filesByDate.erase(filesByDate.begin());
  }
}

std::shared_ptr<spdlog::logger>& GlobalLogger::get_logger() {
  static std::shared_ptr<spdlog::logger> logger = create_logger();
  return logger;
}

std::shared_ptr<spdlog::logger> GlobalLogger::create_logger() {
  removeSurplusDailyFiles(kLogFile, kKeptFiles);
  auto logger = spdlog::daily_logger_mt(kLoggerName, kLogFile, 0, 0, false, kKeptFiles);
  spdlog::set_level(spdlog::level::debug);
  logger->set_pattern("[%L|%Y-%m-%d %H:%M:%S.%e %t] %v", spdlog::pattern_time_type::local);
  spdlog::set_error_handler(&GlobalLogger::error_handler);
  startPeriodicFlush();
  return logger;
}

void GlobalLogger::error_handler(const std::string& message) {
  // Per thread, so that one thread's report does not silence errors on another.
  thread_local bool reporting = false;
  if (reporting) return;
  reporting = true;
  try {
    get_logger()->error("*** LOGGER ERROR ***: {}", message);
  } catch (...) {
  }
  reporting = false;
}

std::string GlobalLogger::get_abbreviation(const std::string& text) {
  if (text.size() <= kAbbreviateAbove) return text;
  return text.substr(0, 8) + "-" + text.substr(text.size() - 4);
}

}  // namespace tarvo::internal
