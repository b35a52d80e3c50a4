/*
 * Brings up the node under test on fake devices, reads back its captured log, and lets a test hold
 * threads by making them wait on a shared flag before their body runs.
 */
#include "node_fixtures.h"

#include <thread>

namespace node_test {

std::vector<std::string> Messages(const test_support::LogCapture& log) {
  std::vector<std::string> messages;
  for (const test_support::CapturedLine& line : log.Lines()) {
    // Cuts at the first "] ", so later brackets stay in the message.
    const size_t start = line.text.find("] ");
    messages.push_back(start == std::string::npos ? line.text : line.text.substr(start + 2));
  }
  return messages;
}

int CountLines(const test_support::LogCapture& log, const std::string& fragment) {
  int count = 0;
  for (const test_support::CapturedLine& line : log.Lines()) {
    if (line.text.find(fragment) != std::string::npos) ++count;
  }
  return count;
}

std::function<std::thread(std::function<void()>)> ThreadGate::Starter() const {
  // Each thread shares ownership of the state, so it can still wake after the gate itself is gone.
  return [state = state_](std::function<void()> body) {
    return std::thread([state, body = std::move(body)] {
      {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->opened.wait(lock, [&] { return state->open; });
      }
      body();
    });
  };
}

void ThreadGate::Open() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->open = true;
  }
  state_->opened.notify_all();
}

void NodeTest::StartRos(const std::vector<std::string>& extra) {
  // Made in the reverse of the release order: ROS, capture node, node.
  ros_.emplace(sandbox_.NodeArguments(extra));
  capture_.emplace();
  node_ = std::make_shared<TestNode>(Devices());
}

bool NodeTest::StartNode(const std::vector<std::string>& extra, bool use_sim) {
  StartRos(extra);
  return node_->Init(sandbox_.ConfigDir().string(), use_sim);
}

}  // namespace node_test
