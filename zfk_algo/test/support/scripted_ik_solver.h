// A position IK solver whose InverseKinematics hands back a scripted list, for testing the
// solver base; it also opens the base's shared angle helpers to the tests.
#pragma once

#include "modelling/kinematics/chainiksolverpos_analytical.h"

namespace zfk_test {

class ScriptedIkSolver : public Model::ChainIkSolverPosAnalytical {
 public:
  ScriptedIkSolver(const KDL::JntArray& q_min, const KDL::JntArray& q_max, int joints);

  // The solutions every InverseKinematics call appends.
  void Script(const IkSolutions& solutions) { solutions_ = solutions; }

  int InverseKinematics(const GeneralizedFrame& p_in, IkSolutions& sols) override;

  // Calls the limit callback, as a solver does for a joint outside its limits.
  void ReportLimit(uint32_t index) { m_limit_callback(index); }

  using ChainIkSolverPosAnalytical::AdjustTurn;
  using ChainIkSolverPosAnalytical::DecomposeTurns;
  using ChainIkSolverPosAnalytical::FilterClosestTurn;
  using ChainIkSolverPosAnalytical::FormatJoints;
  using ChainIkSolverPosAnalytical::SnapToQuarterTurn;
  using ChainIkSolverPosAnalytical::Turns;
  using ChainIkSolverPosAnalytical::TurnSelectorMap;

 private:
  IkSolutions solutions_;
};

}  // namespace zfk_test
