// The arm-angle solver on a fixture arm, with its internal steps opened to the tests.
#pragma once

#include <cmath>
#include <initializer_list>

#include "modelling/kinematics/chainiksolverpos_7dof.h"
#include "seven_axis_arm.h"

namespace zfk_test {

class ArmAngleSolverPeer : public Model::ChainIkSolverPos_7dof {
 public:
  using ChainIkSolverPos_7dof::ArmAngleIntervals;
  using ChainIkSolverPos_7dof::ChainIkSolverPos_7dof;
  using ChainIkSolverPos_7dof::CosJointIntervals;
  using ChainIkSolverPos_7dof::FindInterval;
  using ChainIkSolverPos_7dof::IntersectIntervalLists;
  using ChainIkSolverPos_7dof::JntDistance;
  using ChainIkSolverPos_7dof::MatchJoint7Quadrant;
  using ChainIkSolverPos_7dof::PreferSmallerMargin;
  using ChainIkSolverPos_7dof::SolveTanJointAngle;
  using ChainIkSolverPos_7dof::SplitAtArmAngle;
  using ChainIkSolverPos_7dof::TanJointIntervals;
  using ChainIkSolverPos_7dof::UniteIntervalLists;

  const KDL::JntArray& Lower() const { return m_q_min; }
  const KDL::JntArray& Upper() const { return m_q_max; }
};

// A fixture arm and the solver over its FK, built as the robot model builds it.
struct ArmAngleRig {
  explicit ArmAngleRig(const SevenAxisTable& table)
      : arm(table), solver("ikpos_7dof", arm.Fk(), table.q_min, table.q_max, table.dims) {}

  // Branch, arm angle and coefficients of q, from its own flange frame.
  struct Curve {
    Model::ChainIkSolverPos_7dof::ArmAngleConf conf;
    double psi = NAN;
    Model::ChainIkSolverPos_7dof::ArmAngleCoeffs k{};
  };
  bool CurveOf(const KDL::JntArray& q, Curve& curve) {
    const KDL::Frame flange = arm.Flange(q);
    return solver.JntToArmAngleConf(q, flange, curve.conf, curve.psi) &&
           solver.ComputeArmAngleCoeffs(GeneralizedFrame(flange, curve.psi), curve.conf, curve.k) ==
               0;
  }

  // The flange frame of q with q's own arm angle.
  GeneralizedFrame TargetOf(const KDL::JntArray& q) {
    double psi = NAN;
    solver.JntToArmAngle(q, psi);
    return GeneralizedFrame(arm.Flange(q), psi);
  }

  SevenAxisArm arm;
  ArmAngleSolverPeer solver;
};

inline KDL::JntArray Joints(std::initializer_list<double> values) {
  KDL::JntArray q(values.size());
  unsigned i = 0;
  for (const double v : values) q(i++) = v;
  return q;
}

// The difference of two angles brought into [-π, π].
inline double AngleDifference(double a, double b) { return std::remainder(a - b, 2.0 * M_PI); }

}  // namespace zfk_test
