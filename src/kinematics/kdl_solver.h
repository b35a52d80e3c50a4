// Forward and numeric inverse kinematics of the arm on the KDL chain of its URDF, from
// "base_link" to "link6". Poses are 4x4 homogeneous transforms of "link6" in "base_link";
// lengths in metres, angles in radians.
//
// Thread safety: no locks, and the KDL solvers keep working state between calls, so one
// object serves one thread at a time.
#pragma once

#include <Eigen/Core>
#include <kdl/chain.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainiksolverpos_lma.hpp>

#include <memory>
#include <vector>

// One row of a modified DH table.
struct MDHParams {
  double alpha;  // twist alpha(i-1)
  double a;      // length a(i-1)
  double d;      // offset d(i)
  double theta;  // joint angle offset theta(i)
};

class InverseKinematicsSolver {
 public:
  InverseKinematicsSolver();
  ~InverseKinematicsSolver();
  // Both solvers refer to the chain member, so the object never moves.
  InverseKinematicsSolver(const InverseKinematicsSolver&) = delete;
  InverseKinematicsSolver& operator=(const InverseKinematicsSolver&) = delete;
  InverseKinematicsSolver(InverseKinematicsSolver&&) = delete;
  InverseKinematicsSolver& operator=(InverseKinematicsSolver&&) = delete;

  // Stores and logs the first six rows of the MDH table, then builds the chain from the URDF
  // of the package vardek_arm_description and both solvers on it. Failures to load the URDF,
  // build the tree or extract the chain are logged and leave a chain without joints. A package
  // that cannot be found throws (the package index's exception) before the chain is touched.
  // A later call rebuilds the chain and both solvers.
  void updateMDH(const std::vector<double>& d, const std::vector<double>& a,
                 const std::vector<double>& alpha, const std::vector<double>& theta);

  // Throws std::runtime_error unless q holds one value per chain joint (and before
  // updateMDH), or when the solver fails.
  Eigen::Matrix4d forwardKinematics(const Eigen::VectorXd& q);
  // Levenberg-Marquardt solve from the seed (at least six values). Returns the solver's six
  // values whatever the outcome; ok tells whether it converged.
  Eigen::VectorXd inverseKinematics(const Eigen::Matrix4d& target, bool& ok,
                                    const Eigen::VectorXd& seed);

  // Modified DH link transform RotX(alpha) TransX(a) RotZ(theta) TransZ(d).
  Eigen::Matrix4d mdhMatrix(double alpha, double a, double d, double theta);
  // Translation of first minus that of second, then the rotation vector of first's rotation
  // times second's rotation transposed.
  Eigen::VectorXd poseError(const Eigen::Matrix4d& first, const Eigen::Matrix4d& second);
  // Smallest singular value of the chain's Jacobian at q (of J^T J, J being 6 x n); 0 on
  // success, -1 when the Jacobian cannot be computed (value untouched).
  int getMinEigenvalue(const std::vector<double>& q, double& value);
  // Smallest singular value of m when square, otherwise of m^T m.
  double getMinEigenvalue(const Eigen::MatrixXd& m);

 private:
  std::vector<MDHParams> mdh_params_;
  // Tuning values kept with the table; the inverse solver takes its own settings.
  int max_iterations_;
  double step_size_;
  double tolerance_;
  KDL::Chain chain_;
  std::shared_ptr<KDL::ChainIkSolverPos_LMA> ik_solver_;
  std::shared_ptr<KDL::ChainFkSolverPos_recursive> fk_solver_;
};

// Rotation vector (axis times angle) of r2 r1^T; zero when the two are within about 1.81
// degrees of each other.
Eigen::Vector3d rotationError(const Eigen::Matrix3d& r1, const Eigen::Matrix3d& r2);
