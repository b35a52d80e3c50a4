// Eigen entry points to the closed-form solver.
#pragma once

#include <Eigen/Core>

#include <vector>

class IkFastTarvo {
 public:
  // Appends every joint solution of the flange pose (at least 3 x 4; the fourth row is not read)
  // to solutions, which is not emptied first; true when there is one.
  bool ikfastComputeIk(const Eigen::MatrixXd& pose, std::vector<std::vector<double>>& solutions);
  // False, with a line on stderr and pose untouched, unless joints holds six values.
  bool ikfastComputeFk(const std::vector<double>& joints, Eigen::Matrix4d& pose);
};
