/*
 * Checks that constructing a FlowTraceGuard records a reset for its task in the process-wide
 * FlowTrace and that destroying it records a check, while an empty name records nothing; each test
 * clears the shared records first, since they outlive a test.
 */
#include "vardek_machine/ros_centre/flow_trace_guard.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using orvis::arm_control::ros_centre::FlowTraceGuard;
using vardek::trace::FlowTrace;
using vardek::trace::TraceKind;
using vardek::trace::TraceRecord;

TEST(FlowTraceGuard, ResetsOnEntryAndChecksOnEveryWayOut) {
  FlowTrace& trace = FlowTrace::GetInstance();
  trace.ClearRecords();
  auto leave_early = [](bool early) {
    FlowTraceGuard guard("arm_action_task");
    if (early) return;
    FlowTrace::GetInstance().Trace("arm_action_task", "arm_action", true);
  };
  // The early return adds reset and check, the full run reset, trace and check: five records in
  // order.
  leave_early(true);
  leave_early(false);
  std::vector<TraceKind> calls;
  for (const TraceRecord& record : trace.Records()) {
    EXPECT_EQ(record.task, "arm_action_task");
    calls.push_back(record.kind);
  }
  EXPECT_EQ(calls, (std::vector<TraceKind>{TraceKind::kReset, TraceKind::kCheck, TraceKind::kReset,
                                           TraceKind::kTrace, TraceKind::kCheck}));
}

TEST(FlowTraceGuard, AnEmptyNameDoesNothing) {
  FlowTrace& trace = FlowTrace::GetInstance();
  trace.ClearRecords();
  { FlowTraceGuard guard(""); }
  EXPECT_TRUE(trace.Records().empty());
}

}  // namespace
