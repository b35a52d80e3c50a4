// What the closed-form position IK solvers share beyond the solver base: their construction,
// the size rule, the choice of the nearest solution on the turns of the start position and the
// choice of a solution by robot configuration.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "modelling/kinematics/chainiksolverpos_analytical.h"

namespace Model {

class ChainIkSolverPosClosedForm : public ChainIkSolverPosAnalytical {
 protected:
  // Copies the record and both limit arrays; jump limit 80°, configuration tolerance 3.0.
  ChainIkSolverPosClosedForm(const RobDimensions& dim, const KDL::JntArray& q_min,
                             const KDL::JntArray& q_max, int32_t joints);

  // Whether q and both limit arrays have the solver's joint count; no array is indexed before
  // this holds.
  bool FitsSolver(const KDL::JntArray& q) const;

  // Codes of a refused jump, by where the start joint lay.
  struct JumpCodes {
    int start_above_pi;
    int start_below_pi;
    int start_within;
  };
  // The nearest solution and how it was carried onto the start's turns.
  struct Placement {
    std::size_t nearest = 0;  // position in the solution list
    int code = 0;             // 0, or the jump code of the refused joint below
    std::size_t row = 0;
    double difference = 0.0;       // solution value minus the start's remainder
    double value = 0.0;            // solution value
    double start_remainder = 0.0;  // remainder of the start's turn decomposition
  };
  // Picks, over the joint `rows`, the solution with the smallest sum of angular distances to
  // q_init (each folded into [0, π]; the earliest wins a tie) and writes those rows of it into
  // q_out on the turns of q_init. A raw difference beyond ±π is shifted by a turn; one between
  // the jump limit and π stops the writing at that joint (earlier rows stay written) with its
  // code. `sols` must not be empty.
  Placement PlaceNearest(const KDL::JntArray& q_init, const IkSolutions& sols,
                         const std::vector<std::size_t>& rows, const JumpCodes& codes,
                         KDL::JntArray& q_out) const;

  // The three ConfData fields a solver compares, in the order of its tie-break.
  using ConfSelectors = std::array<int, 3>;
  // The turn adjustment of every solution with each selector.
  static void AdjustTurns(const ConfData& conf, const ConfSelectors& selectors,
                          const TurnSelectorMap& joints, IkSolutions& sols);
  // The choice among the solutions by configuration. Each solution is described by JntToConf
  // (after a refusal the record keeps the previous solution's values) and is a candidate when
  // `is_candidate` accepts it with its record. The first candidate whose three selected fields
  // equal those of conf is chosen; otherwise, among the candidates within the configuration
  // tolerance on all three, the closest-turn filter on each selector in turn leaves the one
  // chosen. The chosen solution goes into q_out.
  enum class ConfChoice { kChosen, kNoCandidate, kNoneWithinTolerance };
  using CandidateTest = std::function<bool(const IkSolution&, const ConfData&)>;
  ConfChoice ChooseByConf(const IkSolutions& sols, const GeneralizedFrame& p_in,
                          const ConfData& conf, const ConfSelectors& selectors,
                          const CandidateTest& is_candidate, KDL::JntArray& q_out);

  // The configuration of a six-axis arm with a spherical wrist, q of six rows:
  // cfx = 4·(the wrist centre lies behind joint 1) + 2·(joint 3 below `elbow_boundary`) +
  // (joint 5 negative), joints 1, 3 and 5 taken off their turns for these bits; cf1, cf4 and
  // cf6 are the quarter turns of joints 1, 4 and 6. Joint 6 is first taken modulo 2π + 1e-8 and
  // every joint is quarter-turn snapped.
  static void SphericalWristConf(const KDL::JntArray& q, const KDL::Vector& wrist_centre,
                                 double elbow_boundary, ConfData& conf);

  // floor(v / (π/2 + 1e-10)): an angle of exactly +90° counts 0 quarter turns, -90° counts -1.
  // Saturates at the int32 range; not-a-number counts 0.
  static int32_t QuarterTurnNumber(double v);
  // The remainder of the turn decomposition, quarter-turn snapped.
  static double WrapAndSnap(double v);
  static double TwoPi();

  // Whether the solver's joints of s lie within their limits widened by `tolerance`.
  bool WithinLimits(const IkSolution& s, double tolerance) const;
  // The solver's joints of s into q, which has that many rows.
  void CopySolution(const IkSolution& s, KDL::JntArray& q) const;
  KDL::JntArray ToJoints(const IkSolution& s) const;
};

}  // namespace Model
