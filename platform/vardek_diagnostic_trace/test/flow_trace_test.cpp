// The flow trace: what it records, when a flow checks out, and which configurations load.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "vardek_diagnostic_trace/flow_trace.h"

namespace {

using vardek::trace::FlowTrace;
using vardek::trace::TraceKind;
using vardek::trace::TraceRecord;

constexpr char kTask[] = "arm_moveJ_task";

// Every test shares the instance GetInstance returns, so a test starts from a known state only
// because SetUp reloads the configuration and empties the records. Each test also calls ResetFlow
// before it checks a flow.
class Flows : public ::testing::Test {
 protected:
  void SetUp() override {
    // The assertion keeps a test body from running on a configuration that did not load. idle_task
    // is configured with an empty list, which differs from a task the file does not name.
    ASSERT_TRUE(Load("tasks:\n  arm_moveJ_task: [arm_moveJ, task_completed]\n  idle_task: []\n"));
    trace_.ClearRecords();
  }
  bool Load(const std::string& text) {
    const auto path = directory_ / "flow_trace.yaml";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Init reads it.
    std::ofstream(path) << text;
    return trace_.Init(path.string(), nullptr);
  }

  test_support::TempDir directory_;
  FlowTrace& trace_ = FlowTrace::GetInstance();
};

TEST_F(Flows, RecordsEveryCallInOrder) {
  trace_.ResetFlow(kTask);
  trace_.Trace(kTask, "arm_moveJ", true);
  trace_.Trace(kTask, "task_completed", false);
  trace_.CheckFlow(kTask);
  // The check record carries the outcome of CheckFlow, false here because task_completed was
  // traced as failed. Reset and check records have an empty step.
  const std::vector<TraceRecord> expected = {{TraceKind::kReset, kTask, "", true},
                                             {TraceKind::kTrace, kTask, "arm_moveJ", true},
                                             {TraceKind::kTrace, kTask, "task_completed", false},
                                             {TraceKind::kCheck, kTask, "", false}};
  EXPECT_EQ(trace_.Records(), expected);
  trace_.ClearRecords();
  EXPECT_TRUE(trace_.Records().empty());
}

struct CheckCase {
  const char* name;
  std::vector<std::pair<std::string, bool>> before_reset;
  std::vector<std::pair<std::string, bool>> after_reset;
  const char* task;
  bool passes;
  const char* missing;  // named in the WARN line when the flow fails
};

class CheckFlow : public Flows, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckFlow, PassesOnlyWhenEveryExpectedStepPassedSinceTheReset) {
  const CheckCase& row = GetParam();
  // These marks must be wiped by the reset below, or the ResetForgetsEarlierSteps row would pass
  // its check.
  for (const auto& [step, ok] : row.before_reset) trace_.Trace(row.task, step, ok);
  trace_.ResetFlow(row.task);
  for (const auto& [step, ok] : row.after_reset) trace_.Trace(row.task, step, ok);
  // The capture begins after the tracing, so the lines tested below come from CheckFlow.
  test_support::LogCapture capture;
  EXPECT_EQ(trace_.CheckFlow(row.task), row.passes);
  if (row.passes) {
    EXPECT_TRUE(capture.Lines().empty());
  } else {
    EXPECT_TRUE(
        capture.Contains(std::string("flow ") + row.task + " is missing steps: " + row.missing));
  }
}

// A later mark replaces an earlier one: arm_moveJ marked false and then true passes. A task
// missing from the configuration passes even with a failed step, and several missing steps are
// joined by a comma.
INSTANTIATE_TEST_SUITE_P(
    FlowTrace, CheckFlow,
    ::testing::Values(
        CheckCase{
            "AllStepsPassed", {}, {{"arm_moveJ", true}, {"task_completed", true}}, kTask, true, ""},
        CheckCase{"StepMissing", {}, {{"arm_moveJ", true}}, kTask, false, "task_completed"},
        CheckCase{"StepFailed",
                  {},
                  {{"arm_moveJ", false}, {"task_completed", true}},
                  kTask,
                  false,
                  "arm_moveJ"},
        CheckCase{"LatestMarkCounts",
                  {},
                  {{"arm_moveJ", false}, {"arm_moveJ", true}, {"task_completed", true}},
                  kTask,
                  true,
                  ""},
        CheckCase{"ResetForgetsEarlierSteps",
                  {{"arm_moveJ", true}, {"task_completed", true}},
                  {},
                  kTask,
                  false,
                  "arm_moveJ, task_completed"},
        CheckCase{"TaskWithoutSteps", {}, {}, "idle_task", true, ""},
        CheckCase{"UnconfiguredTask", {}, {{"anything", false}}, "other_task", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct InitCase {
  const char* name;
  const char* text;  // null: no file at all
};

class InitFails : public Flows, public ::testing::WithParamInterface<InitCase> {};

// A configuration that fails keeps the one loaded before.
TEST_P(InitFails, AnswersFalseAndKeepsTheLoadedSteps) {
  test_support::LogCapture capture;
  if (GetParam().text == nullptr) {
    EXPECT_FALSE(trace_.Init((directory_ / "missing.yaml").string(), nullptr));
  } else {
    // Load overwrites the file SetUp wrote, so steps that survive can come only from what the
    // trace already holds in memory.
    EXPECT_FALSE(Load(GetParam().text));
  }
  EXPECT_TRUE(capture.Contains("not loaded"));
  trace_.ResetFlow(kTask);
  // No step was traced since the reset, so the check fails only while kTask still has expected
  // steps. Had the failed Init dropped them, the flow would pass like the UnconfiguredTask row.
  EXPECT_FALSE(trace_.CheckFlow(kTask));
}

// The rows go from no file, through broken YAML and a missing tasks key, to a scalar where a list
// belongs and a list where a step name belongs.
INSTANTIATE_TEST_SUITE_P(
    FlowTrace, InitFails,
    ::testing::Values(InitCase{"MissingFile", nullptr}, InitCase{"NotYaml", "tasks: [unclosed"},
                      InitCase{"NoTasks", "steps: []\n"},
                      InitCase{"StepsNotAList", "tasks:\n  arm_moveJ_task: arm_moveJ\n"},
                      InitCase{"StepNotAName", "tasks:\n  arm_moveJ_task: [[arm_moveJ]]\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
