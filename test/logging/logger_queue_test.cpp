// The logger's queue seen from child processes whose writer thread is held on their first line:
// what a full queue drops and reports, and what reaches standard output at exit and at a signal.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "probe_output.h"
#include "support/child_process.h"
#include "vardek_machine/logger.h"

namespace {

using logger_test::Lines;
using test_support::ChildOptions;
using test_support::RunChild;

test_support::ChildResult ProbeQueue(const std::vector<std::string>& args) {
  ChildOptions options;
  options.environment = {
      {"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "info"}};
  auto result = RunChild(LOGGER_PROBE, args, options);
  EXPECT_FALSE(result.timed_out);
  return result;
}

std::string Numbered(int number, const std::string& tagged) {
  return fmt::format("{:3d} {}", number & 0x7F, tagged);
}

// "line 1" and then "line <first>" to "line <last>", each under its own number.
void ExpectLineRun(const std::vector<std::string>& lines, std::size_t at, int first, int last) {
  ASSERT_GE(lines.size(), at + static_cast<std::size_t>(last - first + 1));
  for (int i = first; i <= last; ++i, ++at) {
    ASSERT_EQ(lines[at], Numbered(i, "[INFO] line " + std::to_string(i)));
  }
}

TEST(LoggerQueue, FullQueueDropsTheOldestAndSaysHowMany) {
  constexpr int kExtra = 300;
  const int queue = static_cast<int>(vardek::Logger::kQueueLines);
  const int last = 1 + queue + kExtra;
  const auto result = ProbeQueue({"overflow", std::to_string(kExtra)});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const auto lines = Lines(result.out);
  // The held line, the report (numbered after every line queued), then all that fitted.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 + queue));
  EXPECT_EQ(lines[0], Numbered(1, "[INFO] line 1"));
  EXPECT_EQ(lines[1], Numbered(last + 1, "[WARN] log queue full, " + std::to_string(kExtra) +
                                             " lines dropped"));
  ExpectLineRun(lines, 2, kExtra + 2, last);
}

TEST(LoggerQueue, EveryQueuedLineIsWrittenAtExit) {
  constexpr int kQueued = 2000;
  const auto result = ProbeQueue({"exit", std::to_string(kQueued)});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const auto lines = Lines(result.out);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kQueued + 1));
  ExpectLineRun(lines, 0, 1, kQueued + 1);
}

class LoggerQueueAtSignal : public testing::TestWithParam<int> {};

TEST_P(LoggerQueueAtSignal, EveryQueuedLineIsWrittenBeforeTheSignalEndsTheProcess) {
  constexpr int kQueued = 5000;
  const auto result = ProbeQueue({"signal", std::to_string(GetParam()), std::to_string(kQueued)});
  EXPECT_EQ(result.signal, GetParam());
  const auto lines = Lines(result.out);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kQueued + 1));
  ExpectLineRun(lines, 0, 1, kQueued + 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, LoggerQueueAtSignal, testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                           return info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

}  // namespace
