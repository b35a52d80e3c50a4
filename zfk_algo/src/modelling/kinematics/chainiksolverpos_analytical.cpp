/*
 * Supplies the default behaviour of a position inverse-kinematics solver and the angle arithmetic
 * that closed-form solvers build on. CartToJntNearest is the central path: it asks the pure
 * virtual InverseKinematics for a solution list, lets SolveNearestAngle shift a copy of each
 * solution by full turns into the limits, and ranks the copies by summed distance to the start.
 * The limit arrays start empty and the joint count starts at zero, so a derived class has to set
 * them before a joint can be placed. The static helpers keep no state and work on radians and turn
 * numbers.
 */
#include "modelling/kinematics/chainiksolverpos_analytical.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>

#include <kdl/utilities/utility.h>

#include "modelling/model_log.h"

namespace Model {
namespace {

double TwoPi() { return KDL::PI + KDL::PI; }

// An empty result marks a selector without a field. AdjustTurn then changes nothing, and
// FilterClosestTurn treats the candidates as equally near.
std::optional<int32_t> TurnField(const ConfData& conf, int selector) {
  switch (selector) {
    case 1:
      return conf.cf1;
    case 2:
      return conf.cf2;
    case 3:
      return conf.cf3;
    case 4:
      return conf.cf4;
    case 5:
      return conf.cf5;
    case 6:
      return conf.cf6;
    default:
      return std::nullopt;
  }
}

}  // namespace

// The do-nothing lambda keeps the callback callable before SetLimitCallback runs; invoking an
// empty std::function would throw.
ChainIkSolverPosAnalytical::ChainIkSolverPosAnalytical() : m_limit_callback([](uint32_t) {}) {}

ChainIkSolverPosAnalytical::~ChainIkSolverPosAnalytical() = default;

int ChainIkSolverPosAnalytical::CartToJnt(const KDL::JntArray&, const GeneralizedFrame&,
                                          KDL::JntArray&) {
  return -1;
}

int ChainIkSolverPosAnalytical::CartToJntWithConf(const GeneralizedFrame&, const ConfData&,
                                                  KDL::JntArray&) {
  return -100;
}

int ChainIkSolverPosAnalytical::CartToJntNearest(const KDL::JntArray& q_init,
                                                 const GeneralizedFrame& p_in,
                                                 KDL::JntArray& q_out) {
  const int nj = m_nj;
  // The joint count is bounded by the six entries of IkSolution because the loops below index
  // sols[i][j] up to nj.
  if (nj < 0 || nj > static_cast<int>(IkSolution().size()) ||
      q_out.rows() < static_cast<unsigned>(nj)) {
    return -1;
  }
  IkSolutions sols;
  InverseKinematics(p_in, sols);
  if (sols.empty()) {
    MODEL_LOG << "逆解无解";
    return -1;
  }

  KDL::JntArray candidate(nj);
  double best_distance = 100000.0;
  std::size_t best_index = 100;
  bool found = false;
  for (std::size_t i = 0; i < sols.size(); ++i) {
    for (int j = 0; j < nj; ++j) candidate(j) = sols[i][j];
    // This call also rejects a q_init whose row count differs from nj, so q_init(j) is read below
    // only when the sizes match. With such a start no solution is accepted and the result is -2.
    if (!SolveNearestAngle(q_init, candidate)) continue;
    double distance = 0.0;
    for (int j = 0; j < nj; ++j) distance += std::fabs(candidate(j) - q_init(j));
    // The strict comparison keeps the earlier solution on a tie, and a distance that is not a
    // number never wins.
    if (distance < best_distance) {
      best_distance = distance;
      best_index = i;
      found = true;
    }
  }
  if (!found) {
    MODEL_LOG << "未获取到最近解"
              << " index_min=" << best_index << " Solutions.size=" << sols.size();
    return -2;
  }
  for (int j = 0; j < nj; ++j) q_out(j) = sols[best_index][j];
  return 0;
}

// Reports success and leaves the record as it was, so ChooseByConf would compare unchanged fields
// for a solver that does not override this.
int ChainIkSolverPosAnalytical::JntToConf(const KDL::JntArray&, const GeneralizedFrame&,
                                          ConfData&) {
  return 0;
}

bool ChainIkSolverPosAnalytical::JntToArmAngle(const KDL::JntArray&, double&) { return false; }

void ChainIkSolverPosAnalytical::GetArmAngleRange(const KDL::JntArray&, double*) {}

bool ChainIkSolverPosAnalytical::SetJntLimits(const KDL::JntArray&, const KDL::JntArray&) {
  return true;
}

void ChainIkSolverPosAnalytical::SetLimitCallback(LimitCallback callback) {
  m_limit_callback = std::move(callback);
}

bool ChainIkSolverPosAnalytical::SetSolverPara(int, double, double) { return true; }

bool ChainIkSolverPosAnalytical::SolveNearestAngle(const KDL::JntArray& q_ref, KDL::JntArray& q) {
  if (q_ref.rows() != q.rows()) {
    MODEL_LOG << "轴数错误，q_init=" << q_ref.rows() << " q_out=" << q.rows();
    return false;
  }
  // Has to come before the loop, which indexes both limit arrays by the rows of q.
  if (!LimitsCover(q)) return false;
  const double two_pi = TwoPi();
  for (unsigned i = 0; i < q.rows(); ++i) {
    const double lower = m_min_joint(i) - kLimitTolerance;
    const double upper = m_max_joint(i) + kLimitTolerance;
    double a = q(i);
    // Only one turn is tried: with limits of ±3, a value of 4 becomes -2.283 and passes, while 10
    // becomes 3.717 and is refused below.
    if (a > upper) {
      a -= two_pi;
    } else if (a < lower) {
      a += two_pi;
    }
    // Negating the whole range test also refuses a value that is not a number.
    if (!(lower < a && a < upper)) return false;
    q(i) = a;

    const double d = a - q_ref(i);
    double b;
    if (d > KDL::PI) {
      b = a - two_pi;
    } else if (d < -KDL::PI) {
      b = a + two_pi;
    } else {
      continue;
    }
    // The turn toward the reference is taken only if it stays inside the limits. With q_ref 3.0, a
    // = -3.0 and an upper limit of 3.5, d is -6.0 and b = 3.283 is stored; with an upper limit of
    // 3.2 the joint stays at -3.0.
    if (lower < b && b < upper) q(i) = b;
  }
  return true;
}

bool ChainIkSolverPosAnalytical::CheckAngleIsInLimit(const KDL::JntArray& q) {
  if (!LimitsCover(q)) return false;
  for (unsigned i = 0; i < q.rows(); ++i) {
    // Written so that a value that is not a number fails too.
    if (!(q(i) >= m_min_joint(i) - kLimitTolerance && q(i) <= m_max_joint(i) + kLimitTolerance)) {
      MODEL_LOG << "i=" << i << " min_joint(i)=" << m_min_joint(i) * kRadToDeg
                << " max_joint(i)=" << m_max_joint(i) * kRadToDeg
                << " OutJointPose(i)=" << q(i) * kRadToDeg;
      // The message counts joints from 1, while the log line above prints the 0-based index. A
      // later successful check does not clear it.
      m_error_text = "第" + std::to_string(i + 1) + "轴超出运动范围, ";
      return false;
    }
  }
  return true;
}

int ChainIkSolverPosAnalytical::NearestSolution(const KDL::JntArray&, const GeneralizedFrame&,
                                                KDL::JntArray&) {
  return -100;
}

// Rounding away from zero after taking off half a turn gives the smallest count that brings the
// remainder into range. For q = 7, (7 - π) / 2π is 0.61, so the count is 1 and the remainder
// 0.717; q = -7 gives -1 and -0.717. Exactly ±π keeps count 0, so the two ends stay distinct.
ChainIkSolverPosAnalytical::Turns ChainIkSolverPosAnalytical::DecomposeTurns(double q) {
  const double two_pi = TwoPi();
  double count = 0.0;
  if (q > KDL::PI) {
    count = std::ceil((q - KDL::PI) / two_pi);
  } else if (q < -KDL::PI) {
    count = std::floor((q + KDL::PI) / two_pi);
  }
  // Checked before the cast, because converting a double outside the int range is undefined
  // behaviour.
  if (!(std::fabs(count) <= std::numeric_limits<int>::max())) return {0, q};
  return {static_cast<int>(count), q - two_pi * count};
}

// Removes rounding noise at the quarter-turn borders, where a tiny error would change a floor or a
// sign: -1e-12 becomes 0 and is no longer negative. Values beyond ±2π, apart from the tolerance,
// pass through unchanged.
double ChainIkSolverPosAnalytical::SnapToQuarterTurn(double v) {
  for (int k = -4; k <= 4; ++k) {
    const double quarter_turns = k * kHalfPi;
    const double offset = v - quarter_turns;
    if (-1e-8 < offset && offset < 1e-8) return quarter_turns;
  }
  return v;
}

void ChainIkSolverPosAnalytical::AdjustTurn(const ConfData& conf, int selector,
                                            const TurnSelectorMap& joints, IkSolution& s) {
  const auto joint = joints.find(selector);
  const auto field = TurnField(conf, selector);
  if (joint == joints.end() || joint->second >= s.size() || !field) return;
  double& v = s[joint->second];
  const int32_t cf = *field;
  // For cf = 2, v = -2.0 becomes 4.283, which lies in quarter turn 2. Turn numbers 0 and -1 match
  // neither branch and leave the value alone.
  if (cf >= 1 && cf <= 3 && -KDL::PI <= v && v <= 0.0) {
    v += TwoPi();
  } else if (cf >= -4 && cf <= -2 && 0.0 <= v && v <= KDL::PI) {
    v -= TwoPi();
  }
}

int ChainIkSolverPosAnalytical::FilterClosestTurn(const std::vector<std::size_t>& candidates,
                                                  const std::vector<ConfData>& confs,
                                                  const ConfData& conf, int selector,
                                                  std::vector<std::size_t>& closest) {
  const auto wanted = TurnField(conf, selector);
  std::vector<std::pair<std::size_t, int64_t>> errors;
  for (const std::size_t c : candidates) {
    if (c >= confs.size()) continue;
    const auto have = TurnField(confs[c], selector);
    // Widening to 64 bits first keeps the difference of two extreme int32 values from overflowing.
    // Both lookups use the same selector, so `have` holds a value whenever `wanted` does.
    errors.emplace_back(c, wanted ? std::llabs(int64_t{*wanted} - int64_t{*have}) : 0);
  }
  int64_t smallest = std::numeric_limits<int64_t>::max();
  for (const auto& [c, e] : errors) smallest = std::min(smallest, e);
  // A second pass is needed because the minimum is known only after the first. Wanted 1 against 0,
  // 3 and 2 gives errors 1, 2 and 1, so the first and third candidates are kept.
  for (const auto& [c, e] : errors) {
    if (e == smallest) closest.push_back(c);
  }
  return static_cast<int>(closest.size());
}

std::string ChainIkSolverPosAnalytical::FormatJoints(const KDL::JntArray& q) {
  if (q.rows() == 0) return "空的对象";
  std::ostringstream text;
  text << "[";
  for (unsigned i = 0; i < q.rows(); ++i) text << (i == 0 ? "" : ", ") << q(i);
  text << "]";
  return text.str();
}

// Guards the indexing in the limit checks; with the limits still empty, only an empty vector
// passes.
bool ChainIkSolverPosAnalytical::LimitsCover(const KDL::JntArray& q) const {
  return q.rows() <= m_min_joint.rows() && q.rows() <= m_max_joint.rows();
}

}  // namespace Model
