// The fake controller's fault injections for end-to-end runs: commands dropped before the plant,
// the record of state packets sent, and a network cut.
#include <gmock/gmock.h>
#include <poll.h>

#include <mutex>

#include <asio/ip/tcp.hpp>

#include "network/data_receiver.h"
#include "network/rt_motion_udp_service.h"
#include "support/eventually.h"
#include "udp_fixture.h"

namespace kelmon_test {
namespace {

FakeController::Options allPortsOptions() {
  FakeController::Options options;
  options.rtPort = true;
  options.rtPortNumber = 0;
  return options;
}

// A TCP link of the test's own to one of the fake's ports.
struct TestLink {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};

  std::error_code connect(const std::string& address, unsigned short port) {
    std::error_code ec;
    socket.connect({asio::ip::make_address_v4(address), port}, ec);
    return ec;
  }

  // True when the peer closes the link within 5 s.
  bool closedByPeer() {
    pollfd watched{socket.native_handle(), POLLIN, 0};
    if (::poll(&watched, 1, 5000) != 1) return false;
    char byte;
    std::error_code ec;
    socket.read_some(asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }
};

// A receiver of "q_m" on six axes and the library's command socket, beside a fake with all
// its ports.
class SdkFakeFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startSixAxisReceiver(fake, receiver);
    ASSERT_TRUE(commands.isConnected());
  }

  std::uint64_t receivedTs() {
    std::uint64_t ts = 0;
    EXPECT_EQ(receiver.getData("ts", ts), 0);
    return ts;
  }

  FakeController fake{allPortsOptions()};
  tarvo::DataReceiver receiver;
  tarvo::RtMotionUdpService commands{fake.address(), fake.libraryAddress(), fake.udpCommandPort()};
};

TEST_F(SdkFakeFaultsTest, DroppedCommandsReachNeitherThePlantNorThePacing) {
  std::mutex mutex;
  std::vector<std::uint64_t> hooked;
  fake.setCommandHook([&](const ReceivedCommand& command) {
    std::lock_guard<std::mutex> lock(mutex);
    hooked.push_back(command.id);
  });
  const auto hookedIds = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return hooked;
  };
  // Lock-step with a fall-back far beyond the test: only a command paces the next packet.
  fake.setPublication({Publication::Pace::lockStep, {}, 60s});
  fake.beginMotion();
  fake.startPublishing();
  ASSERT_EQ(receiver.updateOnce(5s), 76u);

  fake.dropCommands(2);
  commands.send(2, std::vector<double>(7, 0.5));
  commands.send(3, std::vector<double>(7, 0.5));
  ASSERT_TRUE(fake.waitForCommands(2, 5s));
  EXPECT_EQ(receiver.updateOnce(100ms), 0u) << "a dropped command paced a packet";
  EXPECT_THAT(hookedIds(), testing::IsEmpty());

  commands.send(4, std::vector<double>(7, 0.5));
  ASSERT_EQ(receiver.updateOnce(5s), 76u);
  EXPECT_EQ(receivedTs(), 2u);
  ASSERT_TRUE(eventually([&] { return !hookedIds().empty(); }));
  EXPECT_THAT(hookedIds(), testing::ElementsAre(4u));

  const std::vector<ReceivedCommand> received = fake.commands();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_TRUE(received[0].dropped);
  EXPECT_TRUE(received[1].dropped);
  EXPECT_FALSE(received[2].dropped);
  EXPECT_THAT(fake.commandViolations(), testing::IsEmpty());  // ids checked as sent
}

TEST_F(SdkFakeFaultsTest, SentStatePacketsCarryTheirTsAndTime) {
  fake.setPublication({Publication::Pace::rate, 1ms, {}});
  fake.startPublishing();
  ASSERT_TRUE(eventually([&] { return fake.sentStatePackets().size() >= 50; }));
  fake.stopPublishing();
  fake.alterStatePackets(StateAlteration::withheld);
  fake.sendStatePacket();
  fake.sendStatePacket();

  const std::vector<SentStatePacket> sent = fake.sentStatePackets();
  for (std::size_t i = 1; i + 1 < sent.size(); ++i) {
    EXPECT_EQ(sent[i].ts, sent[i - 1].ts + 1) << "packet " << i;
    EXPECT_GE(sent[i].time, sent[i - 1].time) << "packet " << i;
  }
  EXPECT_EQ(sent.front().ts, 1u);
  EXPECT_EQ(sent.back().ts, sent[sent.size() - 2].ts + 2) << "the withheld packet recorded";
  EXPECT_GE(sent.back().time, sent[sent.size() - 2].time);

  // What the library received is what was recorded.
  std::uint64_t lastTs = 0;
  while (receiver.updateOnce(1s) != 0) lastTs = receivedTs();
  EXPECT_EQ(lastTs, sent.back().ts);
}

TEST_F(SdkFakeFaultsTest, ACutNetworkRefusesLinksAndSwallowsDatagrams) {
  const std::vector<unsigned short> ports = {FakeController::kMainPort, fake.rtPort(),
                                             FakeController::kTransferPort};
  TestLink live;
  ASSERT_FALSE(live.connect(fake.address(), FakeController::kMainPort));
  ASSERT_TRUE(fake.waitForLinks(Channel::main, 1, 5s));
  fake.sendStatePacket();
  ASSERT_EQ(receiver.updateOnce(5s), 76u);

  fake.cutNetwork();
  EXPECT_TRUE(live.closedByPeer());
  for (const unsigned short port : ports) {
    TestLink refused;
    EXPECT_EQ(refused.connect(fake.address(), port), asio::error::connection_refused)
        << "port " << port;
  }
  fake.sendStatePacket();  // counted, not sent
  fake.sendDatagram(FakeController::errorPacket({}),
                    static_cast<unsigned short>(commands.localPort()));
  commands.send(2, std::vector<double>(7, 0.5));
  EXPECT_EQ(receiver.updateOnce(100ms), 0u);
  EXPECT_FALSE(commands.checkError(0s));
  EXPECT_EQ(fake.sentStatePackets().size(), 1u);
  ASSERT_TRUE(eventually([&] { return fake.swallowedDatagrams() == 1; }));
  EXPECT_THAT(fake.commands(), testing::IsEmpty());

  fake.restoreNetwork();
  for (const unsigned short port : ports) {
    TestLink restored;
    EXPECT_FALSE(restored.connect(fake.address(), port)) << "port " << port;
  }
  fake.sendStatePacket();
  ASSERT_EQ(receiver.updateOnce(5s), 76u);
  EXPECT_EQ(receivedTs(), 3u);  // the packet of the cut counted
  commands.send(3, std::vector<double>(7, 0.5));
  ASSERT_TRUE(fake.waitForCommands(1, 5s));
  EXPECT_EQ(fake.commands().front().id, 3u);
}

// The fake's reader may be behind: a burst that reached it before the cut is taken in, and one
// that reached it during the cut stays lost when the reader gets to it after restoreNetwork, as
// a pulled cable would have lost it.
TEST_F(SdkFakeFaultsTest, TheArrivalDecidesWhatACutLosesHoweverLateTheReaderTakesItIn) {
  constexpr std::uint64_t kBurst = 200;  // twice over within the smallest receive buffer
  const std::vector<double> joints(7, 0.5);
  for (std::uint64_t id = 2; id < 2 + kBurst; ++id) commands.send(id, joints);
  fake.cutNetwork();
  for (std::uint64_t id = 2 + kBurst; id < 2 + 2 * kBurst; ++id) commands.send(id, joints);
  fake.restoreNetwork();
  ASSERT_TRUE(eventually([&] { return fake.swallowedDatagrams() == kBurst; }));
  ASSERT_TRUE(fake.waitForCommands(kBurst, 5s));
  const std::vector<ReceivedCommand> before = fake.commands();
  ASSERT_EQ(before.size(), kBurst);
  EXPECT_EQ(before.back().id, 1 + kBurst);

  commands.send(2 + 2 * kBurst, joints);
  ASSERT_TRUE(fake.waitForCommands(kBurst + 1, 5s));
  EXPECT_EQ(fake.commands().back().id, 2 + 2 * kBurst);
}

}  // namespace
}  // namespace kelmon_test
