/*
 * Converts between Eigen poses and the flat arrays of the closed-form solver, in both directions.
 * The inverse call copies each solution out of the solver's list into a plain joint vector; the
 * forward call checks the joint count first, because the solver gets a bare pointer without a
 * length.
 */
#include "kinematics/ikfast_tarvo_wrapper.h"

#include <iostream>

#include "kinematics/ikfast_tarvo.h"

bool IkFastTarvo::ikfastComputeIk(const Eigen::MatrixXd& pose,
                                  std::vector<std::vector<double>>& solutions) {
  ikfast_tarvo::IkReal eerot[9];
  ikfast_tarvo::IkReal eetrans[3];
  for (int r = 0; r < 3; ++r) {
    // Row-major order, as the solver expects: pose(1, 2) goes to eerot[5].
    for (int k = 0; k < 3; ++k) eerot[3 * r + k] = pose(r, k);
    eetrans[r] = pose(r, 3);
  }
  ikfast::IkSolutionList<ikfast_tarvo::IkReal> list;
  const bool found = ikfast_tarvo::ComputeIk(eetrans, eerot, nullptr, list);
  std::vector<double> joints(ikfast_tarvo::GetNumJoints());
  for (std::size_t i = 0; i < list.GetNumSolutions(); ++i) {
    list.GetSolution(i).GetSolution(joints, {});
    solutions.push_back(joints);
  }
  return found;
}

bool IkFastTarvo::ikfastComputeFk(const std::vector<double>& joints, Eigen::Matrix4d& pose) {
  if (joints.size() != static_cast<std::size_t>(ikfast_tarvo::GetNumJoints())) {
    std::cerr << "[ikfastComputeFk] Joint number mismatch!" << std::endl;
    return false;
  }
  ikfast_tarvo::IkReal eerot[9];
  ikfast_tarvo::IkReal eetrans[3];
  ikfast_tarvo::ComputeFk(joints.data(), eetrans, eerot);
  // Supplies the bottom row 0 0 0 1, which the loop below does not write.
  pose.setIdentity();
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) pose(r, k) = eerot[3 * r + k];
    pose(r, 3) = eetrans[r];
  }
  return true;
}
