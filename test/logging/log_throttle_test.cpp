// A line let through once a period with the count of its occurrences.
#include "vardek_machine/log_throttle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using vardek::LogThrottle;

// Gives the throttle made-up time points, so whole periods pass without sleeping, then drives the
// logging macro against the real clock. An occurrence inside the period after a let-through line
// answers 0; a later one answers how many there were since that line, itself included, and the
// count starts afresh.
TEST(LogThrottle, AnswersTheOccurrencesSinceTheLastLineOnceAPeriod) {
  LogThrottle throttle(1s);
  const LogThrottle::Clock::time_point start(100s);
  EXPECT_EQ(throttle.Occurred(start), 1u);
  EXPECT_EQ(throttle.Occurred(start + 300ms), 0u);
  EXPECT_EQ(throttle.Occurred(start + 999ms), 0u);
  // Counts the calls at 300 ms, 999 ms and this one; exactly one period is already enough.
  EXPECT_EQ(throttle.Occurred(start + 1s), 3u);
  EXPECT_EQ(throttle.Occurred(start + 1500ms), 0u);
  // After a quiet spell the next occurrence is let through at once.
  EXPECT_EQ(throttle.Occurred(start + 5s), 2u);
  EXPECT_EQ(throttle.Occurred(start + 5s + 1ms), 0u);
}

// A count let through long after its burst says what time it covers: from the line before.
TEST(LogThrottle, ACountSaysTheTimeSinceTheLineBefore) {
  LogThrottle throttle(1s);
  const LogThrottle::Clock::time_point start(100s);
  // A negative start value shows that the first call really writes the 0.
  LogThrottle::Clock::duration covered(-1s);
  EXPECT_EQ(throttle.Occurred(covered, start), 1u);
  EXPECT_EQ(covered, 0s);
  EXPECT_EQ(throttle.Occurred(covered, start + 1200ms), 1u);
  EXPECT_EQ(covered, 1200ms);
  EXPECT_EQ(throttle.Occurred(covered, start + 1500ms), 0u);
  EXPECT_EQ(throttle.Occurred(covered, start + 2s), 0u);
  // The call at 2 s came only 800 ms after the line at 1200 ms, so it was held back and is counted
  // here with the one at 1500 ms.
  EXPECT_EQ(throttle.Occurred(covered, start + 1h), 3u);
  EXPECT_EQ(covered, 1h - 1200ms);
}

TEST(LogThrottle, TheFirstLineIsWrittenAsItIsTheNextWithTheCount) {
  test_support::LogCapture log;
  LogThrottle throttle(1ms);
  const auto start = std::chrono::steady_clock::now();
  int calls = 0;
  while (std::chrono::steady_clock::now() - start < 5ms) {
    ++calls;
    VARDEK_ERROR_THROTTLED(throttle, "lost {}", "sample");
  }
  const auto lines = log.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].text.substr(4), "[ERROR] lost sample");
  const std::regex counted_line(
      R"(\[ERROR\] lost sample \((\d+) times in the (\d+\.\d) s since the last such line\))");
  int counted = 1;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::smatch match;
    const std::string text = lines[i].text.substr(4);
    ASSERT_TRUE(std::regex_match(text, match, counted_line)) << text;
    EXPECT_GE(std::stoi(match[1]), 2);
    counted += std::stoi(match[1]);
  }
  // The sum starts at 1 for the first line, which carries no count. Calls after the last line are
  // in no count, so it may fall short of calls but not exceed it.
  EXPECT_LE(counted, calls);
}

}  // namespace
