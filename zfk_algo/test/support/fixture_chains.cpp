/*
 * Makes random rigid bodies, chains and joint positions from a seeded generator, and adds a
 * payload to an existing chain. RandomArmChain seeds its own generator and passes it through the
 * link and inertia helpers, while the other random functions advance the caller's. Each draw moves
 * the generator on, so adding or reordering draws changes all that follows for the same seed.
 */
#include "fixture_chains.h"

#include <Eigen/Dense>
#include <kdl/frames.hpp>
#include <kdl/joint.hpp>
#include <kdl/segment.hpp>

namespace zfk_test {
namespace {

double Uniform(std::mt19937& rng, double low, double high) {
  return std::uniform_real_distribution<double>(low, high)(rng);
}

KDL::Rotation RandomRotation(std::mt19937& rng) {
  // The middle angle stops at ±1.5, short of π/2 where roll and pitch-yaw angles degenerate.
  return KDL::Rotation::RPY(Uniform(rng, -KDL::PI, KDL::PI), Uniform(rng, -1.5, 1.5),
                            Uniform(rng, -KDL::PI, KDL::PI));
}

KDL::Frame RandomLink(std::mt19937& rng) {
  // z is at least 0.05, so successive joint origins never coincide.
  return KDL::Frame(
      RandomRotation(rng),
      KDL::Vector(Uniform(rng, -0.3, 0.3), Uniform(rng, -0.3, 0.3), Uniform(rng, 0.05, 0.4)));
}

}  // namespace

KDL::RigidBodyInertia RandomInertia(std::mt19937& rng) {
  const double mass = Uniform(rng, 0.5, 5.0);
  const KDL::Vector cog(Uniform(rng, -0.1, 0.1), Uniform(rng, -0.1, 0.1), Uniform(rng, -0.1, 0.1));
  // A solid box of random size, turned at random: its inertia is always physical.
  const double x = Uniform(rng, 0.05, 0.4);
  const double y = Uniform(rng, 0.05, 0.4);
  const double z = Uniform(rng, 0.05, 0.4);
  // Moments of a box about its centre. Mass 1.2 with sides 0.1, 0.2 and 0.3 gives 0.013, 0.010 and
  // 0.005.
  const Eigen::Vector3d principal =
      mass / 12.0 * Eigen::Vector3d(y * y + z * z, x * x + z * z, x * x + y * y);
  const KDL::Rotation turn = RandomRotation(rng);
  Eigen::Matrix3d r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r(i, j) = turn(i, j);
  }
  // Turning the box keeps its principal moments and leaves the matrix symmetric, so six entries
  // carry it whole.
  const Eigen::Matrix3d inertia = r * principal.asDiagonal() * r.transpose();
  return KDL::RigidBodyInertia(mass, cog,
                               KDL::RotationalInertia(inertia(0, 0), inertia(1, 1), inertia(2, 2),
                                                      inertia(0, 1), inertia(0, 2), inertia(1, 2)));
}

KDL::Chain RandomArmChain(unsigned joints, unsigned seed, bool fixed_tool) {
  std::mt19937 rng(seed);
  const KDL::Joint::JointType axes[] = {KDL::Joint::RotZ, KDL::Joint::RotY, KDL::Joint::RotX};
  KDL::Chain chain;
  chain.addSegment(KDL::Segment("base", KDL::Joint(KDL::Joint::None), RandomLink(rng)));
  for (unsigned i = 0; i < joints; ++i) {
    chain.addSegment(
        KDL::Segment("link", KDL::Joint(axes[i % 3]), RandomLink(rng), RandomInertia(rng)));
  }
  if (fixed_tool) {
    chain.addSegment(
        KDL::Segment("tool", KDL::Joint(KDL::Joint::None), RandomLink(rng), RandomInertia(rng)));
  }
  return chain;
}

KDL::JntArray RandomJoints(unsigned rows, double range, std::mt19937& rng) {
  KDL::JntArray q(rows);
  for (unsigned i = 0; i < rows; ++i) q(i) = Uniform(rng, -range, range);
  return q;
}

KDL::Chain WithPayload(const KDL::Chain& chain, const KDL::RigidBodyInertia& payload) {
  KDL::Chain augmented;
  // The chain must have at least one segment; with none the unsigned subtraction wraps.
  const unsigned last = chain.getNrOfSegments() - 1;
  for (unsigned i = 0; i < last; ++i) augmented.addSegment(chain.getSegment(i));
  KDL::Segment tip = chain.getSegment(last);
  // The sum holds only if the payload is expressed in the same frame as the segment's own inertia.
  tip.setInertia(tip.getInertia() + payload);
  augmented.addSegment(tip);
  return augmented;
}

}  // namespace zfk_test
