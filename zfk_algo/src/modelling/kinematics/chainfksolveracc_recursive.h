// Forward kinematics to second order: pose, velocity and acceleration of a segment's tip frame
// in the chain's base frame.
#pragma once

#include <vector>

#include <kdl/chain.hpp>
#include <kdl/chainfksolver.hpp>
#include <kdl/frameacc.hpp>
#include <kdl/jntarrayacc.hpp>

namespace KDL {

class ChainFkSolverAcc_recursive : public ChainFkSolverAcc {
 public:
  // Keeps a copy of the chain.
  explicit ChainFkSolverAcc_recursive(const Chain& chain);
  ~ChainFkSolverAcc_recursive() override;

  // Tip of segment segmentNr - 1 (the whole chain for a negative number; the base for 0).
  // -1 when q, qdot or qdotdot does not have a row per joint or segmentNr exceeds the segment
  // count; `out` is identity then. The solver's error is never written.
  int JntToCart(const JntArrayAcc& q_in, FrameAcc& out, int segmentNr = -1) override;
  // Not provided: always -1, nothing written.
  int JntToCart(const JntArrayAcc& q_in, std::vector<FrameAcc>& out, int segmentNr = -1) override;

  // The solver works on its own copy of the chain: nothing to update.
  void updateInternalDataStructures() override {}

 private:
  const Chain chain_;
};

}  // namespace KDL
