// What the real arm does after a motion it cannot vouch for: a blocking move whose end the
// state stream does not confirm, a state stream lost before a settling move or a retry, and a
// one-point or first-point move that ends by an exception under a controller e-stop or a lost
// link. Each ends the motion as a failure, with no settling move and no retry.
#include <gmock/gmock.h>

#include <Eigen/Core>

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "machine_tarvo_trajectory_fixture.h"
#include "support/wait_until.h"

namespace machine_tarvo_test::confirm_test {
namespace {

using kelmon_test::FakeArm;
using kelmon_test::FakeController;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Two attempts: a retry would show as a motion more.
class ConfirmTest : public MachineTarvoTrajectoryTest {
 protected:
  void SetUp() override {
    fake_.setPublication({kelmon_test::Publication::Pace::lockStep, {}, 5ms});
    ASSERT_TRUE(
        StartTrajectoryMachine([](YAML::Node& root) { root["machine_config"]["retry_num"] = 2; }));
  }

  bool Logged(const std::string& fragment) const {
    return LineIndex(log_, fragment) != std::string::npos;
  }

  // The power reading after a trajectory's loop, held once the loop runs.
  HeldReply power_{fake_, "g", "sys.power", [this] { return Json::Value(arm_.power()); }};
};

MachineBase::SingleTrajectoryPoint PointAt(double joint) {
  return JointLine(1, joint, 0.0).points.front();
}

// ---- A blocking move that cannot be confirmed --------------------------------------------------

// The stream reports the arm where it is not.
void ReportArmElsewhere(FakeController& fake, FakeArm&) {
  fake.setStateField("q_m", kelmon_test::leDoubles(std::vector<double>(6, -0.2)));
}
// No state packet comes any more.
void Silence(FakeController& fake, FakeArm&) { fake.setSilent(true); }
// Every state packet carries an error flag.
void FlagEveryPacket(FakeController& fake, FakeArm&) { fake.setStateErrors({3}); }
// The flange reads where the jog started from, whatever the commands were.
void PinTheFlange(FakeController& fake, FakeArm&) {
  Json::Value pose;
  for (double v : {0.4, -0.1, 0.5}) pose["trans"].append(v);
  for (double v : {0.0, 0.0, 0.0}) pose["rot"].append(v);
  fake.script("g", "sys.posture.flan_in_base", kelmon_test::Script::value(pose));
}

struct UnconfirmedCase {
  const char* name;
  enum class Move { joint_move, one_point_goal, first_point, settling, jog } move;
  std::function<void(FakeController&, FakeArm&)> fault;
  std::size_t motions;            // begun in all: none after the unconfirmed one
  const char* line;               // a fragment of an ERROR line
  const char* or_line = nullptr;  // one that may stand in its place
};

void PrintTo(const UnconfirmedCase& c, std::ostream* out) { *out << c.name; }

class UnconfirmedMoveTest : public ConfirmTest,
                            public ::testing::WithParamInterface<UnconfirmedCase> {};

TEST_P(UnconfirmedMoveTest, FailsWithoutASettlingMoveOrARetry) {
  const UnconfirmedCase& c = GetParam();
  if (c.move != UnconfirmedCase::Move::settling) c.fault(fake_, arm_);
  bool moved = true;
  switch (c.move) {
    case UnconfirmedCase::Move::joint_move:
      moved = machine_->MoveJ(PointAt(0.3));
      break;
    case UnconfirmedCase::Move::one_point_goal:
      moved = machine_->MoveIt(JointLine(1, 0.3, 0.0));
      break;
    case UnconfirmedCase::Move::first_point:
      moved = machine_->MoveIt(JointLine(300, 0.3, 0.0001));
      break;
    case UnconfirmedCase::Move::settling: {
      std::future<bool> played = std::async(
          std::launch::async, [this] { return machine_->MoveIt(JointLine(3100, 0.0, 0.0)); });
      ASSERT_TRUE(WaitForLoopCommands(50));
      power_.Arm();
      ASSERT_TRUE(power_.WaitHeld());
      c.fault(fake_, arm_);
      power_.Release();
      moved = played.get();
      break;
    }
    case UnconfirmedCase::Move::jog: {
      MachineBase::CatTrajectoryDiff diff;
      diff.translation = Eigen::Vector3d(0.0, 0.0, 0.05);
      moved = machine_->MoveCat(diff);
      break;
    }
  }

  EXPECT_FALSE(moved);
  EXPECT_EQ(StartedMotions(), c.motions);
  EXPECT_THAT(LinesAt(log_, spdlog::level::err),
              Contains(AnyOf(HasSubstr(c.line), HasSubstr(c.or_line ? c.or_line : c.line))));
  EXPECT_THAT(fake_.commandViolations(), IsEmpty());
}

constexpr char kJointsOff[] = "rad from the target [0.3, 0.3, 0.3, 0.3, 0.3, 0.3], more than 0.01";
constexpr char kNoPacket[] = "no state packet within 1000 ms";

INSTANTIATE_TEST_SUITE_P(
    Moves, UnconfirmedMoveTest,
    ::testing::Values(
        UnconfirmedCase{"JointMoveArmElsewhere", UnconfirmedCase::Move::joint_move,
                        ReportArmElsewhere, 1, kJointsOff},
        UnconfirmedCase{"JointMoveSilentStream", UnconfirmedCase::Move::joint_move, Silence, 1,
                        kNoPacket},
        UnconfirmedCase{"JointMoveFlaggedPackets", UnconfirmedCase::Move::joint_move,
                        FlagEveryPacket, 1, "rt movj: state packet refused"},
        UnconfirmedCase{"OnePointGoalArmElsewhere", UnconfirmedCase::Move::one_point_goal,
                        ReportArmElsewhere, 1, kJointsOff},
        UnconfirmedCase{"FirstPointArmElsewhere", UnconfirmedCase::Move::first_point,
                        ReportArmElsewhere, 1, "arm move it first move j not confirmed"},
        UnconfirmedCase{"FirstPointSilentStream", UnconfirmedCase::Move::first_point, Silence, 1,
                        kNoPacket},
        // Reported elsewhere once the loop has ended: the settling move is the last motion.
        UnconfirmedCase{"SettlingArmElsewhere", UnconfirmedCase::Move::settling, ReportArmElsewhere,
                        3, "arm move it settling move j not confirmed"},
        UnconfirmedCase{"JogFlangeElsewhere", UnconfirmedCase::Move::jog, PinTheFlange, 1,
                        "move cat diff not confirmed, the flange at [0.4, -0.1, 0.5] is "},
        // The library's loop hears the silence first, or the confirmation does.
        UnconfirmedCase{"JogSilentStream", UnconfirmedCase::Move::jog, Silence, 1,
                        "move cat diff failed, error message is realtime: rtMotion: Have not "
                        "received status feedback",
                        "move cat diff: no state packet within 1000 ms"}),
    [](const ::testing::TestParamInfo<UnconfirmedCase>& info) { return info.param.name; });

// ---- A state stream lost after the loop --------------------------------------------------------

// The stream goes silent while the power reading after the loop waits for its answer: the arm
// is not moved again, by a settling move or by a retry.
struct LostAfterLoopCase {
  const char* name;
  bool loop_error;  // the loop ends by an error flag, else by playing every point
  const char* line;
};

void PrintTo(const LostAfterLoopCase& c, std::ostream* out) { *out << c.name; }

class LostAfterLoopTest : public ConfirmTest,
                          public ::testing::WithParamInterface<LostAfterLoopCase> {};

TEST_P(LostAfterLoopTest, MovesTheArmNoMore) {
  const LostAfterLoopCase& c = GetParam();
  int finish_index = 0;
  std::future<bool> played = std::async(std::launch::async, [&] {
    return machine_->MyMoveIt(JointLine(3100, 0.0, 0.0), finish_index);
  });
  ASSERT_TRUE(WaitForLoopCommands(50));
  power_.Arm();
  if (c.loop_error) fake_.raiseMotionErrors({3});
  ASSERT_TRUE(power_.WaitHeld(60s));
  fake_.setSilent(true);
  power_.Release();

  EXPECT_FALSE(played.get());
  EXPECT_EQ(finish_index, -1);
  EXPECT_EQ(StartedMotions(), 2u);
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::err, c.line));
  EXPECT_THAT(fake_.commandViolations(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Windows, LostAfterLoopTest,
    ::testing::Values(
        LostAfterLoopCase{"BeforeTheSettlingMove", false,
                          "arm move it ended without a fresh state, no settling move, no retry"},
        LostAfterLoopCase{"BeforeTheRetry", true, "no fresh state before a retry, no retry"}),
    [](const ::testing::TestParamInfo<LostAfterLoopCase>& info) { return info.param.name; });

// ---- A blocking move that ends by an exception -------------------------------------------------

// The move's end cannot be confirmed when the controller refuses to stop the motion: under its
// e-stop, or with the links gone, no retry follows. The stop is refused for the whole case.
struct FailedMoveCase {
  const char* name;
  bool one_point;  // else the first point of a trajectory
  std::function<void(FakeController&, FakeArm&)> fault;
};

void PrintTo(const FailedMoveCase& c, std::ostream* out) { *out << c.name; }

class FailedMoveTest : public ConfirmTest, public ::testing::WithParamInterface<FailedMoveCase> {};

TEST_P(FailedMoveTest, AllowsNoRetry) {
  const FailedMoveCase& c = GetParam();
  fake_.script("c", "stop_move", kelmon_test::Script::value(-1));
  int finish_index = 7;
  const MachineBase::Trajectories trajectory =
      c.one_point ? JointLine(1, 0.4, 0.0) : JointLine(50, 0.4, 0.0);
  std::future<bool> played = PlayAsync(trajectory, finish_index);
  ASSERT_TRUE(test_support::WaitUntil([&] { return MotionCommands(0).size() >= 20; }));
  c.fault(fake_, arm_);

  EXPECT_FALSE(played.get());
  EXPECT_EQ(finish_index, -1);
  EXPECT_EQ(StartedMotions(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FailedMoveTest,
    ::testing::Values(
        FailedMoveCase{"OnePointUnderAControllerEStop", true,
                       [](FakeController&, FakeArm& arm) { arm.pressEmergencyStop(); }},
        FailedMoveCase{"FirstPointUnderAControllerEStop", false,
                       [](FakeController&, FakeArm& arm) { arm.pressEmergencyStop(); }},
        FailedMoveCase{"OnePointLinksCut", true,
                       [](FakeController& fake, FakeArm&) { fake.cutLinks(true); }},
        // The controller ends the motion whose real-time link dropped; the fake goes on.
        FailedMoveCase{
            "OnePointRealtimeLinkDropped", true,
            [](FakeController& fake, FakeArm&) { fake.dropLinks(kelmon_test::Channel::rt); }}),
    [](const ::testing::TestParamInfo<FailedMoveCase>& info) { return info.param.name; });

}  // namespace
}  // namespace machine_tarvo_test::confirm_test
