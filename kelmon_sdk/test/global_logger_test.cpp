/*
 * Checks the process-wide log by its effects on real files in a temporary working directory. A
 * global test environment fills that directory with old log files, registers a probe logger whose
 * sink fails, and only then asks for the global logger, so the tests can see what its creation
 * does to files and loggers that already exist. The tests share that one logger and today's file,
 * which they flush and read back as text. They therefore search for wording of their own, and the
 * shared sink switch and uid are put back after a change.
 */
#include "utils/global_logger.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>

#include "support/working_directory.h"

namespace {

using tarvo::internal::GlobalLogger;
namespace fs = std::filesystem;

const std::string kDatedPrefix = "logs/global_logger_";
const char* const kProbeLogger = "registered_before_the_global_log";

// A sink whose writes fail with its own text while `failing` is set.
class FailingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FailingSink(std::string text, bool failing) : failing(failing), text_(std::move(text)) {}

  // Atomic because the tests set it without holding the base sink's mutex.
  std::atomic<bool> failing;

 protected:
  void sink_it_(const spdlog::details::log_msg&) override {
    // spdlog catches what a sink throws and hands the text to the logger's error handler, so the
    // text tells which sink failed.
    if (failing) throw spdlog::spdlog_ex(text_);
  }
  void flush_() override {}

 private:
  std::string text_;
};

// Joins the sinks of the live global logger.
auto globalSinkFailure = std::make_shared<FailingSink>("global sink refused the line", false);

// The periodic flush walks each logger's sinks inside spdlog::apply_all, which holds the
// registry's lock; so does this, so the flush never reads the list while it grows.
void addToTheGlobalLogger(const spdlog::sink_ptr& sink) {
  // Fetched before apply_all, since creating and registering the logger inside the callback would
  // need the registry lock that apply_all holds.
  const std::shared_ptr<spdlog::logger> global = GlobalLogger::get_logger();
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) {
    if (logger == global) logger->sinks().push_back(sink);
  });
}

// Nine dated files and a few others are in place when the global log is created.
class GlobalLogEnvironment : public kelmon_test::TemporaryWorkingDirectory {
 public:
  void SetUp() override {
    TemporaryWorkingDirectory::SetUp();
    fs::create_directory("logs");
    for (int day = 1; day <= 9; ++day) {
      std::ofstream(kDatedPrefix + "2001-01-0" + std::to_string(day) + ".log") << "old\n";
    }
    // Neither name starts with the dated prefix, so both must survive although their dates are
    // older than those of the nine files.
    for (const char* other : {"logs/other_2000-01-01.log", "logs/.global_logger_1999-01-01.log"}) {
      std::ofstream(other) << "other\n";
    }
    auto probe = std::make_shared<spdlog::logger>(
        kProbeLogger, std::make_shared<FailingSink>("probe sink refused the line", true));
    // The level starts at err so that a later debug level can only have been set from outside.
    probe->set_level(spdlog::level::err);
    spdlog::register_logger(probe);
    addToTheGlobalLogger(globalSinkFailure);
  }
};

// GoogleTest owns the environment and runs its SetUp before the first test; a namespace-scope
// initialiser registers it in time.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GlobalLogEnvironment);

std::string todaysLogFile() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  return kDatedPrefix + date + ".log";
}

std::string readTodaysLog() {
  // Without the flush, lines still buffered by the logger would be missing from the separate
  // stream opened below.
  GlobalLogger::get_logger()->flush();
  std::ifstream file(todaysLogFile());
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

int countOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(SdkGlobalLoggerTest, KeepsTheSevenLatestDailyFilesAtCreation) {
  for (int day = 1; day <= 9; ++day) {
    // Days 1 and 2 are gone and days 3 to 9 remain: seven files, not counting today's.
    EXPECT_EQ(fs::exists(kDatedPrefix + "2001-01-0" + std::to_string(day) + ".log"), day > 2)
        << day;
  }
  EXPECT_TRUE(fs::exists("logs/other_2000-01-01.log"));
  EXPECT_TRUE(fs::exists("logs/.global_logger_1999-01-01.log"));
}

TEST(SdkGlobalLoggerTest, WritesTodaysFileInTheLinePattern) {
  EXPECT_EQ(GlobalLogger::get_logger()->name(), "global_logger");
  tarvo::internal::traceLine(spdlog::level::info, "uid: {} | pattern probe {}", GlobalLogger::uid,
                             42);
  const std::string log = readTodaysLog();
  const std::regex line(
      R"(\[I\|\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \d+\] uid: default_uid \| pattern probe 42\n)");
  EXPECT_TRUE(std::regex_search(log, line)) << log;
}

TEST(SdkGlobalLoggerTest, CreationSetsDebugForEveryLoggerAndInstallsTheHandler) {
  EXPECT_EQ(GlobalLogger::get_logger()->level(), spdlog::level::debug);
  EXPECT_EQ(spdlog::get(kProbeLogger)->level(), spdlog::level::debug);

  // spdlog::create applies the registry's global level, so this covers loggers that did not exist
  // at creation.
  auto later = spdlog::create<spdlog::sinks::null_sink_mt>("made_after_the_global_log");
  EXPECT_EQ(later->level(), spdlog::level::debug);
  // Frees the name, since registering a taken name throws.
  spdlog::drop("made_after_the_global_log");
}

TEST(SdkGlobalLoggerTest, FailuresOfOtherLoggersReachTheGlobalLog) {
  spdlog::get(kProbeLogger)->error("lost line");
  EXPECT_EQ(countOf(readTodaysLog(), "*** LOGGER ERROR ***: probe sink refused the line"), 1);
}

TEST(SdkGlobalLoggerTest, AFailureOfTheHandlersOwnLineIsDropped) {
  globalSinkFailure->failing = true;
  // Sinks run in list order, and the failing one was appended, so the file already has the line
  // when the exception comes.
  GlobalLogger::get_logger()->info("line that fails in its second sink");
  globalSinkFailure->failing = false;
  // The file sink took the line and the handler's report; the report's own failure stopped.
  const std::string log = readTodaysLog();
  EXPECT_EQ(countOf(log, "line that fails in its second sink"), 1);
  EXPECT_EQ(countOf(log, "*** LOGGER ERROR ***: global sink refused the line"), 1);
}

TEST(SdkGlobalLoggerTest, UidIsSharedTextWithTheDefaultUntilAssigned) {
  EXPECT_EQ(fmt::format("uid: {} | ", GlobalLogger::uid), "uid: default_uid | ");
  // Sixteen characters become the first eight, a dash and the last four. That makes 13, so a width
  // of 14 adds one space.
  GlobalLogger::uid = GlobalLogger::get_abbreviation("0123456789ABCDEF");
  EXPECT_EQ(GlobalLogger::uid.get(), "01234567-CDEF");
  EXPECT_EQ(fmt::format("{:>14}", GlobalLogger::uid), " 01234567-CDEF");
  GlobalLogger::uid = "default_uid";
}

// Twelve is the first length at which the first eight and last four characters do not overlap, so
// ABCDEFGHIJKL loses nothing.
TEST(SdkGlobalLoggerTest, AbbreviatesIdentifiersLongerThanElevenCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"default", "default"},
      {"ABCDEFGHIJK", "ABCDEFGHIJK"},
      {"ABCDEFGHIJKL", "ABCDEFGH-IJKL"},
      {"ABCDEFGHIJKLMNOP", "ABCDEFGH-MNOP"},
  };
  for (const auto& [text, abbreviation] : cases) {
    EXPECT_EQ(GlobalLogger::get_abbreviation(text), abbreviation);
  }
}

}  // namespace
