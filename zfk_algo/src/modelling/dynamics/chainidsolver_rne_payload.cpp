/*
 * Computes joint torques by carrying motion from root to tip and forces back from tip to root,
 * with the payload merged into the last segment. The work arrays keep the sizes found at
 * construction or at the last updateInternalDataStructures, and a call that does not match them is
 * refused.
 */
#include "modelling/dynamics/chainidsolver_rne_payload.h"

namespace Model {

// Gravity enters as an opposite acceleration of the base in ag_, so each segment's weight appears
// in its inertial force without a separate term.
ChainIdSolverRnePayload::ChainIdSolverRnePayload(const KDL::Chain& chain, KDL::Vector grav)
    : KDL::ChainIdSolver_RNE(chain, grav),
      chain_(chain),
      ag_(-KDL::Twist(grav, KDL::Vector::Zero())) {
  ResizeWorkSpace();
}

void ChainIdSolverRnePayload::updateInternalDataStructures() {
  KDL::ChainIdSolver_RNE::updateInternalDataStructures();
  ResizeWorkSpace();
}

void ChainIdSolverRnePayload::ResizeWorkSpace() {
  nj_ = chain_.getNrOfJoints();
  ns_ = chain_.getNrOfSegments();
  x_.resize(ns_);
  s_.resize(ns_);
  v_.resize(ns_);
  a_.resize(ns_);
  f_.resize(ns_);
}

int ChainIdSolverRnePayload::CartToJnt(const KDL::JntArray& q, const KDL::JntArray& q_dot,
                                       const KDL::JntArray& q_dotdot,
                                       const KDL::RigidBodyInertia& payload,
                                       KDL::JntArray& torques) {
  const bool sizes_match = nj_ == chain_.getNrOfJoints() && ns_ == chain_.getNrOfSegments() &&
                           q.rows() == nj_ && q_dot.rows() == nj_ && q_dotdot.rows() == nj_ &&
                           torques.rows() == nj_;
  if (!sizes_match) return error = -1;

  // Root to tip: velocities, accelerations and the forces that produce them.
  unsigned j = 0;
  for (unsigned i = 0; i < ns_; ++i) {
    const KDL::Segment& segment = chain_.getSegment(i);
    double qi = 0.0;
    double qdi = 0.0;
    double qddi = 0.0;
    if (segment.getJoint().getType() != KDL::Joint::None) {
      qi = q(j);
      qdi = q_dot(j);
      qddi = q_dotdot(j);
      ++j;
    }
    x_[i] = segment.pose(qi);
    const KDL::Twist vj = x_[i].M.Inverse(segment.twist(qi, qdi));
    s_[i] = x_[i].M.Inverse(segment.twist(qi, 1.0));
    if (i == 0) {
      // The base does not move, so the first segment's velocity is that of its joint alone, and
      // the velocity product in the next line is zero.
      v_[i] = vj;
      a_[i] = x_[i].Inverse(ag_) + s_[i] * qddi + v_[i] * vj;
    } else {
      v_[i] = x_[i].Inverse(v_[i - 1]) + vj;
      a_[i] = x_[i].Inverse(a_[i - 1]) + s_[i] * qddi + v_[i] * vj;
    }
    // Works on a copy, so adding the payload does not alter the chain.
    KDL::RigidBodyInertia inertia = segment.getInertia();
    if (i + 1 == ns_) inertia = inertia + payload;
    // The force for the acceleration plus the velocity-dependent term from the spinning and moving
    // inertia.
    f_[i] = inertia * a_[i] + v_[i] * (inertia * v_[i]);
  }

  // Tip to root: project each force on its joint and pass it to the parent.
  j = nj_;
  // Testing before decrementing lets the unsigned index cover the last segment down to 0 without
  // wrapping, also when there are no segments.
  for (unsigned i = ns_; i-- > 0;) {
    if (chain_.getSegment(i).getJoint().getType() != KDL::Joint::None) {
      torques(--j) = KDL::dot(s_[i], f_[i]);
    }
    // The parent's force must include this one before the parent's own torque is taken in the next
    // round.
    if (i > 0) f_[i - 1] = f_[i - 1] + x_[i] * f_[i];
  }
  return error = 0;
}

}  // namespace Model
