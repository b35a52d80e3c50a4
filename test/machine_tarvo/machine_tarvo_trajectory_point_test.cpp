// One-point trajectories on the real arm (a blocking real-time joint move), a trajectory without
// points, and the force sensor's calibration.
#include <gmock/gmock.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "machine_tarvo_trajectory_fixture.h"
#include "support/wait_until.h"

namespace machine_tarvo_test {
namespace {

using ::testing::Contains;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// The step of zero is harmless even for an infinite joint value: infinity + 0 * 0 stays infinity.
MachineBase::Trajectories OnePoint(double joint, double speed) {
  MachineBase::Trajectories trajectory = JointLine(1, joint, 0.0);
  trajectory.points.front().mov_j_speed = speed;
  return trajectory;
}

using PointMoveTest = MachineTarvoTrajectoryTest;

// The move's length in cycles tells the speed it ran at.
TEST_F(PointMoveTest, ASpeedAboveOneMovesAsOne) {
  std::vector<std::size_t> cycles;
  for (double speed : {1.0, 1.7, 0.5}) {
    // Each run starts from zero and covers the same 0.05, so the cycle counts can be compared.
    arm_.setJointPositions(std::vector<double>(6, 0.0));
    // The number of motions begun so far is also the zero-based index of the next one, so it is
    // read before the move.
    const std::size_t motion = StartedMotions();
    int finish_index = 0;
    ASSERT_TRUE(machine_->MyMoveIt(OnePoint(0.05, speed), finish_index)) << speed;
    cycles.push_back(MotionCommands(motion).size());
    for (double q : arm_.jointState().positions) EXPECT_NEAR(q, 0.05, 1e-6) << speed;
  }
  // Speed 1.7 must take as many cycles as 1.0, and 0.5 must take more. Without the second check, a
  // machine that ignored the speed altogether would pass.
  EXPECT_EQ(cycles[1], cycles[0]);
  EXPECT_GT(cycles[2], cycles[0]);
}

// The error is compared with the whole logged line, not a fragment, so it includes the offending
// value as it is printed.
struct RefusedPointCase {
  const char* name;
  MachineBase::Trajectories trajectory;
  const char* error;
};

class RefusedPointTest : public MachineTarvoTrajectoryTest,
                         public ::testing::WithParamInterface<RefusedPointCase> {};

// No start request and no command: the refusal has to come before the controller is asked to begin
// a motion.
TEST_P(RefusedPointTest, SendsNothing) {
  int finish_index = 0;
  EXPECT_FALSE(machine_->MyMoveIt(GetParam().trajectory, finish_index));
  EXPECT_EQ(StartedMotions(), 0u);
  EXPECT_TRUE(fake_.commands().empty());
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::err, GetParam().error));
}

MachineBase::Trajectories WithJoints(std::size_t count) {
  MachineBase::Trajectories trajectory = OnePoint(0.05, 1.0);
  // Shortens or extends the six joints; an added one also gets 0.05, so the size is the only thing
  // wrong with the point.
  trajectory.points.front().joint.resize(count, 0.05);
  return trajectory;
}

// Each case has a single bad input, so its error can come only from the check meant for it. NaN
// needs a case of its own because it compares false with every number, so a plain test for zero or
// less would let it through.
INSTANTIATE_TEST_SUITE_P(
    OnePoint, RefusedPointTest,
    ::testing::Values(
        RefusedPointCase{"SpeedZero", OnePoint(0.05, 0.0), "Invalid speed: 0"},
        RefusedPointCase{"SpeedNegative", OnePoint(0.05, -0.3), "Invalid speed: -0.3"},
        RefusedPointCase{"SpeedNotANumber",
                         OnePoint(0.05, std::numeric_limits<double>::quiet_NaN()),
                         "Invalid speed: nan"},
        RefusedPointCase{"FiveJoints", WithJoints(5), "Invalid joints size: 5"},
        RefusedPointCase{"SevenJoints", WithJoints(7), "Invalid joints size: 7"},
        RefusedPointCase{"JointNotFinite", OnePoint(std::numeric_limits<double>::infinity(), 1.0),
                         "Invalid joints: not finite"}),
    [](const ::testing::TestParamInfo<RefusedPointCase>& info) { return info.param.name; });

TEST_F(MachineTarvoTrajectoryTest, ATrajectoryWithoutPointsFailsAndKeepsTheIndex) {
  // Starts at 4 rather than 0, so that an index reset by the failing call would be noticed.
  int finish_index = 4;
  EXPECT_FALSE(machine_->MyMoveIt(MachineBase::Trajectories{}, finish_index));
  EXPECT_EQ(finish_index, 4);
  EXPECT_EQ(StartedMotions(), 0u);
  EXPECT_THAT(LinesAt(log_, spdlog::level::err),
              Contains(StartsWith("arm move it first move j failed, message is ")));
}

// The e-stop aborts the running blocking move at its next cycle; it does not wait for it.
TEST_F(MachineTarvoTrajectoryTest, AnEStopEndsTheOnePointMove) {
  int finish_index = 0;
  // A target 1 rad away at speed 0.05 makes the move long enough for the e-stop to catch it under
  // way.
  std::future<bool> moved = std::async(
      std::launch::async, [&] { return machine_->MyMoveIt(OnePoint(1.0, 0.05), finish_index); });
  // Twenty commands prove that the move is running; an e-stop raised earlier would test a refused
  // start instead.
  ASSERT_TRUE(test_support::WaitUntil([&] { return MotionCommands(0).size() >= 20; }));
  EXPECT_TRUE(machine_->EStop(true));
  EXPECT_FALSE(moved.get());
  // Short of half the distance, so the move was cut off rather than left to finish. The single
  // motion below shows that nothing followed it.
  EXPECT_LT(arm_.jointState().positions[0], 0.5);
  EXPECT_EQ(StartedMotions(), 1u);
  EXPECT_THAT(LinesAt(log_, spdlog::level::err), Contains(StartsWith("rt movj error: ")));
}

// Keeps the short waits except for the pause after calibration, which takes the default of
// TarvoWaits so that its real length can be measured.
class CalibrateSensorTest : public MachineTarvoTrajectoryTest {
 protected:
  void SetUp() override {
    TarvoWaits waits = ShortWaits();
    waits.sensor_calibration = TarvoWaits{}.sensor_calibration;
    ASSERT_TRUE(StartTrajectoryMachine({}, waits));
  }
};

TEST_F(CalibrateSensorTest, ZeroesEveryAxisThenPauses) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(machine_->CalibrateSensor());
  // Only a lower bound: a loaded machine may take longer, but never less than the pause. The
  // steady clock keeps a change of system time out of the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  const std::vector<Json::Value> calibrations = arm_.forceSensorCalibrations();
  ASSERT_EQ(calibrations.size(), 1u);
  // The single calibration request carries null parameters, so it names no particular axis.
  EXPECT_TRUE(calibrations.front().isNull());
}

TEST_F(CalibrateSensorTest, ARefusalFails) {
  // The scripted -1 stands in for the controller's answer, and CalibrateSensor has to turn it into
  // false and an error line.
  fake_.script("c", "utils.calibrate_force_sensor", kelmon_test::Script::value(-1));
  EXPECT_FALSE(machine_->CalibrateSensor());
  EXPECT_THAT(LinesAt(log_, spdlog::level::err), Contains(StartsWith("check file ")));
}

}  // namespace
}  // namespace machine_tarvo_test
