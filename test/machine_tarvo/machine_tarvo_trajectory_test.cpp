// Real-time trajectories on the real arm through the fake controller: the points played one per
// control cycle, the force-control set-up of each force type, the ends in mid-run, the control
// period refused, and the stop flags read again before each start.
#include <gmock/gmock.h>

#include <Eigen/Core>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelmon_sdk/robot.h"
#include "kelmon_sdk/rt_motion_control.h"
#include "machine_tarvo_trajectory_fixture.h"
#include "support/wait_until.h"

namespace machine_tarvo_test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ForceType = MachineBase::ForceType;
using namespace std::chrono_literals;

Json::Value Numbers(const std::vector<double>& values) {
  Json::Value list(Json::arrayValue);
  for (double value : values) list.append(value);
  return list;
}

std::vector<double> FirstSix(const std::vector<double>& values) {
  return std::vector<double>(values.begin(), values.begin() + 6);
}

TEST_F(MachineTarvoTrajectoryTest, PlaysEveryPointOnePerCycleAndSettlesOnTheLast) {
  const MachineBase::Trajectories trajectory = JointLine(300, 0.02, 0.0002);
  int finish_index = 0;
  std::future<bool> played = PlayAsync(trajectory, finish_index);

  // While the loop runs the status records carry the state the loop decoded.
  ASSERT_TRUE(WaitForLoopCommands(1));
  EXPECT_EQ(StartedMotions(), 2u);
  EXPECT_EQ(machine_->info_source_.load(), MachineTarvo::GET_INFO_SOURCE_RT_LOOP);
  // The loop alone receives state packets.
  const bool stream_free = machine_->stream_mutex_.try_lock();
  if (stream_free) machine_->stream_mutex_.unlock();
  EXPECT_FALSE(stream_free);
  // A record counts only when the flag is still up once it is taken: the settling move after
  // the loop has the status thread's records, of another motion.
  std::vector<std::vector<double>> records;
  while (machine_->GetMoveItFlag()) {
    MachineBase::Info info;
    if (machine_->status_queue_ptr_->TimedPop(info, 0.001) && machine_->GetMoveItFlag()) {
      records.push_back(info.joint.values);
    }
  }
  ASSERT_TRUE(played.get());

  EXPECT_EQ(finish_index, 300);
  EXPECT_FALSE(machine_->GetMoveItFlag());
  EXPECT_EQ(machine_->info_source_.load(), MachineTarvo::GET_INFO_SOURCE_QUERY);
  const std::vector<kelmon_test::ReceivedCommand> loop = MotionCommands(1);
  ASSERT_EQ(loop.size(), 300u);
  for (std::size_t k = 0; k < loop.size(); ++k) EXPECT_EQ(loop[k].id, k + 2);
  EXPECT_TRUE(fake_.commandViolations().empty());

  // The plant stands where the last command put it: the first move's last one at the start.
  std::vector<std::vector<double>> measured = {FirstSix(MotionCommands(0).back().values)};
  for (const kelmon_test::ReceivedCommand& command : loop)
    measured.push_back(FirstSix(command.values));
  ASSERT_FALSE(records.empty());
  for (const std::vector<double>& record : records) {
    EXPECT_NE(std::find(measured.begin(), measured.end(), record), measured.end());
  }

  // One settling move, to the last point (the commands' low-pass leaves a little short of it).
  EXPECT_EQ(StartedMotions(), 3u);
  for (double q : arm_.jointState().positions) EXPECT_NEAR(q, 0.0798, 1e-3);
  EXPECT_TRUE(LinesAt(log_, spdlog::level::err).empty());
}

struct ForceTypeCase {
  const char* name;
  ForceType type;
  const char* controller;  // the "mode" of the trajectory's motion
  const char* frame;       // of the force-control set-up; empty: none
  const char* control_type;
};

class ForceTypeTest : public MachineTarvoTrajectoryTest,
                      public ::testing::WithParamInterface<ForceTypeCase> {};

TEST_P(ForceTypeTest, StartsTheModeAndSetsUpForceControl) {
  const ForceTypeCase& c = GetParam();
  int finish_index = 0;
  ASSERT_TRUE(PlayAsync(WithForce(JointLine(5, 0.01, 0.0001), c.type), finish_index).get());
  EXPECT_EQ(finish_index, 5);

  const std::vector<Json::Value> modes = ModeSettings();
  ASSERT_EQ(modes.size(), 3u);  // first move, trajectory, settling move
  EXPECT_EQ(modes[1]["controller"].asString(), c.controller);
  const kelmon_test::ForceControlRecord record = force_.record();
  EXPECT_EQ(record.frame, c.frame);
  if (std::string(c.frame).empty()) {
    EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, "no need force control"));
    EXPECT_TRUE(record.settings.empty());
    return;
  }
  EXPECT_EQ(record.controlType, c.control_type);
  EXPECT_TRUE(record.monitor);
  EXPECT_EQ(record.settings.at("joint_energy_max")["values"],
            Numbers({1.5, 2.5, 3.5, 4.5, 5.5, 6.5}));
  EXPECT_EQ(record.settings.at("joint_momentum_max")["values"], Numbers({10, 20, 30, 40, 50, 60}));
}

INSTANTIATE_TEST_SUITE_P(
    EachForceType, ForceTypeTest,
    ::testing::Values(ForceTypeCase{"Joint", ForceType::joint, "joint_impedance", "tool", "joint"},
                      ForceTypeCase{"CartesianTool", ForceType::cartesian_tool, "joint_position",
                                    "tool", "cart"},
                      ForceTypeCase{"None", ForceType::none, "joint_position", "", ""},
                      ForceTypeCase{"CartesianBase", ForceType::cartesian_base, "joint_position",
                                    "base", "cart"}),
    [](const ::testing::TestParamInfo<ForceTypeCase>& info) { return info.param.name; });

class RefusedForceControlTest : public MachineTarvoTrajectoryTest,
                                public ::testing::WithParamInterface<ForceType> {};

TEST_P(RefusedForceControlTest, FailsBeforeTheLoop) {
  force_.answer("eci.fc.init", Json::Value(-1));
  int finish_index = 7;
  EXPECT_FALSE(PlayAsync(WithForce(JointLine(5, 0.01, 0.0001), GetParam()), finish_index).get());
  EXPECT_EQ(finish_index, 7);
  EXPECT_EQ(StartedMotions(), 1u);  // the first move only
  EXPECT_THAT(LinesAt(log_, spdlog::level::err),
              Contains(StartsWith("FCInit(trajectories.force_type) failed file ")));
}

INSTANTIATE_TEST_SUITE_P(ForceTypesThatNeedIt, RefusedForceControlTest,
                         ::testing::Values(ForceType::joint, ForceType::cartesian_tool,
                                           ForceType::cartesian_base));

// What ends a trajectory in mid-run, and what ArmMoveIT then reports.
struct MidRunCase {
  const char* name;
  std::function<void(kelmon_test::FakeController&, kelmon_test::FakeArm&, MachineBase&)> end;
  bool result;
  enum class Index { e_stop, handed_out } index;
  std::size_t motions;  // begun in all: 2 without a settling move, 3 with one
  const char* line;     // a fragment of a line logged
};

class MidRunTest : public MachineTarvoTrajectoryTest,
                   public ::testing::WithParamInterface<MidRunCase> {};

TEST_P(MidRunTest, EndsAndReports) {
  const MidRunCase& c = GetParam();
  constexpr std::size_t kPoints = 3100;
  int finish_index = 0;
  // From where the plant stands: the fake's reader, behind on a loaded machine, could answer a
  // position read before it has taken the first move's last commands, which the guard would
  // then take for a jump.
  std::future<bool> played = PlayAsync(JointLine(kPoints, 0.0, 0.0), finish_index);
  ASSERT_TRUE(WaitForLoopCommands(50));
  const std::size_t power_ons = MainRequests("c sys.power.on");
  c.end(fake_, arm_, *machine_);

  EXPECT_EQ(played.get(), c.result);
  switch (c.index) {
    case MidRunCase::Index::e_stop:
      EXPECT_EQ(finish_index, -1);
      break;
    case MidRunCase::Index::handed_out:
      EXPECT_GE(finish_index, 50);
      EXPECT_LT(finish_index, static_cast<int>(kPoints));
      {
        // Each point handed out was sent, but one an abort caught between the cycle and its
        // send; the fake's reader may take the last of them a little later.
        const auto handed = static_cast<std::size_t>(finish_index);
        ASSERT_TRUE(
            test_support::WaitUntil([&] { return MotionCommands(1).size() + 1 >= handed; }));
        EXPECT_LE(MotionCommands(1).size(), handed);
      }
      break;
  }
  EXPECT_EQ(StartedMotions(), c.motions);
  EXPECT_EQ(MainRequests("c sys.power.on"), power_ons);
  EXPECT_THAT(fake_.commandViolations(), ::testing::IsEmpty());
  EXPECT_FALSE(machine_->GetMoveItFlag());
  EXPECT_EQ(machine_->info_source_.load(), MachineTarvo::GET_INFO_SOURCE_QUERY);
  // A lost link's line comes from the link's own thread, which may learn of it after the loop.
  EXPECT_TRUE(test_support::WaitUntil([&] { return LineIndex(log_, c.line) != std::string::npos; }))
      << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, MidRunTest,
    ::testing::Values(
        MidRunCase{"EStop",
                   [](kelmon_test::FakeController&, kelmon_test::FakeArm&, MachineBase& machine) {
                     machine.EStop(true);
                   },
                   false, MidRunCase::Index::e_stop, 2, "e stop flag set true"},
        MidRunCase{"Cancel",
                   [](kelmon_test::FakeController&, kelmon_test::FakeArm&, MachineBase& machine) {
                     machine.SetCancelFlag(true);
                   },
                   false, MidRunCase::Index::handed_out, 2,
                   "arm move it settling move j not started, cancel flag set"},
        MidRunCase{"PowerInEStop",
                   [](kelmon_test::FakeController&, kelmon_test::FakeArm& arm, MachineBase&) {
                     arm.pressEmergencyStop();
                   },
                   false, MidRunCase::Index::e_stop, 2, "state_power finish state power is 2"},
        MidRunCase{"ErrorFlag",
                   [](kelmon_test::FakeController& fake, kelmon_test::FakeArm&, MachineBase&) {
                     fake.raiseMotionErrors({3});
                   },
                   false, MidRunCase::Index::handed_out, 2, "ArmMoveIT tarvo::exception ,"},
        // The node's cancel: the flag, then the stop, which aborts the motion at once.
        MidRunCase{"CancelTrajectory",
                   [](kelmon_test::FakeController&, kelmon_test::FakeArm&, MachineBase& machine) {
                     machine.CancelTrajectory();
                   },
                   false, MidRunCase::Index::handed_out, 2, "stop aborted the real-time motion"},
        // The TCP links drop while the state stream goes on: the motion ends at once, with no
        // settling move and no retry, whether the controller takes the library back or not.
        MidRunCase{"LinksCut",
                   [](kelmon_test::FakeController& fake, kelmon_test::FakeArm&, MachineBase&) {
                     fake.cutLinks(true);
                   },
                   false, MidRunCase::Index::e_stop, 2, "controller link lost"},
        MidRunCase{"LinksCutAndRefused",
                   [](kelmon_test::FakeController& fake, kelmon_test::FakeArm&, MachineBase&) {
                     fake.cutLinks(false);
                   },
                   false, MidRunCase::Index::e_stop, 2, "controller link lost"},
        // The real-time link alone: the controller ends its motion, the fake goes on with it.
        MidRunCase{"RealtimeLinkDropped",
                   [](kelmon_test::FakeController& fake, kelmon_test::FakeArm&, MachineBase&) {
                     fake.dropLinks(kelmon_test::Channel::rt);
                   },
                   false, MidRunCase::Index::e_stop, 2, "controller real-time link lost"},
        // The stream stays away (a count of withheld packets could run out on the fake's own
        // pacing while the loop thread is held up on a loaded machine): nothing moves an arm
        // that nobody sees, no settling move and no retry.
        MidRunCase{"StateLost",
                   [](kelmon_test::FakeController& fake, kelmon_test::FakeArm&, MachineBase&) {
                     fake.setSilent(true);
                   },
                   false, MidRunCase::Index::e_stop, 2,
                   "arm move it ended without a fresh state, no settling move, no retry"}),
    [](const ::testing::TestParamInfo<MidRunCase>& info) { return info.param.name; });

// Commands the fake took in after `time` (the kernel's arrival: the library's send).
std::size_t CommandsSentAfter(const std::vector<kelmon_test::ReceivedCommand>& commands,
                              std::chrono::system_clock::time_point time) {
  return static_cast<std::size_t>(std::count_if(
      commands.begin(), commands.end(),
      [time](const kelmon_test::ReceivedCommand& command) { return command.arrived > time; }));
}

// A stop during the blocking move to a first point 1 rad away: the move ends within a few
// cycles, short of the point, and nothing follows it.
struct FirstMoveStopCase {
  const char* name;
  std::function<void(kelmon_test::FakeController&, MachineBase&)> stop;
  int finish_index;
  bool bounded;  // the stop returns once the move has taken it: at most a command after it
};

class FirstMoveStopTest : public MachineTarvoTrajectoryTest,
                          public ::testing::WithParamInterface<FirstMoveStopCase> {};

TEST_P(FirstMoveStopTest, EndsTheMoveShortOfItsPoint) {
  const FirstMoveStopCase& c = GetParam();
  int finish_index = 7;
  std::future<bool> played = PlayAsync(JointLine(50, 1.0, 0.0), finish_index);
  ASSERT_TRUE(test_support::WaitUntil([&] { return MotionCommands(0).size() >= 20; }));

  c.stop(fake_, *machine_);
  const auto stopped = std::chrono::system_clock::now();

  EXPECT_FALSE(played.get());
  EXPECT_EQ(finish_index, c.finish_index);
  EXPECT_EQ(StartedMotions(), 1u);
  if (c.bounded) {
    EXPECT_LE(CommandsSentAfter(MotionCommands(0), stopped), 1u);
  }
  EXPECT_LT(arm_.jointState().positions[0], 0.9);
  EXPECT_THAT(fake_.commandViolations(), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Stops, FirstMoveStopTest,
    ::testing::Values(FirstMoveStopCase{"Cancel",
                                        [](kelmon_test::FakeController&, MachineBase& machine) {
                                          machine.CancelTrajectory();
                                        },
                                        7, true},
                      FirstMoveStopCase{"EStop",
                                        [](kelmon_test::FakeController&, MachineBase& machine) {
                                          machine.EStop(true);
                                        },
                                        -1, true},
                      FirstMoveStopCase{"LinksCut",
                                        [](kelmon_test::FakeController& fake, MachineBase&) {
                                          fake.cutLinks(true);
                                        },
                                        -1, false},
                      FirstMoveStopCase{"RealtimeLinkDropped",
                                        [](kelmon_test::FakeController& fake, MachineBase&) {
                                          fake.dropLinks(kelmon_test::Channel::rt);
                                        },
                                        -1, false}),
    [](const ::testing::TestParamInfo<FirstMoveStopCase>& info) { return info.param.name; });

// The e-stop raised while one of a blocking move's start requests waits for its answer: the
// move never sends a command, and the controller's motion is stopped once it had begun.
struct HeldStartCase {
  const char* name;
  const char* kind;
  const char* request;
  enum class Move { joint, jog, first_point } move;
};

class HeldStartTest : public MachineTarvoTrajectoryTest,
                      public ::testing::WithParamInterface<HeldStartCase> {};

TEST_P(HeldStartTest, AnEStopThenLandsBeforeAnyCommand) {
  const HeldStartCase& c = GetParam();
  std::atomic<bool> raised{false};
  fake_.script(c.kind, c.request, kelmon_test::Script::compute([&](const Json::Value&) {
                                    if (!raised.exchange(true)) machine_->EStop(true);
                                    return Json::Value(0);
                                  }).after(20ms));
  bool moved = true;
  int finish_index = 7;
  switch (c.move) {
    case HeldStartCase::Move::joint:
      moved = machine_->MoveJ(JointTarget(0.5));
      break;
    case HeldStartCase::Move::jog: {
      MachineBase::CatTrajectoryDiff diff;
      diff.translation = Eigen::Vector3d(0.0, 0.0, 0.1);
      moved = machine_->MoveCat(diff);
      break;
    }
    case HeldStartCase::Move::first_point:
      moved = PlayAsync(JointLine(50, 0.5, 0.0), finish_index).get();
      EXPECT_EQ(finish_index, -1);
      break;
  }

  EXPECT_FALSE(moved);
  ASSERT_TRUE(raised.load());
  EXPECT_TRUE(fake_.commands().empty());
  EXPECT_EQ(arm_.jointState().positions, std::vector<double>(6, 0.0));
  const bool started = std::string(c.request) == "start_move";
  EXPECT_EQ(StartedMotions(), started ? 1u : 0u);
  EXPECT_EQ(fake_.waitForRequest("stop_move", 0ms, kelmon_test::Channel::rt).has_value(), started);
  EXPECT_THAT(fake_.commandViolations(), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HeldStartTest,
    ::testing::Values(
        HeldStartCase{"JointMoveFields", "s", "eci.fields.in", HeldStartCase::Move::joint},
        HeldStartCase{"JointMoveMode", "s", "mode", HeldStartCase::Move::joint},
        HeldStartCase{"JointMoveStart", "c", "start_move", HeldStartCase::Move::joint},
        HeldStartCase{"JogStart", "c", "start_move", HeldStartCase::Move::jog},
        HeldStartCase{"FirstPointStart", "c", "start_move", HeldStartCase::Move::first_point}),
    [](const ::testing::TestParamInfo<HeldStartCase>& info) { return info.param.name; });

// A point the guard refuses as a jump: the trajectory ends there, with no move toward it and no
// retry.
TEST_F(MachineTarvoTrajectoryTest, ARefusedJumpEndsWithoutASettlingMoveOrARetry) {
  MachineBase::Trajectories trajectory = JointLine(300, 0.02, 0.0001);
  for (std::size_t k = 150; k < trajectory.points.size(); ++k) {
    for (double& q : trajectory.points[k].joint) q += 0.5;
  }
  int finish_index = 0;
  EXPECT_FALSE(PlayAsync(trajectory, finish_index).get());
  EXPECT_EQ(finish_index, -1);
  EXPECT_EQ(StartedMotions(), 2u);
  EXPECT_EQ(MotionCommands(1).size(), 150u);
  EXPECT_LT(arm_.jointState().positions[0], 0.1);
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::err,
                            "arm move it ended by a refused command, no settling move, no retry"));
}

// The controller left real-time mode on its own (its pendant, say): the refused start drops the
// cached mode, and the next trajectory enters the mode again instead of failing until a restart.
TEST_F(MachineTarvoTrajectoryTest, ARefusedStartLetsTheNextTrajectoryEnterRealTimeModeAgain) {
  int finish_index = 0;
  ASSERT_TRUE(PlayAsync(JointLine(5, 0.01, 0.0001), finish_index).get());
  arm_.setState("idle");
  const std::size_t enables = MainRequests("c eci.enable");

  EXPECT_FALSE(PlayAsync(JointLine(5, 0.01, 0.0001), finish_index).get());
  EXPECT_EQ(MainRequests("c eci.enable"), enables);
  EXPECT_TRUE(PlayAsync(JointLine(5, 0.02, 0.0001), finish_index).get());
  EXPECT_EQ(MainRequests("c eci.enable"), enables + 1);
}

// The controller keeps a trajectory's callback after it: a loop started later without a
// callback of its own ends at once instead of reaching the ended trajectory's state.
TEST_F(MachineTarvoTrajectoryTest, TheKeptCallbackOfAnEndedTrajectoryOnlyFinishes) {
  int finish_index = 0;
  ASSERT_TRUE(PlayAsync(JointLine(20, 0.02, 0.0002), finish_index).get());
  const std::size_t sent = fake_.commands().size();
  const std::shared_ptr<tarvo::RtMotionControlCobot<6>> controller =
      machine_->robot_->getRtMotionController().lock();
  ASSERT_TRUE(controller);

  controller->startMove(tarvo::RtControllerMode::joint_position);
  controller->startLoop(true);

  EXPECT_EQ(fake_.commands().size(), sent);
  EXPECT_EQ(StartedMotions(), 4u);
}

// A shorter gap in the state stream plays on; its time-outs are counted in the rate line that
// follows it (fewer than the packets withheld when the loop thread was held up meanwhile: the
// fake's pacing goes on without it).
TEST_F(MachineTarvoTrajectoryTest, AGapInTheStateStreamPlaysOnAndIsCountedInTheRateLine) {
  int finish_index = 0;
  std::future<bool> played = PlayAsync(JointLine(3100, 0.0, 0.0), finish_index);
  ASSERT_TRUE(WaitForLoopCommands(50));
  fake_.alterStatePackets(kelmon_test::StateAlteration::withheld, 20);
  ASSERT_TRUE(played.get());
  EXPECT_EQ(finish_index, 3100);
  const std::string prefix = "control loop receive time-outs in those cycles is ";
  const std::vector<std::string> lines = LinesAt(log_, spdlog::level::info);
  const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& text) {
    return text.rfind(prefix, 0) == 0;
  });
  ASSERT_NE(line, lines.end());
  EXPECT_GT(std::stoi(line->substr(prefix.size())), 0);
}

// Input that would fail again on a retry: nothing moves, and no retry (-1).
struct RefusedTrajectoryCase {
  const char* name;
  std::function<void(MachineBase::Trajectories&)> spoil;
  const char* error;
};

class RefusedTrajectoryTest : public MachineTarvoTrajectoryTest,
                              public ::testing::WithParamInterface<RefusedTrajectoryCase> {};

TEST_P(RefusedTrajectoryTest, MovesNothing) {
  MachineBase::Trajectories trajectory = JointLine(5, 0.01, 0.0001);
  GetParam().spoil(trajectory);
  int finish_index = 0;
  EXPECT_FALSE(PlayAsync(trajectory, finish_index).get());
  EXPECT_EQ(finish_index, -1);
  EXPECT_EQ(StartedMotions(), 0u);
  EXPECT_TRUE(fake_.commands().empty());
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::err, GetParam().error));
}

constexpr const char* kSixFiniteJoints =
    "arm move it refused, every point needs six finite joint values";

INSTANTIATE_TEST_SUITE_P(
    BeforeAnyMotion, RefusedTrajectoryTest,
    ::testing::Values(
        RefusedTrajectoryCase{"FiveJoints",
                              [](MachineBase::Trajectories& t) { t.points[3].joint.pop_back(); },
                              kSixFiniteJoints},
        RefusedTrajectoryCase{
            "SevenJoints", [](MachineBase::Trajectories& t) { t.points[3].joint.push_back(0.0); },
            kSixFiniteJoints},
        RefusedTrajectoryCase{"NotANumber",
                              [](MachineBase::Trajectories& t) {
                                t.points[4].joint[2] = std::numeric_limits<double>::quiet_NaN();
                              },
                              kSixFiniteJoints},
        RefusedTrajectoryCase{"Infinite",
                              [](MachineBase::Trajectories& t) {
                                t.points[0].joint[5] = std::numeric_limits<double>::infinity();
                              },
                              kSixFiniteJoints}),
    [](const ::testing::TestParamInfo<RefusedTrajectoryCase>& info) { return info.param.name; });

// Each point takes one cycle, whatever its time stamp: a period above the library's receive
// time-out (1 ms by default) would play the trajectory too fast.
TEST_F(MachineTarvoTest, AControlPeriodAboveTheReceiveTimeOutIsRefused) {
  ASSERT_TRUE(StartMachine());
  int finish_index = 0;
  EXPECT_FALSE(machine_->RTExecutor(JointLine(5, 0.01, 0.0001), finish_index));
  EXPECT_EQ(finish_index, -1);
  EXPECT_TRUE(
      LoggedExactly(log_, spdlog::level::err,
                    "arm move it refused, control loop 2 ms above the receive time-out 1 ms"));
  EXPECT_TRUE(fake_.commands().empty());
}

// A stop flag already raised when the trajectory comes: not even the first move starts.
struct RaisedFlagCase {
  const char* name;
  std::function<void(TestableMachineTarvo&)> raise;
  int finish_index;
  const char* line;
};

class RaisedFlagTest : public MachineTarvoTrajectoryTest,
                       public ::testing::WithParamInterface<RaisedFlagCase> {};

TEST_P(RaisedFlagTest, NothingMoves) {
  ASSERT_TRUE(machine_->RTInit());
  GetParam().raise(*machine_);
  int finish_index = 7;
  EXPECT_FALSE(machine().AsTrajectory(
      [&] { return machine_->ArmMoveIT(JointLine(5, 0.01, 0.0001), finish_index); }));
  EXPECT_EQ(finish_index, GetParam().finish_index);
  EXPECT_EQ(StartedMotions(), 0u);
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, GetParam().line));
  EXPECT_FALSE(machine_->GetMoveItFlag());
}

INSTANTIATE_TEST_SUITE_P(
    BeforeTheFirstMove, RaisedFlagTest,
    ::testing::Values(RaisedFlagCase{"EStop",
                                     [](TestableMachineTarvo& m) { m.e_stop_flag_.store(true); },
                                     -1, "arm move it first move j not started, e stop flag set"},
                      RaisedFlagCase{"Cancel",
                                     [](TestableMachineTarvo& m) { m.SetCancelFlag(true); }, 7,
                                     "arm move it first move j not started, cancel flag set"}),
    [](const ::testing::TestParamInfo<RaisedFlagCase>& info) { return info.param.name; });

// A stop flag raised while the set-up waits for the controller's reply to the last setting
// before the start: the motion is not started.
struct AbortWindowCase {
  const char* name;
  std::function<void(MachineBase&)> raise;
  int finish_index;
  const char* line;
};

class AbortWindowTest : public MachineTarvoTrajectoryTest,
                        public ::testing::WithParamInterface<AbortWindowCase> {};

TEST_P(AbortWindowTest, NothingStarts) {
  const AbortWindowCase& c = GetParam();
  std::atomic<bool> raised{false};
  std::chrono::system_clock::time_point raised_at;
  fake_.script("s", "filter",
               kelmon_test::Script::handle([&](const Json::Value&, const Json::Value&) {
                 c.raise(*machine_);
                 raised_at = std::chrono::system_clock::now();
                 raised.store(true);
                 return std::optional<Json::Value>(0);
               }).after(100ms));
  int finish_index = 7;
  EXPECT_FALSE(PlayAsync(JointLine(5, 0.01, 0.0001), finish_index).get());
  ASSERT_TRUE(raised.load());
  EXPECT_EQ(finish_index, c.finish_index);
  EXPECT_EQ(StartedMotions(), 1u);  // the first move only
  // Every command was sent before the flag was raised. The kernel's arrival time says when the
  // library sent it, however late the fake's reader took it in on a loaded machine.
  for (const kelmon_test::ReceivedCommand& command : fake_.commands()) {
    EXPECT_LT(command.arrived, raised_at);
  }
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, c.line));
}

INSTANTIATE_TEST_SUITE_P(
    BeforeTheStart, AbortWindowTest,
    ::testing::Values(AbortWindowCase{"EStop", [](MachineBase& m) { m.EStop(true); }, -1,
                                      "start_move not started, e stop flag set"},
                      AbortWindowCase{"Cancel", [](MachineBase& m) { m.SetCancelFlag(true); }, 7,
                                      "start_move not started, cancel flag set"}),
    [](const ::testing::TestParamInfo<AbortWindowCase>& info) { return info.param.name; });

}  // namespace
}  // namespace machine_tarvo_test
