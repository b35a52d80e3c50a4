/*
 * Answers motion requests with a refusal: each body logs an error naming the request and returns
 * false, without reading its argument or sending the controller anything.
 */
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"

namespace orvis::arm_control::machine::tarvo_machine {

// The overload that also takes a finish index is a separate one, which runs the point as a
// trajectory.
bool MachineTarvo::MyMoveJ(const SingleTrajectoryPoint& /*point*/) {
  VARDEK_ERROR("MyMoveJ is not supported on the real arm");
  return false;
}

bool MachineTarvo::MyEnableDrag(bool /*enable*/) {
  VARDEK_ERROR("MyEnableDrag is not supported on the real arm");
  return false;
}

bool MachineTarvo::MyForceP2P(const ForceP2PConfig& /*config*/) {
  VARDEK_ERROR("MyForceP2P is not supported on the real arm");
  return false;
}

bool MachineTarvo::MyCollisionSet(const std::vector<double>& /*values*/) {
  VARDEK_ERROR("MyCollisionSet is not supported on the real arm");
  return false;
}

bool MachineTarvo::MyMoveCatDiff(const CatTrajectoryDiff& /*diff*/) {
  VARDEK_ERROR("MyMoveCatDiff is not supported on the real arm");
  return false;
}

}  // namespace orvis::arm_control::machine::tarvo_machine
