// Arm descriptions for the local model's tests and benchmarks: the chains of the robot model
// library's linear-dynamics fixture arms (a fixed base segment, then one segment per joint,
// with physical link inertias), as the controller reports them in its "eci.robot_model" reply
// (lengths in mm, limits in degrees, inertias in kg·mm² about each link's centre of mass in its
// tip frame), with a robot type name that selects the matching arm type. A local model built
// from one has the description's chain segment for segment.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include <kdl/chain.hpp>

#include "modelling/joint_model/joint_model.h"
#include "support/fake_controller.h"

namespace kelmon_test {

enum class FixtureArm {
  sixAxis,     // "TVR5-Q800": the six-axis general arm (half turns at segments 2 and 6), type 16
  pavlin3,     // "pavlin3": the six-axis collaborative arm, type 10
  pavlinPro7,  // "pavlinPro7": the seven-axis arm-angle arm, type 9
  fiveAxis,    // "TVR3-A5": the six-axis general arm without its last joint, type 16
};

struct DescribedArm {
  std::string typeName;
  unsigned axes = 0;
  Model::MechUnitType mechType{};
  KDL::Chain chain;  // in the local model's units
  // Joint limits in radians, ±170 degrees.
  std::vector<double> lower;
  std::vector<double> upper;
  Json::Value reply;  // the "eci.robot_model" answer
};

DescribedArm makeArmDescription(FixtureArm arm);

// From now on the fake answers "eci.robot_model" with the description.
void scriptArmDescription(FakeController& fake, const DescribedArm& description);

}  // namespace kelmon_test
