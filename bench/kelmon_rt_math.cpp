// The pure computations of one real-time control cycle: the scalar low-pass filter over seven
// command values, the pose filter, a joint profile's evaluation, velocity application on six
// axes, and SE(3) log then exp; beside them, as references, a bare quaternion slerp of the
// pose filter's pair and the matrix logarithm then exponential of the same twist. The
// allocations counter is per call.
#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <array>
#include <cmath>
#include <sophus/se3.hpp>
#include <unsupported/Eigen/MatrixFunctions>

#include "kelmon_sdk/apply_vel.h"
#include "kelmon_sdk/rt_helpers.h"
#include "allocation_counter.h"
#include "joint_profile_evaluation.h"

namespace {

using Pose = std::array<double, 16>;

// The pose filter's pair: the last pose and the new one, turned 0.01 rad and shifted 1 mm.
const Eigen::Isometry3d kLast = [] {
  Eigen::Isometry3d last(Eigen::AngleAxisd(0.7, Eigen::Vector3d(0.2, 1, -0.5).normalized()));
  last.translation() << 0.4, -0.2, 0.6;
  return last;
}();
const Eigen::Isometry3d kNext = [] {
  Eigen::Isometry3d next = Eigen::AngleAxisd(0.01, Eigen::Vector3d::UnitZ()) * kLast;
  next.translation() += Eigen::Vector3d(0.001, 0, 0);
  return next;
}();

Pose poseOf(const Eigen::Isometry3d& iso) {
  Pose pose;
  Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(pose.data()) = iso.matrix();
  return pose;
}

void BM_LowpassFilterSevenValues(benchmark::State& state) {
  std::array<double, 7> value = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7};
  std::array<double, 7> last{};
  bench_support::AllocationCounter counter(state);
  for (auto _ : state) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      last[i] = tarvo::pavlin::lowpassFilter(0.001, value[i], last[i], 100.0);
    }
    benchmark::DoNotOptimize(last);
  }
}
BENCHMARK(BM_LowpassFilterSevenValues);

void BM_CartesianLowpassFilter(benchmark::State& state) {
  const Pose next = poseOf(kNext);
  const Pose last = poseOf(kLast);
  bench_support::AllocationCounter counter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarvo::pavlin::cartesianLowpassFilter(0.001, next, last, 100.0));
  }
}
BENCHMARK(BM_CartesianLowpassFilter);

void BM_QuaternionSlerpReference(benchmark::State& state) {
  const Eigen::Quaterniond next(kNext.linear());
  const Eigen::Quaterniond last(kLast.linear());
  bench_support::AllocationCounter counter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(last.slerp(0.3858695, next));
  }
}
BENCHMARK(BM_QuaternionSlerpReference);

void BM_JointProfileEvaluation(benchmark::State& state) {
  bench_support::JointProfileEvaluation(state);
}
BENCHMARK(BM_JointProfileEvaluation);

void BM_ApplyVelSixAxes(benchmark::State& state) {
  tarvo::ApplyVel<6> applyVel;
  applyVel.lowerLimit_.assign(7, -1e6);
  applyVel.upperLimit_.assign(7, 1e6);
  applyVel.init({}, 0.001);
  std::array<double, 6> request{};
  std::array<double, 6> position{};
  std::array<double, 6> velocity{};
  long cycle = 0;
  bench_support::AllocationCounter counter(state);
  for (auto _ : state) {
    // A request that changes every cycle: every joint is planned anew each call.
    const double phase = 0.001 * static_cast<double>(cycle++);
    for (std::size_t i = 0; i < request.size(); ++i) request[i] = std::sin(phase + i);
    applyVel.apply(request, position, velocity);
    benchmark::DoNotOptimize(position);
  }
}
BENCHMARK(BM_ApplyVelSixAxes);

Sophus::SE3d::Tangent benchTwist() {
  Sophus::SE3d::Tangent twist;
  twist << 0.05, -0.02, 0.03, 0.2, -0.4, 0.6;
  return twist;
}

void BM_Se3LogThenExp(benchmark::State& state) {
  const Sophus::SE3d g = Sophus::SE3d::exp(benchTwist());
  bench_support::AllocationCounter counter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Sophus::SE3d::exp(g.log()));
  }
}
BENCHMARK(BM_Se3LogThenExp);

void BM_MatrixLogThenExpReference(benchmark::State& state) {
  const Eigen::Matrix4d g = Sophus::SE3d::exp(benchTwist()).matrix();
  bench_support::AllocationCounter counter(state);
  for (auto _ : state) {
    const Eigen::Matrix4d logarithm = g.log();
    const Eigen::Matrix4d exponential = logarithm.exp();
    benchmark::DoNotOptimize(exponential);
  }
}
BENCHMARK(BM_MatrixLogThenExpReference);

}  // namespace

BENCHMARK_MAIN();
