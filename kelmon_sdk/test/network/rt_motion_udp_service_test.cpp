/*
 * Drives RtMotionUdpService over loopback UDP against a fake controller. In one direction the
 * tests send commands and compare the bytes and the port on which the fake received them. In the
 * other the fake sends datagrams to the service's port, and checkError must raise, ignore or time
 * out. Received commands are fetched in the order of sending, so a test fetches one after each
 * send it wants to look at.
 */
#include <gmock/gmock.h>

#include <array>

#include "errors/rt_errors.h"
#include "kelmon_sdk/exception.h"
#include "link_fixture.h"
#include "network/binary_io.h"
#include "network/rt_motion_udp_service.h"
#include "udp_fixture.h"

namespace kelmon_test {
namespace {

using tarvo::RtMotionUdpService;

// A 4x4 identity matrix, which reads the same by rows and by columns, so the packet test does not
// pin that order.
constexpr std::array<double, 16> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class RtMotionUdpServiceTest : public ::testing::Test {
 protected:
  // fake_ is declared before service_ because its addresses and port are needed here; it also
  // outlives the service.
  RtMotionUdpServiceTest()
      : service_(fake_.address(), fake_.libraryAddress(), fake_.udpCommandPort()) {}

  // The next datagram the fake receives, on either of its ports.
  ReceivedCommand nextReceived() {
    // Raising the count first asks for one datagram more than the earlier calls did, which pairs
    // the nth call with the nth datagram. After a failed wait the size check below returns an
    // empty command instead of reading past the end.
    EXPECT_TRUE(fake_.waitForCommands(++received_, 5s));
    const std::vector<ReceivedCommand> all = fake_.commands();
    return all.size() >= received_ ? all[received_ - 1] : ReceivedCommand{};
  }

  unsigned short servicePort() const { return static_cast<unsigned short>(service_.localPort()); }

  FakeController fake_;
  RtMotionUdpService service_;
  std::size_t received_ = 0;
};

TEST_F(RtMotionUdpServiceTest, BindsThePreferredPortOnItsAddress) {
  EXPECT_TRUE(service_.isConnected());
  EXPECT_EQ(service_.localPort(), fake_.udpCommandPort());
}

TEST_F(RtMotionUdpServiceTest, CommandPacketsByteForByte) {
  const std::vector<double> joints = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
  for (const bool littleEndian : {true, false}) {
    tarvo::internal::isLittleEndian = littleEndian;
    service_.send(2, joints);
    const ReceivedCommand joint = nextReceived();
    // 8 bytes for the leading number and 7 doubles of 8 bytes make 64.
    EXPECT_EQ(joint.bytes.size(), 64u);
    EXPECT_EQ(joint.bytes.substr(0, 8), std::string("\x02\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(joint.bytes, leU64(2) + leDoubles(joints));

    service_.send(3, kIdentity, true, 0.5);
    const ReceivedCommand cartesian = nextReceived();
    // The matrix ends at 8 + 16 * 8 = 136, where the flag byte stands; the last double starts at
    // 137 and ends the packet at 145.
    EXPECT_EQ(cartesian.bytes.size(), 145u);
    EXPECT_EQ(cartesian.bytes[136], 1);
    EXPECT_EQ(cartesian.bytes.substr(137), leDoubles({0.5}));
    EXPECT_EQ(cartesian.bytes, leU64(3) + leDoubles({kIdentity.begin(), kIdentity.end()}) + '\x01' +
                                   leDoubles({0.5}));

    service_.send(4, std::vector<double>{1, 2, 3});
    EXPECT_EQ(nextReceived().bytes.size(), 32u);
  }
  // The flag outlives the test, so later tests need it back. A failed EXPECT above does not return
  // early and skip this.
  tarvo::internal::isLittleEndian = true;
}

TEST_F(RtMotionUdpServiceTest, ErrorPacketRaisesItsLowestFlag) {
  // The flags are listed highest first, so the expected 3 comes from its number and not from the
  // order given here.
  fake_.sendDatagram(FakeController::errorPacket({15, 3}), servicePort());
  try {
    service_.checkError(1s);
    FAIL() << "no exception";
  } catch (const tarvo::RealtimeMotionException& error) {
    EXPECT_THAT(error.what(), testing::EndsWith(tarvo::internal::RtErrors::makeErrorMessage(3)));
  }
}

TEST_F(RtMotionUdpServiceTest, OtherDatagramsAreIgnored) {
  const std::string flagged = FakeController::errorPacket({0});
  // In turn: a packet cut short, one with a byte too many, one of the right size with no flag set,
  // and a flagged one from an address other than the controller's.
  const struct {
    std::string datagram;
    UdpSource from;
  } cases[] = {
      {flagged.substr(0, 12), UdpSource::command},
      {flagged + '\x01', UdpSource::command},
      {std::string(20, '\0'), UdpSource::command},
      {flagged, UdpSource::foreign},
  };
  for (const auto& c : cases) {
    fake_.sendDatagram(c.datagram, servicePort(), c.from);
    EXPECT_NO_THROW(service_.checkError(100ms)) << c.datagram.size() << " bytes";
  }
}

// The real-time loop's error check keeps its bound however many foreign datagrams wait.
TEST_F(RtMotionUdpServiceTest, AForeignBacklogDoesNotStretchTheTimeOut) {
  const ForeignBacklog backlog(fake_.foreignAddress(), fake_.libraryAddress(), servicePort());
  if (!backlog.ready()) GTEST_SKIP() << "the receive buffer cannot be enlarged";
  EXPECT_NO_THROW(service_.checkError(1ms));
  // Datagrams still queued show that the check ended on its time limit and not because it ran out
  // of input.
  EXPECT_GT(backlog.queued(), 0u) << "the check read through the whole backlog";
}

TEST_F(RtMotionUdpServiceTest, ControllerDatagramRetargetsCommands) {
  fake_.sendDatagram(FakeController::errorPacket({2}), servicePort(), UdpSource::foreign);
  service_.checkError(100ms);
  service_.send(2, std::vector<double>(7, 0.0));
  EXPECT_EQ(nextReceived().receivedOn, UdpSource::command);

  // This datagram carries no flag, yet it is enough to move the commands to the port it came from,
  // once checkError has read it.
  fake_.sendDatagram(std::string(20, '\0'), servicePort(), UdpSource::state);
  service_.checkError(1s);
  service_.send(3, std::vector<double>(7, 0.0));
  EXPECT_EQ(nextReceived().receivedOn, UdpSource::state);
}

TEST_F(RtMotionUdpServiceTest, FlushDropsFlaggedPacketsSilently) {
  for (int i = 0; i < 3; ++i) fake_.sendDatagram(FakeController::errorPacket({5}), servicePort());
  EXPECT_NO_THROW(service_.flush());
  // A zero wait still reports a packet that is already queued, so silence here means flush took
  // all three.
  EXPECT_NO_THROW(service_.checkError(0s));
}

TEST_F(RtMotionUdpServiceTest, SendWithoutSocketRaisesStateException) {
  // The machine does not own this library address, so the bind fails. The constructor leaves the
  // service unconnected, and the failure shows at the first send.
  RtMotionUdpService unbound(fake_.address(), "203.0.113.7", 0);
  EXPECT_FALSE(unbound.isConnected());
  EXPECT_THROW(unbound.send(2, std::vector<double>(7, 0.0)), tarvo::RealtimeStateException);
  EXPECT_THROW(unbound.send(std::string(64, '\0')), tarvo::RealtimeStateException);
  service_.stop();
  EXPECT_THROW(service_.send(2, kIdentity, false, 0.0), tarvo::RealtimeStateException);
}

TEST_F(RtMotionUdpServiceTest, CommandFieldNames) {
  EXPECT_EQ(service_.setCmds({"ts", "q_c"}), 0);
  EXPECT_EQ(service_.setCmds({"ts", "pos_c", "psi_valid", "psi_c"}), 0);
  // q_m is a state field, and one such name is enough to refuse the list.
  EXPECT_EQ(service_.setCmds({"ts", "q_m"}), -1);
}

TEST(SdkRtMotionUdpServiceConfigTest, PortOutOfRangeThrows) {
  // Cut to 16 bits, 65536 would become port 0 and 70000 would become 4464, so the range has to be
  // checked on the int.
  for (const int port : {-1, 65536, 70000}) {
    EXPECT_THROW(RtMotionUdpService("127.0.0.1", "127.0.0.1", port), std::system_error) << port;
  }
}

}  // namespace
}  // namespace kelmon_test
