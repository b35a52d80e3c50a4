// Table checks that the closed-form solvers' tests share.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "arm_fixtures.h"
#include "modelling/kinematics/chainiksolverpos_analytical.h"

namespace zfk_test {

inline KDL::JntArray With(KDL::JntArray q, unsigned joint, double value) {
  q(joint) = value;
  return q;
}

// CartToJnt to the pose with one joint at `target_joint`, from the pose with that joint at
// `start_joint`: the code, and on success the joint's result.
struct JumpCase {
  unsigned joint;
  double target_joint;
  double start_joint;
  int code;
  double result;
};

inline void ExpectJumpRule(Model::ChainIkSolverPosAnalytical& solver, const ArmFixture& arm,
                           const KDL::JntArray& pose, const std::vector<JumpCase>& cases) {
  for (const auto& c : cases) {
    const GeneralizedFrame target(arm.forward(With(pose, c.joint, c.target_joint)), 0.0);
    KDL::JntArray q_out(arm.Joints());
    ASSERT_EQ(solver.CartToJnt(With(pose, c.joint, c.start_joint), target, q_out), c.code)
        << "joint " << c.joint << " from " << c.start_joint << " to " << c.target_joint;
    if (c.code == 0) {
      EXPECT_NEAR(q_out(c.joint), c.result, 1e-9) << c.joint << " " << c.target_joint;
    }
  }
}

// JntToConf of the pose with one joint at `value`: the bits of `field` under `mask`. Fields the
// solver does not define stay as they were.
struct ConfCase {
  unsigned joint;
  double value;
  int32_t ConfData::*field;
  int32_t expected;
  int32_t mask = ~0;
};

inline void ExpectConfFields(Model::ChainIkSolverPosAnalytical& solver, const ArmFixture& arm,
                             const KDL::JntArray& pose, const std::vector<ConfCase>& cases) {
  for (const auto& c : cases) {
    const KDL::JntArray q = With(pose, c.joint, c.value);
    ConfData conf;
    conf.cf7 = 77;
    ASSERT_EQ(solver.JntToConf(q, {arm.forward(q), 0.0}, conf), 0) << c.joint << " " << c.value;
    EXPECT_EQ(conf.*c.field & c.mask, c.expected) << "joint " << c.joint << " at " << c.value;
    EXPECT_EQ(conf.cf7, 77);
  }
}

}  // namespace zfk_test
