// Robot models over the fixture arms, built as the client library builds them.
#pragma once

#include <memory>
#include <vector>

#include "arm_fixtures.h"
#include "modelling/robot_model.h"

namespace zfk_test {

// One joint model per joint: hard limits ±hard, soft limits ±soft.
inline std::vector<Model::JointModel> SymmetricJoints(unsigned joints, double hard, double soft) {
  Model::JointKinematicLimits limits;
  // The allowed pair is the hard limit, which a soft limit may not exceed; min_pos and max_pos are
  // the soft pair, in force once the model is built.
  limits.min_pos_allowed = -hard;
  limits.max_pos_allowed = hard;
  limits.min_pos = -soft;
  limits.max_pos = soft;
  // The limit tests rely on these exact bounds, 2.0 for velocity and 8.0 for acceleration.
  limits.max_vel = 2.0;
  limits.max_acc = 8.0;
  return std::vector<Model::JointModel>(joints, Model::JointModel("robot_joint", limits));
}

// The three coefficient vectors default to zeros of the sizes the model is given elsewhere, so a
// test passes its own just where the values matter.
inline std::unique_ptr<Model::RobotModel> MakeModel(
    const Model::RobDimensions& dims, const KDL::Chain& chain,
    const std::vector<Model::JointModel>& joints, Model::MechUnitType type,
    const std::vector<double>& wf = std::vector<double>(66, 0.0),
    const std::vector<double>& nf = std::vector<double>(45, 0.0),
    const std::vector<double>& load_coeffs = std::vector<double>(27, 0.0)) {
  return std::make_unique<Model::RobotModel>(dims, KDL::Vector(0, 0, -9.81), wf, nf, load_coeffs,
                                             10.0, chain, joints, type, true);
}

// Takes the number of joint models from the arm, so that it cannot disagree with the chain.
inline std::unique_ptr<Model::RobotModel> MakeModel(const ArmFixture& arm, Model::MechUnitType type,
                                                    double hard = 2.9, double soft = 2.9) {
  return MakeModel(arm.dims, arm.chain, SymmetricJoints(arm.Joints(), hard, soft), type);
}

}  // namespace zfk_test
