/*
 * Selects one solution from a closed-form solver's list, either by closeness to a start position
 * or by a requested robot configuration. PlaceNearest splits the start into turns and remainders,
 * compares on the circle, and puts the winner back on the start's turns. ChooseByConf describes
 * each solution through the virtual JntToConf and compares three chosen fields; SphericalWristConf
 * can compute such a record. Both index by joint without checking sizes, so FitsSolver has to hold
 * first. The constructor stores the limits, joint count and tolerances that these steps read.
 */
#include "modelling/kinematics/chainiksolverpos_closed_form.h"

#include <cmath>
#include <limits>

#include <kdl/utilities/utility.h>

namespace Model {
namespace {

// A selector outside 1 to 6 yields 0 for the request and the record alike, so ChooseByConf sees no
// difference in that field.
int32_t ConfField(const ConfData& conf, int selector) {
  static constexpr int32_t ConfData::*kFields[] = {&ConfData::cf1, &ConfData::cf2, &ConfData::cf3,
                                                   &ConfData::cf4, &ConfData::cf5, &ConfData::cf6};
  if (selector < 1 || selector > 6) return 0;
  return conf.*kFields[selector - 1];
}

// Distance of two angles on the circle, in [0, π].
double FoldedDistance(double a, double b) {
  // Folds the long way round into the short one: for 3.0 and -3.0 the raw difference 6.0 becomes π
  // - |6.0 - π| = 0.283. The result stays in range for raw differences up to 3π, which holds when
  // one angle is a remainder and the other lies within ±2π.
  return std::fabs(KDL::PI - std::fabs(std::fabs(a - b) - KDL::PI));
}

}  // namespace

ChainIkSolverPosClosedForm::ChainIkSolverPosClosedForm(const RobDimensions& dim,
                                                       const KDL::JntArray& q_min,
                                                       const KDL::JntArray& q_max, int32_t joints) {
  m_rob_dim = dim;
  m_min_joint = q_min;
  m_max_joint = q_max;
  m_nj = joints;
  m_jump_limit = 80 * KDL::deg2rad;
  m_conf_tolerance = 3.0;
}

// Equality is required rather than a minimum, so a vector with extra rows is refused too.
bool ChainIkSolverPosClosedForm::FitsSolver(const KDL::JntArray& q) const {
  const auto rows = static_cast<unsigned>(m_nj);
  return q.rows() == rows && m_min_joint.rows() == rows && m_max_joint.rows() == rows;
}

ChainIkSolverPosClosedForm::Placement ChainIkSolverPosClosedForm::PlaceNearest(
    const KDL::JntArray& q_init, const IkSolutions& sols, const std::vector<std::size_t>& rows,
    const JumpCodes& codes, KDL::JntArray& q_out) const {
  std::vector<Turns> start;
  // `start` is indexed by position in `rows`, not by joint number; the loops below use r for it
  // and rows[r] for the joint arrays.
  for (const std::size_t j : rows) start.push_back(DecomposeTurns(q_init(j)));

  Placement placement;
  double best_cost = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < sols.size(); ++i) {
    double cost = 0.0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      cost += FoldedDistance(sols[i][rows[r]], start[r].remainder);
    }
    // If no cost compares below infinity, `nearest` keeps its initial 0.
    if (cost < best_cost) {
      best_cost = cost;
      placement.nearest = i;
    }
  }

  const IkSolution& best = sols[placement.nearest];
  const double two_pi = TwoPi();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::size_t j = rows[r];
    const double v = best[j];
    const double d = v - start[r].remainder;
    const int turns = start[r].count;
    // The start's turns are put back on the solution. A start of 3.3 has count 1 and remainder
    // -2.983; a solution of -3.0 differs by -0.017 and becomes 3.283.
    if (std::fabs(d) < m_jump_limit) {
      // The solution lies across the ±π border from the start's remainder, so the count is
      // corrected by one. For the same start of 3.3, a solution of 3.0 gives d = 5.983 and is
      // written with count 0, as 3.0.
      q_out(j) = v + two_pi * turns;
    } else if (d > KDL::PI) {
      q_out(j) = v + two_pi * (turns - 1);
    } else if (d < -KDL::PI) {
      q_out(j) = v + two_pi * (turns + 1);
    } else {
      // A difference that is not a number fails the three tests above and is refused here as well.
      placement.code = q_init(j) > KDL::PI    ? codes.start_above_pi
                       : q_init(j) < -KDL::PI ? codes.start_below_pi
                                              : codes.start_within;
      placement.row = j;
      placement.difference = d;
      placement.value = v;
      placement.start_remainder = start[r].remainder;
      return placement;
    }
  }
  return placement;
}

// Selectors run in order on the same solution, so when two of them map to one entry the later sees
// the earlier one's result.
void ChainIkSolverPosClosedForm::AdjustTurns(const ConfData& conf, const ConfSelectors& selectors,
                                             const TurnSelectorMap& joints, IkSolutions& sols) {
  for (IkSolution& s : sols) {
    for (const int selector : selectors) AdjustTurn(conf, selector, joints, s);
  }
}

ChainIkSolverPosClosedForm::ConfChoice ChainIkSolverPosClosedForm::ChooseByConf(
    const IkSolutions& sols, const GeneralizedFrame& p_in, const ConfData& conf,
    const ConfSelectors& selectors, const CandidateTest& is_candidate, KDL::JntArray& q_out) {
  ConfData described{};
  std::vector<ConfData> confs;
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < sols.size(); ++i) {
    // `confs` gets one record per solution, candidate or not, so that a solution's index also
    // finds its record.
    JntToConf(ToJoints(sols[i]), p_in, described);
    confs.push_back(described);
    if (is_candidate(sols[i], described)) candidates.push_back(i);
  }
  if (candidates.empty()) return ConfChoice::kNoCandidate;

  const auto differences = [&](std::size_t c) {
    std::array<int64_t, 3> d{};
    for (std::size_t k = 0; k < selectors.size(); ++k) {
      d[k] = int64_t{ConfField(conf, selectors[k])} - int64_t{ConfField(confs[c], selectors[k])};
    }
    return d;
  };
  std::vector<std::size_t> near;
  for (const std::size_t c : candidates) {
    const auto d = differences(c);
    // An exact match returns at once, so it beats an earlier candidate that is merely within
    // tolerance.
    if (d == std::array<int64_t, 3>{}) {
      CopySolution(sols[c], q_out);
      return ConfChoice::kChosen;
    }
    bool within = true;
    for (const int64_t e : d) within = within && std::llabs(e) <= m_conf_tolerance;
    if (within) near.push_back(c);
  }
  if (near.empty()) return ConfChoice::kNoneWithinTolerance;

  // Earlier selectors outrank later ones; errors are not summed. For a request of (1, 0, -1), the
  // record (1, 2, -1) beats (0, 0, -1) on the first selector although it is further off in total.
  // The filter keeps at least one entry of a non-empty list, so front() below is valid.
  for (const int selector : selectors) {
    std::vector<std::size_t> closest;
    FilterClosestTurn(near, confs, conf, selector, closest);
    near = closest;
    if (near.size() == 1) break;
  }
  CopySolution(sols[near.front()], q_out);
  return ConfChoice::kChosen;
}

void ChainIkSolverPosClosedForm::SphericalWristConf(const KDL::JntArray& q,
                                                    const KDL::Vector& wrist_centre,
                                                    double elbow_boundary, ConfData& conf) {
  KDL::JntArray snapped = q;
  // The extra 1e-8 keeps a full turn from folding to zero: exactly 2π stays 2π and counts 3
  // quarter turns, where a plain 2π modulus would give 0. It has to precede the snapping, which
  // reaches only ±2π.
  snapped(5) = std::fmod(q(5), TwoPi() + 1e-8);
  for (unsigned j = 0; j < snapped.rows(); ++j) snapped(j) = SnapToQuarterTurn(snapped(j));
  const double q1 = DecomposeTurns(snapped(0)).remainder;
  const double q3 = DecomposeTurns(snapped(2)).remainder;
  const double q5 = DecomposeTurns(snapped(4)).remainder;
  const KDL::Vector& w = wrist_centre;
  // Projects the wrist centre onto the horizontal direction joint 1 points in. At q1 = 0 this is
  // w.x(), so a centre at x = -0.2 lies behind; a projection of zero counts as in front.
  const bool shoulder_back = std::cos(q1) * w.x() + std::sin(q1) * w.y() < 0;
  const bool elbow_negative = q3 < elbow_boundary;
  const bool wrist_negative = q5 < 0;
  // The bits combine into 0 to 7: shoulder back and wrist negative with the elbow bit clear gives
  // 4 + 0 + 1 = 5.
  conf.cfx = 4 * shoulder_back + 2 * elbow_negative + wrist_negative;
  conf.cf1 = QuarterTurnNumber(snapped(0));
  conf.cf4 = QuarterTurnNumber(snapped(3));
  conf.cf6 = QuarterTurnNumber(snapped(5));
}

// The not-a-number test comes first because such a value would pass both range tests and reach the
// cast, which is undefined for it. Within range, 2.0 counts 1 and -0.1 counts -1.
int32_t ChainIkSolverPosClosedForm::QuarterTurnNumber(double v) {
  const double turns = std::floor(v / (kHalfPi + 1e-10));
  if (std::isnan(turns)) return 0;
  if (turns >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (turns <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(turns);
}

// Wrapping first brings the value into the range the snapping covers: 2π + 1e-9 leaves 1e-9, which
// becomes 0.
double ChainIkSolverPosClosedForm::WrapAndSnap(double v) {
  return SnapToQuarterTurn(DecomposeTurns(v).remainder);
}

double ChainIkSolverPosClosedForm::TwoPi() { return KDL::PI + KDL::PI; }

// The limits are inclusive and a value that is not a number fails. Unlike CheckAngleIsInLimit,
// this neither logs nor sets the error text, and it relies on limit arrays of at least m_nj rows.
bool ChainIkSolverPosClosedForm::WithinLimits(const IkSolution& s, double tolerance) const {
  for (int j = 0; j < m_nj; ++j) {
    if (!(s[j] >= m_min_joint(j) - tolerance && s[j] <= m_max_joint(j) + tolerance)) return false;
  }
  return true;
}

void ChainIkSolverPosClosedForm::CopySolution(const IkSolution& s, KDL::JntArray& q) const {
  for (int j = 0; j < m_nj; ++j) q(j) = s[j];
}

// The array has exactly m_nj rows, the size JntToConf receives for each solution.
KDL::JntArray ChainIkSolverPosClosedForm::ToJoints(const IkSolution& s) const {
  KDL::JntArray q(m_nj);
  CopySolution(s, q);
  return q;
}

}  // namespace Model
