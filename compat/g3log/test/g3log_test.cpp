// LOG(level) through the spdlog backend: level switches, call sites, verbatim text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include "g3log/g3log.hpp"
#include "g3log_capture.h"
#include "g3log_spdlog.h"

namespace {

// A value between INFO and WARNING, used by no other test here, so switching it off cannot silence
// their lines.
const LEVELS kNotice{400, "NOTICE"};
const LEVELS kFailure{501, "ERROR"};

// Counts how often a streamed operand is evaluated; the returned count also ends up in the logged
// text.
int Counted(int& evaluations) {
  ++evaluations;
  return evaluations;
}

TEST(G3log, DisabledLevelSkipsTheStatementAndItsOperands) {
  g3log_test::G3logCapture capture;
  int evaluations = 0;
  g3::log_levels::disable(kNotice);
  EXPECT_FALSE(g3::logLevel(kNotice));
  LOG(kNotice) << "count " << Counted(evaluations);
  EXPECT_EQ(evaluations, 0);
  EXPECT_TRUE(capture.Lines().empty());

  // The switches outlive the test, so the level has to be turned on again for whatever runs later
  // in the process.
  g3::log_levels::enable(kNotice);
  EXPECT_TRUE(g3::logLevel(kNotice));
  LOG(kNotice) << "count " << Counted(evaluations);
  EXPECT_EQ(evaluations, 1);
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0].text, "count 1");
}

TEST(G3log, LevelsAreEnabledUntilDisabledAndKnownByValue) {
  // 777 is never set, so this shows the default of a value without an entry.
  EXPECT_TRUE(g3::logLevel(LEVELS{777, "SEVEN"}));
  g3::log_levels::disable(LEVELS{778, "A"});
  // The text differs from the disabled level's, yet the answer is the same because the switches
  // are keyed by value alone.
  EXPECT_FALSE(g3::logLevel(LEVELS{778, "B"}));
  g3::log_levels::enable(LEVELS{778, "A"});
}

void LoggingCaller(int& line) {
  // The LOG statement must stay on the line directly below; anything put between the two makes the
  // expected line number wrong.
  line = __LINE__ + 1;
  LOG(kFailure) << "value = " << 2.5 << "\n";
}

TEST(G3log, EnabledLineCarriesCallSiteAndLevel) {
  g3log_test::G3logCapture capture;
  int line = 0;
  LoggingCaller(line);
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::err);
  EXPECT_EQ(lines[0].text, "value = 2.5\n");
  EXPECT_EQ(lines[0].file, __FILE__);
  EXPECT_EQ(lines[0].line, line);
  // The function name comes from __PRETTY_FUNCTION__, which holds the whole signature, so only a
  // part of it is compared.
  EXPECT_THAT(lines[0].function, testing::HasSubstr("LoggingCaller"));
}

TEST(G3log, LevelValuesMapOntoSpdlogLevels) {
  const std::pair<LEVELS, spdlog::level::level_enum> cases[] = {
      {{100, "DEBUG"}, spdlog::level::debug},
      {{300, "INFO"}, spdlog::level::info},
      {{500, "WARN"}, spdlog::level::warn},
      {{501, "ERROR"}, spdlog::level::err},
      {{1000, "FATAL"}, spdlog::level::critical}};
  g3log_test::G3logCapture capture;
  // LOG expands to a complete if/else, so it can be the loop's unbraced body.
  for (const auto& [level, expected] : cases) LOG(level) << level.text;
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].level, cases[i].second) << lines[i].text;
  }
}

TEST(G3log, BracesComeOutVerbatim) {
  g3log_test::G3logCapture capture;
  // Unbalanced and numbered braces would fail or be replaced if the text were treated as a format
  // string.
  LOG(kFailure) << "{} {0} {:>5} }{";
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0].text, "{} {0} {:>5} }{");
}

TEST(G3log, BackendIsNotRegisteredAndStartsWithoutSinks) {
  const auto logger = g3log_spdlog::Logger();
  EXPECT_EQ(spdlog::get(logger->name()), nullptr);
  EXPECT_TRUE(logger->sinks().empty());
  // Re-levelling every registered logger leaves the backend alone.
  spdlog::set_level(spdlog::level::off);
  g3log_test::G3logCapture capture;
  LOG(kFailure) << "still written";
  // Puts back spdlog's default level, since set_level acts on the registered loggers of the whole
  // process.
  spdlog::set_level(spdlog::level::info);
  EXPECT_EQ(capture.Lines().size(), 1u);
}

}  // namespace
