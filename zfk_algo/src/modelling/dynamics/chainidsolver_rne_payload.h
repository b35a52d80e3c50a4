// Recursive Newton-Euler inverse dynamics with a payload fixed to the chain's last segment.
#pragma once

#include <vector>

#include <kdl/chain.hpp>
#include <kdl/chainidsolver_recursive_newton_euler.hpp>
#include <kdl/frames.hpp>
#include <kdl/jntarray.hpp>
#include <kdl/rigidbodyinertia.hpp>

namespace Model {

class ChainIdSolverRnePayload : public KDL::ChainIdSolver_RNE {
 public:
  // Like the base, works on `chain` by reference: the chain must outlive the solver.
  ChainIdSolverRnePayload(const KDL::Chain& chain, KDL::Vector grav);

  using KDL::ChainIdSolver_RNE::CartToJnt;
  // Joint torques for q, q_dot, q_dotdot with `payload` added to the last segment, whatever
  // its joint type, and no external wrench. `payload` is expressed in that segment's tip frame
  // about its origin. Rotor inertias of the joints do not enter. 0 on success; -1 with
  // `torques` untouched when an array does not have a row per joint or the chain changed size
  // since the last update. Records its result as the solver's error.
  int CartToJnt(const KDL::JntArray& q, const KDL::JntArray& q_dot, const KDL::JntArray& q_dotdot,
                const KDL::RigidBodyInertia& payload, KDL::JntArray& torques);

  void updateInternalDataStructures() override;

 private:
  // Sizes the work space for the chain as it is now.
  void ResizeWorkSpace();

  const KDL::Chain& chain_;
  unsigned nj_;
  unsigned ns_;
  std::vector<KDL::Frame> x_;
  std::vector<KDL::Twist> s_;
  std::vector<KDL::Twist> v_;
  std::vector<KDL::Twist> a_;
  std::vector<KDL::Wrench> f_;
  KDL::Twist ag_;
};

}  // namespace Model
