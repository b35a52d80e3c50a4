// The admissible arm-angle range of the seven-axis solver. With flange frame and branch held,
// joints 2 and 6 are ±acos(ω(ψ)) (cosine type), joints 1, 3, 5 and 7 atan2(N(ψ), D(ψ)) (tangent
// type), each of ω, N, D of the form a·sin ψ + b·cos ψ + c; joint 4 does not depend on ψ. Each
// joint's admissible arm angles are found in closed form as a list of intervals in [-π, π].
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

#include <kdl/utilities/utility.h>

#include "modelling/kinematics/chainiksolverpos_7dof.h"

namespace Model {
namespace {

using IntervalList = ChainIkSolverPos_7dof::ArmAngleIntervalList;

constexpr double kTwoPi = 6.283185307179586;

double Harmonic(double a, double b, double c, double psi) {
  return a * std::sin(psi) + b * std::cos(psi) + c;
}

IntervalList WholeCircle() { return {{-KDL::PI, KDL::PI}}; }

// Whether (d, n) lies in the quadrant of θ, within the tolerances that keep the roots on the
// quadrant borders.
bool InQuadrantOf(double theta, double n, double d) {
  // θ is expected in [-π, π]. A solution that belongs to θ ± π has both N and D with the opposite
  // sign, so the signs alone reject it: for θ = 0.5 both must be positive, up to the tolerance.
  const double quarter = 0.5 * KDL::PI;
  if (theta <= -quarter) return n < 1e-11 && d < 1e-11;
  if (theta < 0.0) return n < 1e-14 && d > -1e-14;
  if (theta <= quarter) return n > -1e-11 && d > -1e-11;
  return n > -1e-11 && d < 1e-14;
}

// Reads root i if it exists; otherwise value stays unset and the caller must give up instead of
// using it.
bool Entry(const std::vector<double>& roots, std::size_t i, double& value) {
  if (i >= roots.size()) return false;
  value = roots[i];
  return true;
}

}  // namespace

// A tangent-type joint θ(ψ) = atan2(N(ψ), D(ψ)) and the sign number of its slope,
// S(ψ) = a_t·sin ψ + b_t·cos ψ + c_t. With d_t = a_t² + b_t² - c_t² the curve is monotonic
// (d_t < 0), has two turning points (d_t > 0), or passes through N = D = 0 (d_t = 0), where
// it jumps by π.
struct ChainIkSolverPos_7dof::TanJointCurve {
  // The slope terms come from N'·D - N·D', the numerator of the derivative of atan2(N, D). The
  // denominator N² + D² is positive away from N = D = 0, so S has the sign of the slope. d_t reads
  // the members a_t, b_t and c_t and must therefore stay declared after them.
  TanJointCurve(double an, double bn, double cn, double ad, double bd, double cd)
      : a_n(an),
        b_n(bn),
        c_n(cn),
        a_d(ad),
        b_d(bd),
        c_d(cd),
        a_t(bd * cn - bn * cd),
        b_t(cd * an - cn * ad),
        c_t(bd * an - bn * ad),
        d_t(a_t * a_t + b_t * b_t - c_t * c_t) {}

  double Angle(double psi) const {
    return std::atan2(Harmonic(a_n, b_n, c_n, psi), Harmonic(a_d, b_d, c_d, psi));
  }
  double Slope(double psi) const { return Harmonic(a_t, b_t, c_t, psi); }
  // Where the joint is undefined, for d_t = 0.
  static double SingularArmAngle(double a_t, double b_t, double c_t) {
    // With t = tan(ψ/2), S(ψ) = 0 becomes a quadratic whose double root for d_t = 0 is t =
    // a_t/(b_t - c_t). Example: a_t = 1, b_t = 0, c_t = 1 gives 2·atan2(1, -1) = 3π/2, the same
    // angle as -π/2, where sin ψ + 1 is indeed 0.
    return DecomposeTurns(2.0 * std::atan2(a_t, b_t - c_t)).remainder;
  }
  double SingularArmAngle() const { return SingularArmAngle(a_t, b_t, c_t); }
  std::vector<double> Roots(double theta) const {
    std::vector<double> roots;
    // The status is dropped because an empty vector already tells the callers that the joint does
    // not take this value.
    SolveTanJointAngle(roots, a_n, b_n, c_n, a_d, b_d, c_d, theta);
    return roots;
  }

  // The three solvers below share one contract: lo and hi are the arm angles where the joint
  // equals its lower and upper bound, in ascending order, and the result is 0 with intervals in
  // out or -1 when none is found.
  int Monotonic(const std::vector<double>& lo, const std::vector<double>& hi,
                IntervalList& out) const;
  int Singular(const std::vector<double>& lo, const std::vector<double>& hi, double lower,
               double upper, IntervalList& out) const;
  int Turning(const std::vector<double>& lo, const std::vector<double>& hi, double lower,
              double upper, IntervalList& out) const;
  // Cuts [-π, π] at the given arm angles, at the bound roots lo and hi and where the joint
  // passes ±π, and keeps the pieces whose midpoint lies within the bounds: exact wherever the
  // joint is continuous between the cuts.
  int Pieces(std::vector<double> cuts, const std::vector<double>& lo, const std::vector<double>& hi,
             double lower, double upper, IntervalList& out) const;

  double a_n, b_n, c_n, a_d, b_d, c_d;
  double a_t, b_t, c_t, d_t;
};

int ChainIkSolverPos_7dof::TanJointCurve::Monotonic(const std::vector<double>& lo,
                                                    const std::vector<double>& hi,
                                                    IntervalList& out) const {
  // A monotonic joint runs through a full turn as ψ does, so one root per bound is enough; without
  // both, no range can be formed.
  if (lo.empty() || hi.empty()) return -1;
  const double p = lo[0];
  const double h = hi[0];
  // d_t < 0 means |c_t| exceeds the amplitude of the other two terms, so c_t alone gives the sign
  // of the slope. A rising joint enters its range at the lower bound root p and leaves it at h. If
  // p > h the range runs across ±π and is stored in two parts: p = 2, h = -1 gives [-π, -1] and
  // [2, π].
  if (c_t > 0.0) {
    out = p < h ? IntervalList{{p, h}} : IntervalList{{-KDL::PI, h}, {p, KDL::PI}};
  } else if (c_t < 0.0) {
    // A falling joint meets its upper bound first, so h and p change places.
    out = h < p ? IntervalList{{h, p}} : IntervalList{{-KDL::PI, p}, {h, KDL::PI}};
  } else {
    return -1;
  }
  return 0;
}

int ChainIkSolverPos_7dof::TanJointCurve::Singular(const std::vector<double>& lo,
                                                   const std::vector<double>& hi, double lower,
                                                   double upper, IntervalList& out) const {
  // The one-sided limits below divide by c_t.
  if (c_t == 0.0) return -1;
  const double psi_s = SingularArmAngle();
  // At psi_s, sin ψ = -a_t/c_t and cos ψ = -b_t/c_t, so g_n/c_t and g_d/c_t are the derivatives of
  // N and D there. Both functions are 0 at psi_s, hence the derivatives give the joint's direction
  // just above it (theta_b), and their negatives the direction just below it (theta_a).
  const double g_n = b_n * a_t - a_n * b_t;
  const double g_d = b_d * a_t - a_d * b_t;
  // One-sided limits of the joint at psi_s, and its value at ψ = π.
  const double theta_a = std::atan2(-g_n / c_t, -g_d / c_t);
  const double theta_b = std::atan2(g_n / c_t, g_d / c_t);
  const double theta_pi = Angle(KDL::PI);
  const double pi = KDL::PI;
  double p0, p1, h0, h1;
  IntervalList list;
  // Going once round from just above psi_s to just below it, the joint moves from theta_b to
  // theta_a by π in the direction of c_t. If the order of the two values contradicts that
  // direction, atan2 has jumped on the way: rising from 2 by π ends at 5.14, which reads as -1.14.
  if ((c_t > 0.0 && theta_a < theta_b) || (c_t < 0.0 && theta_b < theta_a)) {
    // The joint passes ±π between the two sides of psi_s. psi_s itself solves the equation of
    // every bound, so the bound roots do not tell the range here: cut and test instead.
    if (Pieces({psi_s}, lo, hi, lower, upper, list) != 0) return -1;
  } else if (c_t > 0.0 && theta_a > theta_b) {
    // Here the joint rises from theta_b to theta_pi on [psi_s, π] and on from theta_pi to theta_a
    // on [-π, psi_s]. Comparing a bound with theta_pi therefore tells on which side of psi_s it is
    // crossed.
    IntervalList below;  // joint at most upper
    if (theta_a <= upper) {
      below = WholeCircle();
    } else if (upper <= theta_b) {
      return -1;
    } else if (upper <= theta_pi) {
      if (theta_pi <= upper) {
        below = {{psi_s, pi}};
      } else {
        // psi_s also solves the bound equation and is one of the two sorted roots. A crossing to
        // the right of psi_s is therefore entry 1, and one to the left is entry 0.
        if (!Entry(hi, 1, h1)) return -1;
        below = {{psi_s, h1}};
      }
    } else {
      if (!Entry(hi, 0, h0)) return -1;
      below = {{-pi, h0}, {psi_s, pi}};
    }
    // The same split at theta_pi, but keeping what lies after the crossing, since the joint is
    // rising.
    IntervalList above;  // joint at least lower
    if (lower <= theta_b) {
      above = WholeCircle();
    } else if (theta_a <= lower) {
      return -1;
    } else if (lower < theta_pi) {
      if (!Entry(lo, 1, p1)) return -1;
      above = {{-pi, psi_s}, {p1, pi}};
    } else if (lower == theta_pi) {
      above = {{-pi, psi_s}};
    } else {
      if (!Entry(lo, 0, p0)) return -1;
      above = {{p0, psi_s}};
    }
    if (IntersectIntervalLists(above, below, list) != 0) return -1;
  } else if (c_t < 0.0) {
    // The falling mirror image: from theta_b down to theta_pi on [psi_s, π], then from theta_pi
    // down to theta_a on [-π, psi_s]. The index rule for the roots is unchanged.
    IntervalList below;
    if (theta_b <= upper) {
      below = WholeCircle();
    } else if (upper <= theta_a) {
      return -1;
    } else if (upper <= theta_pi) {
      if (theta_pi <= upper) {
        below = {{-pi, psi_s}};
      } else {
        if (!Entry(hi, 0, h0)) return -1;
        below = {{h0, psi_s}};
      }
    } else {
      if (!Entry(hi, 1, h1)) return -1;
      below = {{-pi, psi_s}, {h1, pi}};
    }
    IntervalList above;
    if (lower < theta_a) {
      above = WholeCircle();
    } else if (lower <= theta_b) {
      if (theta_pi < lower) {
        if (!Entry(lo, 1, p1)) return -1;
        above = {{psi_s, p1}};
      } else if (theta_pi == lower) {
        above = {{psi_s, pi}};
      } else {
        if (!Entry(lo, 0, p0)) return -1;
        above = {{-pi, p0}, {psi_s, pi}};
      }
    } else {
      return -1;
    }
    if (IntersectIntervalLists(above, below, list) != 0) return -1;
  }
  out = list;
  // No interval may run across psi_s, because the joint jumps by π there. Whole circles and the
  // pieces joined by Pieces can still contain it, so the cut comes last.
  return SplitAtArmAngle(out, a_t, b_t, c_t);
}

int ChainIkSolverPos_7dof::TanJointCurve::Turning(const std::vector<double>& lo,
                                                  const std::vector<double>& hi, double lower,
                                                  double upper, IntervalList& out) const {
  // The turning points are the two zeros of S, from the same half-angle quadratic as the singular
  // arm angle, now with ±√d_t in the numerator. This needs d_t > 0.
  const double root = std::sqrt(d_t);
  double psi_a = DecomposeTurns(2.0 * std::atan2(a_t - root, b_t - c_t)).remainder;
  double psi_b = DecomposeTurns(2.0 * std::atan2(a_t + root, b_t - c_t)).remainder;
  if (psi_a > psi_b) std::swap(psi_a, psi_b);
  // A joint that passes ±π, where atan2 jumps, is cut there as well as at the bounds.
  if (!Roots(KDL::PI).empty()) return Pieces({psi_a, psi_b}, lo, hi, lower, upper, out);

  // Without a jump the joint is continuous round the circle and its extremes are at the two
  // turning points, so a bound strictly between them is crossed exactly twice.
  const double theta_a = Angle(psi_a);
  const double theta_b = Angle(psi_b);
  const double smallest = std::min(theta_a, theta_b);
  const double largest = std::max(theta_a, theta_b);
  const double pi = KDL::PI;
  IntervalList below;  // joint at most upper
  if (largest <= upper) {
    below = WholeCircle();
  } else if (smallest < upper && hi.size() == 2) {
    // The slopes at the two crossings tell which arc is admissible. Falling through the upper
    // bound at hi[0] and rising through it at hi[1] leaves the joint below it in between; the
    // opposite signs leave the outer two parts. With any other combination the list stays empty
    // and the intersection returns -1.
    const double s0 = Slope(hi[0]);
    const double s1 = Slope(hi[1]);
    if (s0 <= 0.0 && s1 > 0.0) {
      below = {{hi[0], hi[1]}};
    } else if (s0 > 0.0 && s1 <= 0.0) {
      below = {{-pi, hi[0]}, {hi[1], pi}};
    }
  } else {
    return -1;
  }
  IntervalList above;  // joint at least lower
  if (lower <= smallest) {
    above = WholeCircle();
  } else if (lower < largest && lo.size() == 2) {
    // For the lower bound the arcs are exchanged: falling at lo[0] and rising at lo[1] means the
    // joint is too small in between.
    const double s0 = Slope(lo[0]);
    const double s1 = Slope(lo[1]);
    if (s0 <= 0.0 && s1 > 0.0) {
      above = {{-pi, lo[0]}, {lo[1], pi}};
    } else if (s0 > 0.0 && s1 <= 0.0) {
      above = {{lo[0], lo[1]}};
    }
  } else {
    return -1;
  }
  return IntersectIntervalLists(above, below, out);
}

int ChainIkSolverPos_7dof::TanJointCurve::Pieces(std::vector<double> cuts,
                                                 const std::vector<double>& lo,
                                                 const std::vector<double>& hi, double lower,
                                                 double upper, IntervalList& out) const {
  // The jump at ±π must be a cut too; otherwise a piece could hold values from both ends of the
  // joint's range and its midpoint would not stand for the whole piece.
  const std::vector<double> at_pi = Roots(KDL::PI);
  for (const auto* roots : {&lo, &hi, &at_pi})
    cuts.insert(cuts.end(), roots->begin(), roots->end());
  cuts.push_back(-KDL::PI);
  cuts.push_back(KDL::PI);
  std::sort(cuts.begin(), cuts.end());
  IntervalList kept;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    const double low = cuts[i];
    const double high = cuts[i + 1];
    // Coinciding cuts, such as a root at ±π or one found for two bounds, give pieces without
    // width.
    if (!(high > low)) continue;
    const double theta = Angle(0.5 * (low + high));
    if (lower <= theta && theta <= upper) kept.push_back({low, high});
  }
  // UniteIntervalLists appends, and leaves out alone for empty input, so old content has to go
  // first. It joins kept neighbours: [-π, -1] and [-1, 2] become [-π, 2].
  out.clear();
  UniteIntervalLists(kept, {}, out);
  return out.empty() ? -1 : 0;
}

// Takes the arm angle and branch from q, builds the coefficients for the same flange frame and
// intersects the joint ranges around that arm angle. There is no status: on any failure out keeps
// its old values, so the caller should preset it. On success out[0] and out[1] are written.
void ChainIkSolverPos_7dof::GetArmAngleRange(const KDL::JntArray& q, double* out) {
  KDL::Frame flange;
  if (out == nullptr || !FitsArm(q) || !FlangeFrame(q, flange)) return;
  ArmAngleConf conf;
  double psi = 0.0;
  if (!JntToArmAngleConf(q, flange, conf, psi)) return;
  ArmAngleCoeffs k;
  if (ComputeArmAngleCoeffs(GeneralizedFrame(flange, psi), conf, k) != 0) return;

  // Joints 2, 4 and 6 keep their sign.
  KDL::JntArray lower = m_q_min;
  KDL::JntArray upper = m_q_max;
  const std::pair<unsigned, int32_t> branches[] = {{1, conf.gc2}, {3, conf.gc4}, {5, conf.gc6}};
  for (const auto& [joint, sign] : branches) {
    // Cuts the limits to the side of the current branch, as CosJointIntervals handles bounds on
    // one side of 0 only. With limits [-2, 2], sign 1 gives [0, 2] and sign -1 gives [-2, 0].
    if (sign > 0 && lower(joint) < 0.0) lower(joint) = 0.0;
    if (sign < 0 && upper(joint) > 0.0) upper(joint) = 0.0;
  }
  ArmAngleIntervals(psi, k, lower, upper, out);
}

// Returns 0 and writes two values to out, -105 if some joint admits no arm angle, or -106 if psi
// lies in no interval of some joint or the common range has no width. out is untouched on failure.
int ChainIkSolverPos_7dof::ArmAngleIntervals(const double& psi, const ArmAngleCoeffs& k,
                                             const KDL::JntArray& lower, const KDL::JntArray& upper,
                                             double* out) {
  // Joint index and the first coefficient entry of its terms.
  struct JointTerms {
    unsigned joint;
    bool tangent;
    int first;
  };
  // The offsets must match the layout written by ComputeArmAngleCoeffs: a tangent joint reads six
  // entries, N then D, and a cosine joint reads the three of ω.
  constexpr JointTerms kTerms[] = {{0, true, 6},  {1, false, 0}, {2, true, 12},
                                   {4, true, 18}, {5, false, 3}, {6, true, 24}};
  IntervalList lists[std::size(kTerms)];
  for (std::size_t i = 0; i < std::size(kTerms); ++i) {
    const JointTerms& t = kTerms[i];
    const double* c = &k[t.first];
    const int result =
        t.tangent ? TanJointIntervals(lists[i], c[0], c[1], c[2], c[3], c[4], c[5], lower(t.joint),
                                      upper(t.joint))
                  : CosJointIntervals(lists[i], c[0], c[1], c[2], lower(t.joint), upper(t.joint));
    if (result != 0) return -105;
  }

  // A working copy, since FindInterval reduces it and moves it onto an interval border when it is
  // slightly outside. The moved value is then used for the remaining joints.
  double at = psi;
  double low = -std::numeric_limits<double>::infinity();
  double high = std::numeric_limits<double>::infinity();
  for (const IntervalList& list : lists) {
    int index = -1;
    if (!FindInterval(list, at, index)) return -106;
    // Only the interval around the arm angle counts for each joint, so the result is one connected
    // range. It ends at ±π even if the admissible arm angles go on at the other end.
    low = std::max(low, list[index].low);
    high = std::min(high, list[index].high);
  }
  if (!(high > low)) return -106;
  out[0] = low;
  out[1] = high;
  return 0;
}

int ChainIkSolverPos_7dof::CosJointIntervals(ArmAngleIntervalList& out, double a, double b,
                                             double c, double lower, double upper) {
  out.clear();
  // Bounds on the magnitude acos(ω), which lies in [0, π].
  double theta_lo = lower;
  double theta_hi = upper;
  // On the negative branch the magnitudes swap ends: [-2, -0.5] becomes [0.5, 2].
  if (upper <= 0.0) {
    theta_lo = std::fabs(upper);
    theta_hi = std::fabs(lower);
  }
  theta_lo = std::max(theta_lo, 0.0);
  theta_hi = std::min(theta_hi, KDL::PI);
  // The cosine falls on [0, π], so the condition becomes cos_hi ≤ ω ≤ cos_lo, while ω itself
  // covers [c - r, c + r]. Magnitudes 0.5 to 2 ask for ω between -0.416 and 0.878.
  const double cos_lo = std::cos(theta_lo);
  const double cos_hi = std::cos(theta_hi);
  const double r = std::sqrt(a * a + b * b);
  const double phi = std::atan2(a, b);  // ω = r·cos(ψ - φ) + c

  if (cos_hi <= c - r && cos_lo >= c + r) {
    out = WholeCircle();
    return 0;
  }
  // The range of ω misses the admissible band or only touches it. For r = 0, where ω is constant,
  // either this test or the one before returns, so the divisions by r below are not reached.
  if (c + r <= cos_hi || cos_lo <= c - r) return -1;

  // ω ≥ bound: |ψ - φ| ≤ δ.
  const auto at_least = [&](double bound, IntervalList& list) {
    const double ratio = (bound - c) / r;
    if (ratio <= -1.0) {
      list = WholeCircle();
      return;
    }
    const double delta = std::acos(std::min(ratio, 1.0));
    // δ is below π here, so at most one end leaves [-π, π] and the arc splits into two parts at
    // most. Example: φ = -3, δ = 0.5 gives [-π, -2.5] and [2.783, π].
    if (phi - delta >= -KDL::PI && phi + delta <= KDL::PI) {
      list = {{phi - delta, phi + delta}};
    } else if (phi - delta < -KDL::PI) {
      list = {{-KDL::PI, phi + delta}, {phi - delta + kTwoPi, KDL::PI}};
    } else {
      list = {{-KDL::PI, phi + delta - kTwoPi}, {phi - delta, KDL::PI}};
    }
  };
  // ω ≤ bound: between the crossing where ω falls through it and the one where it rises.
  const auto at_most = [&](double bound, IntervalList& list) {
    const double delta = std::acos(std::clamp((bound - c) / r, -1.0, 1.0));
    const double p1 = DecomposeTurns(phi + delta).remainder;
    const double p2 = DecomposeTurns(phi - delta).remainder;
    const double lo = std::min(p1, p2);
    const double hi = std::max(p1, p2);
    // ω falls through the bound at φ + δ and rises at φ - δ, but reduction to one turn can swap
    // their order; the slope tells which case holds. φ = 0, δ = 1 gives the outer parts [-π, -1]
    // and [1, π], whereas φ = 3, δ = 1 gives the single arc [-2.283, 2].
    const auto slope = [a, b](double psi) { return a * std::cos(psi) - b * std::sin(psi); };
    if (slope(hi) <= 0.0 && slope(lo) > 0.0) {
      list = {{-KDL::PI, lo}, {hi, KDL::PI}};
    } else if (slope(hi) > 0.0 && slope(lo) <= 0.0) {
      list = {{lo, hi}};
    }
  };

  // Only a bound that ω really crosses is solved for; if it crosses both, the two sets are
  // intersected.
  if (c - r <= cos_hi && cos_lo >= c + r) {
    at_least(cos_hi, out);
  } else if (c - r >= cos_hi && cos_lo < c + r) {
    at_most(cos_lo, out);
  } else {
    IntervalList above_hi;
    IntervalList below_lo;
    at_least(cos_hi, above_hi);
    at_most(cos_lo, below_lo);
    return IntersectIntervalLists(above_hi, below_lo, out);
  }
  return out.empty() ? -1 : 0;
}

int ChainIkSolverPos_7dof::TanJointIntervals(ArmAngleIntervalList& out, double a_n, double b_n,
                                             double c_n, double a_d, double b_d, double c_d,
                                             double lower, double upper) {
  out.clear();
  // The joint's values lie in [-π, π]; bounds beyond do not restrict it.
  lower = std::max(lower, -KDL::PI);
  upper = std::min(upper, KDL::PI);
  if (lower <= -KDL::PI && upper >= KDL::PI) {
    out = WholeCircle();
    return 0;
  }
  // Written as a negation so that a NaN bound is refused as well as a reversed pair.
  if (!(lower <= upper)) return -1;
  const TanJointCurve curve(a_n, b_n, c_n, a_d, b_d, c_d);
  const std::vector<double> lo = curve.Roots(lower);
  const std::vector<double> hi = curve.Roots(upper);
  // d_t is a rounded difference of squares, so a band around 0 counts as the singular case.
  if (curve.d_t < -1e-14) return curve.Monotonic(lo, hi, out);
  if (curve.d_t <= 1e-14) return curve.Singular(lo, hi, lower, upper, out);
  return curve.Turning(lo, hi, lower, upper, out);
}

// Appends to out, in ascending order, the arm angles where the joint equals θ. Returns 0 if it
// added one and -1 otherwise. Singular and Turning pick roots by index and rely on that order.
int ChainIkSolverPos_7dof::SolveTanJointAngle(std::vector<double>& out, double a_n, double b_n,
                                              double c_n, double a_d, double b_d, double c_d,
                                              double theta) {
  theta = DecomposeTurns(theta).remainder;
  const double s = std::sin(theta);
  const double c = std::cos(theta);
  // D(ψ)·sin θ - N(ψ)·cos θ = u1·sin ψ + u2·cos ψ + u3 = 0.
  const double u1 = a_d * s - a_n * c;
  const double u2 = b_d * s - b_n * c;
  const double u3 = c_d * s - c_n * c;
  const double r = std::sqrt(u1 * u1 + u2 * u2);
  const double phi = std::atan2(u1, u2);
  // The equation reads cos(ψ - φ) = ρ, which has no solution for |ρ| > 1.
  const double rho = -u3 / r;
  if (std::fabs(rho) > 1.0) return -1;
  if (std::fabs(std::fabs(rho) - 1.0) < 1e-11) {
    // At |ρ| = 1 the two solutions merge: ψ = φ for ρ = 1, and the opposite angle, kept within
    // [-π, π], for ρ = -1.
    out.push_back(rho > 0.0 ? phi : (phi >= 0.0 ? phi - KDL::PI : phi + KDL::PI));
    return 0;
  }
  double psi1 = phi - std::acos(rho);
  if (psi1 < -KDL::PI) psi1 += kTwoPi;
  double psi2 = phi + std::acos(rho);
  if (psi2 > KDL::PI) psi2 -= kTwoPi;
  if (psi1 > psi2) std::swap(psi1, psi2);

  // The equation also holds where the joint is θ ± π.
  const TanJointCurve curve(a_n, b_n, c_n, a_d, b_d, c_d);
  const std::size_t before = out.size();
  for (const double psi : {psi1, psi2}) {
    const double n = Harmonic(a_n, b_n, c_n, psi);
    const double d = Harmonic(a_d, b_d, c_d, psi);
    // Example: N = sin ψ, D = cos ψ and θ = 0.5 give the candidates -2.642 and 0.5. At the first,
    // N and D are both negative, so the joint is θ - π there and the candidate is dropped.
    if (!InQuadrantOf(theta, n, d)) continue;
    const bool singular =
        std::fabs(n) < 1e-10 && std::fabs(d) < 1e-10 && std::fabs(curve.d_t) < 1e-10;
    // Near N = D = 0 the closed form replaces the rounded root, so the value agrees with the psi_s
    // that Singular computes from the same coefficients.
    out.push_back(singular ? curve.SingularArmAngle() : psi);
  }
  return out.size() > before ? 0 : -1;
}

int ChainIkSolverPos_7dof::IntersectIntervalLists(const ArmAngleIntervalList& a,
                                                  const ArmAngleIntervalList& b,
                                                  ArmAngleIntervalList& out) {
  // Collected apart from out, so out may be the same object as a or b.
  IntervalList common;
  for (const ArmAngleInterval& x : a) {
    for (const ArmAngleInterval& y : b) {
      const double low = std::max(x.low, y.low);
      const double high = std::min(x.high, y.high);
      // Intervals that share only an end point give nothing, so every result has a positive width.
      if (high > low) common.push_back({low, high});
    }
  }
  out = std::move(common);
  return out.empty() ? -1 : 0;
}

void ChainIkSolverPos_7dof::UniteIntervalLists(const ArmAngleIntervalList& a,
                                               const ArmAngleIntervalList& b,
                                               ArmAngleIntervalList& out) {
  // The sort by lower end lets one pass merge everything, as an interval can then only extend the
  // current one or start a new one. Touching intervals merge too. out is appended to, not cleared.
  IntervalList all = a;
  all.insert(all.end(), b.begin(), b.end());
  if (all.empty()) return;
  std::stable_sort(
      all.begin(), all.end(),
      [](const ArmAngleInterval& x, const ArmAngleInterval& y) { return x.low < y.low; });
  ArmAngleInterval current = all.front();
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (all[i].low <= current.high) {
      current.high = std::max(current.high, all[i].high);
    } else {
      out.push_back(current);
      current = all[i];
    }
  }
  out.push_back(current);
}

int ChainIkSolverPos_7dof::SplitAtArmAngle(ArmAngleIntervalList& io, double a_t, double b_t,
                                           double c_t) {
  const double psi_s = TanJointCurve::SingularArmAngle(a_t, b_t, c_t);
  // Intersecting with the two halves cuts an interval that contains psi_s into two and leaves the
  // others as they are; an empty list returns -1.
  const IntervalList halves = {{-KDL::PI, psi_s}, {psi_s, KDL::PI}};
  const IntervalList whole = io;
  return IntersectIntervalLists(whole, halves, io);
}

// Changes psi even on failure, since it is reduced to one turn first.
bool ChainIkSolverPos_7dof::FindInterval(const ArmAngleIntervalList& l, double& psi, int& index) {
  psi = DecomposeTurns(psi).remainder;
  for (std::size_t i = 0; i < l.size(); ++i) {
    // The margin accepts an arm angle that rounding has put just outside its interval, and the
    // clamp then moves it onto the border: 1.00001 with [0, 1] becomes 1. Where two intervals both
    // accept psi, the first in the list wins.
    if (l[i].low - 2e-5 <= psi && psi <= l[i].high + 2e-5) {
      index = static_cast<int>(i);
      psi = std::min(std::max(psi, l[i].low), l[i].high);
      return true;
    }
  }
  index = -1;
  return false;
}

}  // namespace Model
