/*
 * Connects a service to a fake controller and sorts what the service delivers into recorders for
 * the tests to read. The constructor installs the handlers, SetUp opens the links, and settle
 * marks a point in the notification stream by sending a numbered sentinel and waiting for it.
 */
#include "link_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kelmon_sdk/error_code.h"
#include "support/working_directory.h"
#include "utils/global_logger.h"

namespace kelmon_test {

// The library's global log goes to the working directory.
const auto* const kWorkingDirectory =
    ::testing::AddGlobalTestEnvironment(new TemporaryWorkingDirectory);

std::error_code code(int value) { return tarvo::internal::make_error_code(value); }

// Flushes first because the text is read back from the files. "logs" is relative to the working
// directory, and its entries come in no fixed order.
std::string globalLogText() {
  tarvo::internal::GlobalLogger::get_logger()->flush();
  std::ostringstream text;
  for (const auto& entry : std::filesystem::directory_iterator("logs")) {
    text << std::ifstream(entry.path()).rdbuf();
  }
  return text.str();
}

ServiceTest::ServiceTest()
    : service_(std::make_unique<tarvo::KService>(fake_.address(), FakeController::kMainPort)) {
  service_->setMotionCallback([this](const Json::Value& message) { motions_.add(message); });
  service_->setNotificationCallback([this](const Json::Value& message) {
    const Json::Value& topics = message["n"];
    // A message without "n" reads as null here and is recorded as an ordinary notification.
    if (topics.isObject() && topics.isMember("sentinel")) {
      sentinels_.add(topics["sentinel"].asInt());
    } else {
      notifications_.add(message);
    }
  });
  service_->setConnectionHandler([this](bool connected) { links_.add(connected); });
}

void ServiceTest::SetUp() {
  std::error_code ec;
  service_->start(ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(service_->isConnected());
  // The fake's side of the links: what it sends from now on reaches the service.
  ASSERT_TRUE(fake_.waitForLinks(Channel::main, 1, 5s));
  ASSERT_TRUE(fake_.waitForLinks(Channel::transfer, 1, 5s));
}

// Each call takes a new number, so a second call waits for 2 and isn't satisfied by the 1 already
// recorded. On a timeout the assertion returns from settle only, and the calling test runs on.
void ServiceTest::settle() {
  const int sentinel = ++sentinels_sent_;
  fake_.notify("sentinel", sentinel);
  ASSERT_TRUE(eventually([&] {
    const auto seen = sentinels_.values();
    return !seen.empty() && seen.back() == sentinel;
  })) << "sentinel "
      << sentinel << " never routed";
}

}  // namespace kelmon_test
