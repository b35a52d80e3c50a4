// Rotation matrices from roll, pitch and yaw.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace orvis::arm_control::machine::utility {

// Rz(yaw)·Ry(pitch)·Rx(roll), angles in radians.
inline Eigen::Matrix3d RPYToMatrix(double roll, double pitch, double yaw) {
  return (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
          Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

}  // namespace orvis::arm_control::machine::utility
