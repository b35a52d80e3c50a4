// The driver's joint states through the controller's own e-stop, end to end: the controller
// reports its e-stop in every state packet from the press until a recovery, and the graph still
// sees where the arm is (and its drag button), while the button is in and after its release; a
// joint move asked after the release recovers the arm and arrives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "real_arm_case.h"
#include "support/wait_until.h"

namespace real_arm_test {
namespace {

using ::testing::IsEmpty;

// How long the operator holds the button in.
constexpr auto kHold = std::chrono::seconds(2);
// The state packets the fake sends after the release before the joint states are looked at.
constexpr std::size_t kPacketsAfterRelease = 2000;
// The least rate of joint states, and the longest pause between two of them beyond the longest
// one in the fake's own packets (a fake held up on a loaded machine holds the driver up too).
constexpr double kLeastRate = 10.0;
constexpr auto kLongestGap = std::chrono::milliseconds(200);

// The longest pause in `times` (sorted), `from` and `to` its ends.
Clock::duration LongestGap(const std::vector<Clock::time_point>& times, Clock::time_point from,
                           Clock::time_point to) {
  Clock::duration longest = Clock::duration::zero();
  Clock::time_point last = from;
  for (const Clock::time_point time : times) {
    longest = std::max(longest, time - last);
    last = time;
  }
  return std::max(longest, to - last);
}

std::chrono::milliseconds Milliseconds(Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration);
}

// The fake's state packets sent in [from, to], when they left.
std::vector<Clock::time_point> PacketTimes(const kelmon_test::FakeController& fake,
                                           Clock::time_point from, Clock::time_point to) {
  std::vector<Clock::time_point> times;
  for (const kelmon_test::SentStatePacket& packet : fake.sentStatePackets()) {
    if (packet.time >= from && packet.time <= to) times.push_back(packet.time);
  }
  return times;
}

std::size_t PacketsSentAfter(const kelmon_test::FakeController& fake, Clock::time_point from) {
  const std::vector<kelmon_test::SentStatePacket> sent = fake.sentStatePackets();
  return static_cast<std::size_t>(std::count_if(
      sent.begin(), sent.end(), [from](const auto& packet) { return packet.time > from; }));
}

using RealArmJointStates = RealArmCase;
constexpr auto JointStates = DriverClient::Topic::joint_states;
constexpr auto DragButton = DriverClient::Topic::drag_button;

TEST_F(RealArmJointStates, GoOnThroughTheControllersEStopUntilAJointMoveRecoversIt) {
  arm().holdEmergencyStopFlagUntilRecovery(true);
  const std::size_t resets = controller().Requests("rsc.emer_stop.reset");
  const std::size_t power_ons = controller().Requests("sys.power.on");

  const Clock::time_point pressed = Clock::now();
  arm().pressEmergencyStopButton();
  // The arm pushed by hand while it is stopped: the joint states show where it is now.
  JointPositions pushed = kStart;
  pushed[5] += 0.02;
  arm().setJointPositions(pushed);
  EXPECT_TRUE(test_support::WaitUntil(
      [&] {
        const auto state = client().LastJointState();
        return state && Distance(state->position, pushed) < 1e-9;
      },
      kAnswerWait));
  // The drag button, read every 500th status, goes on as well.
  const auto drag_button_since = [&](Clock::time_point from) {
    return test_support::WaitUntil(
        [&] { return !client().Arrivals(DragButton, from, Clock::now()).empty(); }, kAnswerWait);
  };
  EXPECT_TRUE(drag_button_since(pressed));
  std::this_thread::sleep_until(pressed + kHold);
  const Clock::time_point released = Clock::now();
  arm().releaseEmergencyStopButton();
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return PacketsSentAfter(fake(), released) >= kPacketsAfterRelease; }, kAnswerWait));
  EXPECT_TRUE(drag_button_since(released));
  const Clock::time_point watched = Clock::now();

  // Nothing recovered meanwhile: the controller still reports its e-stop.
  EXPECT_EQ(controller().Requests("rsc.emer_stop.reset"), resets);
  EXPECT_EQ(controller().Requests("sys.power.on"), power_ons);
  EXPECT_EQ(arm().power(), "estop");
  for (const auto& [from, to] : {std::pair{pressed, released}, std::pair{released, watched}}) {
    SCOPED_TRACE(from == pressed ? "the button in" : "released, not recovered");
    const std::vector<Clock::time_point> arrivals = client().Arrivals(JointStates, from, to);
    const double seconds = std::chrono::duration<double>(to - from).count();
    EXPECT_GE(static_cast<double>(arrivals.size()), kLeastRate * seconds);
    const std::chrono::milliseconds fake_gap =
        Milliseconds(LongestGap(PacketTimes(fake(), from, to), from, to));
    EXPECT_LE(Milliseconds(LongestGap(arrivals, from, to)).count(),
              (kLongestGap + fake_gap).count())
        << "ms; the fake's own longest pause: " << fake_gap.count() << " ms";
  }

  ASSERT_TRUE(WaitForTheButtonSeen());
  // The first joint move recovers the controller.
  ASSERT_EQ(client().MoveJ(kTarget, 1.0, kGoalWait), std::optional<int32_t>(0));
  EXPECT_LT(Distance(PlantJoints(), kTarget), 1e-3);
  EXPECT_GT(controller().Requests("rsc.emer_stop.reset"), resets);
  EXPECT_EQ(arm().power(), "on");
  EXPECT_TRUE(test_support::WaitUntil(
      [&] {
        const auto state = client().LastJointState();
        return state && Distance(state->position, kTarget) < 1e-3;
      },
      kAnswerWait));
  EXPECT_THAT(fake().commandViolations(), IsEmpty());
}

}  // namespace
}  // namespace real_arm_test
