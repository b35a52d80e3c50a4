// The fake controller's command checker, with the test playing the control loop.
#include <gmock/gmock.h>

#include "link_fixture.h"
#include "network/data_receiver.h"
#include "network/rt_motion_udp_service.h"
#include "udp_fixture.h"

namespace kelmon_test {
namespace {

// A receiver of "q_m" on six axes, the fake's stream going to it.
class SdkFakeUdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver.config(kStatePort, fake.address(), fake.libraryAddress());
    ASSERT_EQ(receiver.setRecipe({"q_m"}, 6), 0);
    receiver.start(true);
    ASSERT_TRUE(receiver.isConnected());
    fake.setStateField("q_m", sixDoubles(0.5));
    fake.setStateDestination(static_cast<unsigned short>(receiver.localPort()));
  }

  FakeController fake;
  tarvo::DataReceiver receiver;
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

TEST_F(SdkFakeUdpTest, StreamAlterations) {
  fake.alterStatePackets(StateAlteration::shortened);
  fake.alterStatePackets(StateAlteration::withheld);
  fake.alterStatePackets(StateAlteration::lengthened);
  for (int i = 0; i < 4; ++i) fake.sendStatePacket();
  EXPECT_EQ(receiver.updateOnce(1s), 75u);
  EXPECT_EQ(receiver.updateOnce(1s), 84u);
  EXPECT_EQ(receiver.updateOnce(1s), 76u);
  EXPECT_EQ(receiver.updateOnce(0s), 0u);
  std::uint64_t ts = 0;
  EXPECT_EQ(receiver.getData("ts", ts), 0);
  EXPECT_EQ(ts, 4u);  // the withheld packet counted
}

}  // namespace
}  // namespace kelmon_test
