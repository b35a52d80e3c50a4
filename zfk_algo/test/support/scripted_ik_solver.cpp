/*
 * Plays back a stored list as IK results, whatever pose is asked for.
 */
#include "scripted_ik_solver.h"

namespace zfk_test {

ScriptedIkSolver::ScriptedIkSolver(const KDL::JntArray& q_min, const KDL::JntArray& q_max,
                                   int joints) {
  m_min_joint = q_min;
  m_max_joint = q_max;
  m_nj = joints;
}

int ScriptedIkSolver::InverseKinematics(const GeneralizedFrame&, IkSolutions& sols) {
  sols.insert(sols.end(), solutions_.begin(), solutions_.end());
  // Counts entries the caller already had in sols too, since nothing is cleared.
  return static_cast<int>(sols.size());
}

}  // namespace zfk_test
