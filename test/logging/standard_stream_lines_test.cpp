// std::cout and std::cerr redirected to the logger: whole lines, as written, at the stream's
// level, never mixed between threads, dropped and counted when the queue is full.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "probe_output.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/standard_stream_lines.h"

namespace {

using test_support::CapturedLine;

std::vector<std::string> Texts(const std::vector<CapturedLine>& lines) {
  std::vector<std::string> texts;
  for (const CapturedLine& line : lines) texts.push_back(line.text);
  return texts;
}

TEST(StandardStreamLines, EachWholeLineGoesAsItIsAtItsStreamsLevel) {
  test_support::LogCapture capture;
  {
    const vardek::StandardStreamLines redirected;
    std::cout << "first part, " << 42 << std::flush << " {braces} kept" << std::endl;
    std::cerr << "an error" << '\n' << "two\nlines in one write\n";
    std::cout << "no newline yet";
    std::cout << ", now\n";
  }
  const std::vector<CapturedLine> lines = capture.Lines();
  EXPECT_EQ(Texts(lines),
            (std::vector<std::string>{"first part, 42 {braces} kept", "an error", "two",
                                      "lines in one write", "no newline yet, now"}));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].level, spdlog::level::info);
  EXPECT_EQ(lines[1].level, spdlog::level::err);
  EXPECT_EQ(lines[4].level, spdlog::level::info);
}

// Two threads write their lines bit by bit at once: each line arrives whole. A thread's last text
// without a newline goes when the thread ends.
TEST(StandardStreamLines, TheLinesOfTwoThreadsNeverMix) {
  constexpr int kLines = 200;
  test_support::LogCapture capture;
  {
    const vardek::StandardStreamLines redirected;
    std::vector<std::thread> writers;
    for (const char* name : {"alpha", "beta"}) {
      writers.emplace_back([name] {
        for (int i = 0; i < kLines; ++i) std::cout << name << ' ' << i << '\n';
        std::cout << name << " unfinished";
      });
    }
    for (std::thread& writer : writers) writer.join();
  }
  std::vector<std::string> texts = Texts(capture.Lines());
  ASSERT_EQ(texts.size(), 2u * (kLines + 1));
  for (const char* name : {"alpha", "beta"}) {
    int next = 0;
    for (const std::string& text : texts) {
      if (text.rfind(name, 0) != 0) continue;
      if (next == kLines) {
        EXPECT_EQ(text, std::string(name) + " unfinished");
      } else {
        EXPECT_EQ(text, std::string(name) + ' ' + std::to_string(next));
      }
      ++next;
    }
    EXPECT_EQ(next, kLines + 1) << name;
  }
}

TEST(StandardStreamLines, TheStreamsGetTheirOwnBuffersBack) {
  std::streambuf* const out = std::cout.rdbuf();
  std::streambuf* const err = std::cerr.rdbuf();
  {
    const vardek::StandardStreamLines redirected;
    EXPECT_NE(std::cout.rdbuf(), out);
    EXPECT_NE(std::cerr.rdbuf(), err);
  }
  EXPECT_EQ(std::cout.rdbuf(), out);
  EXPECT_EQ(std::cerr.rdbuf(), err);
}

// In a probe whose writer is held on its first line: a whole queue's worth of std::cout lines
// is handed over without a wait; those beyond the places INFO may take are dropped, and counted
// before the next line written.
TEST(StandardStreamLines, AFullQueueDropsAndCounts) {
  constexpr int kLines = static_cast<int>(vardek::Logger::kQueueLines);
  constexpr int kKept = kLines - static_cast<int>(vardek::Logger::kReserveLines);
  test_support::ChildOptions options;
  options.environment = {
      {"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "info"}};
  const auto result =
      test_support::RunChild(LOGGER_PROBE, {"stream-flood", std::to_string(kLines)}, options);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const std::vector<std::string> lines = logger_test::Lines(result.out);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 + kKept));
  EXPECT_EQ(lines[0], "  1 [INFO] line 1");
  EXPECT_EQ(lines[1], fmt::format("  2 [WARN] log queue full, {} lines dropped", kLines - kKept));
  EXPECT_EQ(lines[2], "stream 1");
  EXPECT_EQ(lines.back(), "stream " + std::to_string(kKept));
}

}  // namespace
