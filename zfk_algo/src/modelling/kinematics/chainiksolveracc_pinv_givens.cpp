#include "modelling/kinematics/chainiksolveracc_pinv_givens.h"

#include <algorithm>

#include <kdl/utilities/svd_eigen_Macie.hpp>

namespace KDL {

ChainIkSolverAcc_pinv_givens::ChainIkSolverAcc_pinv_givens(const Chain& chain)
    : chain_(chain),
      jnt_to_jac_(chain_),
      jnt_to_jac_dot_(chain_),
      nj_(chain_.getNrOfJoints()),
      transpose_(nj_ > 6),
      m_(std::max(6u, nj_)),
      n_(std::min(6u, nj_)),
      jac_(nj_),
      jac_eigen_(m_, n_),
      u_(m_, m_),
      v_(n_, n_),
      b_(m_, n_),
      s_(n_),
      tempi_(m_),
      uy_(Eigen::VectorXd::Zero(6)),
      suy_(Eigen::VectorXd::Zero(nj_)),
      qdd_eigen_(nj_),
      v_in_(6) {}

int ChainIkSolverAcc_pinv_givens::CartToJnt(const JntArrayVel& q_qdot, Twist xdd, JntArray& qdd) {
  if (q_qdot.q.rows() != nj_ || q_qdot.qdot.rows() != nj_ || qdd.rows() != nj_) return -1;

  jnt_to_jac_.JntToJac(q_qdot.q, jac_, -1);
  Twist jdot_qdot = Twist::Zero();
  jnt_to_jac_dot_.JntToJacDot(q_qdot, jdot_qdot, -1);

  for (unsigned k = 0; k < 6; ++k) v_in_(k) = xdd(k) - jdot_qdot(k);
  for (unsigned r = 0; r < m_; ++r) {
    for (unsigned c = 0; c < n_; ++c) jac_eigen_(r, c) = transpose_ ? jac_(c, r) : jac_(r, c);
  }

  // Every call decomposes from the identity with the sweep order `true`. Started from the last
  // call's factors the sweeps stop short of convergence after a large change of the Jacobian,
  // and with the other sweep order this orocos-kdl reads only the first n rows of a taller
  // matrix, which drops the seventh joint.
  u_.setIdentity();
  v_.setIdentity();
  svd_eigen_Macie(jac_eigen_, u_, s_, v_, b_, tempi_, 1e-15, true);

  uy_.noalias() = (transpose_ ? v_ : u_).transpose() * v_in_;
  for (unsigned k = 0; k < n_; ++k) suy_(k) = s_(k) == 0.0 ? 0.0 : uy_(k) / s_(k);
  qdd_eigen_.noalias() = (transpose_ ? u_ : v_) * suy_;
  for (unsigned j = 0; j < nj_; ++j) qdd(j) = qdd_eigen_(j);
  return 1;
}

}  // namespace KDL
