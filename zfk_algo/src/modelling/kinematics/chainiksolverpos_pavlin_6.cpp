/*
 * Solves a six-joint arm by splitting the pose at the wrist centre: the centre's position fixes
 * joints 1 to 3, and the orientation left over fixes joints 4 to 6. InverseKinematics appends
 * eight candidates, two shoulders by two elbows by two wrists, or returns a negative code and
 * leaves the list alone. NearestSolution and CartToJntWithConf pick one of them, and both refuse
 * poses near a singularity, which InverseKinematics itself does not filter. The link lengths are
 * summed once in the constructor and shared by these steps.
 */
#include "modelling/kinematics/chainiksolverpos_pavlin_6.h"

#include <algorithm>
#include <cmath>

#include <kdl/frames_io.hpp>

#include "modelling/model_log.h"

namespace Model {
namespace {

constexpr int kJoints = 6;
const std::vector<std::size_t> kAllRows = {0, 1, 2, 3, 4, 5};
const std::map<int, std::size_t> kTurnJoints = {{1, 0}, {4, 3}, {6, 5}};
constexpr std::array<int, 3> kSelectors = {1, 4, 6};

}  // namespace

ChainIkSolverPos_PAVLIN_6::ChainIkSolverPos_PAVLIN_6(const RobDimensions& dim,
                                                     const KDL::JntArray& q_min,
                                                     const KDL::JntArray& q_max)
    : ChainIkSolverPosClosedForm(dim, q_min, q_max, kJoints),
      d1(dim[2] + dim[5]),
      l23(dim[8]),
      l35(dim[11] + dim[14]),
      d6(dim[17] + dim[20]) {}

int ChainIkSolverPos_PAVLIN_6::CartToJnt(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                                         KDL::JntArray& q_out) {
  return NearestSolution(q_init, p_in, q_out);
}

bool ChainIkSolverPos_PAVLIN_6::IsNearSingular(const KDL::JntArray& q) {
  // Half a degree either side of zero: joint 3 there means a stretched elbow, and joint 5 there
  // lines up the axes of joints 4 and 6.
  const double t = KDL::PI / 360;
  return (-t < q(2) && q(2) < t) || (-t < q(4) && q(4) < t);
}

KDL::Vector ChainIkSolverPos_PAVLIN_6::WristCentre(const KDL::Frame& flange) const {
  return flange.p - d6 * flange.M.UnitZ();
}

ChainIkSolverPos_PAVLIN_6::WristAngles ChainIkSolverPos_PAVLIN_6::SolveWrist(
    double q1, double q2, double q3, const KDL::Rotation& target) {
  const double c1 = std::cos(q1);
  const double s1 = std::sin(q1);
  const double c23 = std::cos(q2 + q3);
  const double s23 = std::sin(q2 + q3);
  const KDL::Vector n = target.UnitX();
  const KDL::Vector o = target.UnitY();
  const KDL::Vector a = target.UnitZ();
  // Direction of the forearm, which is also the axis of joint 4, after joints 1 to 3.
  const KDL::Vector z3(c1 * s23, s1 * s23, c23);
  WristAngles wrist;
  // The clamp absorbs rounding that would make acos return NaN. The result lies in [0, π]; the
  // caller derives the wrist with negative joint 5 from it.
  wrist.q5 = std::acos(std::clamp(KDL::dot(z3, a), -1.0, 1.0));
  // The arguments are the tool axis components across the forearm. At q5 = 0 they vanish, as do
  // those for q6, and neither angle is then determined.
  wrist.q4 = std::atan2(c1 * a.y() - s1 * a.x(), c23 * (c1 * a.x() + s1 * a.y()) - s23 * a.z());
  wrist.q6 = std::atan2(KDL::dot(z3, o), -KDL::dot(z3, n));
  return wrist;
}

int ChainIkSolverPos_PAVLIN_6::InverseKinematics(const GeneralizedFrame& p_in, IkSolutions& sols) {
  const KDL::Frame& target = p_in.m_frame;
  const KDL::Vector w = WristCentre(target);
  // With the wrist centre on the axis of joint 1, atan2 has no direction to work from.
  if (std::fabs(w.y()) < 1e-11 && std::fabs(w.x()) < 1e-11) {
    MODEL_LOG << "px=" << w.x() << " py=" << w.y();
    return -1;
  }
  const double shoulders[] = {std::atan2(w.y(), w.x()), std::atan2(-w.y(), -w.x())};

  const double z = w.z() - d1;
  const double reach_squared = w.x() * w.x() + w.y() * w.y() + z * z;
  if (reach_squared > (l23 + l35) * (l23 + l35)) {
    MODEL_LOG << "目标点超出运动范围,l23=" << l23 << " l35=" << l35
              << " d25=" << std::sqrt(reach_squared) << "\n"
              << " FLan=" << target;
    return -2;
  }
  // The law of cosines gives the elbow: l23 = 0.4, l35 = 0.3 and a squared reach of 0.25 yield c3
  // = 0 and joint 3 at ±90°.
  const double c3 =
      std::clamp((reach_squared - l23 * l23 - l35 * l35) / (2 * l23 * l35), -1.0, 1.0);
  const double elbows[] = {std::acos(c3), -std::acos(c3)};

  for (const double q1 : shoulders) {
    // Signed horizontal reach: positive for the shoulder facing the wrist centre, negative for the
    // one turned away, so one formula for joint 2 serves both.
    const double r = std::cos(q1) * w.x() + std::sin(q1) * w.y();
    for (const double q3 : elbows) {
      const double a = l23 + l35 * std::cos(q3);
      const double b = l35 * std::sin(q3);
      // Solves r = a·sin(q2) + b·cos(q2) and z = a·cos(q2) - b·sin(q2). With a = 0.4, b = 0.3, r =
      // 0.5 and z = 0 this is atan2(0.2, 0.15) = 53.13°.
      const double q2 = std::atan2(a * r - b * z, b * r + a * z);
      const WristAngles wrist = SolveWrist(q1, q2, q3, target.M);
      const IkSolution entries[] = {
          {q1, q2, q3, wrist.q4, wrist.q5, wrist.q6},
          {q1, q2, q3, wrist.q4 + KDL::PI, -wrist.q5, wrist.q6 + KDL::PI},
      };
      for (IkSolution s : entries) {
        for (double& v : s) v = WrapAndSnap(v);
        sols.push_back(s);
      }
    }
  }
  return static_cast<int>(sols.size());
}

int ChainIkSolverPos_PAVLIN_6::NearestSolution(const KDL::JntArray& q_init,
                                               const GeneralizedFrame& p_in, KDL::JntArray& q_out) {
  if (!FitsSolver(q_init) || !FitsSolver(q_out) || IsNearSingular(q_init)) return -1;
  IkSolutions sols;
  if (InverseKinematics(p_in, sols) <= 0) return -1;
  const Placement placement = PlaceNearest(q_init, sols, kAllRows, {-3, -4, -5}, q_out);
  if (placement.code != 0) return placement.code;
  // The start was tested above, but the chosen solution can still be singular, so it is tested
  // separately and before the limits.
  if (IsNearSingular(q_out)) return -1;
  return CheckAngleIsInLimit(q_out) ? 0 : -2;
}

int ChainIkSolverPos_PAVLIN_6::JntToConf(const KDL::JntArray& q, const GeneralizedFrame& p,
                                         ConfData& conf) {
  if (!FitsSolver(q)) return -1;
  // The wrist centre comes from p, not from q, so the two must describe the same position.
  SphericalWristConf(q, WristCentre(p.m_frame), 0.0, conf);
  return 0;
}

bool ChainIkSolverPos_PAVLIN_6::IsInRange(const KDL::JntArray& q, int& index) {
  if (!FitsSolver(q)) return false;
  for (int i = 0; i < kJoints; ++i) {
    if (q(i) < m_min_joint(i) - kLimitTolerance || q(i) > m_max_joint(i) + kLimitTolerance) {
      MODEL_LOG << "ik is not in range"
                << " i=" << i << " q(i)=" << q(i) * kRadToDeg
                << " m_max_joint(i)=" << m_max_joint(i) * kRadToDeg
                << " m_min_joint(i)=" << m_min_joint(i) * kRadToDeg;
      // Set just for a limit violation; a size mismatch also returns false but leaves index
      // unchanged.
      index = i;
      return false;
    }
  }
  return true;
}

int ChainIkSolverPos_PAVLIN_6::CartToJntWithConf(const GeneralizedFrame& p_in, const ConfData& conf,
                                                 KDL::JntArray& q_out) {
  if (!FitsSolver(q_out)) return -1;
  IkSolutions sols;
  if (InverseKinematics(p_in, sols) < 1) return -1;
  AdjustTurns(conf, kSelectors, kTurnJoints, sols);
  const auto is_candidate = [&](const IkSolution& s, const ConfData& described) {
    const KDL::JntArray joints = ToJoints(s);
    int index = 0;
    // The range check comes last because it logs each failure; entries of another configuration
    // are dropped before they reach it.
    return conf.cfx == described.cfx && !IsNearSingular(joints) && IsInRange(joints, index);
  };
  switch (ChooseByConf(sols, p_in, conf, kSelectors, is_candidate, q_out)) {
    case ConfChoice::kChosen:
      return 0;
    case ConfChoice::kNoCandidate:
      return -2;
    case ConfChoice::kNoneWithinTolerance:
      break;
  }
  return -3;
}

bool ChainIkSolverPos_PAVLIN_6::SetJntLimits(const KDL::JntArray& q_min,
                                             const KDL::JntArray& q_max) {
  // Both sizes are checked before either array is assigned, so a refused call keeps the old pair
  // of limits.
  if (q_min.rows() != m_min_joint.rows() || q_max.rows() != m_max_joint.rows()) return false;
  m_min_joint = q_min;
  m_max_joint = q_max;
  return true;
}

}  // namespace Model
