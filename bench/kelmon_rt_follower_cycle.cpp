// One cycle of the position follower (pose error, Jacobian pseudo-inverse, velocity application
// and the tracked pose's update) on the six-axis fixture arm that a fake controller reports,
// beside the local model's own flange pose and Jacobian for the same joints, the two model calls
// the cycle makes. The target swaps between two poses 5 cm apart every two simulated seconds,
// so the arm keeps moving. The allocations counter is per call.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "allocation_counter.h"
#include "kelmon_sdk/model.h"
#include "motion_generators/follow_geometry.h"
#include "network/kservice.h"
#include "support/arm_description.h"
#include "support/fake_controller.h"
#include "support/temp_dir.h"

namespace {

namespace follow = tarvo::internal::follow;
using FollowJoints = std::array<double, 6>;

constexpr FollowJoints kFollowStart = {0.1, -0.4, 0.7, 0.2, -0.3, 0.5};
constexpr int kCyclesPerTarget = 2000;

// The model over a fake controller reporting the six-axis fixture arm, built once; the
// library's global log goes to a temporary working directory.
tarvo::pavlinModel<6>& followerModel() {
  struct Built {
    Built() {
      kelmon_test::scriptArmDescription(fake, arm);
      std::error_code ec;
      service->start(ec);
      tarvo::Info info;
      info.type = arm.typeName;
      model = std::make_unique<tarvo::pavlinModel<6>>(service, info);
    }
    test_support::TempWorkingDirectory directory;
    kelmon_test::FakeController fake;
    kelmon_test::DescribedArm arm =
        kelmon_test::makeArmDescription(kelmon_test::FixtureArm::sixAxis);
    std::shared_ptr<tarvo::KService> service =
        std::make_shared<tarvo::KService>(fake.address(), kelmon_test::FakeController::kMainPort);
    std::unique_ptr<tarvo::pavlinModel<6>> model;
  };
  static Built built;
  return *built.model;
}

// A follower's state started at kFollowStart within soft limits of ±3 rad, and its two targets.
struct FollowRun {
  explicit FollowRun(tarvo::pavlinModel<6>& model) {
    state.applyVel.lowerLimit_.assign(7, -3.0);
    state.applyVel.upperLimit_.assign(7, 3.0);
    follow::setEndEffector<6>(state, follow::Pose::Identity());
    follow::startFollowing<6>(model, state, kFollowStart);
    targets[0] = targets[1] = state.toolPose;
    targets[1].translation() += Eigen::Vector3d(0.03, -0.03, 0.03);
  }

  const follow::Pose& target(int cycle) const { return targets[(cycle / kCyclesPerTarget) % 2]; }

  follow::FollowState<6> state;
  std::array<follow::Pose, 2> targets;
};

void BM_FollowerCycle(benchmark::State& state) {
  tarvo::pavlinModel<6>& model = followerModel();
  FollowRun run(model);
  int cycle = 0;
  bench_support::AllocationCounter counter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(follow::followCycle<6>(model, run.state, run.target(cycle++), 0.5));
    benchmark::DoNotOptimize(run.state.jointCmd);
  }
}
BENCHMARK(BM_FollowerCycle);

// The joints the follower commands over both targets, played back.
void BM_FollowerModelPoseAndJacobian(benchmark::State& state) {
  tarvo::pavlinModel<6>& model = followerModel();
  FollowRun run(model);
  std::vector<FollowJoints> joints;
  for (int cycle = 0; cycle < 2 * kCyclesPerTarget; ++cycle) {
    follow::followCycle<6>(model, run.state, run.target(cycle), 0.5);
    joints.push_back(run.state.jointCmd);
  }
  std::size_t next = 0;
  bench_support::AllocationCounter counter(state);
  for (auto _ : state) {
    const FollowJoints& q = joints[next++ % joints.size()];
    benchmark::DoNotOptimize(
        follow::poseOf(model.getCartPose(q, tarvo::SegmentFrame::flange)).matrix());
    benchmark::DoNotOptimize(follow::jacobianOf<6>(model.jacobian(q, tarvo::SegmentFrame::flange)));
  }
}
BENCHMARK(BM_FollowerModelPoseAndJacobian);

}  // namespace
