/*
 * Keeps, behind one mutex, the expected steps of each task, the latest mark of each traced step
 * and a bounded log of calls. Init fills the expectations from YAML, ResetFlow and Trace change
 * the marks, and CheckFlow compares the two. Marks are accepted for tasks and steps the
 * configuration does not name; they just play no part in a check.
 */
#include "vardek_diagnostic_trace/flow_trace.h"

#include <yaml-cpp/yaml.h>

#include <stdexcept>
#include <utility>

#include "rclcpp/node.hpp"
#include "vardek_machine/logger.h"

namespace vardek::trace {
namespace {

using Expectations = std::map<std::string, std::vector<std::string>>;

// Throws std::runtime_error, or a YAML exception, naming what is wrong.
Expectations ReadExpectations(const std::string& config_path) {
  const YAML::Node root = YAML::LoadFile(config_path);
  const YAML::Node tasks = root.IsMap() ? root["tasks"] : YAML::Node();
  if (!tasks.IsMap()) throw std::runtime_error("it has no mapping \"tasks\"");
  Expectations expected;
  for (const auto& entry : tasks) {
    const std::string task = entry.first.as<std::string>();
    if (!entry.second.IsSequence()) {
      throw std::runtime_error("the steps of task \"" + task + "\" are not a list");
    }
    // Creates the entry even for an empty list. Steps keep the order of the file, which is also
    // the order in which CheckFlow names the missing ones.
    std::vector<std::string>& steps = expected[task];
    for (const auto& step : entry.second) {
      if (!step.IsScalar()) {
        throw std::runtime_error("a step of task \"" + task + "\" is not a name");
      }
      steps.push_back(step.as<std::string>());
    }
  }
  return expected;
}

}  // namespace

FlowTrace& FlowTrace::GetInstance() {
  // The language guarantees that this is constructed once, even when several threads make the
  // first call together.
  static FlowTrace instance;
  return instance;
}

bool FlowTrace::Init(const std::string& config_path, std::shared_ptr<rclcpp::Node> node) {
  const std::string caller = node ? node->get_fully_qualified_name() : "no node";
  Expectations expected;
  try {
    // Read into a local before the lock is taken: an exception leaves the loaded steps untouched,
    // and other threads do not wait for the file.
    expected = ReadExpectations(config_path);
  } catch (const std::exception& error) {
    VARDEK_ERROR("flow trace config {} of {} not loaded: {}", config_path, caller, error.what());
    return false;
  }
  VARDEK_INFO("flow trace config {} of {} loaded with {} tasks", config_path, caller,
              expected.size());
  std::lock_guard<std::mutex> lock(mutex_);
  expected_ = std::move(expected);
  // Cleared under the same lock as the swap, so no check can measure old marks against new
  // expectations. The call records stay.
  flows_.clear();
  return true;
}

void FlowTrace::ResetFlow(const std::string& task) {
  std::lock_guard<std::mutex> lock(mutex_);
  flows_[task].clear();
  Record(TraceKind::kReset, task, "", true);
}

void FlowTrace::Trace(const std::string& task, const std::string& step, bool ok) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Overwrites: a step that failed and then passed counts as passed, and the reverse as failed.
  flows_[task][step] = ok;
  Record(TraceKind::kTrace, task, step, ok);
}

bool FlowTrace::CheckFlow(const std::string& task) {
  std::string missing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto expected = expected_.find(task);
    if (expected != expected_.end()) {
      // A task never traced gets an empty flow here, so all its expected steps come out missing.
      const auto& passed = flows_[task];
      for (const std::string& step : expected->second) {
        auto found = passed.find(step);
        // A step marked as failed is treated like one never marked. With [arm_moveJ,
        // task_completed] expected and only arm_moveJ passed, `missing` becomes "task_completed".
        if (found != passed.end() && found->second) continue;
        missing += missing.empty() ? step : ", " + step;
      }
    }
    // Recorded under the lock that covered the comparison, so its place among the records matches
    // the marks it saw. The warning is logged after the lock is released.
    Record(TraceKind::kCheck, task, "", missing.empty());
  }
  if (missing.empty()) return true;
  VARDEK_WARN("flow {} is missing steps: {}", task, missing);
  return false;
}

std::vector<TraceRecord> FlowTrace::Records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<TraceRecord>(records_.begin(), records_.end());
}

void FlowTrace::ClearRecords() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

// The caller must hold mutex_; locking it again here would deadlock, as it is not recursive.
void FlowTrace::Record(TraceKind kind, const std::string& task, const std::string& step, bool ok) {
  records_.push_back({kind, task, step, ok});
  // One record comes in per call, so dropping one is enough to stay at the limit.
  if (records_.size() > kMaxRecords) records_.pop_front();
}

}  // namespace vardek::trace
