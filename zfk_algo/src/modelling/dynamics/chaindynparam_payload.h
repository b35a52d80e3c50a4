// Joint-space mass matrix with a payload fixed to the chain's last segment.
#pragma once

#include <vector>

#include <Eigen/StdVector>
#include <kdl/articulatedbodyinertia.hpp>
#include <kdl/chain.hpp>
#include <kdl/chaindynparam.hpp>
#include <kdl/frames.hpp>
#include <kdl/jntarray.hpp>
#include <kdl/jntspaceinertiamatrix.hpp>
#include <kdl/rigidbodyinertia.hpp>

namespace Model {

class ChainDynParamPayload : public KDL::ChainDynParam {
 public:
  // Like the base, works on `chain` by reference: the chain must outlive the solver.
  ChainDynParamPayload(const KDL::Chain& chain, KDL::Vector grav);

  using KDL::ChainDynParam::JntToMass;
  // The base's composite-rigid-body mass matrix (rotor inertias included) with `payload`
  // added to the last segment's inertia; `payload` is expressed in that segment's tip frame
  // about its origin. 0 on success, also for a chain without segments (H untouched); -1 with
  // H untouched when q or H does not match the joint count, or the chain changed size since
  // the last update. The solver's error is not written.
  virtual int JntToMass(const KDL::JntArray& q, const KDL::RigidBodyInertia& payload,
                        KDL::JntSpaceInertiaMatrix& H);

  void updateInternalDataStructures() override;

 private:
  // Sizes the work space for the chain as it is now.
  void ResizeWorkSpace();

  const KDL::Chain& chain_;
  unsigned nj_;
  unsigned ns_;
  std::vector<KDL::Frame> x_;
  std::vector<KDL::Twist> s_;
  std::vector<KDL::ArticulatedBodyInertia, Eigen::aligned_allocator<KDL::ArticulatedBodyInertia>>
      ic_;
};

}  // namespace Model
