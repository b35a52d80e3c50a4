/*
 * Builds the test arms, each as a dimension record, the KDL chain made from it, joint limits and a
 * set of closures that describe its kinematics. The collaborative and general arms take their
 * forward kinematics from the chain; the spherical-wrist, offset-wrist and SCARA arms write it out
 * in closed form, so chain and formula can be held against each other. Each factory builds the
 * chain before it sets the limits, whose size comes from the chain. Sample relies on the finished
 * fixture: it reads the joint types from the chain and redraws until well_conditioned accepts. The
 * closures hold copies of what they need, so a fixture can be returned and copied freely.
 */
#include "arm_fixtures.h"

#include <cmath>
#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <kdl/joint.hpp>
#include <kdl/segment.hpp>

#include "fixture_chains.h"

namespace zfk_test {
namespace {

constexpr double kPi = M_PI;
constexpr double kTwoPi = M_PI + M_PI;

struct Link {
  KDL::Joint::JointType joint;
  KDL::Rotation tip_rotation = KDL::Rotation::Identity();
};

// Segment i carries links[i].joint and ends at the translation rd[3i..3i+2], turned by the
// link's tip rotation; moving segments get a link inertia.
KDL::Chain BuildChain(const Model::RobDimensions& rd, const std::vector<Link>& links) {
  // The fixed seed gives an arm the same inertias on each build. Only moving segments draw from
  // it, so their order decides which link gets which inertia.
  std::mt19937 rng(7);
  KDL::Chain chain;
  for (std::size_t i = 0; i < links.size(); ++i) {
    // rd must hold three values per link, 21 for a base and six joints.
    const KDL::Vector tip(rd[3 * i], rd[3 * i + 1], rd[3 * i + 2]);
    const KDL::Joint joint("JOINT" + std::to_string(i), links[i].joint);
    const KDL::RigidBodyInertia inertia =
        links[i].joint == KDL::Joint::None ? KDL::RigidBodyInertia() : RandomInertia(rng);
    chain.addSegment(KDL::Segment("Segment " + std::to_string(i), joint,
                                  KDL::Frame(links[i].tip_rotation, tip), inertia));
  }
  return chain;
}

KDL::JntArray Filled(unsigned rows, double value) {
  KDL::JntArray q(rows);
  q.data.setConstant(value);
  return q;
}

// Needs arm.chain in place, since Joints() counts the chain's joints; called earlier it would make
// limits with no rows.
void SetLimits(ArmFixture& arm) {
  arm.lower = Filled(arm.Joints(), -kTwoPi);
  arm.upper = Filled(arm.Joints(), kTwoPi);
}

// Forward kinematics by the chain, for arms whose geometry the chain states directly.
std::function<KDL::Frame(const KDL::JntArray&)> ChainFk(const KDL::Chain& chain) {
  // Copies of the returned function share this one chain, which lives as long as the last of them
  // and does not depend on the caller's chain.
  auto shared = std::make_shared<const KDL::Chain>(chain);
  return [shared](const KDL::JntArray& q) { return ChainForward(*shared, q); };
}

// |sin q| depends only on the distance to the nearest multiple of π, so one comparison covers 0,
// ±π and further turns, for margins up to π/2. With margin 0.4 the bound is 0.389: q = 2.9 gives
// 0.239 and is refused, q = 0.5 gives 0.479 and passes.
bool ClearOfZeroAndHalfTurn(double q, double margin) {
  return std::fabs(std::sin(q)) > std::sin(margin);
}

const std::vector<Link> kCollaborativeLinks = {
    {KDL::Joint::None}, {KDL::Joint::RotZ}, {KDL::Joint::RotY}, {KDL::Joint::RotY},
    {KDL::Joint::RotZ}, {KDL::Joint::RotY}, {KDL::Joint::RotZ},
};

}  // namespace

// well_conditioned must be set, as calling an empty std::function throws. Nothing bounds the
// number of redraws, so a predicate that refuses every position would loop forever.
KDL::JntArray ArmFixture::Sample(std::mt19937& rng) const {
  std::uniform_real_distribution<double> angle(-kPi, kPi);
  std::uniform_real_distribution<double> slide(-0.2, 0.2);
  KDL::JntArray q(Joints());
  do {
    unsigned j = 0;
    for (const KDL::Segment& segment : chain.segments) {
      const auto type = segment.getJoint().getType();
      // A fixed segment has no entry in q; skipping it without advancing j keeps j in step with
      // the moving joints.
      if (type == KDL::Joint::None) continue;
      q(j++) = type == KDL::Joint::TransZ ? slide(rng) : angle(rng);
    }
  } while (!well_conditioned(q));
  return q;
}

ArmFixture CollaborativeArm() {
  ArmFixture arm;
  arm.name = "collaborative";
  arm.dims = {0, 0, 0.10, 0, 0, 0.12, 0, 0, 0.40, 0, 0, 0.20, 0, 0, 0.18, 0, 0, 0.10, 0, 0, 0.08};
  arm.chain = BuildChain(arm.dims, kCollaborativeLinks);
  SetLimits(arm);
  arm.forward = ChainFk(arm.chain);
  const auto forward = arm.forward;
  arm.well_conditioned = [forward](const KDL::JntArray& q) {
    const KDL::Frame flange = forward(q);
    // The last two segments both run along the flange z axis, 0.10 + 0.08 = 0.18, so stepping back
    // by that much reaches the wrist centre. Within 0.05 of the base axis joint 1 would be poorly
    // determined.
    const KDL::Vector wrist = flange.p - 0.18 * flange.M.UnitZ();
    return ClearOfZeroAndHalfTurn(q(2), 0.4) && ClearOfZeroAndHalfTurn(q(4), 0.4) &&
           std::hypot(wrist.x(), wrist.y()) > 0.05;
  };
  arm.solution_count = [](const KDL::JntArray&) { return 8; };
  return arm;
}

std::pair<KDL::JntArray, KDL::JntArray> CollaborativeNarrowLimits() {
  return {Joints({-3.0, -2.0, -2.6, -3.0, -2.2, -3.0}), Joints({3.0, 2.0, 2.6, 3.0, 2.2, 3.0})};
}

ArmFixture GeneralArm() {
  ArmFixture arm;
  arm.name = "general";
  arm.dims = {0,    0, 0.10, 0, 0, 0.12, 0,    0, 0.49, 0,   0.03,
              0.36, 0, 0.14, 0, 0, 0,    0.10, 0, 0,    0.08};
  std::vector<Link> links = kCollaborativeLinks;
  links[2].tip_rotation = KDL::Rotation::RotZ(KDL::PI);
  links[6].tip_rotation = KDL::Rotation::RotZ(KDL::PI);
  arm.chain = BuildChain(arm.dims, links);
  SetLimits(arm);
  arm.forward = ChainFk(arm.chain);
  auto chain = std::make_shared<const KDL::Chain>(arm.chain);
  arm.well_conditioned = [chain](const KDL::JntArray& q) {
    // The solver keeps a reference to the chain, which the captured pointer keeps alive.
    KDL::ChainJntToJacSolver jacobian_solver(*chain);
    KDL::Jacobian jacobian(6);
    jacobian_solver.JntToJac(q, jacobian);
    // The lateral offsets 0.03 and 0.14 mean that angle checks on joints 3 and 5 do not cover
    // every singular position; a determinant near zero shows the remaining ones directly.
    return ClearOfZeroAndHalfTurn(q(2), 0.4) && ClearOfZeroAndHalfTurn(q(4), 0.4) &&
           std::fabs(jacobian.data.determinant()) > 2e-3;
  };
  return arm;
}

ArmFixture SphericalWristArm(bool zero_elbow_offset) {
  ArmFixture arm;
  arm.name = zero_elbow_offset ? "spherical wrist, no elbow offset" : "spherical wrist";
  const double a1 = 0.15, d1 = 0.40, a2 = 0.55, a3 = zero_elbow_offset ? 0.0 : 0.10, d6 = 0.09;
  // The forearm is split as 0.25 + 0.35 over segments 3 and 4, and d6 sits on segment 5. Segment 6
  // takes its tip from entries 18 to 20, which the list leaves at zero, so it only turns the
  // flange.
  arm.dims = {0, 0, 0, a1, 0, d1, 0, 0, a2, 0.25, 0, a3, 0.35, 0, 0, d6, 0, 0};
  const double d4 = 0.25 + 0.35;
  arm.chain = BuildChain(arm.dims, {{KDL::Joint::None},
                                    {KDL::Joint::RotZ},
                                    {KDL::Joint::RotY},
                                    {KDL::Joint::RotY},
                                    {KDL::Joint::RotX},
                                    {KDL::Joint::RotY},
                                    {KDL::Joint::RotX, KDL::Rotation::RotY(kPi / 2)}});
  SetLimits(arm);
  arm.forward = [=](const KDL::JntArray& q) {
    const double phi = q(1) + q(2);
    // Joints 2 and 3 are parallel, so the forearm's pitch is their sum. rho and zeta are the wrist
    // centre's distance from the base axis and its height: at zero angles 0.15 + 0.60 = 0.75 and
    // 0.40 + 0.55 + 0.10 = 1.05, which puts the flange at x = 0.84.
    const double rho = a1 + a2 * std::sin(q(1)) + a3 * std::sin(phi) + d4 * std::cos(phi);
    const double zeta = d1 + a2 * std::cos(q(1)) + a3 * std::cos(phi) - d4 * std::sin(phi);
    const KDL::Rotation rz = KDL::Rotation::RotZ(q(0));
    const KDL::Rotation r = rz * KDL::Rotation::RotY(phi) * KDL::Rotation::RotX(q(3)) *
                            KDL::Rotation::RotY(q(4)) * KDL::Rotation::RotX(q(5)) *
                            KDL::Rotation::RotY(kPi / 2);
    const KDL::Vector wrist = rz * KDL::Vector(rho, 0, zeta);
    return KDL::Frame(r, wrist + d6 * r.UnitZ());
  };
  const auto forward = arm.forward;
  const auto wrist_centre = [=](const KDL::JntArray& q) {
    const KDL::Frame flange = forward(q);
    return flange.p - d6 * flange.M.UnitZ();
  };
  // The shoulder turned half a turn from q(0) reaches the wrist centre when its distance from
  // it lies between |a2 - forearm| and a2 + forearm.
  const double forearm = std::hypot(a3, d4);
  const auto other_shoulder_distance = [=](const KDL::JntArray& q) {
    const KDL::Vector wrist = wrist_centre(q);
    // Signed distance along the direction joint 1 points in. The turned shoulder lies at -a1 on
    // that line, hence the plus sign below.
    const double along = std::cos(q(0)) * wrist.x() + std::sin(q(0)) * wrist.y();
    return std::hypot(along + a1, wrist.z() - d1);
  };
  arm.well_conditioned = [=](const KDL::JntArray& q) {
    const KDL::Vector wrist = wrist_centre(q);
    const double horizontal = std::hypot(wrist.x(), wrist.y());
    const double distance = other_shoulder_distance(q);
    // The atan2 term, about 1.41 with a3 = 0.10, is the forearm's angle at joint 3 = 0, so the sum
    // is zero when the elbow is straight. The 0.01 bands around both reach limits keep rounding
    // from deciding whether the pose has 4 or 8 solutions.
    return ClearOfZeroAndHalfTurn(q(4), 0.4) && horizontal > 0.05 &&
           ClearOfZeroAndHalfTurn(q(2) + std::atan2(d4, a3), 0.4) &&
           std::fabs(distance - (a2 + forearm)) > 0.01 &&
           std::fabs(distance - std::fabs(a2 - forearm)) > 0.01;
  };
  arm.solution_count = [=](const KDL::JntArray& q) {
    const double distance = other_shoulder_distance(q);
    // The shoulder at q(0) reaches by construction and gives 4 solutions; the turned one adds 4
    // when the distance lies, for a3 = 0.10, between about 0.058 and 1.158.
    return distance > std::fabs(a2 - forearm) && distance < a2 + forearm ? 8 : 4;
  };
  return arm;
}

ArmFixture OffsetWristArm(OffsetWrist variant) {
  ArmFixture arm;
  // Lateral pieces of segments 1, 3 and 4 (their signed sum is the offset of the arm plane),
  // upper arm, forearm, wrist offsets.
  double lateral[3] = {0.13, -0.10, 0.09};
  double d6 = 0.09;
  double a3 = 0.40;
  switch (variant) {
    case OffsetWrist::kStandard:
      arm.name = "offset wrist";
      break;
    case OffsetWrist::kNegativeD6:
      arm.name = "offset wrist, d6 < 0";
      // The sum becomes 0.10 - 0.13 - 0.09 = -0.12, the mirror of the standard 0.13 - 0.10 + 0.09
      // = 0.12.
      lateral[0] = 0.10;
      lateral[1] = -0.13;
      lateral[2] = -0.09;
      d6 = -0.09;
      break;
    case OffsetWrist::kLongForearm:
      arm.name = "offset wrist, a3 > a2";
      a3 = 0.50;
      break;
  }
  const double d1 = 0.15, a2 = 0.45, d5 = 0.11;
  arm.dims = {0,  0,          0, lateral[0], 0, d1, 0,  0,  a2, lateral[1], 0,
              a3, lateral[2], 0, 0,          0, 0,  d5, d6, 0,  0};
  arm.chain = BuildChain(arm.dims, {{KDL::Joint::None},
                                    {KDL::Joint::RotZ},
                                    {KDL::Joint::RotX},
                                    {KDL::Joint::RotX},
                                    {KDL::Joint::RotX},
                                    {KDL::Joint::RotZ},
                                    {KDL::Joint::RotX, KDL::Rotation::RotY(kPi / 2)}});
  SetLimits(arm);
  const double offset = lateral[0] + lateral[1] + lateral[2];
  // Joints 2 to 4 turn the arm in the plane of v and z, `offset` along u from the base axis.
  // Joint 5 turns the tool axis e1 from u toward n about w; joint 6 turns about e1.
  arm.forward = [=](const KDL::JntArray& q) {
    const KDL::Vector u(std::cos(q(0)), std::sin(q(0)), 0);
    const KDL::Vector v(-std::sin(q(0)), std::cos(q(0)), 0);
    const KDL::Vector z(0, 0, 1);
    // Negative because a positive turn about u tips the upright arm toward -v.
    const double xi = -(a2 * std::sin(q(1)) + a3 * std::sin(q(1) + q(2)));
    const double eta = a2 * std::cos(q(1)) + a3 * std::cos(q(1) + q(2));
    const KDL::Vector wrist1 = offset * u + xi * v + (d1 + eta) * z;
    const double q234 = q(1) + q(2) + q(3);
    const KDL::Vector n = std::cos(q234) * v + std::sin(q234) * z;
    // Between two KDL vectors `*` is the cross product, so u, n and w form a right-handed frame.
    const KDL::Vector w = u * n;
    const KDL::Vector e1 = std::cos(q(4)) * u + std::sin(q(4)) * n;
    const KDL::Vector k = -std::sin(q(4)) * u + std::cos(q(4)) * n;
    const KDL::Vector e2 = std::cos(q(5)) * k + std::sin(q(5)) * w;
    const KDL::Vector e3 = -std::sin(q(5)) * k + std::cos(q(5)) * w;
    // At zero angles this gives x = 0.12 + 0.09 = 0.21 and z = 0.15 + 0.45 + 0.40 + 0.11 = 1.11
    // for the standard arm.
    const KDL::Vector p = wrist1 + d5 * w + d6 * e1;
    return KDL::Frame(KDL::Rotation(e1, e2, e3) * KDL::Rotation::RotY(kPi / 2), p);
  };
  const auto forward = arm.forward;
  arm.well_conditioned = [=](const KDL::JntArray& q) {
    const KDL::Frame flange = forward(q);
    const KDL::Vector wrist2 = flange.p - d6 * flange.M.UnitZ();
    // The point before d6 is always `offset` away from the base axis along u, so its horizontal
    // distance cannot fall below |offset|. At that minimum the two shoulder solutions merge, and
    // the extra 0.02 keeps clear of it.
    return ClearOfZeroAndHalfTurn(q(4), 0.4) && ClearOfZeroAndHalfTurn(q(2), 0.3) &&
           ClearOfZeroAndHalfTurn(q(5), 1e-3) &&
           std::hypot(wrist2.x(), wrist2.y()) > std::fabs(offset) + 0.02;
  };
  return arm;
}

ArmFixture ScaraArm(bool equal_links) {
  ArmFixture arm;
  arm.name = equal_links ? "scara, l1 = l2" : "scara";
  const double l1 = 0.30, l2 = equal_links ? 0.30 : 0.25;
  const double heights[3] = {0.20, 0.05, -0.03};
  arm.dims = {0, 0, 0, l1, 0, heights[0], l2, 0, heights[1], 0, 0, heights[2]};
  arm.chain = BuildChain(arm.dims, {{KDL::Joint::None},
                                    {KDL::Joint::RotZ},
                                    {KDL::Joint::RotZ},
                                    {KDL::Joint::TransZ},
                                    {KDL::Joint::RotZ}});
  SetLimits(arm);
  // Has to follow SetLimits, which gives the slide ±2π like the angles.
  arm.lower(2) = -1.0;
  arm.upper(2) = 1.0;
  arm.forward = [=](const KDL::JntArray& q) {
    const double elbow = q(0) + q(1);
    const KDL::Vector p(l1 * std::cos(q(0)) + l2 * std::cos(elbow),
                        l1 * std::sin(q(0)) + l2 * std::sin(elbow),
                        q(2) + heights[0] + heights[1] + heights[2]);
    return KDL::Frame(KDL::Rotation::RotZ(elbow + q(3)), p);
  };
  // At joint 2 near 0 or π the links are in line and the two elbow solutions counted below merge.
  arm.well_conditioned = [](const KDL::JntArray& q) { return ClearOfZeroAndHalfTurn(q(1), 0.3); };
  arm.solution_count = [](const KDL::JntArray&) { return 2; };
  return arm;
}

// q needs one row per moving joint of the chain; fixed segments do not count.
KDL::Frame ChainForward(const KDL::Chain& chain, const KDL::JntArray& q) {
  KDL::ChainFkSolverPos_recursive solver(chain);
  KDL::Frame frame;
  solver.JntToCart(q, frame);
  return frame;
}

KDL::JntArray Joints(std::initializer_list<double> values) {
  KDL::JntArray q(values.size());
  unsigned i = 0;
  for (const double v : values) q(i++) = v;
  return q;
}

}  // namespace zfk_test
