/*
 * Builds a fixture arm and the model reply a controller would give for it, both from one KDL
 * chain. makeArmDescription picks the chain first, and the axis count, the limits and the JSON
 * reply are then derived from it, so they agree with the chain. The reply's lengths and inertias
 * are converted from the chain's metres to millimetres on the way. scriptArmDescription hands only
 * the finished reply to the fake controller.
 */
#include "support/arm_description.h"

#include <Eigen/Core>

#include <kdl/rigidbodyinertia.hpp>
#include <kdl/segment.hpp>

#include "linear_dynamics_arms.h"

namespace kelmon_test {
namespace {

constexpr double kLimitDegrees = 170.0;
constexpr double kMaxLoad = 5.0;
constexpr std::size_t kWithFrictionCount = 66;
constexpr std::size_t kNoFrictionCount = 45;

// Numbers that the model passes on unread: distinct values, so that a test sees which arrived.
Json::Value numbered(std::size_t count, double step) {
  // Starts at step, so no entry is zero: a step of 0.01 gives 0.01, 0.02 and so on.
  Json::Value values(Json::arrayValue);
  for (std::size_t k = 0; k < count; ++k) values.append(step * static_cast<double>(k + 1));
  return values;
}

// The rotational inertia of a segment about its centre of mass, in its tip frame:
// I_o − m(|h|²E − h hᵀ), Ixx, Iyy, Izz, Ixy, Ixz, Iyz.
std::array<double, 6> inertiaAboutCentre(const KDL::RigidBodyInertia& inertia) {
  const double m = inertia.getMass();
  const KDL::Vector h = inertia.getCOG();
  const KDL::RotationalInertia about = inertia.getRotationalInertia();
  // Eigen reads the nine numbers column by column; the matrix is symmetric, so the storage order
  // makes no difference.
  Eigen::Matrix3d centred = Eigen::Map<const Eigen::Matrix3d>(about.data);
  const Eigen::Vector3d c(h.x(), h.y(), h.z());
  // Parallel axis theorem, from the tip origin to the centre of mass. With m = 2 and c = (0, 0,
  // 0.1), Ixx and Iyy each lose 0.02 and Izz stays.
  centred -= m * (c.squaredNorm() * Eigen::Matrix3d::Identity() - c * c.transpose());
  return {centred(0, 0), centred(1, 1), centred(2, 2), centred(0, 1), centred(0, 2), centred(1, 2)};
}

Json::Value describe(const KDL::Chain& chain) {
  const unsigned axes = chain.getNrOfJoints();
  Json::Value reply;
  reply["joint_num"] = axes;
  reply["max_load"] = kMaxLoad;
  // The lookups create null members that the first append turns into arrays. The references stay
  // valid while further members are added, because jsoncpp keeps members in a std::map.
  Json::Value& rd = reply["rd"];
  Json::Value& mass = reply["link_mass"];
  Json::Value& centroid = reply["link_centroid"];
  Json::Value& inertia = reply["link_inertia"];
  for (unsigned i = 0; i < chain.getNrOfSegments(); ++i) {
    const KDL::Segment& segment = chain.getSegment(i);
    const KDL::Frame tip = segment.getFrameToTip();
    for (int k = 0; k < 3; ++k) rd.append(tip.p(k) * 1000.0);
    // The fixed base segment contributes its offset to rd but no link data, so rd has three
    // numbers more than link_centroid.
    if (i == 0) continue;
    const KDL::RigidBodyInertia& link = segment.getInertia();
    mass.append(link.getMass());
    // The centre of mass in the segment's base frame at the zero position.
    const KDL::Vector centre = tip * link.getCOG();
    for (int k = 0; k < 3; ++k) centroid.append(centre(k) * 1000.0);
    // From kg·m² to kg·mm²: 0.01 becomes 10000.
    for (double value : inertiaAboutCentre(link)) inertia.append(value * 1.0e6);
  }
  reply["wf"] = numbered(kWithFrictionCount, 0.01);
  reply["nf"] = numbered(kNoFrictionCount, 0.02);
  for (unsigned j = 0; j < axes; ++j) {
    reply["joint_pos_upper"].append(kLimitDegrees);
    reply["joint_pos_lower"].append(-kLimitDegrees);
  }
  return reply;
}

KDL::Chain withoutLastJoint(const KDL::Chain& chain) {
  KDL::Chain shorter;
  // Written as i + 1 < n because n is unsigned: for an empty chain n - 1 would wrap round.
  for (unsigned i = 0; i + 1 < chain.getNrOfSegments(); ++i) {
    shorter.addSegment(chain.getSegment(i));
  }
  return shorter;
}

}  // namespace

DescribedArm makeArmDescription(FixtureArm arm) {
  DescribedArm description;
  switch (arm) {
    case FixtureArm::sixAxis:
      description.typeName = "TVR5-Q800";
      description.mechType = Model::kGeneral6;
      description.chain = zfk_test::MakeLinearDynamicsArm(Model::kGeneral6).chain;
      break;
    case FixtureArm::pavlin3:
      description.typeName = "pavlin3";
      description.mechType = Model::kCollaborative6;
      description.chain = zfk_test::MakeLinearDynamicsArm(Model::kCollaborative6).chain;
      break;
    case FixtureArm::pavlinPro7:
      description.typeName = "pavlinPro7";
      description.mechType = Model::kArmAngle7;
      description.chain = zfk_test::MakeLinearDynamicsArm(Model::kArmAngle7).chain;
      break;
    case FixtureArm::fiveAxis:
      description.typeName = "TVR3-A5";
      // Still the six-axis type although the chain has five joints, so the axis count below has to
      // come from the chain.
      description.mechType = Model::kGeneral6;
      description.chain = withoutLastJoint(zfk_test::MakeLinearDynamicsArm(Model::kGeneral6).chain);
      break;
  }
  description.axes = description.chain.getNrOfJoints();
  description.lower.assign(description.axes, -kLimitDegrees / 180.0 * KDL::PI);
  description.upper.assign(description.axes, kLimitDegrees / 180.0 * KDL::PI);
  description.reply = describe(description.chain);
  return description;
}

void scriptArmDescription(FakeController& fake, const DescribedArm& description) {
  fake.script("g", "eci.robot_model", Script::value(description.reply));
}

}  // namespace kelmon_test
