// A seven-axis arm of the kind the arm-angle solver assumes: a fixed base segment, then joints
// about z, y, z, y, z, y, z with every segment tip along z, built from the arm's length table
// the way the client library builds its chains.
#pragma once

#include <memory>
#include <random>

#include <kdl/chain.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/frames.hpp>
#include <kdl/jntarray.hpp>

#include "pose_error.h"
#include "modelling/joint_model/joint_model.h"

namespace zfk_test {

struct SevenAxisTable {
  Model::RobDimensions dims{};
  KDL::JntArray q_min;
  KDL::JntArray q_max;
};

// rd[2] 0.05, rd[5] 0.25, rd[8] 0.42, rd[14] 0.38, rd[20] 0.09, rd[23] 0.03, every other entry 0;
// limits ±170° on joints 1, 3, 5, 7 and ±120° on joints 2, 4, 6.
SevenAxisTable StandardSevenAxisTable();
// The same without the base and last segments: rd[2] = rd[23] = 0.
SevenAxisTable SevenAxisTableWithoutEndSegments();
// Joint 4 limited to ±limit, rad.
SevenAxisTable WithJoint4Limit(SevenAxisTable table, double limit);

// Segment k carries joint k (none for the base) and ends at (rd[3k], rd[3k+1], rd[3k+2]).
KDL::Chain SevenAxisChain(const Model::RobDimensions& dims);

// The chain of a table with its flange FK solver; neither may move, since the solver refers to
// the chain.
class SevenAxisArm {
 public:
  explicit SevenAxisArm(const SevenAxisTable& table);
  SevenAxisArm(const SevenAxisArm&) = delete;
  SevenAxisArm& operator=(const SevenAxisArm&) = delete;

  const SevenAxisTable& Table() const { return table_; }
  const KDL::Chain& Chain() const { return chain_; }
  KDL::ChainFkSolverPos_recursive* Fk() { return fk_.get(); }
  KDL::Frame Flange(const KDL::JntArray& q);

 private:
  SevenAxisTable table_;
  KDL::Chain chain_;
  std::unique_ptr<KDL::ChainFkSolverPos_recursive> fk_;
};

// Joints at least `margin` inside the limits, with joints 2, 4 and 6 (of either sign) also at
// least 3° from 0.
KDL::JntArray SampleSevenAxisJoints(std::mt19937& rng, const SevenAxisTable& table,
                                    double margin = 0.0);


}  // namespace zfk_test
