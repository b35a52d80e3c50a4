/*
 * Checks how the simulated arm's moves and streams react to a reset, a stop or a cancel, and what
 * its simpler hooks answer. In the tests that interrupt an action, it runs on a std::async thread
 * or on the arm's own loop, while the test thread waits for a visible sign, a joint off zero or a
 * log line, before it interferes. The order of events therefore rests on what the arm has done and
 * not on guessed delays. Results are then read from the return values, the joints and the captured
 * log.
 */
#include <gtest/gtest.h>

#include <Eigen/Core>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "machine/machine_fixtures.h"
#include "sim_fixtures.h"

namespace {

using namespace sim_test;
using namespace std::chrono_literals;
using machine_test::Logged;
using machine_test::WaitUntil;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using Level = spdlog::level::level_enum;

class Sim : public SimTest {};

TEST_F(Sim, ResetStopsATrajectoryAfterThePointInHand) {
  // 30 s at 1 ms a point: the reset lands well before the end, however slow the machine.
  const Trajectory trajectory = Ramp(30000, 0.00001);
  // No play count can be -7, so a value left unwritten shows.
  int finish_index = -7;
  std::future<bool> played =
      std::async(std::launch::async, [&] { return sim_.MyMoveIt(trajectory, finish_index); });
  // Point 0 has its joints at 0.0, so a joint above zero means the play has got past it.
  ASSERT_TRUE(WaitUntil([&] { return sim_.Joints().at(0) > 0.0; }));
  EXPECT_TRUE(sim_.MyReset());
  EXPECT_FALSE(played.get());
  ASSERT_GT(finish_index, 0);
  ASSERT_LT(finish_index, 30000);
  // finish_index counts the points played, so the arm must rest on the one before it: a count of 5
  // means points[4], every joint at 0.00004.
  EXPECT_EQ(sim_.Joints(), trajectory.points[finish_index - 1].joint);
  EXPECT_FALSE(log_.Contains("sim move it success"));
}

// A stop whose reset came and went before the move looked (its thread waiting for the CPU)
// still ends the move after the point in hand: the stop was counted before its reset.
TEST(SimStop, AStopWhoseResetPassedUnseenEndsTheMove) {
  const std::vector<std::pair<const char*, std::function<bool(OpenSim&)>>> stops = {
      {"e-stop", [](OpenSim& sim) { return sim.EStop(true); }},
      {"stop", [](OpenSim& sim) { return sim.StopMotion(); }},
  };
  for (const auto& [name, stop] : stops) {
    SCOPED_TRACE(name);
    // A new arm for each stop, so that the count left by one cannot end the next one's move.
    OpenSim sim;
    ASSERT_TRUE(sim.Init(std::make_shared<MachineSimConfig>()));
    ASSERT_TRUE(stop(sim));  // its reset ends before it returns
    int finish_index = -7;
    EXPECT_FALSE(sim.MyMoveIt(Ramp(3000, 0.00001), finish_index));
    // Only the point in hand is played, 1 of 3000, although no reset is in progress any more.
    EXPECT_EQ(finish_index, 1);
  }
}

// A reset seen after the last point leaves nothing unplayed: done. No points: done at once.
TEST_F(Sim, ResetAfterTheLastPointCountsAsDone) {
  // The move below starts on the reset's log line and not on MyReset's return, so that it can meet
  // a reset still under way.
  std::future<bool> reset = std::async(std::launch::async, [&] { return sim_.MyReset(); });
  ASSERT_TRUE(WaitUntil([&] { return log_.Contains("sim my reset success"); }));
  int finish_index = -7;
  // A single point is also the last one, so nothing is left to cut short: the move succeeds and
  // finish_index keeps its -7.
  EXPECT_TRUE(sim_.MyMoveIt(Ramp(1, 0.5), finish_index));
  EXPECT_TRUE(sim_.MyMoveIt(Trajectory(), finish_index));
  EXPECT_EQ(finish_index, -7);
  EXPECT_EQ(CountLines(log_, "sim move it success"), 2u);
  EXPECT_TRUE(reset.get());
}

// The node's cancel: a reset, then the cancel flag. The move ends without a second attempt.
TEST_F(Sim, CancelledTrajectoryIsNotRetried) {
  // Joint 0 needs 30 s to go from 0.0 to 1.0, so a reset sent as soon as it leaves zero falls well
  // inside the move.
  Trajectory trajectory;
  trajectory.points = {PointAt(0.0), PointAt(1.0)};
  trajectory.points[1].time_from_start = 30.0;
  std::future<bool> moved = std::async(std::launch::async, [&] { return sim_.MoveIt(trajectory); });
  ASSERT_TRUE(WaitUntil([&] { return sim_.Joints().at(0) > 0.0; }));
  EXPECT_TRUE(sim_.Reset());
  sim_.SetCancelFlag(true);
  EXPECT_FALSE(moved.get());
  EXPECT_LT(sim_.Joints().at(0), 1.0);  // the trajectory was not played out
  // A second attempt that met the reset would log this line again; one line means one interrupted
  // attempt.
  EXPECT_EQ(CountLines(log_, "sim move it reset before point"), 1u);
  EXPECT_FALSE(log_.Contains("sim move it success"));
}

// Unlike a trajectory, a joint move outlives a reset: it still returns true, takes its 2 s or more
// and reaches the target.
TEST_F(Sim, JointMoveEndsExactlyOnTheTargetWhateverResets) {
  const Point target = [] {
    Point point;
    point.joint = {0.3, -0.7, 1.1, 0.01, -2.9, 0.123456789};
    return point;
  }();
  const auto start = Clock::now();
  std::future<bool> moved = std::async(std::launch::async, [&] { return sim_.MoveJ(target); });
  ASSERT_TRUE(WaitUntil([&] { return sim_.Joints().at(0) > 0.0; }));  // the steps have begun
  EXPECT_TRUE(sim_.Reset());
  // Read after Reset has returned: a value strictly between 0 and 0.3 proves that the reset came
  // mid-move and that the rest was travelled afterwards.
  const std::vector<double> midway = sim_.Joints();
  EXPECT_GT(midway.at(0), 0.0);
  EXPECT_LT(midway.at(0), target.joint[0]);
  EXPECT_TRUE(moved.get());
  EXPECT_GE(Clock::now() - start, 2000ms);
  // Compared without a tolerance: the move has to finish on the target's own values, since a sum
  // of rounded steps could miss them in the last digits.
  EXPECT_EQ(sim_.Joints(), target.joint);
}

// The arm reads six joints of the target and of its own state, or moves not at all.
TEST_F(Sim, JointMoveWithoutSixJointsIsRefusedBeforeAnyMotion) {
  const std::vector<double> rest = sim_.Joints();
  EXPECT_FALSE(sim_.MoveJ(PointAt(0.5, 5)));
  // The refusal comes before MoveJ resets anything, so a bad target does not disturb the arm.
  EXPECT_FALSE(log_.Contains("sim my reset success"));
  int finish_index = 0;
  EXPECT_FALSE(sim_.MyMoveJ(PointAt(0.5, 5), finish_index));
  EXPECT_TRUE(Logged(log_, Level::err, "sim move j needs 6 joints, the target has 5, the arm 6"));
  EXPECT_EQ(sim_.Joints(), rest);

  // A trajectory of five-joint points is accepted and leaves the arm itself with five joints,
  // which sets up the opposite mismatch: a good target and a short state.
  Trajectory five_joints;
  five_joints.points = {PointAt(0.2, 5)};
  ASSERT_TRUE(sim_.MyMoveIt(five_joints, finish_index));
  EXPECT_FALSE(sim_.MyMoveJ(PointAt(0.5), finish_index));
  EXPECT_TRUE(Logged(log_, Level::err, "sim move j needs 6 joints, the target has 6, the arm 5"));
  EXPECT_EQ(sim_.Joints(), PointAt(0.2, 5).joint);
}

TEST_F(Sim, StreamIsFollowedUntilAReset) {
  ASSERT_TRUE(sim_.ContinuousMove());
  for (const double value : {0.1, 0.2}) {
    EXPECT_TRUE(sim_.PutSingleTrajectoryPoint(PointAt(value)));
    // Each point must show in the joints before the next is sent, so neither can be skipped
    // unnoticed.
    EXPECT_TRUE(WaitUntil([&] { return sim_.Joints() == PointAt(value).joint; })) << value;
  }
  EXPECT_TRUE(sim_.PutSingleTrajectoryPoint(PointAt(0.3, 5)));
  // The empty queue shows that the short point was taken out, the log line that it was then
  // ignored; the joints stay at 0.2.
  EXPECT_TRUE(WaitUntil([&] { return sim_.single_point_queue_ptr_->Size() == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return log_.Contains("sim ignores a streamed point of 5 joints"); }));
  EXPECT_EQ(sim_.Joints(), PointAt(0.2).joint);

  std::future<bool> reset = std::async(std::launch::async, [&] { return sim_.Reset(); });
  ASSERT_TRUE(WaitUntil([&] { return log_.Contains("out ContinuousMoveFunc"); }));
  EXPECT_TRUE(reset.get());
  // The queue still accepts a point after the stream has ended, but no loop is there to follow it.
  EXPECT_TRUE(sim_.PutSingleTrajectoryPoint(PointAt(0.4)));
  // That nothing happens cannot be waited for, so a loop still running gets 30 ms to take the
  // point.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(sim_.Joints(), PointAt(0.2).joint);
}

// The log is declared outside the inner block, so it outlives the arm and catches what the loop
// writes while the arm is destroyed.
TEST(SimLifetime, DestructionEndsARunningStream) {
  test_support::LogCapture log;
  {
    OpenSim sim;
    ASSERT_TRUE(sim.Init(std::make_shared<MachineSimConfig>()));
    ASSERT_TRUE(sim.ContinuousMove());
    // The loop must have been entered first, or the destructor could come before there is a
    // running stream to end.
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("in ContinuousMoveFunc, reset_flag false"); }));
  }
  EXPECT_TRUE(log.Contains("out ContinuousMoveFunc"));
}

// The check bytes are added before the doubling: an empty request with them is FF FF, so the reply
// is four bytes, and without them it stays empty.
TEST_F(Sim, RS485RepliesWithTheRequestTwice) {
  const struct {
    Bytes request;
    bool crc;
    Bytes reply;
  } cases[] = {
      {{}, false, {}},
      {{0xEA, 0x03}, false, {0xEA, 0x03, 0xEA, 0x03}},
      {{}, true, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    Bytes reply(3, 0x55);  // replaced, not appended to
    EXPECT_TRUE(sim_.RS485Reader(c.request, reply, c.crc));
    EXPECT_EQ(reply, c.reply);
  }
}

TEST_F(Sim, InverseKinematicsAnswersTheSeed) {
  const std::vector<double> seed = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  // One wrong element at the start, so the answer has to replace both the size and the content.
  std::vector<double> q = {9};
  // A random matrix is in general no rigid pose, which shows that the pose has no part in the
  // answer.
  Eigen::Matrix4d pose = Eigen::Matrix4d::Random();
  EXPECT_TRUE(sim_.SolveInverseKinematics(pose, seed, q));
  EXPECT_EQ(q, seed);
}

// Every sample comes from the joint state: none without valid joints reaches the queue.
TEST_F(Sim, StatusSamplesCarryJointsAndEfforts) {
  // The fixture builds log_ before its constructor calls Init, so the line is already captured
  // here.
  EXPECT_TRUE(log_.Contains("sim init succcess"));
  const double before =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (int i = 0; i < 20; ++i) {
    MachineBase::Info info;
    ASSERT_TRUE(sim_.GetStatus(info, 2.0, true));
    EXPECT_TRUE(info.joint.valid);
    EXPECT_EQ(info.joint.values, std::vector<double>(6, 0.0));
    EXPECT_TRUE(info.effort.valid);
    EXPECT_EQ(info.effort.values, std::vector<double>(6, 0.0));
    EXPECT_FALSE(info.joint_vel.valid || info.key_state.valid || info.cat_info.valid);
    // Time stamps are seconds of the system clock; the 1 s of slack admits samples queued before
    // this test read the time.
    EXPECT_GT(info.time_stamp, before - 1.0);
  }
}

TEST_F(Sim, HooksWithoutAModelAnswerAndLog) {
  MachineBase::ForceP2PConfig p2p;
  p2p.stiffness = {1, 2, 3};
  MachineBase::CatTrajectoryDiff jog;
  jog.speed = 0.25;
  MachineBase::DHPara dh;
  const struct {
    std::function<bool()> call;
    bool result;
    const char* logged;
  } cases[] = {
      {[&] { return sim_.MyEStop(true); }, true, "sim my e stop success"},
      {[&] { return sim_.MyEnableDrag(true); }, true, "enable drag flag is true"},
      {[&] { return sim_.MyForceP2P(p2p); }, true, "p2p config is 3"},
      {[&] {
         return sim_.MyCollisionSet({1, 2});
       },
       true, "collision is 2"},
      {[&] { return sim_.MyMoveCatDiff(jog); }, true, "cat trajectory diff is 0.25"},
      {[&] { return sim_.GetDHFromRobot(dh); }, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    // Cleared for each row, so that a line found below comes from this call.
    log_.Clear();
    EXPECT_EQ(c.call(), c.result);
    if (*c.logged != '\0') {
      EXPECT_TRUE(Logged(log_, Level::info, c.logged));
    } else {
      EXPECT_TRUE(log_.Lines().empty());
    }
  }
  // The refused call leaves its output untouched.
  EXPECT_TRUE(dh.a.empty());
}

}  // namespace
