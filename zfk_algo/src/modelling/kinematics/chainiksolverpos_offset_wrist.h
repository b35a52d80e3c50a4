// Closed-form position IK of six-axis arms with an offset wrist: joints 2, 3 and 4 parallel,
// moving the wrist in a vertical plane that lateral offsets shift away from the base axis.
#pragma once

#include "modelling/kinematics/chainiksolverpos_closed_form.h"

namespace Model {

// Dimensions: d1 = |rd[5]| (shoulder height), a2 = |rd[8]| and a3 = |rd[11]| (upper arm and
// forearm), d4 (lateral offset of the arm plane, from rd[3], rd[9] and rd[12]), d5 = |rd[17]|
// (first to second wrist centre) and d6 = rd[18] (second wrist centre to the flange along the
// tool axis; its sign selects the side of the lateral offset).
//
// In this solver the configuration field cf4 carries the quarter turns of joint 5.
class ChainIkSolverPos_UR : public ChainIkSolverPosClosedForm {
 public:
  // Both arrays have six rows.
  ChainIkSolverPos_UR(const RobDimensions& dim, const KDL::JntArray& q_min,
                      const KDL::JntArray& q_max);

  // The nearest solution on the turns of q_init (NearestSolution).
  int CartToJnt(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                KDL::JntArray& q_out) override;
  // -2: no solution; -1: none within the limits with conf's shoulder, elbow and wrist bits, none
  // within 3 quarter turns on joints 1, 5 and 6, or a wrong size.
  int CartToJntWithConf(const GeneralizedFrame& p_in, const ConfData& conf,
                        KDL::JntArray& q_out) override;
  // cfx = 4·shoulder + 2·elbow + wrist; cf1, cf4 (joint 5), cf6 quarter turns. -1 with joint 5
  // at 0 or ±π, or for a wrong size.
  int JntToConf(const KDL::JntArray& q, const GeneralizedFrame& p, ConfData& conf) override;
  // Up to eight entries, all values in [-π, π]: shoulder a before b, within a shoulder the wrist
  // with joint 5 in [0, π] first, within a wrist elbow a before b. A stretched or folded elbow
  // gives its wrist a single entry; a singular wrist gives its shoulder none.
  int InverseKinematics(const GeneralizedFrame& p_in, IkSolutions& sols) override;
  // -1: no solution, a joint that would jump 80° to 180°, or a wrong size; -2: a joint outside
  // its limits by more than 1e-8, after the limit callback has been called with its index.
  int NearestSolution(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                      KDL::JntArray& q_out) override;
  // An empty callable installs the callback that does nothing.
  void SetLimitCallback(LimitCallback callback) override;

 private:
  struct Dimensions {
    double d1, a2, a3, d4, d5, d6;
  };
  Dimensions Read() const;
};

}  // namespace Model
