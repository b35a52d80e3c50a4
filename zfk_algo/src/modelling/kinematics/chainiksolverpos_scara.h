// Closed-form position IK of four-axis SCARA arms: two horizontal links on parallel vertical
// axes, a vertical slide and a tool turning about the vertical.
#pragma once

#include "modelling/kinematics/chainiksolverpos_closed_form.h"

namespace Model {

// The tool point lies at (l1·cos θ1 + l2·cos(θ1+θ2), l1·sin θ1 + l2·sin(θ1+θ2)) with l1 = rd[3]
// and l2 = rd[6], at the height of the slide value d3 plus rd[5], rd[8] and rd[11]; the tool's
// first axis points at the horizontal angle θ1 + θ2 + θ4. Joints 1, 2 and 4 are rotary.
class ChainIkSolverPos_ZQ : public ChainIkSolverPosClosedForm {
 public:
  // Both arrays have four rows.
  ChainIkSolverPos_ZQ(const RobDimensions& dim, const KDL::JntArray& q_min,
                      const KDL::JntArray& q_max);

  // The nearest solution on the turns of q_init (NearestSolution).
  int CartToJnt(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                KDL::JntArray& q_out) override;
  // -1: no solution, a solution with joint 2 at 0 or ±π, none within the limits with conf's
  // elbow bit, none within 3 quarter turns on joints 1, 2 and 4, or a wrong size.
  int CartToJntWithConf(const GeneralizedFrame& p_in, const ConfData& conf,
                        KDL::JntArray& q_out) override;
  // cfx = 1 for a negative joint 2; cf1, cf2, cf4 quarter turns; p is not read. -1 with joint 2
  // at 0 or ±π, or for a wrong size.
  int JntToConf(const KDL::JntArray& q, const GeneralizedFrame& p, ConfData& conf) override;
  // Two entries, elbow one way, then the other; their last two values are 0. -2: out of reach,
  // or a link of length 0; -1: the tool point on the joint 1 axis.
  int InverseKinematics(const GeneralizedFrame& p_in, IkSolutions& sols) override;
  // -1: no solution, a rotary joint that would jump 80° to 180°, or a wrong size; -2: outside
  // the limits. The slide takes the solution's value whatever the start.
  int NearestSolution(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                      KDL::JntArray& q_out) override;
};

}  // namespace Model
