// Closed-form position IK of six-axis arms with an offset shoulder, an offset elbow and a
// spherical wrist.
#pragma once

#include "modelling/kinematics/chainiksolverpos_closed_form.h"

namespace Model {

// Flange orientation Rz(θ1)·Ry(θ2+θ3)·Rx(θ4)·Ry(θ5)·Rx(θ6)·Ry(π/2). The shoulder lies a1 out and
// d1 up from the base, the upper arm a2 long; from the elbow, a3 continues the upper arm and d4
// runs perpendicular to it to the wrist centre; the flange lies d6 beyond along its z axis.
// The dimensions are entries 3 (a1), 5 (d1), 8 (a2), 11 (a3), 9 + 12 (d4) and 15 (d6).
class ChainIkSolverPos_6s : public ChainIkSolverPosClosedForm {
 public:
  // Both arrays have six rows.
  ChainIkSolverPos_6s(const RobDimensions& dim, const KDL::JntArray& q_min,
                      const KDL::JntArray& q_max);

  // The nearest solution on the turns of q_init (NearestSolution).
  int CartToJnt(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                KDL::JntArray& q_out) override;
  // The solution with conf's shoulder, elbow and wrist bits, off the wrist singularity and
  // within the limits, whose quarter turns of joints 1, 4 and 6 match best; -1 when there is
  // none, or for a wrong size.
  int CartToJntWithConf(const GeneralizedFrame& p_in, const ConfData& conf,
                        KDL::JntArray& q_out) override;
  // cfx = 4·shoulder back + 2·elbow negative + wrist negative; cf1, cf4, cf6 quarter turns.
  // -1 with joint 5 at zero or for a wrong size.
  int JntToConf(const KDL::JntArray& q, const GeneralizedFrame& p, ConfData& conf) override;
  // Eight entries, or four when only one shoulder branch reaches: (shoulder) × (elbow a, b) ×
  // (wrist, flipped wrist). -1: wrist centre on the joint 1 axis; -2: out of reach.
  int InverseKinematics(const GeneralizedFrame& p_in, IkSolutions& sols) override;
  // -1, -2: from InverseKinematics (-1 also for a wrong size); -3: no solution, or a joint would
  // jump 80° to 180°; -2: outside the limits.
  int NearestSolution(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                      KDL::JntArray& q_out) override;

 private:
  struct Dimensions {
    double a1, d1, a2, a3, d4, d6;
  };
  Dimensions Read() const;

  struct WristAngles {
    double q4, q5, q6;
  };
  // The wrist joints that turn the arm's frame at (q1, q2, q3) into the target rotation.
  static WristAngles SolveWrist(double q1, double q2, double q3, const KDL::Rotation& target);
};

}  // namespace Model
