/*
 * Checks the geometry beneath the tracker and the ways a path gets into it: angle wrapping,
 * quaternion conversion, pose sampling by time, velocities from stamps, and loading from memory or
 * from a YAML file. Sampling works only after a step has started the clock, so the fixture takes
 * one at kStart and then asks for poses by elapsed time. Loading replaces path and velocities
 * together, and a file that cannot be read whole leaves the earlier path in place. The last test
 * runs loads on one thread against steps and queries on another.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "tracker_fixture.h"

namespace chassis_test {
namespace {

struct AngleCase {
  double in;
  double out;
};

// Both ends belong to the range, so pi and -pi each stay as they are. Other angles move by a full
// turn: 5.0 becomes about -1.283 and -9.0 about -2.717.
TEST(NormalizeAngle, WrapsIntoTheClosedHalfTurnRange) {
  const AngleCase cases[] = {
      {3 * kPi / 2, -kPi / 2}, {-3 * kPi / 2, kPi / 2}, {kPi, kPi}, {-kPi, -kPi}, {0.25, 0.25},
      {5.0, 5.0 - 2 * kPi},    {-9.0, -9.0 + 2 * kPi}};
  for (const AngleCase& c : cases) {
    EXPECT_DOUBLE_EQ(Tracker::NormalizeAngle(c.in), c.out) << c.in;
  }
}

TEST(NormalizeAngle, EndsOnFarOffAndNonFiniteAngles) {
  // Near 1e300 neighbouring doubles lie far more than a full turn apart, so subtracting 2 pi
  // changes nothing and a loop doing so would never end. Only the range of the result can be
  // checked.
  const double far = Tracker::NormalizeAngle(1e300);
  EXPECT_GE(far, -kPi);
  EXPECT_LE(far, kPi);
  EXPECT_NEAR(Tracker::NormalizeAngle(1000.0 * 2 * kPi + 0.5), 0.5, 1e-9);
  // An infinite angle has no direction, so the result is NaN instead of some value within the
  // range.
  EXPECT_TRUE(std::isnan(Tracker::NormalizeAngle(INFINITY)));
  EXPECT_TRUE(std::isnan(Tracker::NormalizeAngle(NAN)));
}

struct EulerCase {
  Eigen::Vector4d quaternion;  // x, y, z, w
  Eigen::Vector3d euler;       // roll, pitch, yaw
};

// A quaternion holds the sine and cosine of half the angle, so sin(0.2) and cos(0.2) on x mean a
// roll of 0.4. Each case is also converted back and compared by component. Since q and -q are the
// same rotation, this also fixes the sign, with w not negative.
TEST(QuaternionToEuler, ExtractsRollPitchYaw) {
  const double h = std::sqrt(0.5);
  const EulerCase cases[] = {
      {{0, 0, 0, 1}, {0, 0, 0}},
      {{0, 0, h, h}, {0, 0, kPi / 2}},
      {{0, 0, std::sin(-0.3), std::cos(-0.3)}, {0, 0, -0.6}},
      {{std::sin(0.2), 0, 0, std::cos(0.2)}, {0.4, 0, 0}},
      {{0, std::sin(0.3), 0, std::cos(0.3)}, {0, 0.6, 0}},
  };
  for (const EulerCase& c : cases) {
    const Eigen::Vector3d got = Tracker::QuaternionToEuler(c.quaternion);
    EXPECT_LT((got - c.euler).norm(), 1e-12) << got.transpose();
    const Eigen::Vector4d there = Tracker::EulerToQuaternion(c.euler);
    EXPECT_LT((there - c.quaternion).norm(), 1e-12) << there.transpose();
  }
}

// The sine of the pitch comes out as 2 * 0.75 * 0.75 = 1.125. Without clipping to 1, asin would
// return NaN; with it the pitch is pi / 2.
TEST(QuaternionToEuler, ClipsThePitchOfAnUnnormalisedQuaternion) {
  const Eigen::Vector3d got = Tracker::QuaternionToEuler({0, 0.75, 0, 0.75});
  EXPECT_DOUBLE_EQ(got[1], kPi / 2);
  EXPECT_TRUE(got.allFinite());
}

// A tracker at default settings whose tracking started at kStart on `path`.
class StartedPath : public testing::Test {
 protected:
  // The step has to follow the load, because it starts the clock on the path just loaded.
  void Start(const std::vector<TrajectoryPoint>& path) {
    tracker_.Initialize(MPCConfig());
    tracker_.LoadTrajectoryFromPath(path);
    tracker_.SetCurrentState(StateAt(path.front()));
    tracker_.SolveMPC(kStart);
  }

  RobotState At(double elapsed) const { return tracker_.GetPoseAtTime(kStart + elapsed); }

  ScopedLogLevel quiet_{spdlog::level::warn};
  Tracker tracker_;
};

// From 3.0 to -2.8 the short way crosses pi and is 2 pi - 5.8, about 0.483. Half of it leads to
// 3.2416, which wraps to -3.0416. A plain average would give 0.1, facing nearly the opposite way.
TEST_F(StartedPath, InterpolatesTheYawTheShortWayRound) {
  Start({Point(0, 0, 3.0, 0.0), Point(2, 0, -2.8, 1.0)});
  const RobotState half = At(0.5);
  EXPECT_NEAR(half.yaw, -3.0416, 1e-4);
  EXPECT_NEAR(half.position.x(), 1.0, 1e-12);
  // A pose sampled by time carries no velocity, even in the middle of a moving segment.
  EXPECT_EQ(half.velocity, Eigen::Vector3d::Zero());
  EXPECT_EQ(half.yaw_rate, 0.0);
}

TEST_F(StartedPath, HoldsTheEndsBeforeTheStartAndAfterTheLastStamp) {
  Start({Point(1, 2, 0.5, 0.0), Point(3, 2, 0.5, 1.0), Point(3, 4, 1.5, 2.0)});
  for (double elapsed : {-5.0, 0.0}) {
    EXPECT_EQ(At(elapsed).position, Eigen::Vector3d(1, 2, 0)) << elapsed;
    EXPECT_NEAR(At(elapsed).yaw, 0.5, 1e-12);
  }
  EXPECT_EQ(At(2.0).position, Eigen::Vector3d(3, 4, 0));
  EXPECT_EQ(At(100.0).position, Eigen::Vector3d(3, 4, 0));
  EXPECT_NEAR(At(100.0).yaw, 1.5, 1e-12);
}

// Two points share the stamp 1.0, so the segment between them has no duration to divide by. At
// exactly 1.0 the earlier point applies, x = 1. Just after it the pose continues from the later
// one: 5 + 0.001 = 5.001.
TEST_F(StartedPath, RepeatedStampSkipsTheSegmentInto) {
  Start({Point(0, 0, 0, 0.0), Point(1, 0, 0, 1.0), Point(5, 0, 0, 1.0), Point(6, 0, 0, 2.0)});
  EXPECT_DOUBLE_EQ(At(1.0).position.x(), 1.0);
  EXPECT_NEAR(At(1.001).position.x(), 5.001, 1e-9);
  EXPECT_NEAR(At(0.5).position.x(), 0.5, 1e-9);
}

// Path time is undefined until a step has fixed the start. The query still returns a full horizon
// of 10 steps plus the current one, so callers can index it as usual. The path heads along 0.3, so
// a sampled yaw would differ from zero.
TEST(PathSampling, AllZeroUntilTheFirstStep) {
  Tracker tracker;
  tracker.Initialize(MPCConfig());
  tracker.LoadTrajectoryFromPath(StraightPath(0.3, 1.0, 2.0));
  const std::vector<RobotState> reference = tracker.GetCurrentReferenceTrajectory(kStart);
  ASSERT_EQ(reference.size(), 11u);
  for (const RobotState& state : reference) {
    EXPECT_EQ(state.position, Eigen::Vector3d::Zero());
    EXPECT_EQ(state.yaw, 0.0);
  }
}

struct VelocityCase {
  const char* name;
  std::vector<TrajectoryPoint> path;
  // One entry per path point: x and y velocity, then yaw rate.
  std::vector<Eigen::Vector3d> velocities;
};

// The first point uses the difference to its successor, inner points the one between their two
// neighbours, and the last is at rest. In the three-point case the middle y velocity is (4 - 0) /
// 2 = 2, and its yaw rate is the wrapped turn from 3.0 to -2.8 over 2 s. A time difference of zero
// yields zero velocity instead of a division by zero.
TEST(PathVelocities, FiniteDifferencesOfTheStamps) {
  const VelocityCase cases[] = {
      {"one_point", {Point(1, 1, 0, 0)}, {{0, 0, 0}}},
      {"two_points", {Point(0, 0, 0, 0), Point(4, 0, 0, 2)}, {{2, 0, 0}, {0, 0, 0}}},
      {"three_points_wrapping_yaw",
       {Point(0, 0, 3.0, 0), Point(1, 1, -3.0, 1), Point(2, 4, -2.8, 2)},
       {{1, 1, 2 * kPi - 6.0}, {1, 2, (2 * kPi - 5.8) / 2}, {0, 0, 0}}},
      {"equal_stamps",
       {Point(0, 0, 0, 1), Point(3, 0, 0, 1), Point(4, 0, 0, 1)},
       {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
  };
  ScopedLogLevel quiet(spdlog::level::warn);
  for (const VelocityCase& c : cases) {
    Tracker tracker;
    // No Initialize first: velocities are worked out on loading and do not depend on the
    // configuration.
    tracker.LoadTrajectoryFromPath(c.path);
    const std::vector<Eigen::Vector3d> got = tracker.GetTrajectoryVelocities();
    ASSERT_EQ(got.size(), c.velocities.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_LT((got[i] - c.velocities[i]).norm(), 1e-9) << c.name << " point " << i;
    }
  }
}

TEST(PathLoading, LogsTheFirstAndLastPointsAndTheTotals) {
  Tracker tracker;
  {
    test_support::LogCapture log;
    // The distance is 5 m for the first segment (3, 4) and nothing for the pause after it, so the
    // average is 5 / 2.5 = 2 m/s, pause included.
    tracker.LoadTrajectoryFromPath({Point(0, 0, 0, 0), Point(3, 4, 0, 1), Point(3, 4, 0, 2.5)});
    EXPECT_EQ(Messages(log),
              (std::vector<std::string>{"开始从路径加载轨迹，轨迹点数量: 3",
                                        "第一个轨迹点 - 位置: [0, 0, 0], 时间戳: 0",
                                        "最后一个轨迹点 - 位置: [3, 4, 0], 时间戳: 2.5",
                                        "轨迹总时间: 2.500s, 总距离: 5.000m, 平均速度: 2.000m/s",
                                        "成功从路径加载轨迹，包含 3 个轨迹点"}));
  }
  {
    test_support::LogCapture log;
    // With a single point there is no line for a last point and none for totals, which would need
    // a duration.
    tracker.LoadTrajectoryFromPath({Point(1.5, 0, 0, 0.2)});
    EXPECT_EQ(Messages(log),
              (std::vector<std::string>{"开始从路径加载轨迹，轨迹点数量: 1",
                                        "第一个轨迹点 - 位置: [1.5, 0, 0], 时间戳: 0.2",
                                        "成功从路径加载轨迹，包含 1 个轨迹点"}));
  }
  {
    test_support::LogCapture log;
    // An empty path counts as a successful load and clears the point loaded before it.
    EXPECT_TRUE(tracker.LoadTrajectoryFromPath({}));
    EXPECT_TRUE(tracker.GetTrajectory().empty());
    EXPECT_EQ(Messages(log), (std::vector<std::string>{"开始从路径加载轨迹，轨迹点数量: 0",
                                                       "成功从路径加载轨迹，包含 0 个轨迹点"}));
  }
}

TEST(PathLoading, InitializeKeepsTheLoadedPath) {
  ScopedLogLevel quiet(spdlog::level::warn);
  Tracker tracker;
  tracker.Initialize(MPCConfig());
  tracker.LoadTrajectoryFromPath(StraightPath(0, 1, 1));
  MPCConfig other;
  other.horizon = 4;
  tracker.Initialize(other);
  // The path survives reconfiguration: 11 points, 0.1 s apart over 1 s.
  EXPECT_EQ(tracker.GetTrajectory().size(), 11u);
  EXPECT_EQ(tracker.GetConfig().horizon, 4);
}

struct PoseFileCase {
  std::string name;
  std::string text;
  bool loads;
  std::string error;                  // start of the ERROR line on failure
  std::vector<TrajectoryPoint> path;  // the tracker's path afterwards
};

// Loaded before each file is read; the failing cases expect exactly this path afterwards.
const std::vector<TrajectoryPoint> kOldPath = {Point(9, 9, 0, 0), Point(9, 8, 0, 1)};

class PoseFile : public testing::TestWithParam<PoseFileCase> {};

TEST_P(PoseFile, ReplacesThePathOnlyWhenItReadsWhole) {
  const PoseFileCase& c = GetParam();
  test_support::TempDir dir;
  const std::string path = (dir / "poses.yaml").string();
  // Empty text means that no file is written, which is how the missing-file case comes about.
  if (!c.text.empty()) std::ofstream(path) << c.text;
  Tracker tracker;
  tracker.LoadTrajectoryFromPath(kOldPath);
  test_support::LogCapture log;

  EXPECT_EQ(tracker.LoadTrajectory(path), c.loads);

  // The phrase occurs in each of the three error messages expected in the table, so one filter
  // serves all the cases, and a successful load must log nothing containing it.
  const std::vector<std::string> errors = MessagesWith(log, "轨迹文件");
  if (c.loads) {
    EXPECT_TRUE(errors.empty());
  } else {
    ASSERT_EQ(errors.size(), 1u);
    // Compares only the start of the message, since a parser's explanation or a file path may
    // follow.
    EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
  }
  const std::vector<TrajectoryPoint>& got = tracker.GetTrajectory();
  ASSERT_EQ(got.size(), c.path.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].position, c.path[i].position) << i;
    EXPECT_TRUE(got[i].orientation.isApprox(c.path[i].orientation)) << i;
    EXPECT_EQ(got[i].time_stamp, c.path[i].time_stamp) << i;
  }
  // Velocities must stay in step with the points, one each, whether the path was replaced or kept.
  EXPECT_EQ(tracker.GetTrajectoryVelocities().size(), got.size());
}

TrajectoryPoint Pose(Eigen::Vector3d position, Eigen::Vector4d orientation, double stamp) {
  TrajectoryPoint point;
  point.position = position;
  point.orientation = orientation;
  point.time_stamp = stamp;
  return point;
}

// Left-out fields have defaults: position at the origin, orientation {0, 0, 0, 1} and stamp 0. A
// field that is present but incomplete or not a number fails the whole file; in missing_coordinate
// the valid first pose is not kept either. The case name becomes part of the test name, so it must
// be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, PoseFile,
    testing::Values(PoseFileCase{"complete",
                                 "poses:\n"
                                 "  - position: {x: 1, y: 2, z: 0.5}\n"
                                 "    orientation: {x: 0, y: 0, z: 0.6, w: 0.8}\n"
                                 "    time_stamp: 1.5\n"
                                 "  - {position: {x: 2, y: 2, z: 0}, time_stamp: 2}\n",
                                 true,
                                 "",
                                 {Pose({1, 2, 0.5}, {0, 0, 0.6, 0.8}, 1.5),
                                  Pose({2, 2, 0}, {0, 0, 0, 1}, 2)}},
                    PoseFileCase{"no_stamp_no_position",
                                 "poses:\n  - orientation: {x: 0, y: 0, z: 1, w: 0}\n",
                                 true,
                                 "",
                                 {Pose({0, 0, 0}, {0, 0, 1, 0}, 0)}},
                    PoseFileCase{"no_poses", "path:\n  - {time_stamp: 1}\n", false,
                                 "轨迹文件格式错误，缺少poses节点", kOldPath},
                    PoseFileCase{"syntax_error", "poses: [ {position: \n", false,
                                 "解析轨迹文件失败: ", kOldPath},
                    PoseFileCase{"missing_coordinate",
                                 "poses:\n  - {time_stamp: 0}\n  - position: {x: 1, y: 2}\n", false,
                                 "解析轨迹文件失败: ", kOldPath},
                    PoseFileCase{"word_for_a_stamp", "poses:\n  - {time_stamp: soon}\n", false,
                                 "解析轨迹文件失败: ", kOldPath},
                    PoseFileCase{"missing_file", "", false, "轨迹文件不存在: ", kOldPath}),
    [](const testing::TestParamInfo<PoseFileCase>& info) { return info.param.name; });

// A query during a load must see a usable path: a full horizon of 11 entries, all of them finite.
// The two alternating shapes make the path really change with each load.
TEST(PathConcurrency, LoadsAgainstReferenceQueries) {
  ScopedLogLevel quiet(spdlog::level::warn);
  Tracker tracker;
  tracker.Initialize(MPCConfig());
  tracker.LoadTrajectoryFromPath(QuarterCircle());
  tracker.SolveMPC(kStart);
  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (int i = 0; i < 200; ++i) {
      tracker.LoadTrajectoryFromPath(i % 2 == 0 ? StraightPath(0, 1, 5) : QuarterCircle());
    }
    // Atomic because the main thread reads it while the loader is still running.
    done = true;
  });
  int queries = 0;
  // Runs until the loader has finished, but at least 200 times, so a loader that finishes early
  // does not cut the queries short.
  while (!done || queries < 200) {
    tracker.SolveMPC(kStart + queries * 0.1);
    const std::vector<RobotState> reference =
        tracker.GetCurrentReferenceTrajectory(kStart + queries * 0.1);
    ASSERT_EQ(reference.size(), 11u);
    for (const RobotState& state : reference) ASSERT_TRUE(state.position.allFinite());
    ++queries;
  }
  loader.join();
}

}  // namespace
}  // namespace chassis_test
