// The real arm's tests of the controller's own e-stop: the machine on the fake paced lock-step,
// two attempts a motion, and what would undo an e-stop or move the arm as the fake saw it.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "machine_tarvo_trajectory_fixture.h"
#include "support/wait_until.h"

namespace machine_tarvo_test {

// Where the machine's count line says it saw the button's flag and its notification.
inline constexpr const char* kPackets = "its state packets";
inline constexpr const char* kNotified = "its log notification";

inline const kelmon_test::FakeArm::LogEntry kEStopEntry = {kelmon_test::kEmergencyStopLogCode,
                                                           "error", "2026-12-16 12:00:00",
                                                           "emergency stop pressed", ""};

class ControllerEStopTest : public MachineTarvoTrajectoryTest {
 protected:
  void SetUp() override {
    fake_.setPublication(
        {kelmon_test::Publication::Pace::lockStep, {}, std::chrono::milliseconds(5)});
    ASSERT_TRUE(
        StartTrajectoryMachine([](YAML::Node& root) { root["machine_config"]["retry_num"] = 2; }));
  }

  // What would undo an e-stop or move the arm, sent so far: the e-stop's recoveries, the
  // power-ons and the motions begun.
  std::array<std::size_t, 3> Undoings() const {
    return {MainRequests("c rsc.emer_stop.reset"), MainRequests("c sys.power.on"),
            StartedMotions()};
  }
  // Whether the machine counts an e-stop since the generation `since`.
  bool WaitCounted(uint64_t since) {
    return test_support::WaitUntil([&] { return machine_->EStopGeneration() != since; });
  }
  // The button pressed again, shown by its power state alone, then released: the goal asked
  // before it ends with nothing recovered, powered or moved.
  void ExpectAPowerOnlyPressEndsTheGoalAskedBefore() {
    const uint64_t asked = machine_->EStopGeneration();
    const std::array<std::size_t, 3> before = Undoings();
    arm_.pressEmergencyStop();
    EXPECT_FALSE(machine_->MoveIt(Stroke(0.0, 0.2), asked));
    EXPECT_EQ(Undoings(), before);
    EXPECT_EQ(arm_.power(), "estop");
    arm_.releaseEmergencyStop();
  }
  // Waits until each sighting has been counted as often as `sightings` names it.
  bool WaitSeen(const std::vector<const char*>& sightings) {
    return test_support::WaitUntil([&] {
      return std::all_of(sightings.begin(), sightings.end(), [&](const char* where) {
        const std::string line = std::string("controller e stop seen in ") + where;
        return CountLines(log_, line) >=
               static_cast<std::size_t>(std::count(sightings.begin(), sightings.end(), where));
      });
    });
  }
};

}  // namespace machine_tarvo_test
