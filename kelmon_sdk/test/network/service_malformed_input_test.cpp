// What the controller may send that fits no message: the service drops it, keeps its I/O thread
// and its link (or gets a new one), and serves the next request.
#include <gtest/gtest.h>

#include <stdexcept>

#include "json_test_util.h"
#include "link_fixture.h"
#include "network/tcp_line_client.h"

namespace {

using namespace kelmon_test;

// ServiceTest with a scripted "sys.info", so that after bad input a test can show with a normal
// request that the I/O thread still works.
class SdkServiceMalformedInputTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    fake_.script("g", "sys.info", Script::value(parseJson(R"({"payload": 3.0})")));
  }

  void expectServed() {
    Json::Value reply;
    std::error_code ec;
    service_->get("sys.info", reply, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(reply["payload"], 3.0);
  }
};

TEST_F(SdkServiceMalformedInputTest, FramesThatFitNoMessageAreDropped) {
  // Nested 5000 deep, sent once bare and once as the "n" of an object. Neither may reach a
  // callback.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  const std::string deepObject = R"({"id":1,"n":)" + deep + "}";
  const char* const frames[] = {
      "}{\x01\xff",
      "[1,2]",
      "42",
      "null",
      "",
      "{",
      R"({"id":true,"c":{"x":0}})",
      R"({"id":1e999,"c":{}})",
      R"({"n":[],"id":-5})",
      R"({"g":{"sys.info":1},"id":18446744073709551615})",
  };
  for (const char* frame : frames) fake_.sendRaw(std::string(frame) + "\r");
  fake_.sendRaw(deep + "\r" + deepObject + "\r");
  // Needed before the counts below: a zero read too early would prove nothing.
  settle();
  EXPECT_EQ(links_.size(), 1u) << "the link stayed up";
  EXPECT_EQ(motions_.size(), 0u);
  EXPECT_EQ(notifications_.size(), 1u) << R"(only {"n":[],"id":-5})";
  expectServed();
}

TEST_F(SdkServiceMalformedInputTest, AnOversizedFrameCostsTheLinkOnly) {
  // One byte over the limit and without the closing "\r", so size alone has to end the frame. The
  // service drops the link and connects again.
  fake_.sendRaw(std::string(tarvo::internal::TcpLineClient::kMaxFrameSize + 1, '{'));
  ASSERT_TRUE(links_.waitForSize(3, 20s));
  EXPECT_EQ(links_.values(), (std::vector<bool>{true, false, true}));
  ASSERT_TRUE(fake_.waitForLinks(Channel::main, 2, 5s));
  expectServed();
}

TEST_F(SdkServiceMalformedInputTest, ThrowingCallbacksAreCaughtAndLogged) {
  service_->setNotificationCallback(
      [](const Json::Value&) { throw std::runtime_error("notification callback failed"); });
  // An int is no std::exception, so the log can name no reason and must say "unknown".
  service_->setMotionCallback([](const Json::Value&) { throw 5; });
  std::error_code ec;
  service_->command(
      "later", Json::Value(),
      [](const Json::Value&) { throw std::logic_error("async callback failed"); }, ec);
  ASSERT_FALSE(ec);
  fake_.notify("topic", 1);
  fake_.sendMotionResult("cmd#1", "move.append", 0);
  // This reply travels behind the notification and the motion result on the same link, so both
  // callbacks have run once it arrives.
  expectServed();
  // The asynchronous request must leave the table even though its callback threw.
  EXPECT_EQ(service_->pendingRequests(), 0u);
  const std::string log = globalLogText();
  EXPECT_NE(log.find("raised: notification callback failed"), std::string::npos) << log;
  EXPECT_NE(log.find("raised: async callback failed"), std::string::npos);
  EXPECT_NE(log.find("raised an unknown exception"), std::string::npos);
  EXPECT_TRUE(service_->isConnected());
}

}  // namespace
