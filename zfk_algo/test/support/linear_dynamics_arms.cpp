/*
 * Supplies arms for dynamics that are linear in their parameters, and mixes friction terms into a
 * vector of such parameters. MakeLinearDynamicsArm picks the dimensions by type, copies them into
 * the dh layout and builds a chain from the same record, with link inertias drawn from the seed.
 * Geometry must therefore be complete before dh and chain are derived from it. WithFriction works
 * block by block and needs the length of the first joint's block, a number each arm carries as
 * first_block.
 */
#include "linear_dynamics_arms.h"

#include <random>
#include <string>

#include <kdl/joint.hpp>
#include <kdl/segment.hpp>

#include "fixture_chains.h"

namespace zfk_test {
namespace {

using Model::MechUnitType;

KDL::Chain BuildChain(const Model::RobDimensions& rd,
                      const std::vector<KDL::Joint::JointType>& axes, bool half_turns,
                      unsigned seed) {
  std::mt19937 rng(seed);
  KDL::Chain chain;
  for (unsigned i = 0; i < axes.size(); ++i) {
    const bool turned = half_turns && (i == 2 || i == 6);
    KDL::Rotation r = turned ? KDL::Rotation::RotZ(KDL::PI) : KDL::Rotation::Identity();
    // Six-joint arms whose last axis is x get a tip turned so that the flange z axis lies along
    // it. The size test comes first and keeps axes[6] in range.
    if (axes.size() == 7 && axes[6] == KDL::Joint::RotX && i == 6) {
      r = KDL::Rotation::RotY(KDL::PI / 2);
    }
    const KDL::Vector tip(rd[3 * i], rd[3 * i + 1], rd[3 * i + 2]);
    const KDL::RigidBodyInertia inertia =
        axes[i] == KDL::Joint::None ? KDL::RigidBodyInertia() : RandomInertia(rng);
    chain.addSegment(KDL::Segment("Segment " + std::to_string(i),
                                  KDL::Joint("JOINT" + std::to_string(i), axes[i]),
                                  KDL::Frame(r, tip), inertia));
  }
  return chain;
}

const std::vector<KDL::Joint::JointType> kSixAxes = {
    KDL::Joint::None, KDL::Joint::RotZ, KDL::Joint::RotY, KDL::Joint::RotY,
    KDL::Joint::RotZ, KDL::Joint::RotY, KDL::Joint::RotZ};
const std::vector<KDL::Joint::JointType> kSevenAxes = {
    KDL::Joint::None, KDL::Joint::RotZ, KDL::Joint::RotY, KDL::Joint::RotZ,
    KDL::Joint::RotY, KDL::Joint::RotZ, KDL::Joint::RotY, KDL::Joint::RotZ};

const std::vector<KDL::Joint::JointType> kSphericalWristAxes = {
    KDL::Joint::None, KDL::Joint::RotZ, KDL::Joint::RotY, KDL::Joint::RotY,
    KDL::Joint::RotX, KDL::Joint::RotY, KDL::Joint::RotX};

const std::vector<KDL::Joint::JointType> kOffsetWristAxes = {
    KDL::Joint::None, KDL::Joint::RotZ, KDL::Joint::RotX, KDL::Joint::RotX,
    KDL::Joint::RotX, KDL::Joint::RotZ, KDL::Joint::RotX};

// Tilted so that all three components act, with a length of about 9.81.
const KDL::Vector kTiltedGravity(0.9, -0.6, -9.75);

}  // namespace

LinearDynamicsArm MakeLinearDynamicsArm(MechUnitType type, unsigned seed) {
  LinearDynamicsArm arm;
  arm.type = type;
  arm.gravity = kTiltedGravity;
  // Goes with the tilted gravity. When gravity is parallel to joint 1, only the inertia about that
  // axis loads the joint, one parameter; a tilt brings in two first moments as well, making 3. The
  // cases that set vertical gravity therefore set 1 too.
  arm.first_block = 3;
  Model::RobDimensions& rd = arm.rd;
  switch (type) {
    case Model::kSphericalWrist6: {
      // The spherical-wrist arm of the IK fixtures, without its flange rotation's own segment.
      rd = {0, 0, 0, 0.15, 0, 0.40, 0, 0, 0.55, 0.25, 0, 0.10, 0.35, 0, 0, 0.09, 0, 0};
      arm.gravity = KDL::Vector(0.0, 0.0, -9.81);
      arm.first_block = 1;
      arm.dh.assign(12, 0.0);
      arm.dh[1] = rd[3];
      arm.dh[2] = rd[8];
      arm.dh[3] = rd[11];
      arm.dh[6] = rd[5];
      // The forearm is split over two segments: 0.25 + 0.35 = 0.60.
      arm.dh[9] = rd[9] + rd[12];
      arm.dh[11] = rd[15];
      arm.chain = BuildChain(rd, kSphericalWristAxes, false, seed);
      return arm;
    }
    case Model::kOffsetWrist6: {
      // The offset-wrist arm of the IK fixtures: lateral pieces 0.13, -0.10 and 0.09 m along the
      // parallel axes, the flange d6 along the last axis.
      rd = {0, 0, 0, 0.13, 0, 0.15, 0, 0, 0.45, -0.10, 0, 0.40, 0.09, 0, 0, 0, 0, 0.11, 0.09, 0, 0};
      arm.gravity = KDL::Vector(0.0, 0.0, -9.81);
      arm.first_block = 1;
      arm.dh.assign(12, 0.0);
      arm.dh[1] = rd[8];
      arm.dh[5] = rd[18];
      arm.dh[6] = rd[5];
      arm.dh[9] = rd[11];
      // The signed lateral pieces add up to 0.13 - 0.10 + 0.09 = 0.12.
      arm.dh[10] = rd[3] + rd[9] + rd[12];
      arm.dh[11] = rd[17];
      arm.chain = BuildChain(rd, kOffsetWristAxes, false, seed);
      return arm;
    }
    case Model::kArmAngle7:
      rd[2] = 0.05;
      rd[5] = 0.25;
      rd[8] = 0.42;
      rd[14] = 0.38;
      rd[20] = 0.09;
      arm.dh.assign(14, 0.0);
      arm.dh[7] = rd[5];
      arm.dh[9] = rd[8];
      arm.dh[11] = rd[14];
      arm.dh[13] = rd[20];
      arm.chain = BuildChain(rd, kSevenAxes, false, seed);
      return arm;
    case Model::kCollaborative6:
      rd[2] = 0.10;
      rd[5] = 0.12;
      rd[8] = 0.40;
      rd[11] = 0.35;
      rd[17] = 0.12;
      arm.gravity = KDL::Vector(0.0, 0.0, -9.81);
      arm.first_block = 1;
      break;
    case Model::kGeneral6:
    case Model::kGeneral6WithoutDh:
      rd[2] = 0.10;
      rd[5] = 0.15;
      rd[8] = 0.49;
      rd[11] = 0.36;
      rd[13] = 0.14;
      rd[17] = 0.10;
      if (type == Model::kGeneral6WithoutDh) rd[4] = 0.08;
      break;
    // Other types come back with type, gravity and first_block set but no geometry filled in here.
    default:
      return arm;
  }
  // Reached only by the cases that break, which share one dh layout; the entries from rd[4] and
  // rd[13] matter to the general arms alone.
  arm.dh.assign(12, 0.0);
  arm.dh[1] = rd[8];
  arm.dh[6] = rd[5];
  arm.dh[7] = rd[4];
  arm.dh[9] = rd[11];
  arm.dh[10] = rd[13];
  arm.dh[11] = rd[17];
  arm.chain = BuildChain(rd, kSixAxes, type != Model::kCollaborative6, seed);
  return arm;
}

// Each joint's inertial block is followed by its friction values. With first_block 1 and three
// joints the order is 1 inertial, friction, 7, friction, 7, friction, using 15 inertial values. If
// inertial runs out, the friction values are still appended; values beyond the last joint's block
// are not copied.
std::vector<double> WithFriction(const std::vector<double>& inertial, unsigned first_block,
                                 const std::vector<JointFriction>& friction) {
  std::vector<double> wf;
  std::size_t next = 0;
  for (std::size_t j = 0; j < friction.size(); ++j) {
    const std::size_t block = j == 0 ? first_block : 7;
    for (std::size_t k = 0; k < block && next < inertial.size(); ++k)
      wf.push_back(inertial[next++]);
    wf.insert(wf.end(), friction[j].begin(), friction[j].end());
  }
  return wf;
}

}  // namespace zfk_test
