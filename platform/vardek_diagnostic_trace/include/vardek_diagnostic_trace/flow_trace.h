// Traces the steps of named request flows and checks each flow against the steps that its
// configuration expects. The process has one instance; every call is safe from any thread.
//
// The configuration is YAML: under "tasks", each task maps to the list of its steps.
//
//   tasks:
//     arm_moveJ_task: [arm_moveJ, task_completed]
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rclcpp {
class Node;
}  // namespace rclcpp

namespace vardek::trace {

enum class TraceKind { kReset, kTrace, kCheck };

// One call to the facility.
struct TraceRecord {
  TraceKind kind;
  std::string task;
  std::string step;  // Trace only
  bool ok;           // Trace: as given; CheckFlow: its answer; ResetFlow: true
  bool operator==(const TraceRecord& other) const {
    return kind == other.kind && task == other.task && step == other.step && ok == other.ok;
  }
};

class FlowTrace {
 public:
  static FlowTrace& GetInstance();
  FlowTrace(const FlowTrace&) = delete;
  FlowTrace& operator=(const FlowTrace&) = delete;

  // Loads the expected steps and forgets every flow traced so far. A missing or malformed
  // file answers false, logged, and keeps what was loaded before. The node only names the
  // caller in the log; it is not kept.
  bool Init(const std::string& config_path, std::shared_ptr<rclcpp::Node> node);
  // Starts the flow of `task` afresh.
  void ResetFlow(const std::string& task);
  // Marks `step` of `task` as passed or failed; the latest mark of a step counts.
  void Trace(const std::string& task, const std::string& step, bool ok);
  // True when every step expected of `task` has passed since its last reset (a task without
  // configured steps expects none). Otherwise logs a WARN naming the steps that did not.
  bool CheckFlow(const std::string& task);

  // Test API: the calls since the last ClearRecords, oldest first; only the latest
  // kMaxRecords are kept.
  static constexpr std::size_t kMaxRecords = 10000;
  std::vector<TraceRecord> Records() const;
  void ClearRecords();

 private:
  FlowTrace() = default;
  void Record(TraceKind kind, const std::string& task, const std::string& step, bool ok);

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> expected_;
  std::map<std::string, std::map<std::string, bool>> flows_;  // task -> step -> passed
  std::deque<TraceRecord> records_;
};

}  // namespace vardek::trace
