/*
 * Turns an arm description from the controller into the robot model that LocalModel owns. The
 * constructor derives the link dimensions, joint limits and KDL chain from the description, picks
 * the payload table and mechanism type by arm type, and passes them to the robot model in one
 * step. The arm type alone selects the tables, while the axis count sets how far the per-joint
 * data is read. None of the helpers checks lengths or type against axis count, so both must be
 * settled before construction.
 */
#include "model/local_model.h"

#include <algorithm>
#include <string>

#include <kdl/joint.hpp>
#include <kdl/rigidbodyinertia.hpp>
#include <kdl/rotationalinertia.hpp>
#include <kdl/segment.hpp>

#include "modelling/joint_model/joint_model.h"

namespace tarvo::internal {
namespace {

// Payload coefficients, fixed per arm type.
const std::vector<double> kArmAngleLoadCoefficients = {0.16, 0.16, 0.4, 0.16, 0.16, 0.4, 1.0, 0.4,
                                                       0.04, 1.0,  0.4, 0.04, 1.0,  0.2, 1.0, -1.0,
                                                       1.0,  1.0,  1.0, 1.0,  1.0,  1.0};
// Several entries depend on each other: 0.155236 is 0.394 squared, 0.133956 is 0.366 squared,
// 0.06265009 is 0.2503 squared and 0.5006 is twice 0.2503. Changing one means changing its
// partners.
const std::vector<double> kPavlin3LoadCoefficients = {
    -0.155236, 0.155236,   -0.155236, 0.394,  0.133956,   0.133956, 0.366,  1.0,
    0.5006,    0.06265009, 1.0,       0.5006, 0.06265009, 1.0,      0.2503, 1.0,
    -1.0,      1.0,        1.0,       1.0,    1.0,        1.0,      1.0};
const std::vector<double> kPavlin7LoadCoefficients = {
    -0.19140625, 0.19140625, -0.19140625, 0.4375, 0.17015625, 0.17015625, 0.4125, 1.0,
    0.551,       0.07590025, 1.0,         0.551,  0.07590025, 1.0,        0.2755, 1.0,
    -1.0,        1.0,        1.0,         1.0,    1.0,        1.0,        1.0};
const std::vector<double> kGeneralLoadCoefficients = {
    -0.2401, 0.2401, -0.2401, 0.49, 0.1296, 0.1296, 0.36, 0.0196, 0.0196, 0.14, 1.0, 0.2, 0.01,
    1.0,     0.2,    0.01,    1.0,  0.1,    1.0,    -1.0, 1.0,    1.0,    1.0,  1.0, 1.0, 1.0};
const std::vector<double> kLargeLoadCoefficients = {
    -0.5776, 0.5776, -0.5776, 0.76, 0.2916, 0.2916, 0.54, 0.0196, 0.0196, 0.14, 1.0, 0.2, 0.01,
    1.0,     0.2,    0.01,    1.0,  0.1,    1.0,    -1.0, 1.0,    1.0,    1.0,  1.0, 1.0, 1.0};

using JointTypes = std::vector<KDL::Joint::JointType>;
// Joints of the seven-axis arms (types 0 and 1) and of the others, the fixed base first.
const JointTypes kSevenAxisJoints = {KDL::Joint::None, KDL::Joint::RotZ, KDL::Joint::RotY,
                                     KDL::Joint::RotZ, KDL::Joint::RotY, KDL::Joint::RotZ,
                                     KDL::Joint::RotY, KDL::Joint::RotZ};
// An arm with five axes uses only the first six entries, the base included.
const JointTypes kSixAxisJoints = {KDL::Joint::None, KDL::Joint::RotZ, KDL::Joint::RotY,
                                   KDL::Joint::RotY, KDL::Joint::RotZ, KDL::Joint::RotY,
                                   KDL::Joint::RotZ};

const KDL::Vector kLocalGravity(0.0, 0.0, -9.81);

// Decides only which joint table createChain reads. toMechType, payloadCoefficients and
// fitsAxisCount name the same two types in switches of their own, so a further seven-axis type has
// to be added to each.
bool hasArmAngle(pavlinType type) {
  return type == pavlinType::pavlinPro3 || type == pavlinType::pavlinPro7;
}

// Types 4 to 8 turn the tips of segments 2 and 6 by pi about z.
bool turnsTip(pavlinType type, unsigned segment) {
  // Compares enum numbers, so the order of pavlinType matters: a type numbered above TVR3 gets the
  // turned tips too.
  return static_cast<int>(type) >= static_cast<int>(pavlinType::TVR3) &&
         (segment == 2 || segment == 6);
}

// Gives one entry per moving joint, none for the fixed base, so joint i here belongs to chain
// segment i + 1. Both limits vectors must hold at least `axes` values.
std::vector<Model::JointModel> createJointModels(unsigned axes, const ArmDescription& description) {
  std::vector<Model::JointModel> joints;
  joints.reserve(axes);
  for (unsigned i = 0; i < axes; ++i) {
    Model::JointKinematicLimits limits;
    limits.min_pos_allowed = description.lower[i];
    limits.max_pos_allowed = description.upper[i];
    limits.min_pos = description.lower[i];
    limits.max_pos = description.upper[i];
    joints.emplace_back("robot_joint", limits);
  }
  return joints;
}

// Copies as many values as both sides hold: surplus description values are dropped, and missing
// ones stay at their initial zero.
Model::RobDimensions dimensionsOf(const ArmDescription& description) {
  Model::RobDimensions dims{};
  std::copy_n(description.rd.begin(), std::min(description.rd.size(), dims.size()), dims.begin());
  return dims;
}

// Starting value of both tool frames, which puts the tool at the flange until the caller sets
// another.
std::array<double, 16> identityMatrix() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

}  // namespace

// The default also takes arms of fewer than six axes, which fitsAxisCount permits for those types.
Model::MechUnitType toMechType(pavlinType type) {
  switch (type) {
    case pavlinType::pavlinPro3:
    case pavlinType::pavlinPro7:
      return Model::kArmAngle7;
    case pavlinType::pavlin3:
    case pavlinType::pavlin7:
      return Model::kCollaborative6;
    default:
      return Model::kGeneral6;
  }
}

const std::vector<double>& payloadCoefficients(pavlinType type) {
  switch (type) {
    case pavlinType::pavlinPro3:
    case pavlinType::pavlinPro7:
      return kArmAngleLoadCoefficients;
    case pavlinType::pavlin3:
      return kPavlin3LoadCoefficients;
    case pavlinType::pavlin7:
      return kPavlin7LoadCoefficients;
    case pavlinType::TVK12:
      return kLargeLoadCoefficients;
    default:
      return kGeneralLoadCoefficients;
  }
}

// Runs axes + 1 times, since segment 0 is the base. For seven axes the description therefore needs
// 24 values each in rd and centroid, 48 in inertia and 8 in mass.
KDL::Chain createChain(pavlinType type, unsigned axes, const ArmDescription& description) {
  const JointTypes& jointTypes = hasArmAngle(type) ? kSevenAxisJoints : kSixAxisJoints;
  KDL::Chain chain;
  for (unsigned i = 0; i <= axes; ++i) {
    const KDL::Rotation r =
        turnsTip(type, i) ? KDL::Rotation::RotZ(KDL::PI) : KDL::Rotation::Identity();
    const double* rd = &description.rd[3 * i];
    const double* centroid = &description.centroid[3 * i];
    const double* inertia = &description.inertia[6 * i];
    const KDL::Vector tip(rd[0], rd[1], rd[2]);
    // KDL expects the centre of mass relative to the segment's tip frame, so the tip is subtracted
    // and the turn undone. With centroid (0.1, 0.2, 0.3), tip (0, 0, 0.3) and a turn by pi, the
    // result is (-0.1, -0.2, 0).
    const KDL::Vector centreOfMass =
        r.Inverse() * (KDL::Vector(centroid[0], centroid[1], centroid[2]) - tip);
    const KDL::RotationalInertia rotational(inertia[0], inertia[1], inertia[2], inertia[3],
                                            inertia[4], inertia[5]);
    const std::string index = std::to_string(i);
    // The base's joint type None adds a segment but no degree of freedom, so the chain has axes +
    // 1 segments and `axes` joints.
    chain.addSegment(KDL::Segment(
        "Segment " + index, KDL::Joint("JOINT" + index, jointTypes[i], 1, 0, 0, 0, 0),
        KDL::Frame(r, tip), KDL::RigidBodyInertia(description.mass[i], centreOfMass, rotational)));
  }
  return chain;
}

LocalModel::LocalModel(pavlinType type, unsigned axes, const ArmDescription& description)
    : type(type),
      axes(axes),
      model(std::make_unique<Model::RobotModel>(
          dimensionsOf(description), kLocalGravity, description.wf, description.nf,
          payloadCoefficients(type), description.maxLoad, createChain(type, axes, description),
          createJointModels(axes, description), toMechType(type), true)),
      tcp(identityMatrix()),
      tcpOffset(identityMatrix()),
      q_(axes),
      jacobian_(axes),
      qVel_(axes),
      qAcc_(axes) {}

LocalModel::~LocalModel() = default;

}  // namespace tarvo::internal
