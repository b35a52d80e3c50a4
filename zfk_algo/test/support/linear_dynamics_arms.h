// Arms for checking the linear inverse dynamics against orocos-kdl: the chain structure the
// client library builds for each type (a fixed base segment, then one segment per joint ending at
// its dimension point), random physical link inertias and no rotor inertia.
#pragma once

#include <array>
#include <vector>

#include <kdl/chain.hpp>
#include <kdl/frames.hpp>

#include "modelling/joint_model/joint_model.h"

namespace zfk_test {

struct LinearDynamicsArm {
  Model::MechUnitType type;
  Model::RobDimensions rd{};
  std::vector<double> dh;  // the DH length vector the regressor reads
  KDL::Chain chain;
  // Tilted for the types whose regressor takes the whole vector, so that every column counts.
  KDL::Vector gravity;
  unsigned first_block;  // inertial parameters of the first block
};

// Types 1 and 2 (the spherical- and offset-wrist arms of the IK fixtures), 9 (seven axes), 10, 16
// (the lengths of the arm of payload table 4) and 17 (16 with a lateral joint-2 offset).
LinearDynamicsArm MakeLinearDynamicsArm(Model::MechUnitType type, unsigned seed = 1);

// Friction (viscous, Coulomb, offset) per joint.
using JointFriction = std::array<double, 3>;

// The with-friction vector of an inertial vector: each joint's friction after its block.
std::vector<double> WithFriction(const std::vector<double>& inertial, unsigned first_block,
                                 const std::vector<JointFriction>& friction);

}  // namespace zfk_test
