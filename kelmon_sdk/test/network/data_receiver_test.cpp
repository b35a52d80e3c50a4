/*
 * Exercises the receiver of the controller's UDP state stream over loopback, with a fake
 * controller as the sender. The fixture sets a recipe, binds a socket and tells the fake which
 * port it got; a test then sends datagrams, lets the receiver take them with updateOnce or
 * waitForReceiver, and reads the decoded fields with getData. The recipe decides the length of a
 * packet, so it has to be set before anything is received. The tests cover decoding, filtering by
 * length and by sender, time-outs, binding, and the start and stop of a real publication.
 */
#include <gmock/gmock.h>

#include <array>
#include <chrono>
#include <future>

#include "errors/exception_texts.h"
#include "errors/rt_errors.h"
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/exception.h"
#include "link_fixture.h"
#include "network/data_receiver.h"
#include "udp_fixture.h"

namespace kelmon_test {
namespace {

using tarvo::DataReceiver;
using Six = std::array<double, 6>;

// Tells, once, when a receive first waits for a datagram.
class WaitSignallingReceiver : public DataReceiver {
 public:
  // The other thread takes the future from this once; a promise gives out its future only a single
  // time.
  std::promise<void> waiting;

 protected:
  bool _wait(std::chrono::nanoseconds timeout) override {
    // A receive may wait more than once, and setting a promise twice throws, hence the flag.
    if (!signalled_) {
      signalled_ = true;
      waiting.set_value();
    }
    return DataReceiver::_wait(timeout);
  }

 private:
  bool signalled_ = false;
};

class DataReceiverTest : public ::testing::Test {
 protected:
  // The fake can be given its destination only after start, because the port is known once the
  // socket is bound. Without the fallback, a port that is already taken fails the set-up here.
  void SetUp() override {
    receiver_.config(kStatePort, fake_.address(), fake_.libraryAddress());
    ASSERT_EQ(receiver_.setRecipe({"q_m"}, 6), 0);
    std::error_code ec;
    receiver_.start(ec, false);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(receiver_.isConnected());
    fake_.setStateDestination(static_cast<unsigned short>(receiver_.localPort()));
  }

  // Starts from zeros, so before the first decoded packet the result is six zeros; several tests
  // use that to show that nothing was decoded.
  Six jointPositions() {
    Six values{};
    EXPECT_EQ(receiver_.getData("q_m", values), 0);
    return values;
  }

  FakeController fake_;
  DataReceiver receiver_;
};

TEST_F(DataReceiverTest, StreamPacketIsDecoded) {
  fake_.setStateField("q_m", leDoubles({1, 2, 3, 4, 5, 6}));
  fake_.sendStatePacket();
  // 76 bytes is the length of a packet for this recipe, one field of six doubles; the other tests
  // rely on the same number.
  EXPECT_EQ(receiver_.updateOnce(1s), 76u);
  EXPECT_EQ(jointPositions(), (Six{1, 2, 3, 4, 5, 6}));
  std::uint64_t ts = 0;
  EXPECT_EQ(receiver_.getData("ts", ts), 0);
  EXPECT_EQ(ts, 1u);
}

// The rows build on each other. 60 and 0 bytes are too short and leave the joint at 0; 76 fits
// exactly; 100 is decoded from its front and the rest ignored; 75 is skipped again, so the 7 from
// the rows before remains.
TEST_F(DataReceiverTest, DatagramLengthsAgainstTheRecipe) {
  const struct {
    std::size_t length;
    double expected;  // the first joint after the datagram
  } cases[] = {{60, 0.0}, {0, 0.0}, {76, 7.0}, {100, 7.0}, {75, 7.0}};
  for (const auto& c : cases) {
    // The 64 extra bytes make the datagram long enough to be cut to any length in the table.
    std::string datagram = statePacket(1, sixDoubles(7) + std::string(64, '\x01'));
    datagram.resize(c.length);
    fake_.sendDatagram(datagram, static_cast<unsigned short>(receiver_.localPort()),
                       UdpSource::state);
    // Sent synchronously on loopback: a datagram too short to decode is already skipped.
    EXPECT_EQ(receiver_.updateOnce(c.length >= 76 ? 1s : 0s), c.length >= 76 ? c.length : 0u);
    EXPECT_EQ(jointPositions()[0], c.expected) << c.length << " bytes";
  }
}

TEST_F(DataReceiverTest, OnlyAPacketThatDecodesStartsReceiving) {
  {
    // The short limit applies to this block only; the wait that is meant to succeed runs with the
    // ordinary test time-out.
    ScopedLinkTimeouts timeouts(
        testTimeouts(&tarvo::internal::LinkTimeouts::firstStatePacket, 100ms));
    fake_.sendDatagram(std::string(60, '\0'), static_cast<unsigned short>(receiver_.localPort()),
                       UdpSource::state);
    EXPECT_THROW(receiver_.waitForReceiver(), tarvo::RealtimeStateException);
    EXPECT_FALSE(receiver_.isReceiving());
  }
  fake_.setStateField("q_m", sixDoubles(1));
  fake_.sendStatePacket();
  receiver_.waitForReceiver();
  EXPECT_TRUE(receiver_.isReceiving());
  receiver_.stop();
  EXPECT_FALSE(receiver_.isReceiving());
}

// The packet's fields are taken before its flag raises: a controller in an error or e-stop
// still tells where the arm is.
TEST_F(DataReceiverTest, ErrorFlagRaisesWithThePacketsValuesTaken) {
  // A first packet with other values makes the difference visible: if the flag raised before the
  // fields were taken, the joints would still read 1 afterwards.
  fake_.setStateField("q_m", sixDoubles(1));
  fake_.sendStatePacket();
  ASSERT_EQ(receiver_.updateOnce(1s), 76u);
  fake_.setStateField("q_m", sixDoubles(2));
  fake_.setStateErrors({15});
  fake_.sendStatePacket();
  try {
    receiver_.updateOnce(1s);
    // Reached only if nothing was thrown; the try block is used in place of EXPECT_THROW because
    // the message is checked too.
    FAIL() << "no exception";
  } catch (const tarvo::RealtimeMotionException& error) {
    EXPECT_THAT(error.what(), testing::EndsWith(tarvo::internal::RtErrors::makeErrorMessage(15)));
  }
  std::uint64_t ts = 0;
  EXPECT_EQ(receiver_.getData("ts", ts), 0);
  EXPECT_EQ(ts, 2u);
  EXPECT_EQ(jointPositions(), (Six{2, 2, 2, 2, 2, 2}));
}

// The target must match the field's size exactly: with 7 axes "q_m" refuses both an array of 6 and
// a single double. No packet is needed for this, as the recipe alone fixes the sizes.
TEST_F(DataReceiverTest, ValuesByType) {
  ASSERT_EQ(receiver_.setRecipe({"q_m", "psi_m", "pos_m"}, 7), 0);
  std::array<double, 6> six{};
  std::array<double, 7> seven{};
  double one = 0;
  EXPECT_EQ(receiver_.getData("q_m", six), -1);
  EXPECT_EQ(receiver_.getData("q_m", one), -1);
  EXPECT_EQ(receiver_.getData("q_m", seven), 0);
  EXPECT_EQ(receiver_.getData("tau_m", seven), -1);  // not in the recipe
  EXPECT_EQ(receiver_.getData("psi_m", one), 0);

  std::vector<double> values = {9, 9};
  // A single value such as "psi_m" cannot be read as a vector, and the refusal also empties what
  // the caller passed in.
  EXPECT_EQ(receiver_.getDataAsVector("psi_m", values), -1);
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(receiver_.getDataAsVector("pos_m", values), 0);
  EXPECT_EQ(values.size(), 16u);
  EXPECT_EQ(receiver_.getDataAsVector("q_m", values), 0);
  EXPECT_EQ(values.size(), 7u);
  EXPECT_EQ(receiver_.getRecipesSet(), (std::set<std::string>{"pos_m", "psi_m", "q_m"}));
}

// The first receiver already holds the port. Without permission to fall back the start fails and
// leaves the second one unconnected; with it, another port is bound, which the caller must then
// read from localPort.
TEST_F(DataReceiverTest, BindFallsBackToAnotherPort) {
  DataReceiver second;
  second.config(receiver_.localPort(), fake_.address(), fake_.libraryAddress());
  ASSERT_EQ(second.setRecipe({"q_m"}, 6), 0);
  std::error_code ec;
  second.start(ec, false);
  EXPECT_TRUE(ec);
  EXPECT_FALSE(second.isConnected());

  ec.clear();
  second.start(ec, true);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(second.isConnected());
  EXPECT_NE(second.localPort(), receiver_.localPort());
  EXPECT_NE(second.localPort(), 0);

  // Receives on the port it reports.
  fake_.sendDatagram(statePacket(1, sixDoubles(3)),
                     static_cast<unsigned short>(second.localPort()));
  EXPECT_EQ(second.updateOnce(1s), 76u);
}

// The fallback is allowed here and still does not help, since it replaces the port and not the
// local address.
TEST_F(DataReceiverTest, UnusableLocalAddressFailsTheStart) {
  for (const char* local : {"no-address", "203.0.113.7", ""}) {
    DataReceiver receiver;
    receiver.config(0, fake_.address(), local);
    std::error_code ec;
    receiver.start(ec, true);
    EXPECT_TRUE(ec) << local;
    EXPECT_FALSE(receiver.isConnected()) << local;
  }
}

TEST_F(DataReceiverTest, FlushDropsQueuedDatagramsUndecoded) {
  fake_.setStateField("q_m", sixDoubles(5));
  for (int i = 0; i < 3; ++i) fake_.sendStatePacket();
  // Three packets with the value 5 are waiting. Flush discards them without taking their fields,
  // so the joints stay at zero.
  receiver_.flush();
  EXPECT_EQ(receiver_.updateOnce(0s), 0u);
  EXPECT_EQ(jointPositions(), (Six{}));
}

// Waits that ran out would outlast the test.
TEST_F(DataReceiverTest, ClosedSocketReturnsAtOnce) {
  ScopedLinkTimeouts timeouts(
      testTimeouts(&tarvo::internal::LinkTimeouts::firstStatePacket, 10min));
  receiver_.stop();
  EXPECT_EQ(receiver_.updateOnce(10min), 0u);
  EXPECT_THROW(receiver_.waitForReceiver(), tarvo::RealtimeStateException);

  Six values{};
  // After stop, reading throws, unlike a wrong type or an unknown field on an open receiver, which
  // returns -1.
  EXPECT_THROW(receiver_.getData("q_m", values), tarvo::RealtimeStateException);
  std::vector<double> vector;
  EXPECT_THROW(receiver_.getDataAsVector("q_m", vector), tarvo::RealtimeStateException);
}

TEST_F(DataReceiverTest, ForeignDatagramsAreNeitherDecodedNorCounted) {
  const auto port = static_cast<unsigned short>(receiver_.localPort());
  // The datagram has a valid layout and length, so only its sender can be the reason that it is
  // not taken.
  fake_.sendDatagram(statePacket(9, sixDoubles(9)), port, UdpSource::foreign);
  EXPECT_EQ(receiver_.updateOnce(100ms), 0u);
  EXPECT_EQ(jointPositions(), (Six{}));

  // One that comes later in the time-out, once the receive waits, is still taken.
  WaitSignallingReceiver receiver;
  // The fixture's receiver occupies kStatePort, so this one asks for the next port and may fall
  // back to another.
  receiver.config(kStatePort + 1, fake_.address(), fake_.libraryAddress());
  ASSERT_EQ(receiver.setRecipe({"q_m"}, 6), 0);
  std::error_code ec;
  receiver.start(ec, true);
  ASSERT_FALSE(ec) << ec.message();
  const auto second = static_cast<unsigned short>(receiver.localPort());
  // Sent before the receive begins, so the receive meets the foreign datagram first and has to go
  // on waiting.
  fake_.sendDatagram(statePacket(9, sixDoubles(9)), second, UdpSource::foreign);
  std::thread controller([&] {
    // Holds the good datagram back until the receiver really waits; sent earlier, it might already
    // be in the socket and the waiting would go untested.
    receiver.waiting.get_future().wait();
    fake_.sendDatagram(statePacket(3, sixDoubles(3)), second, UdpSource::command);
  });
  EXPECT_EQ(receiver.updateOnce(10min), 76u);
  controller.join();
  Six values{};
  EXPECT_EQ(receiver.getData("q_m", values), 0);
  EXPECT_EQ(values, (Six{3, 3, 3, 3, 3, 3}));
}

// Foreign datagrams, however many wait, hold neither a short receive nor the wait for the
// first packet past its time-out: each returns with most of the backlog left.
TEST_F(DataReceiverTest, AForeignBacklogDoesNotStretchTheTimeOut) {
  ScopedLinkTimeouts timeouts(testTimeouts(&tarvo::internal::LinkTimeouts::firstStatePacket, 1ms));
  const ForeignBacklog backlog(fake_.foreignAddress(), fake_.libraryAddress(),
                               static_cast<unsigned short>(receiver_.localPort()));
  // Without a large receive buffer the backlog might be too short to outlast the time-out, and the
  // test could not tell the two outcomes apart.
  if (!backlog.ready()) GTEST_SKIP() << "the receive buffer cannot be enlarged";
  EXPECT_EQ(receiver_.updateOnce(1ms), 0u);
  // An assertion that ends the test, because with an empty backlog the second half would prove
  // nothing.
  ASSERT_GT(backlog.queued(), 0u) << "the receive read through the whole backlog";
  EXPECT_THROW(receiver_.waitForReceiver(), tarvo::RealtimeStateException);
  EXPECT_GT(backlog.queued(), 0u) << "the wait read through the whole backlog";
}

TEST_F(DataReceiverTest, NoFirstPacketWithinTheWait) {
  ScopedLinkTimeouts timeouts(
      testTimeouts(&tarvo::internal::LinkTimeouts::firstStatePacket, 100ms));
  // At 80 bytes it is longer than the 76 of a packet, so its length does not rule it out.
  fake_.sendDatagram(std::string(80, '\0'), static_cast<unsigned short>(receiver_.localPort()),
                     UdpSource::foreign);
  EXPECT_THROW(receiver_.waitForReceiver(), tarvo::RealtimeStateException);
  EXPECT_FALSE(receiver_.isReceiving());
}

// The set-up a robot object makes: fields, bind, port announcement, publication, first packet.
TEST_F(DataReceiverTest, StreamStartsAndStopsOnTheControllersRequests) {
  // Takes back the destination given by SetUp, so that packets can arrive only if the announced
  // port is used.
  fake_.setStateDestination(0);
  fake_.setStateField("q_m", sixDoubles(4));
  fake_.setPublication({Publication::Pace::rate, 2ms});
  tarvo::KService service(fake_.address(), FakeController::kMainPort);
  std::error_code ec;
  service.start(ec);
  ASSERT_FALSE(ec);

  Json::Value port;
  port["broadcast_in"] = receiver_.localPort();
  // The port has to be announced before the publication starts, as the controller has no other
  // destination to send to.
  service.set("eci.port", port, ec);
  ASSERT_FALSE(ec);
  Json::Value reply;
  service.command("eci.pub.start", 1, reply, ec, 5s);
  ASSERT_FALSE(ec);
  receiver_.waitForReceiver();
  EXPECT_EQ(receiver_.updateOnce(1s), 76u);
  EXPECT_EQ(jointPositions(), (Six{4, 4, 4, 4, 4, 4}));

  service.command("eci.pub.stop", Json::Value(), reply, ec, 5s);
  ASSERT_FALSE(ec);
  // Packets sent before the stop may still be queued in the socket. Once they are dropped, 50 ms
  // of silence, about 25 periods of 2 ms, shows that the stream has ended.
  receiver_.flush();
  EXPECT_EQ(receiver_.updateOnce(50ms), 0u);
}

}  // namespace
}  // namespace kelmon_test
