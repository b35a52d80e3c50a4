// std::cout and std::cerr redirected to the logger in this process: whole lines, as written, at
// the stream's level, never mixed between threads.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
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

}  // namespace
