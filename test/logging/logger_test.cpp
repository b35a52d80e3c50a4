// The logging macros in this process: prefixes, call sites, the check line, verbatim text.
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "vardek_machine/logger.h"

namespace {

struct FormatCounter {
  int* formats;
};

}  // namespace

template <>
struct fmt::formatter<FormatCounter> : fmt::formatter<int> {
  template <typename Context>
  auto format(const FormatCounter& counter, Context& context) const {
    ++*counter.formats;
    return fmt::formatter<int>::format(*counter.formats, context);
  }
};

namespace {

bool Refuse() { return false; }
bool Accept() { return true; }

bool CheckedCaller(bool& reached_end, int& check_line) {
  VARDEK_CHECK(Accept());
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
  EXPECT_EQ(lines[0].text.substr(3), " [INFO] a 1");
  EXPECT_EQ(lines[1].text.substr(3), " [WARN] b 2");
  EXPECT_EQ(lines[2].text.substr(3), " [ERROR] c 3");
  for (const auto& line : lines) {
    EXPECT_EQ(line.function, "TestBody");
    EXPECT_EQ(line.file, __FILE__);
  }
  EXPECT_EQ(lines[0].line + 1, lines[1].line);
}

TEST(LoggerMacros, OutsideTextWithBracesIsWrittenVerbatim) {
  test_support::LogCapture capture;
  VARDEK_INFO("goal: {}", "collision: {level: 3} {} {0}");
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text.substr(3), " [INFO] goal: collision: {level: 3} {} {0}");
}

TEST(LoggerMacros, StatementBelowLevelFormatsNothingAndKeepsTheCount) {
  test_support::LogCapture capture;
  int formats = 0;
  const unsigned before = vardek::Logger::Instance().GetCount(spdlog::level::trace);
  VARDEK_DEBUG("{}", FormatCounter{&formats});
  EXPECT_EQ(formats, 0);
  EXPECT_EQ(vardek::Logger::Instance().GetCount(spdlog::level::trace), before);
  VARDEK_INFO("{}", FormatCounter{&formats});
  EXPECT_EQ(formats, 1);
  EXPECT_EQ(capture.Lines().size(), 1u);
}

}  // namespace
