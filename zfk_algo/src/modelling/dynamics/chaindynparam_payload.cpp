/*
 * Computes a chain's joint-space mass matrix with the payload merged into the last segment. One
 * pass from the root prepares frames, twists and inertias, and a second from the tip accumulates
 * them and fills the matrix. Both use work arrays sized for the chain, so
 * updateInternalDataStructures must be called after the chain changes size.
 */
#include "modelling/dynamics/chaindynparam_payload.h"

namespace Model {

ChainDynParamPayload::ChainDynParamPayload(const KDL::Chain& chain, KDL::Vector grav)
    : KDL::ChainDynParam(chain, grav), chain_(chain) {
  ResizeWorkSpace();
}

void ChainDynParamPayload::updateInternalDataStructures() {
  KDL::ChainDynParam::updateInternalDataStructures();
  ResizeWorkSpace();
}

void ChainDynParamPayload::ResizeWorkSpace() {
  nj_ = chain_.getNrOfJoints();
  ns_ = chain_.getNrOfSegments();
  x_.resize(ns_);
  s_.resize(ns_);
  ic_.resize(ns_);
}

int ChainDynParamPayload::JntToMass(const KDL::JntArray& q, const KDL::RigidBodyInertia& payload,
                                    KDL::JntSpaceInertiaMatrix& H) {
  // The loops index the work arrays by the stored counts, so a chain that has changed size must be
  // refused before anything is written.
  if (nj_ != chain_.getNrOfJoints() || ns_ != chain_.getNrOfSegments()) return -1;
  if (q.rows() != nj_ || H.rows() != nj_ || H.columns() != nj_) return -1;
  if (ns_ == 0) return 0;

  // Root to tip: segment frames, joint unit twists and each segment's own inertia.
  unsigned k = 0;
  for (unsigned i = 0; i < ns_; ++i) {
    const KDL::Segment& segment = chain_.getSegment(i);
    double qi = 0.0;
    // Fixed joints have no entry in q, so the joint index k advances separately from the segment
    // index.
    if (segment.getJoint().getType() != KDL::Joint::None) qi = q(k++);
    ic_[i] = i + 1 == ns_ ? KDL::ArticulatedBodyInertia(segment.getInertia() + payload)
                          : KDL::ArticulatedBodyInertia(segment.getInertia());
    x_[i] = segment.pose(qi);
    // Rotates the unit twist into the segment's tip frame, the frame in which its inertia is
    // given.
    s_[i] = x_[i].M.Inverse(segment.twist(qi, 1.0));
  }

  // Tip to root: composite inertias, and for each joint its row and column of H.
  int row = static_cast<int>(nj_) - 1;
  for (int i = static_cast<int>(ns_) - 1; i >= 0; --i) {
    // By now ic_[i] already includes everything beyond it, which is why this loop must run from
    // the tip.
    if (i > 0) ic_[i - 1] = ic_[i - 1] + x_[i] * ic_[i];
    const KDL::Joint& joint = chain_.getSegment(i).getJoint();
    if (joint.getType() == KDL::Joint::None) continue;
    KDL::Wrench force = ic_[i] * s_[i];
    H(row, row) = KDL::dot(s_[i], force) + joint.getInertia();
    int column = row;
    for (int l = i; l > 0; --l) {
      // Moves the force into the parent's frame. This happens across fixed joints too, although
      // they have no column.
      force = x_[l] * force;
      if (chain_.getSegment(l - 1).getJoint().getType() != KDL::Joint::None) {
        --column;
        H(row, column) = KDL::dot(force, s_[l - 1]);
        H(column, row) = H(row, column);
      }
    }
    --row;
  }
  return 0;
}

}  // namespace Model
