/*
 * Exercises the machine's secondary operations through a scripted fake: RS485 requests, force
 * moves, drag, jogging, collision settings, streamed points and continuous motion, plus the
 * pose-to-matrix helper. The tests script what the hooks answer, call the public method, then
 * compare its result, the order of hooks and the log. Motions reset the machine before their own
 * hook runs, while collision settings go straight through. Continuous motion runs on another
 * thread, so its test waits on hook counts and the running flag before it compares anything.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

#include "execution_fixtures.h"
#include "machine/machine_fixtures.h"
#include "vardek_machine/machine_centre/machine_detail.h"

namespace {

using namespace execution_test;
using namespace std::chrono_literals;
using machine_test::Logged;
using machine_test::WaitUntil;
using orvis::arm_control::machine::detail::ModbusCRC16;
using orvis::arm_control::machine::detail::RpyXyzToTransformation;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using Level = spdlog::level::level_enum;

class Auxiliary : public ExecutionTest {};

TEST_F(Auxiliary, RS485RequestsCarryTheModbusCrcWhenAsked) {
  // With no bytes the CRC keeps its start value. Its two equal bytes say nothing about byte order,
  // which the longer request below settles.
  EXPECT_EQ(ModbusCRC16({}), 0xFFFF);
  const struct {
    Bytes request;
    bool crc;
    Bytes sent;
  } cases[] = {
      {{}, true, {0xFF, 0xFF}},
      {{0xEA, 0x03, 0x00, 0x61, 0x00, 0x01},
       true,
       {0xEA, 0x03, 0x00, 0x61, 0x00, 0x01, 0xC2, 0xCF}},
      {{0xEA, 0x03, 0x00, 0x61, 0x00, 0x01}, false, {0xEA, 0x03, 0x00, 0x61, 0x00, 0x01}},
  };
  // The reply is the machine's, as it wrote it.
  machine_.SetRs485Responder([](const Bytes&, Bytes& reply) {
    reply.push_back(0x42);
    return true;
  });
  for (const auto& c : cases) {
    // The two zeros are there beforehand to show that the reply is appended to, not cleared or cut
    // to size.
    Bytes reply(2, 0);
    EXPECT_TRUE(machine_.RS485Reader(c.request, reply, c.crc));
    EXPECT_EQ(machine_.GetCalls().rs485_requests.back(), c.sent);
    EXPECT_EQ(reply, (Bytes{0, 0, 0x42}));
  }
  machine_.SetResult(Hook::MyRS485Reader, false);
  Bytes reply;
  EXPECT_FALSE(machine_.RS485Reader({0x01}, reply, true));
  EXPECT_TRUE(Logged(log_, Level::err, "MyRS485Reader(send_data_crc, rec_data) failed file "));
}

// Runs each operation through all four pairs of reset and hook results. A failed reset must end
// the call: the operation's hook is never entered, and only the reset's error is logged, even when
// the hook would have failed too.
TEST_F(Auxiliary, OperationsResetFirstAndCheckTheHook) {
  const struct Case {
    const char* name;
    Hook hook;
    std::function<bool(FakeMachine&)> call;
    const char* check;
  } cases[] = {
      {"force p2p", Hook::MyForceP2P,
       [](FakeMachine& m) { return m.ForceP2P(FakeMachine::ForceP2PConfig()); },
       "MyForceP2P(config) failed file "},
      {"drag", Hook::MyEnableDrag, [](FakeMachine& m) { return m.EnableDrag(false); },
       "MyEnableDrag(flag) failed file "},
      {"jog", Hook::MyMoveCatDiff,
       [](FakeMachine& m) { return m.MoveCat(FakeMachine::CatTrajectoryDiff()); },
       "MyMoveCatDiff(cat_trajectory_diff) failed file "},
  };
  for (const Case& c : cases) {
    for (const bool reset_ok : {true, false}) {
      for (const bool hook_ok : {true, false}) {
        SCOPED_TRACE(testing::Message() << c.name << " reset " << reset_ok << " hook " << hook_ok);
        // A new machine for each combination starts with an empty call record, so the whole hook
        // order can be compared.
        FakeMachine machine;
        ASSERT_TRUE(machine.Init(config_));
        machine.SetResult(Hook::MyReset, reset_ok);
        machine.SetResult(c.hook, hook_ok);
        // Drops lines from Init and earlier combinations, which could otherwise satisfy the checks
        // below.
        log_.Clear();
        EXPECT_EQ(c.call(machine), reset_ok && hook_ok);
        const std::vector<Hook> expected =
            reset_ok ? std::vector<Hook>{Hook::MyReset, c.hook} : std::vector<Hook>{Hook::MyReset};
        EXPECT_EQ(Hooks(machine), expected);
        EXPECT_EQ(Logged(log_, Level::err, "Reset() failed file "), !reset_ok);
        EXPECT_EQ(Logged(log_, Level::err, c.check), reset_ok && !hook_ok);
      }
    }
  }
}

TEST_F(Auxiliary, DragLogsItsFlagAfterTheReset) {
  EXPECT_TRUE(machine_.EnableDrag(true));
  EXPECT_TRUE(Logged(log_, Level::info, "enable drag flag true"));
  EXPECT_EQ(machine_.GetCalls().drag_flags, std::vector<bool>{true});
}

// The hook's answer comes back unchanged. Unlike the motions above, this call neither resets the
// machine nor logs a refusal.
TEST_F(Auxiliary, CollisionSettingsPassStraightThrough) {
  for (const bool answer : {true, false}) {
    machine_.SetResult(Hook::MyCollisionSet, answer);
    EXPECT_EQ(machine_.SetCollision({1.5, 2.5}), answer);
  }
  EXPECT_EQ(machine_.GetCalls().collision_values.back(), (std::vector<double>{1.5, 2.5}));
  EXPECT_EQ(machine_.Count(Hook::MyReset), 0);
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(Auxiliary, OnlyTheLatestStreamedPointAndForceSampleWait) {
  EXPECT_TRUE(machine_.PutSingleTrajectoryPoint(PointAt(0.1)));
  EXPECT_TRUE(machine_.PutSingleTrajectoryPoint(PointAt(0.2)));
  // Asserted before Pop, so that the test never pops from an empty queue.
  ASSERT_EQ(machine_.single_point_queue_ptr_->Size(), 1u);
  EXPECT_EQ(machine_.single_point_queue_ptr_->Pop().joint, PointAt(0.2).joint);

  // Only the second sample is marked valid, and its value differs, so the one that survives can be
  // told apart.
  FakeMachine::ForceTorque first, second;
  first.cat.values = {1};
  second.cat.valid = true;
  second.cat.values = {2};
  EXPECT_TRUE(machine_.PutForceTorque(first));
  EXPECT_TRUE(machine_.PutForceTorque(second));
  ASSERT_EQ(machine_.force_torque_queue_ptr_->Size(), 1u);
  EXPECT_EQ(machine_.force_torque_queue_ptr_->Pop().cat.values, std::vector<double>{2});
}

// One stream at a time, and no other motion beside it: a start while it runs is refused and
// leaves it alone; continuous mode off ends it, and the next start reports its answer.
TEST_F(Auxiliary, OneContinuousTaskRunsAtATimeAndNoMotionBesideIt) {
  // The first stream answers false but is held until a stop, which leaves time to try other
  // motions beside it.
  machine_.ScriptResults(Hook::ContinuousMoveFunc, {false});
  machine_.SetHoldUntilStop(Hook::ContinuousMoveFunc, true);
  EXPECT_TRUE(machine_.ContinuousMove());
  // The hook is entered on the task's own thread; comparing the order earlier could miss it.
  ASSERT_TRUE(WaitUntil([&] { return machine_.Count(Hook::ContinuousMoveFunc) == 1; }));

  EXPECT_FALSE(machine_.ContinuousMove());
  EXPECT_FALSE(machine_.MoveJ(PointAt(0.1)));
  EXPECT_FALSE(machine_.ForceP2P(FakeMachine::ForceP2PConfig()));
  EXPECT_EQ(LinesWith(log_, Level::err, "refused, a motion is running").size(), 3u);
  // The three refusals left no trace here: they happened before any reset, which would have
  // disturbed the running stream.
  EXPECT_EQ(Hooks(machine_), (std::vector<Hook>{Hook::MyReset, Hook::ContinuousMoveFunc}));

  EXPECT_TRUE(machine_.EndContinuousMove());
  // The stop is only a request; the flag falls when the task has really returned, and its error
  // line can then be expected.
  ASSERT_TRUE(WaitUntil([&] { return !machine_.continuous_task_running_.load(); }));
  EXPECT_TRUE(Logged(log_, Level::err, "ContinuousMoveFunc() failed file "));
  EXPECT_FALSE(machine_.EndContinuousMove());  // nothing runs: nothing stopped, nor reset

  EXPECT_TRUE(machine_.ContinuousMove());
  // The first stream's false answer is reported by the next start, not by the call that ended it.
  EXPECT_TRUE(Logged(log_, Level::info, "future_async_continuous_ flag false"));
  ASSERT_TRUE(WaitUntil([&] { return machine_.Count(Hook::ContinuousMoveFunc) == 2; }));
  // Ending the stream adds a stop and a reset, and the new start adds a reset of its own, hence
  // two resets in a row.
  EXPECT_EQ(Hooks(machine_),
            (std::vector<Hook>{Hook::MyReset, Hook::ContinuousMoveFunc, Hook::MyStopMotion,
                               Hook::MyReset, Hook::MyReset, Hook::ContinuousMoveFunc}));
  // Lets the second stream return without a stop, so no task is left running for the last check.
  machine_.ReleaseHeldCalls();
  ASSERT_TRUE(WaitUntil([&] { return !machine_.continuous_task_running_.load(); }));

  // With the reset failing, the start must give up before the stream: the count stays at 2.
  machine_.SetResult(Hook::MyReset, false);
  EXPECT_FALSE(machine_.ContinuousMove());
  EXPECT_EQ(machine_.Count(Hook::ContinuousMoveFunc), 2);
}

// Each expected matrix shows in its columns where the x, y and z axes end up. The single-angle
// cases fix the signs, while the last one fixes the order: yaw times roll has 0 0 1 as its first
// row, roll times yaw would have 0 -1 0.
TEST(RpyXyzToTransformation, RotatesYawPitchRollAndTranslates) {
  const double half_pi = std::acos(0.0);
  const struct {
    Eigen::Vector3d rpy;
    Eigen::Matrix3d rotation;
  } cases[] = {
      {{0, 0, 0}, Eigen::Matrix3d::Identity()},
      {{half_pi, 0, 0}, (Eigen::Matrix3d() << 1, 0, 0, 0, 0, -1, 0, 1, 0).finished()},
      {{0, half_pi, 0}, (Eigen::Matrix3d() << 0, 0, 1, 0, 1, 0, -1, 0, 0).finished()},
      {{0, 0, half_pi}, (Eigen::Matrix3d() << 0, -1, 0, 1, 0, 0, 0, 0, 1).finished()},
      // Roll first, then pitch, then yaw, each about a fixed axis.
      {{half_pi, 0, half_pi}, (Eigen::Matrix3d() << 0, 0, 1, 1, 0, 0, 0, 1, 0).finished()},
  };
  const Eigen::Vector3d xyz(0.1, -0.2, 0.3);
  for (const auto& c : cases) {
    const Eigen::Matrix4d transform = RpyXyzToTransformation(c.rpy, xyz);
    const Eigen::Matrix3d rotation = transform.topLeftCorner<3, 3>();
    // The cosine of the computed right angle is tiny but not zero, so the rotation is compared
    // with a tolerance; translation and bottom row must be exact.
    EXPECT_TRUE(rotation.isApprox(c.rotation, 1e-12)) << transform;
    EXPECT_EQ(Eigen::Vector3d(transform.topRightCorner<3, 1>()), xyz);
    EXPECT_EQ(Eigen::RowVector4d(transform.row(3)), Eigen::RowVector4d(0, 0, 0, 1));
  }
}

}  // namespace
