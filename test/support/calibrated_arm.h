// The analytic model with the arm's calibrated lengths, the table the arm's URDF is built on.
#pragma once

#include "kinematics/arm_ik_6dof.h"

namespace test_support {

inline ArmIK6DOF::DHParams CalibratedDHParams() {
  ArmIK6DOF::DHParams params;
  params.d1 = 331.0338 / 1000.0;
  params.a2 = 403.3297 / 1000.0;
  params.a3 = -49.6846 / 1000.0;
  params.d4 = 400.2749 / 1000.0;
  params.d5 = -136.0213 / 1000.0;
  params.d6 = 101.568 / 1000.0;
  return params;
}

inline ArmIK6DOF CalibratedArm() {
  ArmIK6DOF arm;
  arm.setDHParams(CalibratedDHParams());
  return arm;
}

}  // namespace test_support
