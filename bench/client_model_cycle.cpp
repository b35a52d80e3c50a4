// One cycle of the real-time position follower's model work: the flange pose and Jacobian of the
// client library's local model (getCartPose and jacobian, frame 8) on the six-axis fixture arm
// over random joints, beside orocos-kdl's recursive forward kinematics and Jacobian solver on
// the same chain; and the torque split (getTorqueNoFriction) beside the three recursive
// Newton-Euler calls it makes. The allocations counter of the pose-and-Jacobian pair counts
// operator new per iteration; Eigen's dynamic arrays (orocos-kdl's joint arrays and Jacobians)
// take their memory from malloc and pass it by, which is why the local model keeps those sized
// from its construction.
#include <benchmark/benchmark.h>

#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainidsolver_recursive_newton_euler.hpp>
#include <kdl/chainjnttojacsolver.hpp>

#include <memory>
#include <random>
#include <vector>

#include "kelmon_sdk/model.h"
#include "network/kservice.h"
#include "support/arm_description.h"
#include "support/fake_controller.h"
#include "support/temp_dir.h"
#include "allocation_counter.h"

namespace {

using Joints = std::array<double, 6>;

const kelmon_test::DescribedArm& sixAxisArm() {
  static const kelmon_test::DescribedArm arm =
      kelmon_test::makeArmDescription(kelmon_test::FixtureArm::sixAxis);
  return arm;
}

// The model, built once over a fake controller that reports the six-axis fixture arm.
tarvo::pavlinModel<6>& localModel() {
  struct Built {
    Built() {
      kelmon_test::scriptArmDescription(fake, sixAxisArm());
      std::error_code ec;
      service->start(ec);
      tarvo::Info info;
      info.type = sixAxisArm().typeName;
      model = std::make_unique<tarvo::pavlinModel<6>>(service, info);
    }
    kelmon_test::FakeController fake;
    std::shared_ptr<tarvo::KService> service =
        std::make_shared<tarvo::KService>(fake.address(), kelmon_test::FakeController::kMainPort);
    std::unique_ptr<tarvo::pavlinModel<6>> model;
  };
  static Built built;
  return *built.model;
}

std::vector<Joints> randomJoints() {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> uniform(-2.5, 2.5);
  std::vector<Joints> joints(1024);
  for (Joints& q : joints) {
    for (double& value : q) value = uniform(rng);
  }
  return joints;
}

void BM_ModelPoseAndJacobian(benchmark::State& state) {
  tarvo::pavlinModel<6>& model = localModel();
  const std::vector<Joints> joints = randomJoints();
  std::size_t next = 0;
  bench_support::AllocationCounter counter(state);
  for (auto _ : state) {
    const Joints& q = joints[next++ % joints.size()];
    benchmark::DoNotOptimize(model.getCartPose(q, tarvo::SegmentFrame::flange));
    benchmark::DoNotOptimize(model.jacobian(q, tarvo::SegmentFrame::flange));
  }
}
BENCHMARK(BM_ModelPoseAndJacobian);

void BM_KdlPoseAndJacobian(benchmark::State& state) {
  const KDL::Chain& chain = sixAxisArm().chain;
  KDL::ChainFkSolverPos_recursive fk(chain);
  KDL::ChainJntToJacSolver jacobianSolver(chain);
  KDL::JntArray q(6);
  KDL::Frame pose;
  KDL::Jacobian jacobian(6);
  const std::vector<Joints> joints = randomJoints();
  std::size_t next = 0;
  bench_support::AllocationCounter counter(state);
  for (auto _ : state) {
    const Joints& values = joints[next++ % joints.size()];
    for (unsigned k = 0; k < 6; ++k) q(k) = values[k];
    fk.JntToCart(q, pose);
    jacobianSolver.JntToJac(q, jacobian);
    benchmark::DoNotOptimize(pose);
    benchmark::DoNotOptimize(jacobian.data.data());
  }
}
BENCHMARK(BM_KdlPoseAndJacobian);

void BM_ModelTorqueSplit(benchmark::State& state) {
  tarvo::pavlinModel<6>& model = localModel();
  model.setLoad(2.0, {0, 0, 0.05}, {0.01, 0.01, 0.01});
  const std::vector<Joints> joints = randomJoints();
  Joints full;
  Joints inertial;
  Joints coriolis;
  Joints gravity;
  std::size_t next = 0;
  for (auto _ : state) {
    const Joints& q = joints[next++ % joints.size()];
    model.getTorqueNoFriction(q, joints[(next + 1) % joints.size()],
                              joints[(next + 2) % joints.size()], full, inertial, coriolis,
                              gravity);
    benchmark::DoNotOptimize(full);
  }
}
BENCHMARK(BM_ModelTorqueSplit);

void BM_KdlThreeRne(benchmark::State& state) {
  const KDL::Chain& chain = sixAxisArm().chain;
  KDL::ChainIdSolver_RNE solver(chain, KDL::Vector(0, 0, -9.81));
  KDL::JntArray q(6);
  KDL::JntArray qdot(6);
  KDL::JntArray qdotdot(6);
  const KDL::JntArray rest(6);
  KDL::JntArray torques(6);
  const KDL::Wrenches wrenches(chain.getNrOfSegments(), KDL::Wrench::Zero());
  const std::vector<Joints> joints = randomJoints();
  std::size_t next = 0;
  for (auto _ : state) {
    const Joints& values = joints[next++ % joints.size()];
    for (unsigned k = 0; k < 6; ++k) {
      q(k) = values[k];
      qdot(k) = joints[(next + 1) % joints.size()][k];
      qdotdot(k) = joints[(next + 2) % joints.size()][k];
    }
    solver.CartToJnt(q, qdot, qdotdot, wrenches, torques);
    solver.CartToJnt(q, rest, rest, wrenches, torques);
    solver.CartToJnt(q, rest, qdotdot, wrenches, torques);
    benchmark::DoNotOptimize(torques.data.data());
  }
}
BENCHMARK(BM_KdlThreeRne);

}  // namespace

// The library's global log goes to the working directory: a temporary one.
int main(int argc, char** argv) {
  const test_support::TempWorkingDirectory directory;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
