// The body of the local model: the robot model built from the controller's arm description,
// the tool frames and payload the caller set, and work storage sized once, so that pose and
// Jacobian allocate nothing.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include <kdl/chain.hpp>
#include <kdl/jacobian.hpp>
#include <kdl/jntarray.hpp>
#include <kdl/jntarrayacc.hpp>
#include <kdl/jntarrayvel.hpp>

#include "kelmon_sdk/model.h"
#include "model/description_reader.h"
#include "modelling/robot_model.h"

namespace tarvo::internal {

Model::MechUnitType toMechType(pavlinType type);

// The payload-coefficient table of an arm type.
const std::vector<double>& payloadCoefficients(pavlinType type);

// A fixed base segment ending at the first "rd" point, then one segment per joint ending at
// the next point, with the links' inertias; types 4 to 8 turn the tips of segments 2 and 6 by
// pi about z. The description must hold `axes` joints; a type's joint table must cover them.
KDL::Chain createChain(pavlinType type, unsigned axes, const ArmDescription& description);

class LocalModel {
 public:
  // Throws only std::bad_alloc, releasing what was built.
  LocalModel(pavlinType type, unsigned axes, const ArmDescription& description);
  ~LocalModel();
  LocalModel(const LocalModel&) = delete;
  LocalModel& operator=(const LocalModel&) = delete;

  // Pointers to `axes` values each; results are written to `out`.
  void cartPose(const double* q, SegmentFrame frame, double* out);
  void cartVel(const double* q, const double* qdot, SegmentFrame frame, double* out);
  void cartAcc(const double* q, const double* qdot, const double* qdotdot, SegmentFrame frame,
               double* out);
  int jointPos(const std::array<double, 16>& pose, double armAngle, const double* seed,
               double* out);
  void jointVel(const std::array<double, 6>& velocity, const double* q, double* out);
  void jointAcc(const std::array<double, 6>& acceleration, const double* q, const double* qdot,
                double* out);
  // 6 x axes values, row-major.
  void jacobian(const double* q, const std::array<double, 16>& tool,
                const std::array<double, 16>& offset, SegmentFrame frame, double* out);
  void torqueNoFriction(const double* q, const double* qdot, const double* qdotdot, double* full,
                        double* inertial, double* coriolis, double* gravity);

  const pavlinType type;
  const unsigned axes;
  std::unique_ptr<Model::RobotModel> model;
  // Row-major 4x4: the tool frame relative to the flange, the offset in the tool frame.
  std::array<double, 16> tcp;
  std::array<double, 16> tcpOffset;
  Load load;

 private:
  // The robot model's numbering of the frame: segments 0 to v for v up to the axes, else all.
  int segmentNumber(SegmentFrame frame) const;

  KDL::JntArray q_;
  KDL::Jacobian jacobian_;
  KDL::JntArrayVel qVel_;
  KDL::JntArrayAcc qAcc_;
};

}  // namespace tarvo::internal
