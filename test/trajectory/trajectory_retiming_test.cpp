/*
 * Checks how ReconstructTime retimes a trajectory under a speed limit and an acceleration limit.
 * The result of the speed pass is visible only in the dump recon_vel.yaml, so tests read that file
 * for the intermediate times and the returned trajectory for the final ones. Each test holds a
 * RedirectedDebugDir before calling, which sends the dump to a temporary directory.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "trajectory_fixtures.h"
#include "vardek_machine/machine_centre/trajectory_shaping.h"

namespace {

using namespace trajectory_test;
using orvis::arm_control::machine::detail::ReconstructTime;
using Zeros = std::vector<double>;

const Zeros kSixZeros(6, 0.0);

// Relies on the dump's layout: a points_node sequence whose entries each have a time_from_start.
std::vector<double> DumpedTimes(const std::filesystem::path& path) {
  std::vector<double> times;
  for (const YAML::Node& point : YAML::LoadFile(path.string())["points_node"]) {
    times.push_back(point["time_from_start"].as<double>());
  }
  return times;
}

void ExpectTimes(const std::vector<double>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-12) << i;
}

TEST(ReconstructTime, StretchesSegmentsToTheSpeedThenTheAccelerationLimit) {
  RedirectedDebugDir dir;
  Trajectory input = MakeTrajectory({{0}, {0.5}, {1.0}}, {0, 0.1, 0.2});
  input.start_time = 7.5;
  input.force_type = MachineBase::ForceType::cartesian_tool;
  const Trajectory result = ReconstructTime(input, 1.0, 1.0);

  // Each segment moves 0.5, which takes 0.5 s at a speed of 1.0, in place of the 0.1 s given.
  ExpectTimes(DumpedTimes(dir / "recon_vel.yaml"), {0, 0.5, 1.0});
  // Going from rest to a speed of 1.0 at an acceleration of 1.0 takes 1 s, and so does stopping
  // again, so both segments grow from 0.5 s to 1 s.
  ExpectTimes(Times(result), {0, 1, 2});
  ASSERT_EQ(result.points.size(), 3u);
  // The end points get six zero velocities even though this trajectory has one joint. The middle
  // point gets one velocity per joint.
  EXPECT_EQ(result.points[0].vel, kSixZeros);
  ASSERT_EQ(result.points[1].vel.size(), 1u);
  EXPECT_NEAR(result.points[1].vel[0], 1.0, 1e-12);
  EXPECT_EQ(result.points[2].vel, kSixZeros);
  EXPECT_EQ(result.start_time, 7.5);
  EXPECT_EQ(result.force_type, MachineBase::ForceType::cartesian_tool);
}

TEST(ReconstructTime, TwoPointsAreStretchedByTheSpeedAlone) {
  RedirectedDebugDir dir;
  // The joint with the larger move sets the duration: 1 at speed 1 needs 1 s, while the other
  // needs 0.5 s. The tiny acceleration limit of 1e-3 would give a far longer time if it were
  // applied.
  const Trajectory result = ReconstructTime(MakeTrajectory({{0, 0}, {1, -0.5}}, {0, 0.1}), 1, 1e-3);
  ExpectTimes(Times(result), {0, 1});
  EXPECT_EQ(result.points[0].vel, kSixZeros);
  EXPECT_EQ(result.points[1].vel, kSixZeros);
}

TEST(ReconstructTime, FewerThanTwoPointsComeBackUnchanged) {
  RedirectedDebugDir dir;
  for (const size_t count : {0u, 1u}) {
    SCOPED_TRACE(count);
    // With a count of 0 the one time given is surplus, and MakeTrajectory ignores it.
    Trajectory input = MakeTrajectory(std::vector<std::vector<double>>(count, {0.3}), {0.25});
    input.start_time = 3;
    const Trajectory result = ReconstructTime(input, 1, 1);
    EXPECT_EQ(result.start_time, 3);
    EXPECT_EQ(Times(result), Times(input));
    for (const Point& point : result.points) EXPECT_TRUE(point.vel.empty());
  }
}

TEST(ReconstructTime, AStationaryPointKeepsItsTimeButNeverEndsBeforeItsPredecessor) {
  RedirectedDebugDir dir;
  const Trajectory result =
      ReconstructTime(MakeTrajectory({{0}, {1}, {1}, {2}}, {0, 0.1, 0.2, 0.3}), 1, 100);
  // The speed pass leaves the repeated point behind its moved predecessor.
  ExpectTimes(DumpedTimes(dir / "recon_vel.yaml"), {0, 1.0, 0.2, 1.2});
  // The repeated point moves from 0.2 to 1.01, just after its predecessor at 1.0, and the last
  // point stays at 1.2, so the returned times increase again.
  ExpectTimes(Times(result), {0, 1.0, 1.01, 1.2});
  EXPECT_EQ(result.points[2].vel, Zeros{0});
}

TEST(ReconstructTime, WritesTheDumpOnEveryCall) {
  RedirectedDebugDir dir;
  const Trajectory input = MakeTrajectory({{0}, {1}}, {0, 1});
  for (int call = 0; call < 2; ++call) {
    // Without this removal, the file from the first call would let the second pass even if it
    // wrote nothing.
    std::filesystem::remove(dir / "recon_vel.yaml");
    ReconstructTime(input, 1, 1);
    EXPECT_TRUE(std::filesystem::exists(dir / "recon_vel.yaml")) << "call " << call;
  }
}

TEST(ReconstructTime, MalformedJointListsThrowOutOfRange) {
  RedirectedDebugDir dir;
  const struct {
    std::string name;
    Trajectory input;
  } cases[] = {
      {"a point with fewer joints", MakeTrajectory({{0, 0}, {1}}, {0, 1})},
      {"seven joints",
       MakeTrajectory({std::vector<double>(7, 0), std::vector<double>(7, 1)}, {0, 1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(ReconstructTime(c.input, 1, 1), std::out_of_range);
  }
}

}  // namespace
