/*
 * Solves the six-axis arm in closed form: the first three joints from the wrist centre, then the
 * wrist joints from the rotation left over. InverseKinematics lists the solutions, and both
 * selecting methods start from that list: NearestSolution places one relative to a start position,
 * while CartToJntWithConf shifts turns towards a requested configuration and then filters.
 * JntToConf goes the other way but uses the same wrist centre, so a change to WristFrame or to the
 * dimension indices in Read affects both directions.
 */
#include "modelling/kinematics/chainiksolverpos_6s.h"

#include <cmath>

#include <kdl/frames_io.hpp>

#include "modelling/model_log.h"

namespace Model {
namespace {

constexpr int kJoints = 6;
const std::vector<std::size_t> kAllRows = {0, 1, 2, 3, 4, 5};
// Joint number as used by the selectors to index in a solution: joint 4 is entry 3.
const std::map<int, std::size_t> kTurnJoints = {{1, 0}, {4, 3}, {6, 5}};
constexpr std::array<int, 3> kSelectors = {1, 4, 6};

// The wrist frame: the flange turned back by a quarter turn about its y axis, at the wrist centre.
KDL::Frame WristFrame(const KDL::Frame& flange, double d6) {
  const KDL::Rotation& r = flange.M;
  return KDL::Frame(KDL::Rotation(r.UnitZ(), r.UnitY(), -r.UnitX()), flange.p - d6 * r.UnitZ());
}

void LogWristAndFlange(const KDL::Frame& wrist, const KDL::Frame& flange) {
  MODEL_LOG << "wrist=" << wrist;
  MODEL_LOG << "FLan=" << flange;
}

}  // namespace

ChainIkSolverPos_6s::ChainIkSolverPos_6s(const RobDimensions& dim, const KDL::JntArray& q_min,
                                         const KDL::JntArray& q_max)
    : ChainIkSolverPosClosedForm(dim, q_min, q_max, kJoints) {}

ChainIkSolverPos_6s::Dimensions ChainIkSolverPos_6s::Read() const {
  const RobDimensions& rd = m_rob_dim;
  return {rd[3], rd[5], rd[8], rd[11], rd[9] + rd[12], rd[15]};
}

int ChainIkSolverPos_6s::CartToJnt(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                                   KDL::JntArray& q_out) {
  return NearestSolution(q_init, p_in, q_out);
}

// x3, y3 and z3 are the columns of Rz(q1)·Ry(q2 + q3). Projected on them, the flange z axis reads
// cos q5, sin q4·sin q5 and -cos q4·sin q5. Taking q4 by atan2 makes the sine term of q5
// non-negative, so q5 lands in [0, π]; the caller adds the solution with q5 negated.
ChainIkSolverPos_6s::WristAngles ChainIkSolverPos_6s::SolveWrist(double q1, double q2, double q3,
                                                                 const KDL::Rotation& target) {
  const double c1 = std::cos(q1);
  const double s1 = std::sin(q1);
  const double c23 = std::cos(q2 + q3);
  const double s23 = std::sin(q2 + q3);
  const KDL::Vector x3(c1 * c23, s1 * c23, -s23);
  const KDL::Vector y3(-s1, c1, 0);
  const KDL::Vector z3(c1 * s23, s1 * s23, c23);
  const KDL::Vector a = target.UnitZ();
  WristAngles wrist;
  wrist.q4 = std::atan2(KDL::dot(y3, a), -KDL::dot(z3, a));
  wrist.q5 =
      std::atan2(std::cos(wrist.q4) * -KDL::dot(z3, a) + std::sin(wrist.q4) * KDL::dot(y3, a),
                 KDL::dot(x3, a));
  // Along x3 the flange's y and x axes read sin q5·sin q6 and -sin q5·cos q6, hence the minus sign
  // on the second argument.
  wrist.q6 = std::atan2(KDL::dot(x3, target.UnitY()), -KDL::dot(x3, target.UnitX()));
  return wrist;
}

// Appends to sols and returns its whole size, so callers pass an empty list.
int ChainIkSolverPos_6s::InverseKinematics(const GeneralizedFrame& p_in, IkSolutions& sols) {
  const Dimensions dim = Read();
  const KDL::Frame& flange = p_in.m_frame;
  const KDL::Frame wrist_frame = WristFrame(flange, dim.d6);
  const KDL::Vector& w = wrist_frame.p;
  // On the joint 1 axis the wrist centre gives atan2 no direction for q1.
  if (std::fabs(w.y()) < 1e-10 && std::fabs(w.x()) < 1e-10) {
    MODEL_LOG << "wrist,singular";
    LogWristAndFlange(wrist_frame, flange);
    return -1;
  }

  struct Shoulder {
    double q1;
    double u;  // the elbow's cosine term: a3·cos θ3 - d4·sin θ3
    double k;  // (a3² + d4²) - u², positive where the elbow reaches
  };
  const double e = KDL::dot(w, w) + dim.a1 * dim.a1 + dim.d1 * dim.d1 - dim.d4 * dim.d4 -
                   dim.a3 * dim.a3 - dim.a2 * dim.a2;
  // With q1 facing towards or away from the wrist centre, its squared distance from the shoulder
  // is a2² + a3² + d4² + 2·a2·u; this solves for u.
  const auto shoulder = [&](double q1) {
    const double u = (e - 2 * dim.a1 * w.x() * std::cos(q1) - 2 * dim.a1 * w.y() * std::sin(q1) -
                      2 * dim.d1 * w.z()) /
                     (2 * dim.a2);
    return Shoulder{q1, u, dim.d4 * dim.d4 + dim.a3 * dim.a3 - u * u};
  };
  Shoulder a = shoulder(SnapToQuarterTurn(std::atan2(w.y(), w.x())));
  Shoulder b = shoulder(SnapToQuarterTurn(std::atan2(-w.y(), -w.x())));
  if (a.k <= 0 && b.k <= 0) {
    MODEL_LOG << "求解K均小于等于0,temp[0]=" << a.k << " temp[1]=" << b.k;
    LogWristAndFlange(wrist_frame, flange);
    return -2;
  }
  // The unreachable shoulder is overwritten by the reachable one; the comparison of q1 below then
  // keeps it from being listed twice.
  if (a.k <= 0) a = b;
  if (b.k <= 0) b = a;
  std::vector<Shoulder> shoulders = {a};
  if (b.q1 != a.q1) shoulders.push_back(b);

  const double phi0 = std::atan2(dim.a3, dim.d4);
  for (const Shoulder& s : shoulders) {
    const double r = std::cos(s.q1) * w.x() + std::sin(s.q1) * w.y() - dim.a1;
    const double h = w.z() - dim.d1;
    const double root = std::sqrt(s.k);
    // u equals √(a3² + d4²)·sin(phi0 - q3), so the two signs of the root are the two elbow
    // positions. With a1 = d1 = a3 = 0, a2 = d4 = 1 and the wrist centre at (1, 0, 1), q1 = 0
    // gives u = 0 and k = 1: q3 = 0 leads to q2 = 0, and q3 = -π to q2 = π/2.
    for (const double q3 : {phi0 - std::atan2(s.u, root), phi0 - std::atan2(s.u, -root)}) {
      const double big_a = dim.a3 + dim.a2 * std::cos(q3);
      const double big_b = dim.d4 - dim.a2 * std::sin(q3);
      // The atan2 yields q2 + q3, the pitch of the forearm, so q3 is taken off again.
      const double q2 = std::atan2(big_a * r - big_b * h, big_a * h + big_b * r) - q3;
      const WristAngles wrist = SolveWrist(s.q1, q2, q3, flange.M);
      // Half a turn on joints 4 and 6 with joint 5 negated gives the same rotation.
      const IkSolution entries[] = {
          {s.q1, q2, q3, wrist.q4, wrist.q5, wrist.q6},
          {s.q1, q2, q3, wrist.q4 + KDL::PI, -wrist.q5, wrist.q6 + KDL::PI},
      };
      for (IkSolution entry : entries) {
        for (double& v : entry) v = WrapAndSnap(v);
        sols.push_back(entry);
      }
    }
  }
  return static_cast<int>(sols.size());
}

int ChainIkSolverPos_6s::NearestSolution(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                                         KDL::JntArray& q_out) {
  if (!FitsSolver(q_init) || !FitsSolver(q_out)) return -1;
  IkSolutions sols;
  const int count = InverseKinematics(p_in, sols);
  if (count < 1) {
    MODEL_LOG << "SolutionsNum <= 0,SolutionsNum=" << count;
    return count < 0 ? count : -3;
  }
  const Placement placement = PlaceNearest(q_init, sols, kAllRows, {-3, -3, -3}, q_out);
  if (placement.code != 0) {
    MODEL_LOG << "tempQ=" << std::fabs(placement.difference) << " Nearest[i]=" << placement.value
              << " InitJointPoseTemp[i]=" << placement.start_remainder;
    return placement.code;
  }
  // Tested after placement, because the whole turns a joint ends up on decide whether it is within
  // its limits.
  return CheckAngleIsInLimit(q_out) ? 0 : -2;
}

int ChainIkSolverPos_6s::JntToConf(const KDL::JntArray& q, const GeneralizedFrame& p,
                                   ConfData& conf) {
  if (!FitsSolver(q) || std::fabs(q(4)) < 1e-10) return -1;
  const Dimensions dim = Read();
  // Below this joint 3 angle the wrist centre lies on the other side of the stretched arm.
  const double elbow_boundary = -std::atan2(dim.d4, dim.a3);
  // The arm is stretched where phi0 - q3 = π/2; with a3 = 0 and d4 = 1 the boundary is -π/2.
  SphericalWristConf(q, WristFrame(p.m_frame, dim.d6).p, elbow_boundary, conf);
  return 0;
}

int ChainIkSolverPos_6s::CartToJntWithConf(const GeneralizedFrame& p_in, const ConfData& conf,
                                           KDL::JntArray& q_out) {
  if (!FitsSolver(q_out)) return -1;
  IkSolutions sols;
  const int count = InverseKinematics(p_in, sols);
  if (count < 1) {
    MODEL_LOG << "SolutionsNum <= 0,SolutionsNum=" << count;
    return -1;
  }
  // Must precede the filter below, which tests the limits on the shifted joints.
  AdjustTurns(conf, kSelectors, kTurnJoints, sols);
  const auto is_candidate = [&](const IkSolution& s, const ConfData& described) {
    return std::fabs(s[4]) >= 1e-10 && WithinLimits(s, kLimitTolerance) &&
           described.cfx == conf.cfx;
  };
  // Both failures return -1; just the log tells them apart.
  switch (ChooseByConf(sols, p_in, conf, kSelectors, is_candidate, q_out)) {
    case ConfChoice::kChosen:
      return 0;
    case ConfChoice::kNoCandidate:
      MODEL_LOG << "CfxIndex.size()== 0";
      MODEL_LOG << "OutputResult < 1,OutputResult=" << -1;
      break;
    case ConfChoice::kNoneWithinTolerance:
      MODEL_LOG << "OutputResult < 1,OutputResult=" << 0;
      break;
  }
  return -1;
}

}  // namespace Model
