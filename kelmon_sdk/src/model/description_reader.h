// The controller's arm description ("eci.robot_model") in the local model's units.
#pragma once

#include <json/value.h>

#include <system_error>
#include <vector>

namespace tarvo::internal {

// Lengths in metres, inertias in kg·m², limits in radians. Masses, centroids and inertias
// have an entry of zeros first, the base segment's, then one per link.
struct ArmDescription {
  int jointNum = 0;
  double maxLoad = 0.0;
  std::vector<double> rd;        // 3(n+1): n+1 points
  std::vector<double> wf;        // 66, the dynamic parameters with friction
  std::vector<double> nf;        // 45, without friction
  std::vector<double> upper;     // n
  std::vector<double> lower;     // n
  std::vector<double> mass;      // n+1
  std::vector<double> centroid;  // 3(n+1)
  std::vector<double> inertia;   // 6(n+1): Ixx, Iyy, Izz, Ixy, Ixz, Iyz each
};

// Reads the reply, in millimetres, degrees and kg·mm², into `out`. -260 (and `out` untouched)
// when the reply is not an object, "joint_num" is not a non-negative integer, "max_load" is
// not a number, or an array is missing, shorter than its count or holds a non-number among
// its first count elements; longer arrays are accepted. A missing count or load reads as 0.
std::error_code readArmDescription(const Json::Value& reply, ArmDescription& out);

}  // namespace tarvo::internal
