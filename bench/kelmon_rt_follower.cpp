// One cycle's computation of the real-time motions that plan in the client library: the
// command of a linear and of a circular blocking move (profile evaluation, path pose and the
// command's copy) beside the joint profile's evaluation a joint move makes. The profile time
// runs through the whole move and starts again. The allocations counter is per call.
#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <array>

#include "allocation_counter.h"
#include "joint_profile_evaluation.h"
#include "kelmon_sdk/motion_generator.h"
#include "kelmon_sdk/types.h"
#include "motion_control_rt/rt_move_paths.h"

namespace {

constexpr double kCycle = 0.001;

tarvo::CartesianPosition benchPose(const Eigen::Vector3d& position, double turn) {
  Eigen::Isometry3d pose(Eigen::AngleAxisd(turn, Eigen::Vector3d(0.3, -1.0, 0.5).normalized()));
  pose.translation() = position;
  tarvo::CartesianPosition cartesian;
  Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(cartesian.pos.data()) = pose.matrix();
  return cartesian;
}

// The blocking moves.

void BM_JointMotionGeneratorEvaluation(benchmark::State& state) {
  bench_support::JointProfileEvaluation(state);
}
BENCHMARK(BM_JointMotionGeneratorEvaluation);

// One command of a Cartesian move along `path`.
template <typename Path>
void cartesianCommands(benchmark::State& state, const Path& path) {
  tarvo::CartMotionGenerator generator(1.0, path.length());
  generator.calculateSynchronizedValues(0.0);
  const double duration = generator.getTime();
  tarvo::CartesianPosition command;
  double t = 0;
  bench_support::AllocationCounter counter(state);
  for (auto _ : state) {
    t = t + kCycle >= duration ? 0.0 : t + kCycle;
    tarvo::internal::cartesianStep(generator, path, t, command);
    tarvo::CartesianPosition copy = command;
    benchmark::DoNotOptimize(copy);
  }
}

void BM_MoveLCommand(benchmark::State& state) {
  // 10 cm turning 0.5 rad.
  const tarvo::internal::LinearPath path(benchPose({0.4, -0.1, 0.5}, 0.2),
                                         benchPose({0.46, -0.18, 0.5}, 0.7));
  cartesianCommands(state, path);
}
BENCHMARK(BM_MoveLCommand);

void BM_MoveCCommand(benchmark::State& state) {
  // A quarter circle of radius 0.1 m turning 0.3 rad.
  const tarvo::internal::CircularPath path(benchPose({0.5, 0.0, 0.3}, 0.2),
                                           benchPose({0.4707107, 0.0707107, 0.3}, 0.35),
                                           benchPose({0.4, 0.1, 0.3}, 0.5));
  cartesianCommands(state, path);
}
BENCHMARK(BM_MoveCCommand);

}  // namespace

BENCHMARK_MAIN();
