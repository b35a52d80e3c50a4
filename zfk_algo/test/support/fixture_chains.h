// Chains for checking the library against orocos-kdl: a fixed base segment, then one revolute
// segment per joint with random geometry and random physical link inertias. Rotor inertias are
// zero, since orocos-kdl's inverse dynamics adds rotor inertia times q̈ and the payload overload
// does not.
#pragma once

#include <random>

#include <kdl/chain.hpp>
#include <kdl/jntarray.hpp>
#include <kdl/rigidbodyinertia.hpp>

namespace zfk_test {

// Same seed, same chain. With `fixed_tool` a fixed segment (a tool with its own inertia) ends
// the chain.
KDL::Chain RandomArmChain(unsigned joints, unsigned seed, bool fixed_tool = false);

// A rigid body of 0.5 to 5 kg with its centre of mass within 0.1 m of the frame origin and a
// physically possible rotational inertia.
KDL::RigidBodyInertia RandomInertia(std::mt19937& rng);

// Each value uniform in [-range, range].
KDL::JntArray RandomJoints(unsigned rows, double range, std::mt19937& rng);

// A copy of `chain` whose last segment also carries `payload`.
KDL::Chain WithPayload(const KDL::Chain& chain, const KDL::RigidBodyInertia& payload);

}  // namespace zfk_test
