// The force configuration that the force-configuration service stores for the next
// FollowJointTrajectory goal.
#pragma once

#include <cstdint>
#include <vector>

#include "vardek_machine/ros_centre/ros_centre.h"

namespace orvis::arm_control::ros_centre {

struct RosCommunication::ForceConfig {
  bool flag = false;  // nothing sets or reads it
  int32_t mode = 0;   // 1: Cartesian force along `dir`
  int32_t dir = 0;    // axis 0, 1 or 2
  float force = 0.0F;
  std::vector<double> joint_stiff;
  std::vector<double> joint_trq;
  std::vector<double> cat_stiff = std::vector<double>(6, 1500.0);
  std::vector<double> cat_damping = std::vector<double>(6, 5.0);  // nothing reads it
  std::vector<double> cat_force = std::vector<double>(6, 20.0);
  std::vector<float> joint_stiff_default = std::vector<float>(6, 1500.0F);  // nothing reads it
  std::vector<float> joint_trq_default = std::vector<float>(6, 0.0F);       // nothing reads it
};

}  // namespace orvis::arm_control::ros_centre
