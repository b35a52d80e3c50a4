// Closed-form position IK of the six-axis collaborative arm: every link stacked along the base z
// axis in the zero position, joints 2 and 3 parallel, a spherical wrist (joints 4 to 6).
#pragma once

#include "modelling/kinematics/chainiksolverpos_closed_form.h"

namespace Model {

// Flange orientation Rz(θ1)·Ry(θ2+θ3)·Rz(θ4)·Ry(θ5)·Rz(θ6); the wrist centre lies l23 and l35
// along the upper arm and forearm from the shoulder point, d1 above the base, and the flange d6
// beyond it along the flange z axis.
class ChainIkSolverPos_PAVLIN_6 : public ChainIkSolverPosClosedForm {
 public:
  // Reads the z components of the first seven translations of `dim`; both arrays have six rows.
  ChainIkSolverPos_PAVLIN_6(const RobDimensions& dim, const KDL::JntArray& q_min,
                            const KDL::JntArray& q_max);

  // The nearest solution on the turns of q_init (NearestSolution).
  int CartToJnt(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                KDL::JntArray& q_out) override;
  // The solution with conf's shoulder, elbow and wrist bits, off the singular bands and within
  // the limits, whose quarter turns of joints 1, 4 and 6 match best. -1: no solution or a
  // wrong size; -2: no such candidate; -3: none within 3 quarter turns.
  int CartToJntWithConf(const GeneralizedFrame& p_in, const ConfData& conf,
                        KDL::JntArray& q_out) override;
  // cfx = 4·shoulder back + 2·elbow negative + wrist negative; cf1, cf4, cf6 quarter turns.
  // -1 for a wrong size, else 0.
  int JntToConf(const KDL::JntArray& q, const GeneralizedFrame& p, ConfData& conf) override;
  // Replaces the limits when both arrays keep their row counts.
  bool SetJntLimits(const KDL::JntArray& q_min, const KDL::JntArray& q_max) override;
  // Eight entries: (shoulder a, b) × (elbow a, b) × (wrist, flipped wrist). -1: wrist centre on
  // the joint 1 axis; -2: out of reach.
  int InverseKinematics(const GeneralizedFrame& p_in, IkSolutions& sols) override;
  // -1: a near-singular start or result, no solution, or a wrong size; -2: outside the limits;
  // -3, -4, -5: a joint would jump 80° to 180° (the start joint above π, below -π, within).
  int NearestSolution(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                      KDL::JntArray& q_out) override;

  // True when every joint lies within its limits ± 1e-10; otherwise logs the first joint
  // outside, sets index to it and returns false.
  bool IsInRange(const KDL::JntArray& q, int& index);

 private:
  // Joint 3 or joint 5 within 0.5° of zero; q has six rows.
  static bool IsNearSingular(const KDL::JntArray& q);
  struct WristAngles {
    double q4;
    double q5;
    double q6;
  };
  static WristAngles SolveWrist(double q1, double q2, double q3, const KDL::Rotation& target);
  KDL::Vector WristCentre(const KDL::Frame& flange) const;

  double d1;
  double l23;
  double l35;
  double d6;
};

}  // namespace Model
