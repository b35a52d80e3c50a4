// Arms of the IK solvers' tests and benchmarks. Each is our own dimension record with a forward
// kinematics written apart from the solver code, the orocos-kdl chain that realises it, and a
// seeded sampler of joint positions away from the arm's singular bands.
#pragma once

#include <functional>
#include <random>
#include <string>
#include <utility>

#include <kdl/chain.hpp>
#include <kdl/frames.hpp>
#include <kdl/jntarray.hpp>

#include "pose_error.h"
#include "modelling/joint_model/joint_model.h"

namespace zfk_test {

struct ArmFixture {
  std::string name;
  Model::RobDimensions dims{};
  // A fixed base segment, then one segment per joint; moving segments carry link inertias.
  KDL::Chain chain;
  KDL::JntArray lower;  // ±2π (the slide of the SCARA ±1 m)
  KDL::JntArray upper;
  std::function<KDL::Frame(const KDL::JntArray&)> forward;
  // Whether q keeps clear of the arm's singular bands.
  std::function<bool(const KDL::JntArray&)> well_conditioned;
  // How many closed-form solutions the pose at q has; empty where the arm does not tell.
  std::function<int(const KDL::JntArray&)> solution_count;

  unsigned Joints() const { return chain.getNrOfJoints(); }
  // Each angle uniform in [-π, π], a slide in [-0.2, 0.2] m, redrawn until well conditioned.
  KDL::JntArray Sample(std::mt19937& rng) const;
};

// Six-axis collaborative arm (type 10), every link along z: d1 0.22, l23 0.40, l35 0.38, d6 0.18.
ArmFixture CollaborativeArm();
// Narrower limits of the collaborative arm, (lower, upper).
std::pair<KDL::JntArray, KDL::JntArray> CollaborativeNarrowLimits();

// General six-axis arm (type 16): the collaborative joint axes with lateral offsets and tips
// turned half a turn about z on segments 2 and 6; physical link inertias.
ArmFixture GeneralArm();

// Spherical-wrist arm (type 1): a1 0.15, d1 0.40, a2 0.55, a3 0.10, d4 0.60, d6 0.09. With
// `zero_elbow_offset`, a3 is 0.
ArmFixture SphericalWristArm(bool zero_elbow_offset = false);

// Offset-wrist arm (type 2): d1 0.15, a2 0.45, a3 0.40, d4 0.12, d5 0.11, d6 0.09.
enum class OffsetWrist {
  kStandard,
  kNegativeD6,   // d6 -0.09: the lateral offset points the other way
  kLongForearm,  // a3 0.50 > a2
};
ArmFixture OffsetWristArm(OffsetWrist variant);

// SCARA (type 4): l1 0.30, l2 0.25 (or both 0.30), heights 0.20, 0.05 and -0.03 above the base.
ArmFixture ScaraArm(bool equal_links = false);

// The tip frame of the chain at q.
KDL::Frame ChainForward(const KDL::Chain& chain, const KDL::JntArray& q);


// q with each joint given as a list.
KDL::JntArray Joints(std::initializer_list<double> values);

}  // namespace zfk_test
