/*
 * Connects a motion queue to a fake controller and gives tests helpers to send moves, imitate the
 * controller's move events and count what the observer saw. SetUp starts the service, waits for
 * the main link, then builds the queue and takes its first move.reset, so a test does not meet
 * that request again. Events sent by notifyMove come back through the observer into observed_,
 * which settle and observedFor read.
 */
#include "nrt_fixture.h"

namespace kelmon_test {

Json::Value moveEvent(const std::string& id, const std::string& msg, int error, int point) {
  Json::Value event;
  event["error"] = error;
  event["data"]["id"] = id;
  event["data"]["point"] = point;
  event["data"]["msg"] = msg;
  return event;
}

void NrtQueueTest::SetUp() {
  service_ = std::make_shared<tarvo::KService>(fake_.address(), FakeController::kMainPort);
  std::error_code ec;
  service_->start(ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(fake_.waitForLinks(Channel::main, 1, 5s));
  queue_ = std::make_unique<NrtMotionControl>(service_);
  queue_->setObserverEvent([this](const ExecuteInfo& info) { observed_.add(info); });
  ASSERT_TRUE(fake_.waitForRequest("move.reset", 5s));
}

// The observer captures this and writes to observed_, so the queue goes first, while the fixture's
// members still exist.
void NrtQueueTest::TearDown() { queue_.reset(); }

void NrtQueueTest::notifyMove(const std::string& id, const std::string& msg, int error, int point) {
  fake_.notify("move.last_error_with_setting", moveEvent(id, msg, error, point));
}

// Sends a marker event with a fresh id, such as "settled-1", and waits until it is observed.
// Events sent earlier on the link have arrived by then, so a test can check that something was not
// reported.
void NrtQueueTest::settle() {
  const std::string id = "settled-" + std::to_string(++settled_);
  notifyMove(id, "finish");
  ASSERT_TRUE(eventually([&] { return observedFor(id) == 1; })) << id << " never observed";
}

std::optional<LoggedRequest> NrtQueueTest::nextMove(const std::string& name,
                                                    std::chrono::milliseconds timeout) {
  return fake_.waitForRequest(name, timeout);
}

std::string NrtQueueTest::appendJoint(double value) {
  std::string id;
  std::error_code ec;
  queue_->appendCommand(
      std::vector<tarvo::MoveAbsJCommand>{{tarvo::JointPosition(6, value), 100, -1}}, id, ec);
  EXPECT_FALSE(ec);
  return id;
}

std::size_t NrtQueueTest::observedFor(const std::string& cmdID) const {
  std::size_t count = 0;
  for (const ExecuteInfo& info : observed_.values()) {
    if (infoValue<std::string>(info, "cmdID") == cmdID) ++count;
  }
  return count;
}

}  // namespace kelmon_test
