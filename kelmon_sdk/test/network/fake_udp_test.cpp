// The fake controller's command checker, with the test playing the control loop.
#include <gmock/gmock.h>

#include <future>

#include "kelmon_sdk/exception.h"
#include "link_fixture.h"
#include "network/data_receiver.h"
#include "network/kservice.h"
#include "network/rt_motion_udp_service.h"
#include "support/fake_arm.h"
#include "udp_fixture.h"

namespace kelmon_test {
namespace {

// A state receiver whose raw receive is open to the test: a datagram as it came, whatever its
// length.
class ProbeReceiver : public tarvo::DataReceiver {
 public:
  using UdpService::_receive;
};

// A receiver of "q_m" on six axes, the fake's stream going to it.
class SdkFakeUdpTest : public ::testing::Test {
 protected:
  void SetUp() override { startSixAxisReceiver(fake, receiver); }

  FakeController fake;
  ProbeReceiver receiver;
};

TEST_F(SdkFakeUdpTest, LockStepLoopKeepsTheIdsInStep) {
  tarvo::RtMotionUdpService commands(fake.address(), fake.libraryAddress(), fake.udpCommandPort());
  ASSERT_TRUE(commands.isConnected());
  fake.setPublication({Publication::Pace::lockStep, {}, 100ms});
  fake.beginMotion();
  fake.startPublishing();
  constexpr int kCycles = 1000;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    ASSERT_EQ(receiver.updateOnce(2s), 76u) << "cycle " << cycle;
    commands.send(2 + cycle, std::vector<double>(7, 0.5));
  }
  ASSERT_TRUE(fake.waitForCommands(kCycles, 5s));
  fake.stopPublishing();
  const std::vector<ReceivedCommand> received = fake.commands();
  EXPECT_EQ(received.front().id, 2u);
  EXPECT_EQ(received.back().id, 1001u);
  EXPECT_THAT(fake.commandViolations(), testing::IsEmpty());

  commands.send(1003, std::vector<double>(7, 0.5));    // 1002 skipped
  commands.send(leU64(1004) + std::string(62, '\0'));  // 70 bytes
  ASSERT_TRUE(fake.waitForCommands(kCycles + 2, 5s));
  EXPECT_THAT(fake.commandViolations(),
              testing::ElementsAre(testing::HasSubstr("id 1003 where 1002"),
                                   testing::HasSubstr("70 bytes")));

  fake.resetIds();
  commands.send(2, std::vector<double>(7, 0.5));
  ASSERT_TRUE(fake.waitForCommands(kCycles + 3, 5s));
  EXPECT_EQ(fake.commandViolations().size(), 2u);
}

// With its reader held up on the first of 50 commands, the fake's intake wait returns once it
// has taken in all 50, and its marker is no command.
TEST_F(SdkFakeUdpTest, TheIntakeWaitTakesInWhatReachedThePortBefore) {
  tarvo::RtMotionUdpService commands(fake.address(), fake.libraryAddress(), fake.udpCommandPort());
  ASSERT_TRUE(commands.isConnected());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  fake.setCommandHook([released](const ReceivedCommand&) { released.wait(); });
  constexpr std::size_t kCommands = 50;
  for (std::size_t k = 0; k < kCommands; ++k) commands.send(2 + k, std::vector<double>(7, 0.5));
  ASSERT_TRUE(fake.waitForCommands(1, 5s));
  std::future<bool> taken_in =
      std::async(std::launch::async, [&] { return fake.waitForIntake(5s); });
  release.set_value();
  ASSERT_TRUE(taken_in.get());
  EXPECT_EQ(fake.commands().size(), kCommands);
  fake.setCommandHook({});
}

TEST_F(SdkFakeUdpTest, StreamAlterations) {
  fake.alterStatePackets(StateAlteration::shortened);
  fake.alterStatePackets(StateAlteration::withheld);
  fake.alterStatePackets(StateAlteration::lengthened);
  for (int i = 0; i < 4; ++i) fake.sendStatePacket();
  const std::optional<std::string_view> shortened = receiver._receive(1s);
  ASSERT_TRUE(shortened);
  EXPECT_EQ(shortened->size(), 75u);
  EXPECT_EQ(receiver.updateOnce(1s), 84u);
  EXPECT_EQ(receiver.updateOnce(1s), 76u);
  EXPECT_EQ(receiver.updateOnce(0s), 0u);
  std::uint64_t ts = 0;
  EXPECT_EQ(receiver.getData("ts", ts), 0);
  EXPECT_EQ(ts, 4u);  // the withheld packet counted
}

// The library's command socket, its receive open to the test.
class CommandSocket : public tarvo::RtMotionUdpService {
 public:
  using RtMotionUdpService::RtMotionUdpService;
  using UdpService::_receive;
};

FakeController::Options withRealtimePorts() {
  FakeController::Options options;
  options.rtPort = true;
  options.rtPortNumber = 0;
  return options;
}

// A fake with its arm, the rt link and the library's command socket, whose port the fake's
// error packets go to.
class SdkFakeMotionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(commands.isConnected());
    std::error_code ec;
    rt.start(ec);
    ASSERT_FALSE(ec);
    fake.setPublication({Publication::Pace::lockStep, {}, 20ms});
    fake.setErrorDestination(static_cast<unsigned short>(commands.localPort()));
  }

  // The length of the next datagram at the command socket; nullopt when none comes in 2 s.
  std::optional<std::size_t> nextLength(std::chrono::nanoseconds wait = 2s) {
    const std::optional<std::string_view> datagram = commands._receive(wait);
    return datagram ? std::optional<std::size_t>(datagram->size()) : std::nullopt;
  }

  ScopedLinkTimeouts timeouts{testTimeouts()};
  FakeController fake{withRealtimePorts()};
  FakeArm arm{fake};
  CommandSocket commands{fake.address(), fake.libraryAddress(), fake.udpCommandPort()};
  tarvo::KService rt{fake.address(), fake.rtPort()};
};

TEST_F(SdkFakeMotionTest, MotionsFollowTheRtLink) {
  const auto startMove = [&] {
    Json::Value reply;
    std::error_code ec;
    rt.command("start_move", Json::Value(), reply, ec, 5s);
    return reply;
  };
  commands.send(2, std::vector<double>(7, 0.0));
  ASSERT_TRUE(fake.waitForCommands(1, 5s));
  EXPECT_THAT(fake.commandViolations(),
              testing::ElementsAre(testing::HasSubstr("outside a motion")));

  EXPECT_EQ(startMove(), -1);  // the arm is off and not in real-time mode
  EXPECT_FALSE(fake.inMotion());
  Json::Value reply;
  std::error_code ec;
  tarvo::KService main(fake.address(), FakeController::kMainPort);
  main.start(ec);
  main.command("sys.power.on", Json::Value(), reply, ec, 5s);
  arm.setState("zfk");
  EXPECT_EQ(startMove(), 0);
  EXPECT_TRUE(fake.inMotion());
  commands.send(2, std::vector<double>(7, 0.0));  // the id check restarts at 2
  ASSERT_TRUE(fake.waitForCommands(2, 5s));
  EXPECT_EQ(fake.commandViolations().size(), 1u);

  rt.command("stop_move", Json::Value(), reply, ec, 5s);
  EXPECT_FALSE(fake.inMotion());

  // Dropping the rt links leaves the main link alone.
  fake.dropLinks(Channel::rt);
  EXPECT_TRUE(fake.waitForLinks(Channel::rt, 2, 5s));  // the client connected again
  EXPECT_FALSE(fake.waitForLinks(Channel::main, 2, 50ms));
}

TEST_F(SdkFakeMotionTest, ErrorPacketsPaceAMotionAndTakeInjections) {
  EXPECT_FALSE(nextLength(0s)) << "an error packet outside a motion";
  fake.beginMotion();
  EXPECT_EQ(nextLength(), 20u);

  struct Case {
    const char* name;
    StateAlteration alteration;
    std::size_t length;
  };
  const std::vector<Case> cases = {{"shortened", StateAlteration::shortened, 19},
                                   {"lengthened", StateAlteration::lengthened, 28},
                                   {"delayed", StateAlteration::delayed, 20},
                                   {"withheld: the one after it", StateAlteration::withheld, 20}};
  // A fall-back packet may go out between the alteration and the command's packet and take the
  // alteration: each case waits until a packet has taken it, then looks for it among the packets
  // queued since.
  const auto packetOfLengthArrives = [&](std::size_t length) {
    for (int packet = 0; packet < 1000; ++packet) {
      const std::optional<std::size_t> next = nextLength();
      if (!next) return false;
      if (*next == length) return true;
    }
    return false;
  };
  std::uint64_t id = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.alterPackets(Stream::error, c.alteration);
    commands.send(id++, std::vector<double>(7, 0.0));  // lock-step: the next packet
    ASSERT_TRUE(eventually([&] { return fake.pendingAlterations(Stream::error) == 0; }));
    EXPECT_TRUE(packetOfLengthArrives(c.length));
  }

  // Packets of the cases above, and those the fall-back wait sent while this thread was held up,
  // may still be queued: the flagged one comes after them.
  const auto flaggedPacketArrives = [&] {
    for (int packet = 0; packet < 1000; ++packet) {
      try {
        if (!commands.checkError(2s)) return false;
      } catch (const tarvo::RealtimeMotionException&) {
        return true;
      }
    }
    return false;
  };
  fake.injectErrorFlags({2});
  commands.send(id++, std::vector<double>(7, 0.0));
  EXPECT_TRUE(flaggedPacketArrives());
  arm.pressEmergencyStop();
  commands.send(id++, std::vector<double>(7, 0.0));
  EXPECT_TRUE(flaggedPacketArrives());

  fake.setSilent(true);
  commands.flush();
  EXPECT_FALSE(commands._receive(100ms));
  fake.setSilent(false);
  EXPECT_TRUE(nextLength());

  // Unanswered packets: the fall-back wait sends them without a command.
  const std::size_t unanswered = fake.unansweredPackets();
  EXPECT_TRUE(nextLength());
  EXPECT_TRUE(nextLength());
  EXPECT_TRUE(eventually([&] { return fake.unansweredPackets() >= unanswered + 1; }));
  const std::vector<ReceivedCommand> received = fake.commands();
  EXPECT_GT(received.back().sinceLastPacket.count(), 0);
  EXPECT_THAT(fake.commandViolations(), testing::IsEmpty());
}

// A joint command farther than the step limit from the previous one, or a motion's first from
// the plant, is flagged; each datagram carries the kernel's time of its arrival.
TEST_F(SdkFakeMotionTest, JointStepsBeyondTheLimitAreFlagged) {
  fake.beginMotion();
  const auto before = std::chrono::system_clock::now();
  commands.send(2, std::vector<double>(7, 0.05));
  commands.send(3, std::vector<double>(7, 0.2));
  ASSERT_TRUE(fake.waitForCommands(2, 5s));
  EXPECT_GE(fake.commands().front().arrived, before);
  EXPECT_LE(fake.commands().back().arrived, std::chrono::system_clock::now());
  EXPECT_THAT(
      fake.commandViolations(),
      testing::ElementsAre(testing::HasSubstr("joint step 0.150000 rad where at most 0.1")));

  fake.setJointStepLimit(0.5);
  commands.send(4, std::vector<double>(7, 0.6));
  ASSERT_TRUE(eventually([&] { return arm.jointState().positions.at(0) == 0.6; }));
  fake.beginMotion();  // from the plant at 0.6
  commands.send(2, std::vector<double>(7, 0.0));
  ASSERT_TRUE(fake.waitForCommands(4, 5s));
  EXPECT_EQ(fake.commandViolations().size(), 2u);
  EXPECT_THAT(fake.commandViolations().back(), testing::HasSubstr("joint step 0.600000 rad"));
}

// A motion's error packets go beside the published state stream; they alone fall silent on
// their switch, both streams on the other.
TEST_F(SdkFakeMotionTest, ErrorPacketsGoBesideTheStateStream) {
  ProbeReceiver receiver;
  startSixAxisReceiver(fake, receiver);
  fake.setPublication({Publication::Pace::rate, std::chrono::milliseconds(1), {}});
  fake.beginMotion();
  fake.startPublishing();
  EXPECT_EQ(nextLength(), 20u);
  EXPECT_EQ(receiver.updateOnce(2s), 76u);

  fake.setErrorPacketsSilent(true);
  commands.flush();  // what went out before the switch
  EXPECT_FALSE(nextLength(100ms));
  receiver.flush();
  EXPECT_EQ(receiver.updateOnce(2s), 76u);
  fake.setErrorPacketsSilent(false);
  EXPECT_EQ(nextLength(), 20u);

  fake.setSilent(true);
  commands.flush();
  receiver.flush();
  EXPECT_FALSE(nextLength(100ms));
  EXPECT_EQ(receiver.updateOnce(0s), 0u);
  fake.setSilent(false);
  EXPECT_EQ(receiver.updateOnce(2s), 76u);
  fake.stopPublishing();
}

// Cutting the TCP links ends the running motion; the commands that continue it just after the
// cut are no violations. Connections are refused until the ports listen again.
TEST_F(SdkFakeMotionTest, CuttingTheLinksEndsTheMotion) {
  fake.beginMotion();
  commands.send(2, std::vector<double>(7, 0.0));
  fake.cutLinks(false);
  EXPECT_FALSE(fake.inMotion());
  commands.send(3, std::vector<double>(7, 0.0));
  ASSERT_TRUE(fake.waitForCommands(2, 5s));
  EXPECT_THAT(fake.commandViolations(), testing::IsEmpty());
  EXPECT_FALSE(fake.waitForLinks(Channel::rt, 2, 300ms));

  fake.listenAgain();
  EXPECT_TRUE(fake.waitForLinks(Channel::rt, 2, 5s));  // the client connected again
}

TEST_F(SdkFakeMotionTest, ThePlantFollowsJointCommands) {
  fake.beginMotion();
  commands.send(2, std::vector<double>{1, 2, 3, 4, 5, 6, 7});
  ASSERT_TRUE(eventually([&] { return arm.jointState().positions.at(5) == 6.0; }));
  EXPECT_EQ(arm.jointState().positions, std::vector<double>({1, 2, 3, 4, 5, 6}));

  arm.setPlantLag(true);
  commands.send(3, std::vector<double>(7, 0.5));
  ASSERT_TRUE(fake.waitForCommands(2, 5s));
  commands.send(4, std::vector<double>(7, 0.25));
  ASSERT_TRUE(eventually([&] { return arm.jointState().positions.at(0) == 0.5; }));
}

}  // namespace
}  // namespace kelmon_test
