/*
 * Runs trajectory and joint moves on a fake machine and checks how they are refused, attempted,
 * retried and stopped. A test scripts what a hook answers and which index a failed attempt leaves
 * behind, starts the move, then reads the recorded hook calls and the log. A trajectory is
 * checked, retimed and interpolated once; each attempt then begins with a reset, and a retry sends
 * only the points from the reported index on. Settings made on machine_ last for the whole test,
 * so the loops restore what an earlier turn could have changed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "execution_fixtures.h"
#include "machine/machine_fixtures.h"

namespace {

using namespace execution_test;
using namespace std::chrono_literals;
using machine_test::Logged;
using machine_test::WaitUntil;
using Level = spdlog::level::level_enum;

class MoveIt : public ExecutionTest {};

TEST_F(MoveIt, RetryResumesAtThePointWhereTheArmStopped) {
  machine_.ScriptResults(Hook::MyMoveIt, {false, true});
  // The index says where in the points it was sent the failed attempt stopped. Points 0 to 2 are
  // dropped, so a first run of n points is followed by one of n - 3 that opens with first[3].
  machine_.SetFinishIndex(3);
  EXPECT_TRUE(machine_.MoveIt(FivePoints()));

  const std::vector<Trajectory> runs = machine_.GetCalls().move_it_trajectories;
  // Fatal, because the lines below index both runs.
  ASSERT_EQ(runs.size(), 2u);
  const std::vector<Point>& first = runs[0].points;
  ASSERT_GT(first.size(), 300u);  // interpolated at 1 ms
  ASSERT_EQ(runs[1].points.size(), first.size() - 3);
  EXPECT_EQ(runs[1].points.front().joint, first[3].joint);
  // The remainder keeps the times of the full trajectory: its first point still carries the time
  // of point 3 and does not start again at zero.
  EXPECT_EQ(runs[1].points.front().time_from_start, first[3].time_from_start);
  EXPECT_EQ(Hooks(machine_),
            (std::vector<Hook>{Hook::MyReset, Hook::MyMoveIt, Hook::MyReset, Hook::MyMoveIt}));
  // One line of each kind for two attempts: a retry cuts the trajectory that is already
  // interpolated and does not shape it again. The reset, in contrast, is logged once per attempt.
  EXPECT_EQ(LinesWith(log_, Level::info, "ReconstructTime cost time is ").size(), 1u);
  EXPECT_EQ(LinesWith(log_, Level::info, "InterTrajectory cost time is ").size(), 1u);
  const std::vector<std::string> resets = LinesWith(log_, Level::info, "Reset cost time is ");
  ASSERT_EQ(resets.size(), 2u);
  EXPECT_NE(resets[0].find(" ms."), std::string::npos);
}

// Each attempt's index counts its own points: one that fails before it moves leaves the
// remainder of the previous attempt as it was.
TEST_F(MoveIt, AnAttemptThatFailsBeforeMovingResumesWhereThePreviousOneStopped) {
  machine_.ScriptResults(Hook::MyMoveIt, {false, false, true});
  machine_.SetFinishIndex(3);
  int attempts = 0;
  machine_.SetHookObserver([&](Hook hook) {
    // The count rises only for MyMoveIt, since && skips it for resets. From the second attempt on
    // there is no index at all, as for an attempt that never moved.
    if (hook == Hook::MyMoveIt && ++attempts == 2) machine_.SetFinishIndex(std::nullopt);
  });
  EXPECT_TRUE(machine_.MoveIt(FivePoints()));

  const std::vector<Trajectory> runs = machine_.GetCalls().move_it_trajectories;
  ASSERT_EQ(runs.size(), 3u);
  ASSERT_EQ(runs[1].points.size(), runs[0].points.size() - 3);
  // With n points in the first run, the second and third both have n - 3. Applying the old index 3
  // a second time would leave n - 6 and skip points the arm never reached.
  EXPECT_EQ(runs[2].points.size(), runs[1].points.size());
  EXPECT_EQ(runs[2].points.front().joint, runs[1].points.front().joint);
}

TEST_F(MoveIt, NegativeResumeIndexIsNotRetried) {
  machine_.SetResult(Hook::MyMoveIt, false);
  machine_.SetFinishIndex(-1);
  EXPECT_FALSE(machine_.MoveIt(FivePoints()));
  // Attempts were still left under the retry limit; the negative index alone ends the move.
  EXPECT_EQ(machine_.Count(Hook::MyMoveIt), 1);
  EXPECT_TRUE(Logged(log_, Level::err, "could not retry"));
}

// The remainder is built after every failed attempt, the last one included.
TEST_F(MoveIt, LastAttemptStillBuildsTheRemainder) {
  Config().retry_num = 1;
  machine_.SetResult(Hook::MyMoveIt, false);
  // Index 2 lies inside the interpolated points, so the remainder can be built and no error is
  // logged. Index 100000 lies past their end, so building it fails and is logged, although with
  // one attempt allowed neither remainder would be sent.
  for (const int index : {2, 100000}) {
    SCOPED_TRACE(index);
    log_.Clear();
    machine_.SetFinishIndex(index);
    EXPECT_FALSE(machine_.MoveIt(FivePoints()));
    EXPECT_EQ(Logged(log_, Level::err,
                     "FixTrajectoryIndex(trajectories_out, finish_index, trajectories_out_tmp) "
                     "failed file "),
              index == 100000);
  }
  // Counted over both turns of the loop: one attempt for each MoveIt call.
  EXPECT_EQ(machine_.Count(Hook::MyMoveIt), 2);
}

TEST_F(MoveIt, AttemptsEndAtTheRetryLimit) {
  machine_.SetResult(Hook::MyMoveIt, false);
  // Index 0 keeps the whole trajectory, so there are points to send after each failure and only
  // the limit, three attempts under the fixture's settings, ends the move.
  machine_.SetFinishIndex(0);
  EXPECT_FALSE(machine_.MoveIt(FivePoints()));
  EXPECT_EQ(machine_.Count(Hook::MyMoveIt), 3);
  EXPECT_EQ(machine_.Count(Hook::MyReset), 3);
}

TEST_F(MoveIt, NothingLeftToRunIsAFailureWithoutACall) {
  Trajectory single = FivePoints();
  single.points.resize(1);
  machine_.SetResult(Hook::MyMoveIt, false);
  // The index equals the number of points, 1, so the remainder has 1 - 1 = 0 points. The move
  // fails there and does not send an empty trajectory, even though the limit would allow further
  // attempts.
  machine_.SetFinishIndex(1);
  EXPECT_FALSE(machine_.MoveIt(single));
  EXPECT_EQ(machine_.Count(Hook::MyMoveIt), 1);
  EXPECT_TRUE(Logged(log_, Level::err, "no points left to retry from index 1"));
}

TEST_F(MoveIt, CancelBeforeTheStartStillShapesTheTrajectory) {
  machine_.SetCancelFlag(true);
  EXPECT_FALSE(machine_.MoveIt(FivePoints()));
  // Not even a reset is called: the flag is looked at after the shaping, which the two log lines
  // below prove, and before the first hook.
  EXPECT_TRUE(Hooks(machine_).empty());
  EXPECT_TRUE(Logged(log_, Level::info, "ReconstructTime cost time is "));
  EXPECT_TRUE(Logged(log_, Level::info, "InterTrajectory cost time is "));
}

TEST_F(MoveIt, FailedResetEndsTheMove) {
  machine_.SetResult(Hook::MyReset, false);
  EXPECT_FALSE(machine_.MoveIt(FivePoints()));
  // The reset comes before the attempt, so when it fails the arm is sent nothing.
  EXPECT_EQ(machine_.Count(Hook::MyMoveIt), 0);
  EXPECT_TRUE(Logged(log_, Level::err, "Reset() failed file "));
}

// Moves refused in e-stop answer false and call nothing.
TEST_F(MoveIt, EStopRefusesEveryMove) {
  // Setting the flag directly calls no hook, so the empty list at the end speaks for the three
  // moves alone.
  machine_.e_stop_flag_ = true;
  const struct {
    const char* logged;
    std::function<bool()> move;
  } moves[] = {
      {"move it in e stop", [&] { return machine_.MoveIt(FivePoints()); }},
      {"move j in e stop", [&] { return machine_.MoveJ(PointAt(0.1)); }},
      {"ForceP2P  in e stop", [&] { return machine_.ForceP2P(FakeMachine::ForceP2PConfig()); }},
  };
  for (const auto& move : moves) {
    SCOPED_TRACE(move.logged);
    // Cleared so that each move has to log its own line.
    log_.Clear();
    EXPECT_FALSE(move.move());
    EXPECT_TRUE(Logged(log_, Level::info, move.logged));
  }
  EXPECT_TRUE(Hooks(machine_).empty());
}

// A stop from another thread during an attempt fails it with a resume index; the move then
// ends instead of starting again, the e-stop too when it was released at once.
TEST_F(MoveIt, AStopDuringAnAttemptEndsTheMove) {
  machine_.SetResult(Hook::MyMoveIt, false);
  machine_.SetResult(Hook::MyMoveJ, false);
  // A valid index would normally lead to a retry, so a missing second attempt can only be due to
  // the stop.
  machine_.SetFinishIndex(1);
  // The delay holds the attempt open long enough for the stop to arrive while it runs.
  machine_.SetDelay(Hook::MyMoveIt, 200ms);
  machine_.SetDelay(Hook::MyMoveJ, 200ms);
  const struct {
    const char* name;
    std::function<void()> stop;
  } stops[] = {
      {"e-stop", [&] { EXPECT_TRUE(machine_.EStop(true)); }},
      {"pulsed e-stop",
       [&] {
         EXPECT_TRUE(machine_.EStop(true));
         EXPECT_TRUE(machine_.EStop(false));
       }},
      {"stop", [&] { EXPECT_TRUE(machine_.StopMotion()); }},
  };
  const struct {
    Hook hook;
    std::function<bool()> move;
  } moves[] = {
      {Hook::MyMoveIt, [&] { return machine_.MoveIt(FivePoints()); }},
      {Hook::MyMoveJ, [&] { return machine_.MoveJ(PointAt(0.1)); }},
  };
  for (const auto& stop : stops) {
    for (const auto& move : moves) {
      SCOPED_TRACE(stop.name);
      // The plain e-stop leaves the flag set. Without this line the next move would be refused at
      // once and the wait below would never see its hook.
      machine_.e_stop_flag_ = false;
      // Counts add up over the six combinations of stop and move, so each turn compares with its
      // own start.
      const int before = machine_.Count(move.hook);
      std::future<bool> result = std::async(std::launch::async, move.move);
      // Waiting for the hook makes the stop fall inside the attempt. A stop sent earlier would
      // test the refusal of a move that has not begun.
      ASSERT_TRUE(WaitUntil([&] { return machine_.Count(move.hook) == before + 1; }));
      stop.stop();
      EXPECT_FALSE(result.get());
      // Read after get(), when the move has returned and can start no further attempt.
      EXPECT_EQ(machine_.Count(move.hook), before + 1);
    }
  }
}

TEST_F(MoveIt, MalformedTrajectoriesAreRefusedBeforeAnyCall) {
  // Each case spoils a valid five-point trajectory in one way and names the error expected for it.
  // The interpolation method is part of the case because the limits differ: five joints are
  // refused with method 2 but accepted without the planner.
  const struct Case {
    const char* name;
    std::function<void(Trajectory&)> edit;
    int interp_method;
    const char* logged;
  } cases[] = {
      {"no points", [](Trajectory& t) { t.points.clear(); }, 0, "trajectory has no points"},
      {"mixed joint counts", [](Trajectory& t) { t.points[2].joint.pop_back(); }, 0,
       "trajectory point 2 has 5 joints, the first point 6"},
      {"seven joints",
       [](Trajectory& t) {
         // Extending every point keeps the counts equal, so the check between points passes and
         // the comparison with the arm's 6 joints is what refuses.
         for (Point& point : t.points) point.joint.push_back(0.0);
       },
       0, "trajectory has 7 joints, the arm 6"},
      {"five joints for the planner",
       [](Trajectory& t) {
         for (Point& point : t.points) point.joint.pop_back();
       },
       2, "interp_method 2 needs 6 joints, the trajectory has 5"},
      {"a time that is not a number",
       [](Trajectory& t) { t.points[4].time_from_start = std::nan(""); }, 0,
       "trajectory point 4 has a time or a joint that is not finite"},
      {"a joint that is not finite",
       [](Trajectory& t) { t.points[1].joint[3] = std::numeric_limits<double>::infinity(); }, 0,
       "trajectory point 1 has a time or a joint that is not finite"},
      // Samples beyond what 32 bits count at the 1 ms period, and beyond an hour of them.
      {"a point at 3e6 s", [](Trajectory& t) { t.points[4].time_from_start = 3e6; }, 0,
       "is longer than the 3600 s that are sampled"},
      {"a point at 1e5 s", [](Trajectory& t) { t.points[4].time_from_start = 1e5; }, 0,
       "is longer than the 3600 s that are sampled"},
      {"a point at 1e5 s, cubic", [](Trajectory& t) { t.points[4].time_from_start = 1e5; }, 1,
       "cubic interpolation of 100000 s is longer than the 3600 s that are sampled"},
      // The planner times the points itself, 0.2 rad/s: 12 rad a segment is a minute.
      {"a plan longer than an hour",
       [](Trajectory& t) {
         const Point first = t.points.front();
         t.points.clear();
         // 62 points make 61 segments of 12 rad. At 0.2 rad/s each takes 60 s, in total 3660 s and
         // so just over the 3600 s limit; 61 points would come to exactly 3600 s.
         for (int i = 0; i < 62; ++i) {
           Point point = first;
           point.joint[0] = i % 2 == 0 ? -6.0 : 6.0;
           point.time_from_start = 60.0 * i;
           t.points.push_back(point);
         }
       },
       2, "is longer than the 3600 s that are sampled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    Config().interp_method = c.interp_method;
    Trajectory trajectory = FivePoints();
    c.edit(trajectory);
    EXPECT_FALSE(machine_.MoveIt(trajectory));
    EXPECT_TRUE(Logged(log_, Level::err, c.logged));
  }
  // Holds for all cases together: the refusal comes before the first reset, so the arm is not
  // touched.
  EXPECT_TRUE(Hooks(machine_).empty());
}

// Five joints interpolate linearly on the same frame.
TEST_F(MoveIt, FewerJointsRunWithoutThePlanner) {
  Trajectory trajectory = FivePoints();
  for (Point& point : trajectory.points) point.joint.pop_back();
  EXPECT_TRUE(machine_.MoveIt(trajectory));
  // The arm gets five joints per point, with no sixth one filled in.
  EXPECT_EQ(machine_.GetCalls().move_it_trajectories.at(0).points.back().joint.size(), 5u);
}

TEST_F(MoveIt, DebugDumpsFollowSaveDebug) {
  namespace fs = std::filesystem;
  const char* dumps[] = {"orin.yaml", "reconstruct.yaml", "interp.yaml"};
  for (const bool save_debug : {false, true}) {
    SCOPED_TRACE(save_debug);
    // Removes what an earlier turn wrote, so that a file found afterwards comes from this move.
    // Removing a file that does not exist is no error.
    for (const char* name : dumps) fs::remove(debug_dir_ / name);
    Config().save_debug = save_debug;
    EXPECT_TRUE(machine_.MoveIt(FivePoints()));
    // Expected with save_debug off as well, which is why it is not in the list of dumps.
    EXPECT_TRUE(fs::exists(debug_dir_ / "recon_vel.yaml"));
    for (const char* name : dumps) EXPECT_EQ(fs::exists(debug_dir_ / name), save_debug) << name;
  }
  // What the arm received, point for point.
  const Trajectory interpolated = machine_.GetCalls().move_it_trajectories.back();
  EXPECT_EQ(YAML::LoadFile((debug_dir_ / "interp.yaml").string())["points_node"].size(),
            interpolated.points.size());
}

class MoveJ : public ExecutionTest {};

TEST_F(MoveJ, RetriesAfterAResetUpToTheLimit) {
  const struct {
    std::vector<bool> answers;
    bool result;
    int attempts;
  } cases[] = {{{false, true}, true, 2}, {{false, false, false, true}, false, 3}};
  for (const auto& c : cases) {
    // A machine of its own gives each case an empty call list and a fresh script, so the hooks can
    // be compared as a whole.
    FakeMachine machine;
    ASSERT_TRUE(machine.Init(config_));
    machine.ScriptResults(Hook::MyMoveJ, c.answers);
    EXPECT_EQ(machine.MoveJ(PointAt(0.25)), c.result);
    std::vector<Hook> expected;
    for (int i = 0; i < c.attempts; ++i) {
      expected.insert(expected.end(), {Hook::MyReset, Hook::MyMoveJ});
    }
    EXPECT_EQ(Hooks(machine), expected);
    EXPECT_EQ(machine.GetCalls().move_j_points.at(0).joint, PointAt(0.25).joint);
  }
}

TEST_F(MoveJ, TargetsOfOtherThanSixJointsAreRefused) {
  for (const size_t joints : {5u, 7u}) {
    Point target = PointAt(0.1);
    // Shortens the six joints to five, or appends a seventh of 0.1. Unlike a trajectory, a joint
    // move does not accept five.
    target.joint.resize(joints, 0.1);
    EXPECT_FALSE(machine_.MoveJ(target));
  }
  EXPECT_TRUE(Logged(log_, Level::err, "move j target has 5 joints, the arm 6"));
  EXPECT_TRUE(Hooks(machine_).empty());
}

}  // namespace
