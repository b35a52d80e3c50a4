// The fixture arms: each forward kinematics written from its geometry equals the chain built
// from the same dimension record, so solvers of either kind see one arm.
#include <gtest/gtest.h>

#include <random>

#include "arm_fixtures.h"
#include "fixture_chains.h"

namespace {

TEST(ArmFixtures, ForwardKinematicsEqualsTheChain) {
  using zfk_test::OffsetWrist;
  const zfk_test::ArmFixture arms[] = {
      zfk_test::SphericalWristArm(),
      zfk_test::SphericalWristArm(true),
      zfk_test::OffsetWristArm(OffsetWrist::kStandard),
      zfk_test::OffsetWristArm(OffsetWrist::kNegativeD6),
      zfk_test::OffsetWristArm(OffsetWrist::kLongForearm),
      zfk_test::ScaraArm(),
      zfk_test::ScaraArm(true),
  };
  std::mt19937 rng(5);
  for (const auto& arm : arms) {
    for (int n = 0; n < 50; ++n) {
      const KDL::JntArray q = zfk_test::RandomJoints(arm.Joints(), M_PI, rng);
      EXPECT_LT(zfk_test::PoseError(arm.forward(q), zfk_test::ChainForward(arm.chain, q)), 1e-12)
          << arm.name << ": " << q.data.transpose();
    }
  }
}

}  // namespace
