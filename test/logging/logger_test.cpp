// The logging macros in this process: prefixes, call sites, the check line, verbatim text.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "support/log_capture.h"
#include "vardek_machine/logger.h"

namespace {

// Holds a pointer rather than a number, so a copy of the argument still counts into the test's own
// variable.
struct FormatCounter {
  int* formats;
};

}  // namespace

template <>
struct fmt::formatter<FormatCounter> : fmt::formatter<int> {
  template <typename Context>
  auto format(const FormatCounter& counter, Context& context) const {
    // Counts first and prints the new value, so the first formatting prints 1; the pointer lets a
    // const method do this.
    ++*counter.formats;
    return fmt::formatter<int>::format(*counter.formats, context);
  }
};

namespace {

bool Refuse() { return false; }
bool Accept() { return true; }

// The first check passes and execution goes on; the second fails and returns false from here, so
// reached_end stays as the caller set it.
bool CheckedCaller(bool& reached_end, int& check_line) {
  VARDEK_CHECK(Accept());
  // Stored before the failing check, since nothing after that runs. The + 1 holds while the check
  // stands on the very next line.
  check_line = __LINE__ + 1;
  VARDEK_CHECK(Refuse());
  reached_end = true;
  return true;
}

TEST(LoggerMacros, CheckLineNamesCallFileLineAndFunction) {
  test_support::LogCapture capture;
  bool reached_end = false;
  int check_line = 0;
  EXPECT_FALSE(CheckedCaller(reached_end, check_line));
  EXPECT_FALSE(reached_end);

  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  const auto& line = lines[0];
  EXPECT_EQ(line.level, spdlog::level::err);
  // The macro must report the function that contains it, not the test that called that function.
  EXPECT_EQ(line.function, "CheckedCaller");
  EXPECT_EQ(line.file, __FILE__);
  EXPECT_EQ(line.line, check_line);
  const std::string expected =
      fmt::format("[ERROR] Refuse() failed file {} line {}", __FILE__, check_line);
  EXPECT_NE(line.text.find(expected), std::string::npos) << line.text;
}

TEST(LoggerMacros, EachLevelHasItsTagAndCallSite) {
  test_support::LogCapture capture;
  VARDEK_INFO("a {}", 1);
  VARDEK_WARN("b {}", 2);
  VARDEK_ERROR("c {}", 3);
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 3u);
  // substr(3) drops the line number, which is padded to three places: "  1 [INFO] a 1" becomes "
  // [INFO] a 1".
  EXPECT_EQ(lines[0].text.substr(3), " [INFO] a 1");
  EXPECT_EQ(lines[1].text.substr(3), " [WARN] b 2");
  EXPECT_EQ(lines[2].text.substr(3), " [ERROR] c 3");
  for (const auto& line : lines) {
    EXPECT_EQ(line.function, "TestBody");
    EXPECT_EQ(line.file, __FILE__);
  }
  // Holds because the first two statements stand on adjacent lines; keep them so.
  EXPECT_EQ(lines[0].line + 1, lines[1].line);
}

TEST(LoggerMacros, OutsideTextWithBracesIsWrittenVerbatim) {
  test_support::LogCapture capture;
  // The braces are in the argument, not in the format string, so they must come out unparsed.
  VARDEK_INFO("goal: {}", "collision: {level: 3} {} {0}");
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text.substr(3), " [INFO] goal: collision: {level: 3} {} {0}");
}

TEST(LoggerMacros, StatementBelowLevelFormatsNothingAndKeepsTheCount) {
  test_support::LogCapture capture;
  int formats = 0;
  // The logger is shared by the tests of this process, so the count is compared with an earlier
  // reading, not with zero.
  const unsigned before = vardek::Logger::Instance().GetCount(spdlog::level::trace);
  VARDEK_DEBUG("{}", FormatCounter{&formats});
  EXPECT_EQ(formats, 0);
  EXPECT_EQ(vardek::Logger::Instance().GetCount(spdlog::level::trace), before);
  // Shows that the counter does move for a line that is written, which gives the zero above its
  // meaning.
  VARDEK_INFO("{}", FormatCounter{&formats});
  EXPECT_EQ(formats, 1);
  EXPECT_EQ(capture.Lines().size(), 1u);
}

// Keeps the message of every line written to it, without its number and tag.
class TextSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  bool Has(const std::string& text) {
    // base_sink holds this same mutex while it calls sink_it_, so the lookup cannot meet an
    // insertion halfway; sink_it_ must not lock it again.
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_.count(text) != 0;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string line(msg.payload.data(), msg.payload.size());
    // Keeps what follows the first "] ": "  7 [INFO] thread 0 round 5" is stored as "thread 0
    // round 5".
    texts_.insert(line.substr(line.find("] ") + 2));
  }
  void flush_() override {}

 private:
  std::set<std::string> texts_;
};

// Each thread logs a line of its own and flushes: its line is written by then, whatever the
// other thread queued meanwhile.
TEST(LoggerFlush, WaitsForTheCallersOwnLineWhileAnotherThreadLogs) {
  constexpr int kRounds = 3000;
  const auto sink = std::make_shared<TextSink>();
  vardek::Logger& logger = vardek::Logger::Instance();
  logger.AddSink(sink);
  // One slot per thread, so the threads need no lock; a slot left empty means that no line was
  // missed.
  std::vector<std::string> missing(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // t is captured by value because the loop changes it; the rest is captured by reference and
    // outlives the joins below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds && missing[t].empty(); ++round) {
        VARDEK_INFO("thread {} round {}", t, round);
        const std::string text = fmt::format("thread {} round {}", t, round);
        // Looks right after the flush, before this thread logs again; the first miss is kept and
        // ends the thread's loop.
        if (!logger.Flush() || !sink->Has(text)) missing[t] = text;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  logger.RemoveSink(sink);
  EXPECT_EQ(missing, std::vector<std::string>(2));
}

}  // namespace
