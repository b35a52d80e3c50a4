// The logger's environment, sinks and numbering, seen from child processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <set>

#include "probe_output.h"
#include "support/child_process.h"

namespace {

using logger_test::Lines;
using test_support::ChildOptions;
using test_support::RunChild;

// Starts the probe program anew for each case, so that every one gets a fresh logger with its own
// environment, and compares what the child prints. Probe removes the three logging variables,
// applies the values of the case and checks that the child ended normally. The table settles which
// values are accepted and what is said about the others; the numbering tests then use accepted
// values only and look at the counter: in sequence, without a sink and with several threads.
constexpr const char* kStdoutUnset =
    "environment variable SPDLOG_STDOUT is not set, and set true\n";
constexpr const char* kStdoutInvalid =
    "environment variable SPDLOG_STDOUT is invalid, and set true\n";
// An unset and an invalid value lead to the same setting, here false and for stdout true; only the
// message differs.
constexpr const char* kSystemdUnset =
    "environment variable SPDLOG_SYSTEMD is not set, and set false\n";
constexpr const char* kSystemdInvalid =
    "environment variable SPDLOG_SYSTEMD is invalid, and set false\n";
constexpr const char* kLevelUnset =
    "environment variable SPDLOG_LEVEL is not set, and set default level\n";
// The default level lets through the same lines as info: the debug line of the probe is missing
// from the expected output.
constexpr const char* kLevelInvalid =
    "environment variable SPDLOG_LEVEL is invalid, and set default level\n";

using Env = std::map<std::string, std::optional<std::string>>;

// Runs the probe with only the given logging variables set.
test_support::ChildResult Probe(const Env& env, const std::vector<std::string>& args) {
  ChildOptions options;
  // An empty optional removes the variable from the child, so settings of the shell that runs the
  // tests cannot reach it.
  options.environment = {{"SPDLOG_STDOUT", std::nullopt},
                         {"SPDLOG_SYSTEMD", std::nullopt},
                         {"SPDLOG_LEVEL", std::nullopt}};
  // Applied after the removals, so a value of the case wins. An empty string is still a set
  // variable, which the logger reports as invalid and not as unset.
  for (const auto& [name, value] : env) options.environment[name] = value;
  auto result = RunChild(LOGGER_PROBE, args, options);
  // EXPECT and not ASSERT: the result goes back to the caller even after a failure, and ASSERT
  // cannot be used in a function that returns a value.
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return result;
}

struct EnvironmentCase {
  // Becomes part of the test's name, so it has to be unique in the table and made of letters and
  // digits.
  const char* name;
  Env env;
  // The whole output, start-up messages first and log lines after them; it is compared for
  // equality, so one extra line fails the case.
  std::string expected_stdout;
};

// Output of the "levels" scenario at info. The debug line is held back and takes no number, so the
// info line is 1.
const std::string kAllLevels =
    "  1 [INFO] info line\n  2 [WARN] warn line\n  3 [ERROR] error line\n";

class LoggerEnvironment : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(LoggerEnvironment, StartUpMessagesSinksAndLevel) {
  const auto& c = GetParam();
  EXPECT_EQ(Probe(c.env, {"levels"}).out, c.expected_stdout);
}

// Values are matched exactly: "False", "INFO" and "warn" are invalid, while "warning" is accepted.
// With stdout off the log lines vanish, but the messages about the other two variables are still
// printed. Numbers go only to lines that pass the level, so at warning the WARN line is 1, and at
// debug it is 3.
INSTANTIATE_TEST_SUITE_P(
    Table, LoggerEnvironment,
    testing::Values(
        EnvironmentCase{
            "NothingSet", {}, std::string(kStdoutUnset) + kSystemdUnset + kLevelUnset + kAllLevels},
        EnvironmentCase{
            "StdoutOff", {{"SPDLOG_STDOUT", "false"}}, std::string(kSystemdUnset) + kLevelUnset},
        EnvironmentCase{"StdoutEmptyIsInvalid",
                        {{"SPDLOG_STDOUT", ""}},
                        std::string(kStdoutInvalid) + kSystemdUnset + kLevelUnset + kAllLevels},
        EnvironmentCase{
            "SystemdFalseIsSilent",
            {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "info"}},
            kAllLevels},
        EnvironmentCase{
            "SystemdCapitalFalseIsInvalid",
            {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "False"}, {"SPDLOG_LEVEL", "info"}},
            std::string(kSystemdInvalid) + kAllLevels},
        EnvironmentCase{
            "SystemdOnKeepsStdout",
            {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "true"}, {"SPDLOG_LEVEL", "info"}},
            kAllLevels},
        EnvironmentCase{
            "LevelWarnIsInvalid",
            {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "warn"}},
            std::string(kLevelInvalid) + kAllLevels},
        EnvironmentCase{
            "LevelOffIsInvalid",
            {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "off"}},
            std::string(kLevelInvalid) + kAllLevels},
        EnvironmentCase{
            "LevelUpperCaseIsInvalid",
            {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "INFO"}},
            std::string(kLevelInvalid) + kAllLevels},
        EnvironmentCase{
            "LevelEmptyIsInvalid",
            {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", ""}},
            std::string(kLevelInvalid) + kAllLevels},
        EnvironmentCase{
            "LevelDebugNumbersEveryLevel",
            {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "debug"}},
            "  1 [DEBUG] debug line\n  2 [INFO] info line\n  3 [WARN] warn line\n"
            "  4 [ERROR] error line\n"},
        EnvironmentCase{
            "LevelWarningSkipsInfo",
            {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "warning"}},
            "  1 [WARN] warn line\n  2 [ERROR] error line\n"},
        EnvironmentCase{
            "LevelErrorNumbersFirstErrorOne",
            {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "error"}},
            "  1 [ERROR] error line\n"},
        EnvironmentCase{
            "LevelCriticalWritesNothing",
            {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "critical"}},
            ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Each variable has an accepted value, so no start-up message comes before the log lines and
// lines[0] is the first of them.
const Env kQuiet = {
    {"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "info"}};

TEST(LoggerNumbering, WrapsModulo128RightAligned) {
  const auto lines = Lines(Probe(kQuiet, {"count", "301"}).out);
  ASSERT_EQ(lines.size(), 301u);
  EXPECT_EQ(lines[0], "  1 [INFO] line 1");
  EXPECT_EQ(lines[126], "127 [INFO] line 127");
  EXPECT_EQ(lines[127], "  0 [INFO] line 128");
  EXPECT_EQ(lines[128], "  1 [INFO] line 129");
  EXPECT_EQ(lines[300], " 45 [INFO] line 301");
}

TEST(LoggerNumbering, CounterAdvancesWithoutSinks) {
  const auto result =
      Probe({{"SPDLOG_STDOUT", "false"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "info"}},
            {"counter"});
  // The probe logs three lines and prints the counter with printf, which the setting for the log's
  // stdout does not touch. The 3 shows that lines are counted though none is written.
  EXPECT_EQ(result.out, "counter 3\n");
}

TEST(LoggerNumbering, ConcurrentLinesAreWholeAndNumberedOnce) {
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 160;  // 1280 lines: every number 0..127 exactly ten times
  const auto lines =
      Lines(Probe(kQuiet, {"threads", std::to_string(kThreads), std::to_string(kLinesEach)}).out);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesEach));
  // Has to match the whole line, so two lines run together or one cut short fail.
  const std::regex whole(R"(^( {0,2}\d{1,3}) \[INFO\] thread (\d) message (\d+)$)");
  std::map<int, int> per_number;
  std::set<std::string> messages;
  for (const auto& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
    // std::stoi skips the blanks that pad the number to three places.
    ++per_number[std::stoi(match[1])];
    messages.insert(std::string(match[2]) + "/" + std::string(match[3]));
  }
  // The set keeps each pair of thread and message once; as many pairs as lines means that no line
  // came twice, and with the total checked above, that none was lost.
  EXPECT_EQ(messages.size(), lines.size());
  ASSERT_EQ(per_number.size(), 128u);
  for (const auto& [number, count] : per_number) EXPECT_EQ(count, 10) << "number " << number;
}

}  // namespace
