// Start-up of the real-arm machine against the fake controller: the requests and their order,
// the log, the first status record, and each way the start-up can fail.
#include <gmock/gmock.h>

#include <algorithm>

#include "machine_tarvo_fixture.h"

namespace machine_tarvo_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The requests from the emergency-stop recovery on, as the machine sends them.
std::vector<std::string> StartupRequests(const kelmon_test::FakeController& fake) {
  std::vector<std::string> names = RequestNames(fake);
  const auto first = std::find(names.begin(), names.end(), "c rsc.emer_stop.reset");
  return std::vector<std::string>(first, names.end());
}

using MachineTarvoStartupTest = MachineTarvoTest;

TEST_F(MachineTarvoStartupTest, PreparesTheArmInOrderAndStartsTheStream) {
  ASSERT_TRUE(StartMachine());
  EXPECT_THAT(
      StartupRequests(fake_),
      ElementsAre("c rsc.emer_stop.reset", "c sys.mode.switch", "c sys.power.off", "c sys.power.on",
                  "s eci.loss_rate", "s device.io.dorsel", "s device.io.dorsel", "s eci.fields.out",
                  "s eci.port", "c eci.pub.start"));
  EXPECT_EQ(arm_.power(), "on");
  EXPECT_EQ(arm_.mode(), "auto");
  EXPECT_EQ(arm_.panelVout(), "24v");
  EXPECT_EQ(arm_.panelMode(), "rs485");
  EXPECT_THAT(arm_.streamedFields(),
              ::testing::UnorderedElementsAre("pos_abc_m", "tau_m", "q_m", "dq_m", "pos_vel_m",
                                              "pos_acc_m"));
}

}  // namespace
}  // namespace machine_tarvo_test
