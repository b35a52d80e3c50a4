// Joint accelerations from a Cartesian acceleration of the chain's end:
// qdd = J⁺ · (xdd − J̇·q̇), with J in the base frame and J⁺ from a Givens SVD, decomposed
// afresh on every call.
#pragma once

#include <Eigen/Core>
#include <kdl/chain.hpp>
#include <kdl/chainjnttojacdotsolver.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <kdl/frames.hpp>
#include <kdl/jacobian.hpp>
#include <kdl/jntarray.hpp>
#include <kdl/jntarrayvel.hpp>

namespace KDL {

class ChainIkSolverAcc_pinv_givens {
 public:
  // Keeps a copy of the chain and sizes all work space for it.
  explicit ChainIkSolverAcc_pinv_givens(const Chain& chain);

  // 1 on success; -1 with qdd untouched when q, qdot or qdd does not have a row per joint.
  // xdd lists the linear part first. Failures of the Jacobian solvers are not reported.
  int CartToJnt(const JntArrayVel& q_qdot, Twist xdd, JntArray& qdd);

 private:
  const Chain chain_;
  ChainJntToJacSolver jnt_to_jac_;
  ChainJntToJacDotSolver jnt_to_jac_dot_;
  const unsigned nj_;
  // More joints than twist rows: the SVD runs on Jᵀ.
  const bool transpose_;
  const unsigned m_;
  const unsigned n_;
  Jacobian jac_;
  Eigen::MatrixXd jac_eigen_;
  Eigen::MatrixXd u_;
  Eigen::MatrixXd v_;
  Eigen::MatrixXd b_;
  Eigen::VectorXd s_;
  Eigen::VectorXd tempi_;
  Eigen::VectorXd uy_;
  Eigen::VectorXd suy_;
  Eigen::VectorXd qdd_eigen_;
  Eigen::VectorXd v_in_;
};

}  // namespace KDL
