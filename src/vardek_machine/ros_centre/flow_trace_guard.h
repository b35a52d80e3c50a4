// Resets a flow-trace task on construction and checks it when the scope ends, on every path.
#pragma once

#include <string>
#include <utility>

#include "vardek_diagnostic_trace/flow_trace.h"

namespace orvis::arm_control::ros_centre {

class FlowTraceGuard {
 public:
  // An empty task name makes the guard do nothing.
  explicit FlowTraceGuard(std::string task) : task_(std::move(task)) {
    if (!task_.empty()) vardek::trace::FlowTrace::GetInstance().ResetFlow(task_);
  }
  ~FlowTraceGuard() {
    if (!task_.empty()) (void)vardek::trace::FlowTrace::GetInstance().CheckFlow(task_);
  }
  FlowTraceGuard(const FlowTraceGuard&) = delete;
  FlowTraceGuard& operator=(const FlowTraceGuard&) = delete;

 private:
  std::string task_;
};

}  // namespace orvis::arm_control::ros_centre
