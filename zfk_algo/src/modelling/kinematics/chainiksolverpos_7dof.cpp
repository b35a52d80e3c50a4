// The seven-axis solver's operations: one solution on the start's branch and turns, a solution
// by configuration, the nearest admissible solution, and the limits.
#include "modelling/kinematics/chainiksolverpos_7dof.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <kdl/utilities/utility.h>

#include "modelling/model_log.h"

namespace Model {
namespace {

constexpr unsigned kJoints = 7;

bool AllFinite(const KDL::JntArray& q) { return q.data.allFinite(); }

// Infinities pass this test; it is meant for results, where an unreachable target shows up as NaN.
bool AnyNotANumber(const KDL::JntArray& q) { return q.data.hasNaN(); }

KDL::JntArray TurnCounts(const ChainIkSolverPos_7dof::AxisScope& scope) {
  KDL::JntArray counts(kJoints);
  for (unsigned j = 0; j < kJoints; ++j) counts(j) = scope[j];
  return counts;
}

// Each joint within its limits, no margin.
bool WithinLimits(const KDL::JntArray& q, const KDL::JntArray& q_min, const KDL::JntArray& q_max) {
  for (unsigned j = 0; j < kJoints; ++j) {
    // Written as a negation so that a NaN joint or limit counts as outside.
    if (!(q_min(j) <= q(j) && q(j) <= q_max(j))) return false;
  }
  return true;
}

// The arm-angle difference brought into [-π, π].
double AngleBetween(double a, double b) {
  // Without the wrap, 3.1 and -3.1 would differ by 6.2 instead of about 0.083.
  const double d = std::remainder(a - b, KDL::PI + KDL::PI);
  return std::fabs(d);
}

}  // namespace

// The link vectors are built from the lengths initialised before them, so the m_d_ members must
// stay declared ahead of the m_l_ ones. The upper arm points along -y because frame 3 is tilted by
// -90° about x against the axis the arm extends along.
ChainIkSolverPos_7dof::ChainIkSolverPos_7dof(const std::string& name,
                                             KDL::ChainFkSolverPos_recursive* fk,
                                             const KDL::JntArray& q_min, const KDL::JntArray& q_max,
                                             RobDimensions dims)
    : m_name(name),
      m_fk_solver(fk),
      m_q_min(q_min),
      m_q_max(q_max),
      m_d_bs(dims[2] + dims[5]),
      m_d_se(dims[8]),
      m_d_ew(dims[14]),
      m_d_wf(dims[20] + dims[23]),
      m_l_bs(0.0, 0.0, m_d_bs),
      m_l_se(0.0, -m_d_se, 0.0),
      m_l_ew(0.0, 0.0, m_d_ew),
      m_l_wf(0.0, 0.0, m_d_wf),
      m_dimensions(dims) {
  m_nj = kJoints;
}

ChainIkSolverPos_7dof::~ChainIkSolverPos_7dof() = default;

bool ChainIkSolverPos_7dof::FitsArm(const KDL::JntArray& q) const {
  return q.rows() == kJoints && m_q_min.rows() == kJoints && m_q_max.rows() == kJoints;
}

// flange is reset to identity first, so it holds a defined frame even when this returns false.
bool ChainIkSolverPos_7dof::FlangeFrame(const KDL::JntArray& q, KDL::Frame& flange) {
  flange = KDL::Frame::Identity();
  return m_fk_solver != nullptr && m_fk_solver->JntToCart(q, flange, -1) >= 0;
}

// Both sizes are tested before anything is stored, so a refused call keeps the old limits. Joint 4
// limits of ±200° would be stored as ±180°.
bool ChainIkSolverPos_7dof::SetJntLimits(const KDL::JntArray& q_min, const KDL::JntArray& q_max) {
  if (q_min.rows() != kJoints || q_max.rows() != kJoints) return false;
  m_q_min = q_min;
  m_q_max = q_max;
  m_q_min(3) = std::max(q_min(3), -KDL::PI);
  m_q_max(3) = std::min(q_max(3), KDL::PI);
  return true;
}

bool ChainIkSolverPos_7dof::JntToArmAngle(const KDL::JntArray& q, double& psi) {
  KDL::Frame flange;
  if (q.rows() != kJoints || !FlangeFrame(q, flange)) return false;
  ArmAngleConf conf;
  return JntToArmAngleConf(q, flange, conf, psi);
}

// Works on the start reduced to [-π, π]: its arm angle analysis supplies the branch, the target
// supplies the coefficients, and the solution is then moved back to the start's turns. q_out is
// filled joint by joint before the jump and limit tests are through, so its contents count only
// when 0 is returned.
int ChainIkSolverPos_7dof::CartToJnt(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                                     KDL::JntArray& q_out) {
  if (!FitsArm(q_init) || q_out.rows() != kJoints || !AllFinite(q_init)) return -1;
  // Near a singular position the signs that define the branch are unreliable, so such a start is
  // refused before its branch is read.
  if (IsNearSingular(q_init)) return -8;

  AxisScope scope{};
  KDL::JntArray q_m(kJoints);
  // A start of 3.5 rad splits into one turn and a remainder of about -2.783.
  for (unsigned j = 0; j < kJoints; ++j) {
    const Turns turns = DecomposeTurns(q_init(j));
    scope[j] = turns.count;
    q_m(j) = turns.remainder;
  }
  KDL::Frame start_flange;
  ArmAngleConf conf;
  double start_psi = 0.0;
  if (!FlangeFrame(q_m, start_flange) || !JntToArmAngleConf(q_m, start_flange, conf, start_psi)) {
    return -2;
  }
  ArmAngleCoeffs k;
  const int coeffs = ComputeArmAngleCoeffs(p_in, conf, k);
  if (coeffs != 0) return coeffs;
  KDL::JntArray q_s(kJoints);
  // Compared against the reduced start q_m, not q_init, because the solved joints also lie in [-π,
  // π].
  CoeffsToJntNearest(q_m, conf, p_in.m_psi, k, q_s);
  if (AnyNotANumber(q_s)) return -3;

  // Back to the start's turns. A joint may follow its mapped start across ±π, but never jump by
  // a quarter turn or more.
  for (unsigned j = 0; j < kJoints; ++j) {
    // A start at 3.1 with a solution at -3.1 gives delta = -6.2, so one turn is added and the
    // joint moves on to about 3.183 instead of swinging back.
    const double delta = q_s(j) - q_m(j);
    int turns = scope[j];
    if (delta > KDL::PI) {
      turns -= 1;
    } else if (delta < -KDL::PI) {
      turns += 1;
    } else if (!(std::fabs(delta) < 0.5 * KDL::PI)) {
      return std::fabs(q_init(j)) > KDL::PI ? -4 : -5;
    }
    q_out(j) = q_s(j) + KDL::PI * (2 * turns);
  }

  for (unsigned j = 0; j < kJoints; ++j) {
    // Unlike WithinLimits, this keeps 1e-8 rad of distance, so a joint exactly on its limit is
    // refused. The first offending joint ends the loop and is the one named in the error text.
    if (q_out(j) < m_q_min(j) + 1e-8 || q_out(j) > m_q_max(j) - 1e-8) {
      MODEL_LOG << "curJnt_origin = \n"
                << FormatJoints(q_init) << "\n"
                << "AxisScope = \n"
                << FormatJoints(TurnCounts(scope)) << "\n"
                << "curJntPose after map to -KDL::PI~KDL::PI = \n"
                << FormatJoints(q_m) << "\n"
                << "OutJointPose_temp = \n"
                << FormatJoints(q_s) << "\n"
                << "Limit = \n"
                << FormatJoints(m_q_min) << "\n"
                << "~\n"
                << FormatJoints(m_q_max) << "\n"
                << "OutJointPose = \n"
                << FormatJoints(q_out) << "\n";
      m_error_text = "第" + std::to_string(j + 1) + "轴超出运动范围, ";
      return -6;
    }
  }
  return 0;
}

// A joint 7 accepted by the tolerance is left as it is: 1.58 passes for cf7 = 0 although it lies
// just past π/2. Otherwise one turn is tried, now without tolerance: -3.0 with cf7 = 2 becomes
// about 3.283, which is in quadrant 2. q may be changed even when the result is false, so the
// caller has to drop it then.
bool ChainIkSolverPos_7dof::MatchJoint7Quadrant(KDL::JntArray& q, const ConfData& conf) {
  const double quarter = 1.5707963268948966;
  const double tolerance = 0.01744;
  const double q7 = q(6);
  const double f = std::floor(q7 / quarter);
  const double cf7 = conf.cf7;
  if (std::floor((q7 - tolerance) / quarter) == cf7 || f == cf7 ||
      std::floor((q7 + tolerance) / quarter) == cf7) {
    return true;
  }
  if (f < cf7) {
    q(6) = q7 + 6.283185307179586;
  } else if (f > cf7) {
    q(6) = q7 - 6.283185307179586;
  } else {
    return false;  // q7 is not a number
  }
  return std::floor(q(6) / quarter) == cf7;
}

int ChainIkSolverPos_7dof::PreferSmallerMargin(bool first_valid, double first_margin,
                                               bool second_valid, double second_margin) {
  if (first_valid && second_valid) return second_margin <= first_margin ? 1 : 0;
  if (second_valid) return 1;
  return first_valid ? 0 : -1;
}

int ChainIkSolverPos_7dof::CartToJntWithConf(const GeneralizedFrame& p_in, const ConfData& conf,
                                             KDL::JntArray& q_out) {
  if (!FitsArm(q_out)) return -1;
  // The unsigned cast folds both bounds into one comparison: -1 becomes a huge number and so
  // selects the negative branch, as 4 does.
  const auto branch = [](int32_t quadrant) {
    return static_cast<uint32_t>(quadrant) < 4u ? 1 : -1;
  };
  ArmAngleConf arm_conf;
  arm_conf.gc2 = branch(conf.cf2);
  arm_conf.gc4 = branch(conf.cf4);
  arm_conf.gc6 = branch(conf.cf6);

  KDL::JntArray candidates[2] = {KDL::JntArray(kJoints), KDL::JntArray(kJoints)};
  bool valid[2] = {false, false};
  double margin[2] = {0.0, 0.0};
  // These are selectors rather than angles; they only need to lie beyond the ±10 thresholds.
  const double references[2] = {-15.0, 15.0};
  for (int i = 0; i < 2; ++i) {
    arm_conf.theta2_ref = references[i];
    KDL::JntArray& q = candidates[i];
    ArmAngleCoeffs k;
    if (ComputeArmAngleCoeffs(p_in, arm_conf, k) != 0) continue;
    CoeffsToJnt(arm_conf, p_in.m_psi, k, q);
    if (AnyNotANumber(q) || !MatchJoint7Quadrant(q, conf)) continue;
    if (!WithinLimits(q, m_q_min, m_q_max)) continue;
    // The limit test has passed by now, so no term is negative and the sum measures the total
    // distance to the upper limits.
    for (unsigned j = 0; j < kJoints; ++j) margin[i] += m_q_max(j) - q(j);
    valid[i] = true;
  }
  const int chosen = PreferSmallerMargin(valid[0], margin[0], valid[1], margin[1]);
  if (chosen < 0) {
    MODEL_LOG << "res[0] == false and res[1] == false";
    return -1;
  }
  q_out = candidates[chosen];
  return 0;
}

double ChainIkSolverPos_7dof::JntDistance(const KDL::JntArray& a, const KDL::JntArray& b) {
  double distance = 0.0;
  for (unsigned j = 0; j < kJoints; ++j) distance += std::fabs(a(j) - b(j));
  return distance;
}

int ChainIkSolverPos_7dof::CartToJntNearest(const KDL::JntArray& q_init,
                                            const GeneralizedFrame& p_in, KDL::JntArray& q_out) {
  if (!FitsArm(q_init) || q_out.rows() != kJoints) return -1;
  constexpr int kCandidates = 16;
  KDL::JntArray candidates[kCandidates];
  // Also a ceiling: a candidate whose joint differences add up to 100 rad or more is not chosen.
  double best_distance = 100.0;
  int best_index = kCandidates;
  // The bits of i enumerate the combinations: 8 for joint 2, 4 for joint 4, 2 for joint 6 and 1
  // for the reference. For example, i = 13 gives gc2 = 1, gc4 = 1, gc6 = -1 and the reference 15.
  for (int i = 0; i < kCandidates; ++i) {
    ArmAngleConf conf;
    conf.gc2 = i < 8 ? -1 : 1;
    conf.gc4 = (i & 4) != 0 ? 1 : -1;
    conf.gc6 = (i & 2) != 0 ? 1 : -1;
    conf.theta2_ref = (i & 1) != 0 ? 15.0 : -15.0;
    ArmAngleCoeffs k;
    if (ComputeArmAngleCoeffs(p_in, conf, k) != 0) return -8;
    KDL::JntArray& q = candidates[i];
    q.resize(kJoints);
    CoeffsToJnt(conf, p_in.m_psi, k, q);
    if (AnyNotANumber(q)) continue;
    // Only candidates on the reference plane that JntToArmAngle uses keep the arm angle.
    double psi = 0.0;
    // The arm angle is measured again from the joints through the FK solver, so without one no
    // candidate passes.
    if (!JntToArmAngle(q, psi) || !(AngleBetween(psi, p_in.m_psi) <= 1e-4)) continue;
    if (!WithinLimits(q, m_q_min, m_q_max)) continue;

    // Joint 7 one turn up or down when that brings it nearer to q_init.
    const KDL::JntArray found = q;
    double distance = JntDistance(q, q_init);
    // Both turns start from found, so the second is not added to the first. With joint 7 at -3.0
    // and q_init at 3.1, the upward turn gives about 3.283 and cuts that joint's share from 6.1 to
    // about 0.183.
    for (const double turn : {KDL::PI + KDL::PI, -(KDL::PI + KDL::PI)}) {
      KDL::JntArray turned = found;
      turned(6) += turn;
      if (!(m_q_min(6) < turned(6) && turned(6) < m_q_max(6))) continue;
      const double turned_distance = JntDistance(turned, q_init);
      if (turned_distance < distance) {
        q = turned;
        distance = turned_distance;
      }
    }
    // The strict comparison keeps the earlier candidate on a tie.
    if (best_distance > distance) {
      best_distance = distance;
      best_index = i;
    }
  }
  // The index still equals the candidate count when nothing was accepted.
  if (best_index == kCandidates) return -1;
  q_out = candidates[best_index];
  return 0;
}

// Neither argument is read, and sols stays as the caller passed it.
int ChainIkSolverPos_7dof::InverseKinematics(const GeneralizedFrame&, IkSolutions&) { return -1; }

}  // namespace Model
