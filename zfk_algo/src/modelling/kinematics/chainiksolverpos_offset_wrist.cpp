/*
 * Solves the joints for a flange pose geometrically: joint 1 from the horizontal position of the
 * second wrist centre, joints 5 and 6 from the tool axes, joints 2 and 3 from the elbow triangle,
 * and joint 4 from the tilt that remains. InverseKinematics appends its candidates to the caller's
 * list; NearestSolution and CartToJntWithConf each run it on a fresh list and leave the choice to
 * shared helpers. JntToConf encodes the same shoulder, elbow and wrist branches as bits, so its
 * tests must stay in step with the angles chosen in InverseKinematics.
 */
#include "modelling/kinematics/chainiksolverpos_offset_wrist.h"

#include <cmath>
#include <utility>

namespace Model {
namespace {

constexpr int kJoints = 6;
const std::vector<std::size_t> kAllRows = {0, 1, 2, 3, 4, 5};
// Selector 4 names joint 5 in this solver.
const std::map<int, std::size_t> kTurnJoints = {{1, 0}, {4, 4}, {6, 5}};
constexpr std::array<int, 3> kSelectors = {1, 4, 6};
// Just beyond 1, for the ranges of cosines and ratios computed from a target.
constexpr double kBeyondOne = 1.0000000001;

double Sign(double t) { return t > 1e-10 ? 1.0 : t < -1e-10 ? -1.0 : 0.0; }

// The target with its rotation turned so that the first axis e1 is the tool axis.
struct ToolAxisFrame {
  // The inverse quarter turn about Y leaves the position alone and renames the axes: e1 is the
  // target's Z, e2 its Y and e3 its negative X.
  explicit ToolAxisFrame(const KDL::Frame& target)
      : frame(target * KDL::Frame(KDL::Rotation::RotY(KDL::PI * 0.5)).Inverse()),
        p(frame.p),
        e1(frame.M.UnitX()),
        e2(frame.M.UnitY()),
        e3(frame.M.UnitZ()) {}

  // Horizontal components of the second wrist centre.
  std::pair<double, double> WristHorizontal(double d6) const {
    return {p.x() - d6 * e1.x(), p.y() - d6 * e1.y()};
  }

  // Must stay the first member: p and the axes are initialised from it, and initialisation follows
  // declaration order.
  KDL::Frame frame;
  KDL::Vector p, e1, e2, e3;
};

struct Elbow {
  double q3;
  double cos_q3;
  double sin_q3;
};

// Elbow a, then b unless the elbow is stretched; none out of reach.
std::vector<Elbow> SolveElbow(double c3) {
  const double magnitude = std::fabs(c3);
  // A cosine within 4e-9 of ±1, about 9e-5 rad of joint angle, counts as exactly straight or
  // folded, which also keeps acos from arguments just beyond 1.
  if (std::fabs(magnitude - 1) < 4e-9 || (magnitude > 1 && magnitude <= kBeyondOne)) {
    if (c3 > 1e-10) return {{0.0, 1.0, 0.0}};
    return {{KDL::PI, -1.0, std::sin(KDL::PI)}, {-KDL::PI, -1.0, -std::sin(KDL::PI)}};
  }
  if (magnitude > kBeyondOne) return {};
  const double q3 = std::acos(c3);
  if (q3 == -q3) return {{q3, c3, 0.0}};
  return {{q3, c3, std::sin(q3)}, {-q3, c3, -std::sin(q3)}};
}

}  // namespace

ChainIkSolverPos_UR::ChainIkSolverPos_UR(const RobDimensions& dim, const KDL::JntArray& q_min,
                                         const KDL::JntArray& q_max)
    : ChainIkSolverPosClosedForm(dim, q_min, q_max, kJoints) {}

ChainIkSolverPos_UR::Dimensions ChainIkSolverPos_UR::Read() const {
  const RobDimensions& rd = m_rob_dim;
  const double d6 = rd[18];
  // The sign of d6 decides which offsets count against each other. Magnitudes 0.2, 0.15 and 0.1
  // for rd[3], rd[9] and rd[12] give 0.15 for d6 >= 0 and 0.05 otherwise.
  const double d4 = d6 >= 0 ? std::fabs(rd[3]) - std::fabs(rd[9]) + std::fabs(rd[12])
                            : std::fabs(rd[9]) + std::fabs(rd[12]) - std::fabs(rd[3]);
  return {std::fabs(rd[5]), std::fabs(rd[8]), std::fabs(rd[11]), d4, std::fabs(rd[17]), d6};
}

int ChainIkSolverPos_UR::CartToJnt(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                                   KDL::JntArray& q_out) {
  return NearestSolution(q_init, p_in, q_out);
}

int ChainIkSolverPos_UR::InverseKinematics(const GeneralizedFrame& p_in, IkSolutions& sols) {
  const Dimensions dim = Read();
  const ToolAxisFrame t(p_in.m_frame);
  const bool forward_offset = dim.d6 > 0;
  // Entries already in the list are left untouched by the final wrap, yet they are included in the
  // returned count.
  const std::size_t first_new = sols.size();

  // Joint 1: the second wrist centre lies d4 to the side of the arm plane.
  const auto [a, b] = t.WristHorizontal(dim.d6);
  const double s = std::sqrt(a * a + b * b);
  const double r = dim.d4 / s;
  if (std::fabs(r) >= kBeyondOne) return static_cast<int>(sols.size());
  double c = r;
  if (std::fabs(s - dim.d4) < 1e-16 || c > 1) c = 1;
  if (c < -1) c = -1;
  const double alpha = std::acos(c);
  const double beta = std::atan2(b, a);
  // Both angles satisfy cos(q1 - beta) = d4 / s. With the centre at (0.2, 0) and d4 = 0.1, alpha
  // is 60° and joint 1 becomes 60° or, once made non-negative, 300°.
  double shoulders[2] = {beta + alpha, beta - alpha};
  if (!forward_offset) {
    // The half turn puts the wrist centre at -d4 instead of d4 along the plane normal u, which is
    // why m below adds d4 in this case.
    shoulders[0] = (beta - alpha) + KDL::PI;
    shoulders[1] = (alpha + beta) - KDL::PI;
  }
  for (double& q1 : shoulders) {
    if (std::fabs(q1) < 1e-10) q1 = 0.0;
    if (q1 < 0) q1 += TwoPi();
  }

  // Joint 5: the tool axis leans out of the arm plane by the flange's part of the offset.
  struct Branch {
    double q1;
    std::vector<double> wrists;
  };
  std::vector<Branch> branches;
  for (int i = 0; i < 2; ++i) {
    const double q1 = shoulders[i];
    if (i == 1 && q1 == shoulders[0]) break;
    const KDL::Vector u(std::cos(q1), std::sin(q1), 0);
    // Removing the arm offset from the target's component along u leaves d6 times dot(u, e1), so
    // rho is the cosine of joint 5. A rho of 0.5 gives 60° and 300°.
    const double m = KDL::dot(u, t.p) + (forward_offset ? -dim.d4 : dim.d4);
    double rho = m / dim.d6;
    if (std::fabs(rho) > kBeyondOne || std::fabs(std::fabs(rho) - 1) <= 1e-10) continue;
    if (std::fabs(std::fabs(m) - std::fabs(dim.d6)) < 1e-13) rho = Sign(dim.d6) * Sign(m);
    if (std::fabs(rho) > 1) rho = Sign(dim.d6) * Sign(m);
    branches.push_back({q1, {std::acos(rho), TwoPi() - std::acos(rho)}});
  }

  for (const Branch& branch : branches) {
    const double q1 = branch.q1;
    const KDL::Vector u(std::cos(q1), std::sin(q1), 0);
    const KDL::Vector v(-std::sin(q1), std::cos(q1), 0);
    for (std::size_t k = 0; k < branch.wrists.size(); ++k) {
      const double q5 = branch.wrists[k];
      if (k == 1 && q5 == branch.wrists[0]) continue;
      const double s5 = std::sin(q5);
      const double c5 = std::cos(q5);
      // The negated comparison also skips a NaN angle.
      if (!(std::fabs(s5) >= 1e-10)) continue;

      // Joint 6 from the part of the tool frame that lies along u.
      const double g = Sign(s5);
      // Across the tool axis u has length |s5|. The factor g cancels the sign of s5, so the two
      // wrists get joint 6 angles half a turn apart.
      double q6 = std::atan2(g * KDL::dot(t.e3, u), -g * KDL::dot(t.e2, u));
      double s6 = 0.0;
      double c6 = 1.0;
      if (std::fabs(q6) < 1e-5) {
        q6 = 0.0;
      } else {
        if (q6 < 0) q6 += TwoPi();
        s6 = std::sin(q6);
        c6 = std::cos(q6);
      }

      // Joints 2 and 3 place the first wrist centre in the arm plane.
      const KDL::Vector w = c6 * t.e3 + s6 * t.e2;
      // w is perpendicular to both u and the tool axis, so stepping back by d5 stays parallel to
      // the arm plane and the elbow reduces to a plane triangle.
      const KDL::Vector wrist1 = t.p - dim.d6 * t.e1 - dim.d5 * w;
      const double xi = KDL::dot(v, wrist1);
      const double eta = wrist1.z() - dim.d1;
      // Law of cosines: a2 = 0.4, a3 = 0.3 and a distance of 0.5 give c3 = 0, hence elbows at
      // ±90°.
      const double c3 =
          (xi * xi + eta * eta - dim.a2 * dim.a2 - dim.a3 * dim.a3) / (2 * dim.a2 * dim.a3);
      const std::vector<Elbow> elbows = SolveElbow(c3);
      if (elbows.empty()) continue;
      // The angle of the first wrist centre from the upper arm, seen from the shoulder. As an
      // atan2 of the elbow triangle it needs no reach test of its own: a target out of reach
      // has already failed at the elbow.
      const Elbow& first = elbows.front();
      double psi = std::atan2(dim.a3 * first.sin_q3, dim.a2 + dim.a3 * first.cos_q3);
      double phi = std::atan2(-xi, eta);
      if (std::fabs(phi) < 1e-10) phi = 0.0;
      if (std::fabs(psi) < 1e-10) psi = 0.0;
      // Elbow b mirrors the triangle, so psi changes sign. For the 0.4, 0.3, 0.5 triangle psi is
      // 36.87°; with the wrist centre straight above the shoulder, joint 2 is -36.87° or 36.87°.
      const double shoulder_angles[2] = {DecomposeTurns(phi - psi).remainder,
                                         DecomposeTurns(phi + psi).remainder};

      // Joint 4 completes the sum of joints 2 to 4 that tilts the wrist.
      const KDL::Vector m4 = s5 * t.e1 + c5 * c6 * t.e2 - c5 * s6 * t.e3;
      const double xi4 = KDL::dot(v, m4);
      const double eta4 = m4.z();
      const double sigma_a = shoulder_angles[0] + first.q3;
      if (std::fabs(std::cos(sigma_a) * eta4 - std::sin(sigma_a) * xi4) < 1e-10 &&
          std::fabs(std::cos(sigma_a) * xi4 + std::sin(sigma_a) * eta4) < 1e-10) {
        continue;
      }
      for (std::size_t e = 0; e < elbows.size(); ++e) {
        const double q2 = shoulder_angles[e];
        const double sigma = q2 + elbows[e].q3;
        const double q4 = std::atan2(std::cos(sigma) * eta4 - std::sin(sigma) * xi4,
                                     std::cos(sigma) * xi4 + std::sin(sigma) * eta4);
        sols.push_back({q1, q2, elbows[e].q3, q4, q5, q6});
      }
    }
  }
  for (std::size_t i = first_new; i < sols.size(); ++i) {
    for (double& value : sols[i]) value = WrapAndSnap(value);
  }
  return static_cast<int>(sols.size());
}

int ChainIkSolverPos_UR::NearestSolution(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                                         KDL::JntArray& q_out) {
  if (!FitsSolver(q_init) || !FitsSolver(q_out)) return -1;
  IkSolutions sols;
  if (InverseKinematics(p_in, sols) < 1) return -1;
  const Placement placement = PlaceNearest(q_init, sols, kAllRows, {-1, -1, -1}, q_out);
  if (placement.code != 0) return placement.code;
  for (int l = 0; l < kJoints; ++l) {
    // The limits are tested on the placed joints, turns included. The first joint outside ends the
    // check, so the callback receives one zero-based index per failed call.
    if (q_out(l) < m_min_joint(l) - 1e-8 || q_out(l) > m_max_joint(l) + 1e-8) {
      m_limit_callback(static_cast<uint32_t>(l));
      return -2;
    }
  }
  return 0;
}

int ChainIkSolverPos_UR::JntToConf(const KDL::JntArray& q, const GeneralizedFrame& p,
                                   ConfData& conf) {
  if (!FitsSolver(q) || std::fabs(std::sin(q(4))) < 1e-10) return -1;
  conf.cf1 = QuarterTurnNumber(SnapToQuarterTurn(q(0)));
  conf.cf4 = QuarterTurnNumber(SnapToQuarterTurn(q(4)));
  conf.cf6 = QuarterTurnNumber(SnapToQuarterTurn(q(5)));

  // Joints 1, 3 and 5 in [0, 2π].
  const double two_pi = TwoPi();
  const auto one_turn = [two_pi](double v) {
    // Traced: 5π becomes π and -π/2 becomes 3π/2, while 2π itself stays 2π.
    if (v >= two_pi) return v - two_pi * std::ceil((v - two_pi) / two_pi);
    if (v < 0) return v - two_pi * std::floor(v / two_pi);
    return v;
  };
  const double q1 = one_turn(q(0));
  const double q3 = one_turn(q(2));
  const double q5 = one_turn(q(4));
  const auto [a, b] = ToolAxisFrame(p.m_frame).WristHorizontal(Read().d6);
  // For the first shoulder of InverseKinematics this expression is s·sin(alpha), which is
  // positive, and for the second it is negative. It reads the pose p and not q, so p must be the
  // flange pose at q.
  const bool shoulder = std::sin(q1) * a - std::cos(q1) * b > 0;
  const bool elbow = 0 <= q3 && q3 <= KDL::PI;
  const bool wrist = q5 < KDL::PI;
  // First shoulder, second elbow and first wrist give 4 + 0 + 1 = 5.
  conf.cfx = 4 * shoulder + 2 * elbow + wrist;
  return 0;
}

int ChainIkSolverPos_UR::CartToJntWithConf(const GeneralizedFrame& p_in, const ConfData& conf,
                                           KDL::JntArray& q_out) {
  if (!FitsSolver(q_out)) return -1;
  IkSolutions sols;
  if (InverseKinematics(p_in, sols) < 1) return -2;
  AdjustTurns(conf, kSelectors, kTurnJoints, sols);
  const auto is_candidate = [&](const IkSolution& s, const ConfData& described) {
    return WithinLimits(s, kLimitTolerance) && conf.cfx == described.cfx;
  };
  return ChooseByConf(sols, p_in, conf, kSelectors, is_candidate, q_out) == ConfChoice::kChosen
             ? 0
             : -1;
}

void ChainIkSolverPos_UR::SetLimitCallback(LimitCallback callback) {
  // NearestSolution calls the stored callback without testing it, so an empty one must not be
  // stored.
  if (!callback) callback = [](uint32_t) {};
  ChainIkSolverPosAnalytical::SetLimitCallback(std::move(callback));
}

}  // namespace Model
