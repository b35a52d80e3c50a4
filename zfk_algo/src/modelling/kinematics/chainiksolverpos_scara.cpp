/*
 * Solves a SCARA arm's joint values from a tool pose in closed form and describes joint values by
 * an elbow bit and quarter-turn numbers. InverseKinematics yields one solution per elbow side, and
 * both ways of choosing between them start from it. NearestSolution takes the one closest to a
 * start position, while CartToJntWithConf takes the one matching a given configuration. JntToConf
 * goes the other way. The slide has no turns, so it stays out of the turn tables and is handled on
 * its own.
 */
#include "modelling/kinematics/chainiksolverpos_scara.h"

#include <algorithm>
#include <cmath>

namespace Model {
namespace {

constexpr int kJoints = 4;
constexpr std::size_t kSlide = 2;
const std::vector<std::size_t> kRotaryRows = {0, 1, 3};
// Keys are joint numbers counted from 1, values are rows counted from 0; joint 3, the slide, has
// no entry.
const std::map<int, std::size_t> kTurnJoints = {{1, 0}, {2, 1}, {4, 3}};
constexpr std::array<int, 3> kSelectors = {1, 2, 4};

// Joint 2 stretched or folded.
bool IsElbowSingular(double q2) {
  return std::fabs(q2) < 1e-10 || std::fabs(std::fabs(q2) - KDL::PI) < 1e-10;
}

}  // namespace

ChainIkSolverPos_ZQ::ChainIkSolverPos_ZQ(const RobDimensions& dim, const KDL::JntArray& q_min,
                                         const KDL::JntArray& q_max)
    : ChainIkSolverPosClosedForm(dim, q_min, q_max, kJoints) {}

int ChainIkSolverPos_ZQ::CartToJnt(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                                   KDL::JntArray& q_out) {
  return NearestSolution(q_init, p_in, q_out);
}

int ChainIkSolverPos_ZQ::InverseKinematics(const GeneralizedFrame& p_in, IkSolutions& sols) {
  const RobDimensions& rd = m_rob_dim;
  const double l1 = rd[3];
  const double l2 = rd[6];
  const KDL::Vector& p = p_in.m_frame.p;
  const double rho2 = p.x() * p.x() + p.y() * p.y();
  // Must come before the acos below, which divides by 2·l1·l2.
  if (l1 == 0 || l2 == 0) return -2;
  if ((l1 + l2) * (l1 + l2) < rho2 - 1e-10 || rho2 + 1e-10 < (l1 - l2) * (l1 - l2)) return -2;
  // Passes the reach test only when the links are almost equally long; joint 1 is then
  // undetermined, as both atan2 arguments vanish.
  if (std::fabs(p.y()) < 1e-10 && std::fabs(p.x()) < 1e-10) return -1;

  // The clamp keeps acos defined for points the 1e-10 slack lets in. With l1 = 0.4, l2 = 0.3 and
  // the point (0.5, 0), the cosine is 0, q2 = π/2, and q1 is -0.6435 or +0.6435.
  const double q2 = std::acos(std::clamp((rho2 - l1 * l1 - l2 * l2) / (2 * l1 * l2), -1.0, 1.0));
  const double k1 = l1 + l2 * std::cos(q2);
  const double k2 = l2 * std::sin(q2);
  const double k2_other = l2 * std::sin(-q2);
  const double q1a = std::atan2(k1 * p.y() - k2 * p.x(), k2 * p.y() + k1 * p.x());
  const double q1b = std::atan2(k1 * p.y() - k2_other * p.x(), k2_other * p.y() + k1 * p.x());
  const KDL::Vector heading = p_in.m_frame.M.UnitX();
  const double phi = std::atan2(heading.y(), heading.x());
  const double d3 = ((p.z() - rd[5]) - rd[8]) - rd[11];

  sols.push_back({WrapAndSnap(q1a), WrapAndSnap(q2), d3, WrapAndSnap((phi - q1a) - q2), 0, 0});
  sols.push_back({WrapAndSnap(q1b), WrapAndSnap(-q2), d3, WrapAndSnap((phi - q1b) + q2), 0, 0});
  return static_cast<int>(sols.size());
}

int ChainIkSolverPos_ZQ::NearestSolution(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                                         KDL::JntArray& q_out) {
  if (!FitsSolver(q_init) || !FitsSolver(q_out)) return -1;
  IkSolutions sols;
  if (InverseKinematics(p_in, sols) < 1) return -1;
  const Placement placement = PlaceNearest(q_init, sols, kRotaryRows, {-1, -1, -1}, q_out);
  if (placement.code != 0) return placement.code;
  // PlaceNearest was given the rotary rows only, so the slide must be filled in before the limit
  // check reads q_out.
  q_out(kSlide) = sols[placement.nearest][kSlide];
  return CheckAngleIsInLimit(q_out) ? 0 : -2;
}

int ChainIkSolverPos_ZQ::JntToConf(const KDL::JntArray& q, const GeneralizedFrame&,
                                   ConfData& conf) {
  if (!FitsSolver(q) || IsElbowSingular(q(1))) return -1;
  const double q1 = SnapToQuarterTurn(q(0));
  const double q2 = SnapToQuarterTurn(q(1));
  conf.cf1 = QuarterTurnNumber(q1);
  conf.cf2 = QuarterTurnNumber(q2);
  conf.cf4 = QuarterTurnNumber(q(3));
  conf.cfx = DecomposeTurns(q2).remainder < 0 ? 1 : 0;
  return 0;
}

int ChainIkSolverPos_ZQ::CartToJntWithConf(const GeneralizedFrame& p_in, const ConfData& conf,
                                           KDL::JntArray& q_out) {
  if (!FitsSolver(q_out)) return -1;
  IkSolutions sols;
  if (InverseKinematics(p_in, sols) < 1) return -1;
  AdjustTurns(conf, kSelectors, kTurnJoints, sols);
  // At 0 or ±π the two elbow sides coincide and the elbow bit says nothing.
  for (const IkSolution& s : sols) {
    if (IsElbowSingular(s[1])) return -1;
  }
  const auto is_candidate = [&](const IkSolution& s, const ConfData& described) {
    return WithinLimits(s, kLimitTolerance) && conf.cfx == described.cfx;
  };
  return ChooseByConf(sols, p_in, conf, kSelectors, is_candidate, q_out) == ConfChoice::kChosen
             ? 0
             : -1;
}

}  // namespace Model
