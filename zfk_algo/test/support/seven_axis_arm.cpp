/*
 * Builds a seven-joint KDL chain from a length table and draws joint vectors within its limits.
 * SevenAxisArm copies a table, derives the chain from its lengths and runs forward kinematics on
 * that chain. The sampler reads only the limits, so vectors meant for an arm should be drawn from
 * that arm's table.
 */
#include "seven_axis_arm.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <kdl/joint.hpp>
#include <kdl/segment.hpp>

namespace zfk_test {
namespace {

constexpr double kDeg = M_PI / 180.0;

double Uniform(std::mt19937& rng, double low, double high) {
  return std::uniform_real_distribution<double>(low, high)(rng);
}

}  // namespace

SevenAxisTable StandardSevenAxisTable() {
  SevenAxisTable table;
  table.dims[2] = 0.05;
  table.dims[5] = 0.25;
  table.dims[8] = 0.42;
  table.dims[14] = 0.38;
  table.dims[20] = 0.09;
  table.dims[23] = 0.03;
  table.q_min.resize(7);
  table.q_max.resize(7);
  for (unsigned j = 0; j < 7; ++j) {
    const double limit = (j % 2 == 0 ? 170.0 : 120.0) * kDeg;
    table.q_min(j) = -limit;
    table.q_max(j) = limit;
  }
  return table;
}

SevenAxisTable SevenAxisTableWithoutEndSegments() {
  SevenAxisTable table = StandardSevenAxisTable();
  table.dims[2] = 0.0;
  table.dims[23] = 0.0;
  return table;
}

SevenAxisTable WithJoint4Limit(SevenAxisTable table, double limit) {
  table.q_min(3) = -limit;
  table.q_max(3) = limit;
  return table;
}

KDL::Chain SevenAxisChain(const Model::RobDimensions& dims) {
  // The None entry makes segment 0 rigid, so eight segments give seven joints and q(j) turns
  // segment j + 1.
  const KDL::Joint::JointType types[] = {KDL::Joint::None, KDL::Joint::RotZ, KDL::Joint::RotY,
                                         KDL::Joint::RotZ, KDL::Joint::RotY, KDL::Joint::RotZ,
                                         KDL::Joint::RotY, KDL::Joint::RotZ};
  KDL::Chain chain;
  for (unsigned i = 0; i < 8; ++i) {
    const KDL::Vector tip(dims[3 * i], dims[3 * i + 1], dims[3 * i + 2]);
    chain.addSegment(KDL::Segment("Segment " + std::to_string(i),
                                  KDL::Joint("JOINT" + std::to_string(i), types[i]),
                                  KDL::Frame(tip)));
  }
  return chain;
}

// The solver is built on the member chain_, which is declared before fk_ and so outlives it.
SevenAxisArm::SevenAxisArm(const SevenAxisTable& table)
    : table_(table),
      chain_(SevenAxisChain(table.dims)),
      fk_(std::make_unique<KDL::ChainFkSolverPos_recursive>(chain_)) {}

KDL::Frame SevenAxisArm::Flange(const KDL::JntArray& q) {
  KDL::Frame flange;
  fk_->JntToCart(q, flange);
  return flange;
}

KDL::JntArray SampleSevenAxisJoints(std::mt19937& rng, const SevenAxisTable& table, double margin) {
  const double away_from_zero = std::max(3.0 * kDeg, margin);
  KDL::JntArray q(7);
  for (unsigned j = 0; j < 7; ++j) {
    const double low = table.q_min(j) + margin;
    const double high = table.q_max(j) - margin;
    if (j % 2 == 0) {
      q(j) = Uniform(rng, low, high);
      continue;
    }
    // Joints 2, 4, 6: a side first, in proportion to its length, then a value on it.
    const double negative = -away_from_zero - low;
    // Both lengths must be non-negative, so each limit has to reach at least margin +
    // away_from_zero from 0.
    const double positive = high - away_from_zero;
    const double pick = Uniform(rng, 0.0, negative + positive);
    // Lays the two sides end to end and skips the gap around 0. With limits of ±120° and no margin
    // each side is 117° long: a pick of 100° gives -20°, and 150° gives 3° + 33° = 36°.
    q(j) = pick < negative ? low + pick : away_from_zero + (pick - negative);
  }
  return q;
}

}  // namespace zfk_test
