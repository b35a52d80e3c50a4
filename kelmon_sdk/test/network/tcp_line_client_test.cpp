#include "network/tcp_line_client.h"

#include <gtest/gtest.h>
#include <asio/error.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <utility>

#include "link_fixture.h"

namespace {

using namespace kelmon_test;
using tarvo::internal::TcpLineClient;

// A client whose events are recorded.
class SdkLineClientTest : public ::testing::Test {
 protected:
  SdkLineClientTest() {
    client_.setConnectHandler([this](const std::error_code& outcome) { attempts_.add(outcome); });
    client_.setFrameHandler([this](std::string_view frame) { frames_.add(std::string(frame)); });
    client_.setDisconnectHandler([this] { disconnects_.add(true); });
  }

  // Starts and waits until the fake has the link, so that what it sends reaches the client.
  void start() {
    ASSERT_FALSE(client_.start(fake_.address(), FakeController::kMainPort));
    ASSERT_TRUE(fake_.waitForLinks(Channel::main, ++links_, 5s));
  }

  std::size_t links_ = 0;

  ScopedLinkTimeouts timeouts_{testTimeouts()};
  Recorder<std::error_code> attempts_;
  Recorder<std::string> frames_;
  Recorder<bool> disconnects_;
  FakeController fake_;
  TcpLineClient client_;  // ends first: its handlers record into the members above
};

// A peer that reads nothing until the client has sent more than its socket takes: the bytes
// beyond go through the send queue, and those sent while it drains queue up behind them.
TEST(SdkLineClientQueueTest, BytesTheSocketDoesNotTakeAtOnceFollowInOrder) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  TcpLineClient client;
  ASSERT_FALSE(client.start("127.0.0.1", ntohs(address.sin_port)));
  const int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  const timeval readTimeout{10, 0};
  setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &readTimeout, sizeof(readTimeout));

  // Beyond the largest send buffer loopback TCP grows to (4 MiB by default).
  constexpr int kFrames = 160;
  std::string expected;
  for (int i = 0; i < kFrames; ++i) {
    const std::string frame =
        std::to_string(i) + ":" + std::string(64 * 1024, static_cast<char>('a' + i % 26)) + "\r";
    ASSERT_FALSE(client.send(frame));
    expected += frame;
  }
  std::string received(expected.size(), '\0');
  std::size_t got = 0;
  while (got < received.size()) {
    const ssize_t n = read(peer, received.data() + got, received.size() - got);
    ASSERT_GT(n, 0) << "after " << got << " bytes";
    got += static_cast<std::size_t>(n);
  }
  EXPECT_TRUE(received == expected);
  client.stop();
  close(peer);
  close(listener);
}

TEST_F(SdkLineClientTest, SplitsAtEveryCarriageReturnAndHoldsAnUnterminatedTail) {
  start();
  fake_.sendRaw("a\rb");
  fake_.sendRaw("c\r\r{\"x\":");
  ASSERT_TRUE(frames_.waitForSize(3));
  fake_.sendRaw("1}\r");
  ASSERT_TRUE(frames_.waitForSize(4));
  EXPECT_EQ(frames_.values(), (std::vector<std::string>{"a", "bc", "", "{\"x\":1}"}));
}

TEST_F(SdkLineClientTest, SendsInOrderOnlyWhileALinkIsUp) {
  EXPECT_EQ(client_.send("{\"c\":{\"early\":0},\"id\":\"t\"}\r"), asio::error::not_connected);
  start();
  for (int i = 0; i < 3; ++i) {
    const std::string frame = "{\"c\":{\"n" + std::to_string(i) + "\":0},\"id\":\"t\"}\r";
    EXPECT_FALSE(client_.send(frame));
  }
  ASSERT_TRUE(fake_.waitForRequest("n2", 5s));
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(requests[i].names.at(0), "n" + std::to_string(i));

  client_.stop();
  EXPECT_EQ(disconnects_.size(), 1u);
  EXPECT_EQ(client_.send("{}\r"), asio::error::not_connected);
}

// A handler that stops the client, on the I/O thread: the link ends, the frames after it are
// not handed out, and the client starts again.
TEST_F(SdkLineClientTest, AHandlerMayStopTheClient) {
  std::promise<void> stopped;
  client_.setFrameHandler([&](std::string_view frame) {
    frames_.add(std::string(frame));
    client_.stop();
    stopped.set_value();
  });
  start();
  fake_.sendRaw("first\rsecond\r");
  stopped.get_future().wait();
  EXPECT_EQ(disconnects_.size(), 1u);
  client_.setFrameHandler([this](std::string_view frame) { frames_.add(std::string(frame)); });
  start();
  fake_.sendRaw("after\r");
  ASSERT_TRUE(frames_.waitForSize(2));
  EXPECT_EQ(frames_.values(), (std::vector<std::string>{"first", "after"}));
}

// Two starts at once, the first held in its connect handler: the second waits for it and
// answers its outcome, the link it made kept; nothing drops.
TEST_F(SdkLineClientTest, AStartBesideOneUnderWayWaitsForItsOutcome) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  client_.setConnectHandler([&, first = true](const std::error_code& outcome) mutable {
    attempts_.add(outcome);
    if (!std::exchange(first, false)) return;
    entered.set_value();
    released.wait();
  });
  const auto start = [this] { return client_.start(fake_.address(), FakeController::kMainPort); };
  auto first = std::async(std::launch::async, start);
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  auto second = std::async(std::launch::async, start);
  release.set_value();
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(second.get());
  EXPECT_TRUE(client_.isUp());
  EXPECT_EQ(attempts_.size(), 1u);
  EXPECT_EQ(disconnects_.size(), 0u);
}

TEST_F(SdkLineClientTest, AFrameOfTheCapPassesAndOneByteMoreClosesTheLink) {
  start();
  fake_.sendRaw(std::string(TcpLineClient::kMaxFrameSize, 'x') + "\r");
  ASSERT_TRUE(frames_.waitForSize(1, 20s));
  EXPECT_EQ(frames_.values().at(0).size(), TcpLineClient::kMaxFrameSize);
  EXPECT_EQ(disconnects_.size(), 0u);

  fake_.sendRaw(std::string(TcpLineClient::kMaxFrameSize + 1, 'y'));
  ASSERT_TRUE(disconnects_.waitForSize(1, 20s));
  ASSERT_TRUE(attempts_.waitForSize(2));
  EXPECT_FALSE(attempts_.values().at(1)) << "the link is reconnected";
  ASSERT_TRUE(fake_.waitForLinks(Channel::main, 2, 5s));
  fake_.sendRaw("after\r");
  ASSERT_TRUE(frames_.waitForSize(2));
  EXPECT_EQ(frames_.values().at(1), "after");
}

TEST_F(SdkLineClientTest, RefusedAttemptsRepeatUntilThePeerListens) {
  fake_.stopListening();
  EXPECT_EQ(client_.start(fake_.address(), FakeController::kMainPort),
            asio::error::connection_refused);
  ASSERT_TRUE(attempts_.waitForSize(3)) << "attempts every reconnect delay";
  fake_.listenAgain();
  ASSERT_TRUE(eventually([&] { return !attempts_.values().back(); }));
  EXPECT_TRUE(fake_.waitForLinks(Channel::main, 1, 5s));
  EXPECT_EQ(disconnects_.size(), 0u) << "no link was up before";
}

TEST_F(SdkLineClientTest, AnAddressThatIsNotNumericFailsAtOnce) {
  for (const char* host : {"", "controller.local", "127.0.0.300"}) {
    EXPECT_TRUE(client_.start(host, FakeController::kMainPort)) << host;
  }
  EXPECT_TRUE(client_.start(fake_.address(), 0));
  EXPECT_EQ(attempts_.size(), 0u);
}

TEST(SdkLineClientTimeoutTest, AnUnansweredAttemptTimesOut) {
  // Without the configured wait the attempt would take the default 30 s, past the test's
  // time-out.
  ScopedLinkTimeouts scope(testTimeouts(&LinkTimeouts::connect, 300ms));
  UnresponsiveController peer;
  TcpLineClient client;
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(client.start(peer.address(), FakeController::kMainPort), asio::error::timed_out);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 250ms);
}

TEST(SdkLineClientTimeoutTest, StopEndsAStartBlockedOnItsFirstAttempt) {
  // An attempt that ran to its time-out would outlast the test.
  ScopedLinkTimeouts scope(testTimeouts(&LinkTimeouts::connect, 10min));
  UnresponsiveController peer;
  TcpLineClient client;
  const std::size_t before = peer.droppedRequests(FakeController::kMainPort);
  auto started = std::async(
      std::launch::async, [&] { return client.start(peer.address(), FakeController::kMainPort); });
  EXPECT_TRUE(peer.waitForDroppedRequests(FakeController::kMainPort, before, 5s))
      << "the attempt never reached the peer";
  client.stop();
  EXPECT_EQ(started.get(), asio::error::operation_aborted);
}

}  // namespace
