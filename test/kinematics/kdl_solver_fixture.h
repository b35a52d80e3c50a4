// Loading the URDF chain solver with the arm's MDH table.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "kinematics/kdl_solver.h"

namespace kdl_solver_test {

struct MdhColumns {
  std::vector<double> d, a, alpha, theta;
};

// The arm's table, converted from millimetres and degrees.
inline MdhColumns ArmMdhTable() {
  constexpr double kPi = 3.141592653589793;
  const double mm[6][2] = {{331.0338, -1.7658},  {-0.8411, 0.1519},   {-0.9844, 403.3297},
                           {400.2749, -49.6846}, {-136.0213, 0.0597}, {101.568, 0.0065}};
  const double deg[6][2] = {{0.3582, 0}, {-90, -82.84}, {179.89, -82.87},
                            {-89.88, 0}, {90.01, 0},    {-89.9, 0}};
  MdhColumns table;
  for (int i = 0; i < 6; ++i) {
    table.d.push_back(mm[i][0] / 1000.0);
    table.a.push_back(mm[i][1] / 1000.0);
    table.alpha.push_back(deg[i][0] / 180.0 * kPi);
    table.theta.push_back(deg[i][1] / 180.0 * kPi);
  }
  return table;
}

inline void LoadArmTable(InverseKinematicsSolver& solver) {
  const MdhColumns table = ArmMdhTable();
  solver.updateMDH(table.d, table.a, table.alpha, table.theta);
}

// The solver stops once the weighted pose error is below 1e-5, with rotation weighted 0.01:
// within 1e-5 m and 1e-3 rad of the target.
constexpr double kPositionTolerance = 1e-5;
constexpr double kRotationTolerance = 1e-3;

inline ::testing::AssertionResult Reaches(InverseKinematicsSolver& solver,
                                          const Eigen::Matrix4d& target, const Eigen::VectorXd& q) {
  const Eigen::Matrix4d pose = solver.forwardKinematics(q);
  const double position = (pose.topRightCorner<3, 1>() - target.topRightCorner<3, 1>()).norm();
  const double rotation =
      rotationError(target.topLeftCorner<3, 3>(), pose.topLeftCorner<3, 3>()).norm();
  if (position < kPositionTolerance && rotation < kRotationTolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "q = " << q.transpose() << " misses the target by "
                                       << position << " m and " << rotation << " rad";
}

}  // namespace kdl_solver_test
