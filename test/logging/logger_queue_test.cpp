// The logger's queue seen from child processes whose writer thread is held on their first line:
// what a full queue refuses and reports, what reaches standard output when the process ends in
// each way, and how many writes it takes.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "probe_output.h"
#include "support/child_process.h"
#include "support/occurrences.h"
#include "support/temp_dir.h"
#include "vardek_machine/logger.h"

namespace {

using logger_test::Lines;
using test_support::ChildOptions;
using test_support::RunChild;

constexpr int kQueue = static_cast<int>(vardek::Logger::kQueueLines);
constexpr int kReserve = static_cast<int>(vardek::Logger::kReserveLines);
constexpr int kShare = static_cast<int>(vardek::Logger::kSourceShareLines);

test_support::ChildResult ProbeQueue(const std::vector<std::string>& args,
                                     ChildOptions options = {}) {
  options.environment = {
      {"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "info"}};
  auto result = RunChild(LOGGER_PROBE, args, options);
  EXPECT_FALSE(result.timed_out);
  return result;
}

std::string Numbered(int number, const std::string& tagged) {
  return fmt::format("{:3d} {}", number & 0x7F, tagged);
}

// "line <first>" to "line <last>", each under its own number.
void ExpectLineRun(const std::vector<std::string>& lines, std::size_t at, int first, int last) {
  ASSERT_GE(lines.size(), at + static_cast<std::size_t>(last - first + 1));
  for (int i = first; i <= last; ++i, ++at) {
    ASSERT_EQ(lines[at], Numbered(i, "[INFO] line " + std::to_string(i)));
  }
}

// Behind the held "line 1": `info` INFO lines, `errors` ERROR lines, `late` INFO lines.
struct FloodCase {
  const char* name;
  int info;
  int errors;
  int late;
};

class LoggerFlood : public testing::TestWithParam<FloodCase> {};

// The held line is out of the queue: behind it INFO lines fill all but the reserve, ERROR lines
// what INFO left of it and the one thread's share of the reserve; the rest are refused, numbered
// all the same, and the report comes before the first line after the held one.
TEST_P(LoggerFlood, InfoLeavesTheReserveToErrorsAndTheRefusedAreCounted) {
  const FloodCase& c = GetParam();
  const auto result = ProbeQueue(
      {"flood", std::to_string(c.info), std::to_string(c.errors), std::to_string(c.late)});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const int kept_info = std::min(c.info, kQueue - kReserve);
  const int kept_errors = std::min(c.errors, kQueue - kReserve - kept_info + kShare);
  const int refused = c.info + c.errors + c.late - kept_info - kept_errors;
  const int last_number = 1 + c.info + c.errors + c.late;
  const auto lines = Lines(result.out);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 + kept_info + kept_errors));
  EXPECT_EQ(lines[0], Numbered(1, "[INFO] line 1"));
  EXPECT_EQ(lines[1], Numbered(last_number + 1, "[WARN] log queue full, " +
                                                    std::to_string(refused) + " lines dropped"));
  ExpectLineRun(lines, 2, 2, kept_info + 1);
  for (int i = 1; i <= kept_errors; ++i) {
    ASSERT_EQ(lines[1 + kept_info + i],
              Numbered(1 + c.info + i, "[ERROR] error " + std::to_string(i)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoggerFlood,
    testing::Values(FloodCase{"ErrorBetweenTwoFloods", kQueue + 300, 1, kQueue},
                    FloodCase{"ErrorsPastTheReserve", kQueue, kReserve + 20, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// One thread that floods ERROR lines takes its share of the reserve, not the reserve: another
// thread's ERROR line finds a place behind them.
TEST(LoggerQueue, AFloodOfErrorsFromOneThreadLeavesRoomForAnothersError) {
  const auto result = ProbeQueue({"crowd", std::to_string(kQueue + 100)});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const auto lines = Lines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().substr(4), "[ERROR] the other thread's error");
}

// 2000 lines behind the held one, then the process ends as the case says.
struct EndCase {
  const char* name;
  std::vector<std::string> args;
  int signal;  // 0: exit code 0
};

class LoggerQueueAtTheEnd : public testing::TestWithParam<EndCase> {};

TEST_P(LoggerQueueAtTheEnd, EveryQueuedLineIsWrittenBeforeTheProcessEnds) {
  constexpr int kQueued = 2000;
  const EndCase& c = GetParam();
  std::vector<std::string> args = c.args;
  args.push_back(std::to_string(kQueued));
  const auto result = ProbeQueue(args);
  EXPECT_EQ(result.signal, c.signal) << result.err;
  if (c.signal == 0) {
    EXPECT_EQ(result.exit_code, 0) << result.err;
  }
  const auto lines = Lines(result.out);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kQueued + 1));
  ExpectLineRun(lines, 0, 1, kQueued + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LoggerQueueAtTheEnd,
    testing::Values(EndCase{"Exit", {"exit"}, 0},
                    EndCase{"SIGINT", {"signal", std::to_string(SIGINT)}, SIGINT},
                    EndCase{"SIGTERM", {"signal", std::to_string(SIGTERM)}, SIGTERM},
                    EndCase{"SIGINTHandedBack", {"handed-back", std::to_string(SIGINT)}, SIGINT},
                    EndCase{"SIGABRTFromOutside", {"abort-from-outside"}, SIGABRT}),
    [](const auto& info) { return std::string(info.param.name); });

// "line 1" to "line 1000" handed over, then the logging thread stopped inside the hand-over of
// its next line, as the case says: every line before it is written all the same.
struct StopCase {
  const char* name;
  const char* stop;
  int signal;
};

class LoggerStopInsideAPost : public testing::TestWithParam<StopCase> {};

TEST_P(LoggerStopInsideAPost, EveryLineHandedOverBeforeIsWritten) {
  constexpr int kLines = 1000;
  const StopCase& c = GetParam();
  const auto result = ProbeQueue({"stop-inside-post", std::to_string(kLines), c.stop});
  EXPECT_EQ(result.signal, c.signal) << result.err;
  EXPECT_NE(result.err.find("allocation hook taken"), std::string::npos) << result.err;
  const auto lines = Lines(result.out);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kLines));
  ExpectLineRun(lines, 0, 1, kLines);
}

INSTANTIATE_TEST_SUITE_P(Stops, LoggerStopInsideAPost,
                         testing::Values(StopCase{"SIGINT", "sigint", SIGINT},
                                         StopCase{"Abort", "abort", SIGABRT},
                                         StopCase{"Terminate", "terminate", SIGABRT}),
                         [](const auto& info) { return std::string(info.param.name); });

// 100,000 lines into a standard output that nobody reads: the writer blocks in its write, and the
// process still ends once the exit has waited for it (2 s). The fault is an exit that waits for
// ever; the child's time-out, the exit's wait and a margin no loaded machine needs, guards against
// that.
class LoggerUnreadOutput : public testing::TestWithParam<std::string> {};

TEST_P(LoggerUnreadOutput, TheProcessEndsWhileTheWriterIsBlockedOnIt) {
  ChildOptions options;
  options.leave_output_unread = true;
  options.timeout = std::chrono::seconds(2 + 10);
  const auto result = ProbeQueue({"log-then-end", "100000", GetParam()}, options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("returns from main"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Ends, LoggerUnreadOutput, testing::Values("return", "handled-sigint"),
                         [](const auto& info) {
                           return info.param == "return" ? std::string("ReturnFromMain")
                                                         : std::string("SigintHandledByTheProgram");
                         });

// A line that reaches the writer after the exit's flush and blocks it in a sink holds the exit
// no longer than the flush would: the process ends with the line before it written.
TEST(LoggerExit, AWriterHeldAfterTheFlushIsLeftToTheEndOfTheProcess) {
  ChildOptions options;
  options.timeout = std::chrono::seconds(2 + 2 + 10);
  const auto result = ProbeQueue({"blocked-after-the-exits-flush"}, options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("returns from main"), std::string::npos) << result.err;
  EXPECT_EQ(Lines(result.out), std::vector<std::string>{Numbered(1, "[INFO] last")});
}

// Started without a standard output: the file the program opens first takes no log line, though
// it would get descriptor 1.
TEST(LoggerStandardOutput, AMissingOneIsNotTheNextFileOpened) {
  test_support::TempDir directory;
  const std::filesystem::path file = directory / "first_opened";
  ChildOptions options;
  options.no_output = true;
  const auto result = ProbeQueue({"open-then-log", file.string()}, options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("opened descriptor"), std::string::npos) << result.err;
  std::ifstream opened(file);
  const std::string text((std::istreambuf_iterator<char>(opened)),
                         std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "");
}

// Standard output on a device that refuses every write: the batches are dropped, which is said
// once on standard error, and the program goes on to its end. The WARN and ERROR lines each end
// a batch: two writes fail.
TEST(LoggerStandardOutput, AWriteErrorIsSaidOnceOnStandardError) {
  ChildOptions options;
  options.output_file = "/dev/full";
  const auto result = ProbeQueue({"levels"}, options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(test_support::Occurrences(
                result.err, "standard output cannot be written (No space left on device)"),
            1u)
      << result.err;
}

TEST(LoggerQueue, QueuedLinesGoOutInBatches) {
  constexpr int kQueued = 2000;
  const auto result = ProbeQueue({"writes", std::to_string(kQueued)});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  long writes = -1;
  ASSERT_EQ(std::sscanf(result.err.c_str(), "writes %ld", &writes), 1) << result.err;
  EXPECT_EQ(Lines(result.out).size(), static_cast<std::size_t>(kQueued + 1));
  EXPECT_GE(writes, 1);
  EXPECT_LE(writes, kQueued / 100);
}

}  // namespace
