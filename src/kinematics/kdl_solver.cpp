/*
 * Answers forward, inverse and Jacobian queries on a joint chain read from the installed URDF, and
 * offers DH and pose-difference helpers that need no chain. updateMDH has to run before the
 * queries: it fills chain_, which both stored solvers and the Jacobian solver made per call work
 * on. The DH rows it receives are stored and logged but do not shape the chain. Inverse targets
 * are reduced to a position and three angles before the numeric solve starts from the caller's
 * seed.
 */
#include "kinematics/kdl_solver.h"

#include <urdf_parser/urdf_parser.h>
#include <Eigen/SVD>
#include <ament_index_cpp/get_package_share_directory.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <kdl/frames.hpp>
#include <kdl/jacobian.hpp>
#include <kdl/jntarray.hpp>
#include <kdl/tree.hpp>
#include <kdl_parser/kdl_parser.hpp>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "vardek_machine/logger.h"

namespace {

constexpr char kDescriptionPackage[] = "vardek_arm_description";
constexpr char kUrdfFile[] = "/urdf/TVR5-Q800-H4T3N4P/TVR5-Q800-H4T3N4P_arm_default.urdf";
constexpr char kBaseLink[] = "base_link";
constexpr char kTipLink[] = "link6";
constexpr char kSizeMismatch[] = "FK q size mismatch with KDL chain.";

constexpr size_t kMdhRows = 6;
constexpr unsigned kIkJoints = 6;
constexpr double kIkPoseTolerance = 0.00001;
constexpr int kIkMaxIterations = 1000;
constexpr double kIkJointStepTolerance = 1e-10;

constexpr double kPi = 3.141592653589793;

// x, y, z, roll, pitch, yaw with the rotation Rz(yaw) Ry(pitch) Rx(roll).
std::vector<double> matrix4dToXYZRPY(const Eigen::Matrix4d& t) {
  const Eigen::Matrix3d r = t.topLeftCorner<3, 3>();
  // The first column is (cos yaw cos pitch, sin yaw cos pitch, -sin pitch), so this is |cos
  // pitch|. Taking the non-negative root keeps pitch within +-90 degrees.
  const double sy = std::sqrt(r(0, 0) * r(0, 0) + r(1, 0) * r(1, 0));
  double roll = 0.0;
  double yaw = 0.0;
  const double pitch = std::atan2(-r(2, 0), sy);
  if (sy < 1e-6) {
    // Pitch at +-90 degrees: roll and yaw turn about one axis; all of it goes to roll.
    roll = std::atan2(-r(1, 2), r(1, 1));
  } else {
    roll = std::atan2(r(2, 1), r(2, 2));
    yaw = std::atan2(r(1, 0), r(0, 0));
  }
  return {t(0, 3), t(1, 3), t(2, 3), roll, pitch, yaw};
}

// Rotation axis of a rotation e by close to pi, where the skew part of e vanishes: the
// symmetric part is I + (1 - cos angle)(axis axis^T - I). The sign follows the skew part.
Eigen::Vector3d axisNearHalfTurn(const Eigen::Matrix3d& e, double cos_angle,
                                 const Eigen::Vector3d& skew) {
  // Solved for axis axis^T. A half turn about z has e = diag(-1, -1, 1) and cosine -1, which gives
  // diag(0, 0, 1).
  const Eigen::Matrix3d outer =
      ((e + e.transpose()) / 2 - cos_angle * Eigen::Matrix3d::Identity()) / (1 - cos_angle);
  Eigen::Index k = 0;
  // Column k is the axis times its k-th component. The squares of a unit axis sum to 1, so the
  // largest is at least 1/3 and normalising never divides by a tiny length.
  outer.diagonal().maxCoeff(&k);
  const Eigen::Vector3d axis = outer.col(k).normalized();
  return axis.dot(skew) < 0 ? Eigen::Vector3d(-axis) : axis;
}

}  // namespace

Eigen::Vector3d rotationError(const Eigen::Matrix3d& r1, const Eigen::Matrix3d& r2) {
  const Eigen::Matrix3d e = r2 * r1.transpose();
  // The trace is 1 + 2 cos(theta). Rounding can push it slightly outside [-1, 3], where acos would
  // return NaN.
  const double c = std::max(std::min(e.trace(), 3.0), -1.0);
  if (c > 2.999) return Eigen::Vector3d::Zero();
  const double theta = std::acos((c - 1) / 2);
  const Eigen::Vector3d skew(e(2, 1) - e(1, 2), e(0, 2) - e(2, 0), e(1, 0) - e(0, 1));
  // Near a half turn sin(theta) and the skew part both vanish; their ratio loses all digits.
  if (theta > kPi - 1e-3) return theta * axisNearHalfTurn(e, std::cos(theta), skew);
  // The skew vector is 2 sin(theta) times the axis. A quarter turn about z gives skew (0, 0, 2)
  // and a factor of pi/4, hence (0, 0, pi/2). The two early returns keep sin(theta) away from zero
  // here.
  return theta / (2 * std::sin(theta)) * skew;
}

InverseKinematicsSolver::InverseKinematicsSolver()
    : max_iterations_(1000), step_size_(0.01), tolerance_(0.00001) {}

// Members go in reverse order: both solvers before the chain they refer to.
InverseKinematicsSolver::~InverseKinematicsSolver() = default;

void InverseKinematicsSolver::updateMDH(const std::vector<double>& d, const std::vector<double>& a,
                                        const std::vector<double>& alpha,
                                        const std::vector<double>& theta) {
  // All four columns are checked before anything is stored, so a short one leaves the object as it
  // was.
  for (const std::vector<double>* column : {&d, &a, &alpha, &theta}) {
    if (column->size() < kMdhRows) throw std::invalid_argument("MDH table needs six rows");
  }
  mdh_params_.resize(kMdhRows);
  for (size_t i = 0; i < kMdhRows; ++i) {
    mdh_params_[i] = {alpha[i], a[i], d[i], theta[i]};
    VARDEK_INFO("加载dh参数：alpah{}", mdh_params_[i].alpha);
  }
  VARDEK_INFO("test");
  const std::string share = ament_index_cpp::get_package_share_directory(kDescriptionPackage);
  VARDEK_INFO("test1");

  const std::string urdf_path = share + kUrdfFile;
  const urdf::ModelInterfaceSharedPtr model = urdf::parseURDFFile(urdf_path);
  if (model) {
    VARDEK_INFO("URDF模型加载成功");
  } else {
    VARDEK_ERROR("无法加载URDF模型:{}", urdf_path);
  }

  KDL::Tree tree("root");
  // The null test must come first, as the model is dereferenced after it. On failure the tree has
  // no base or tip link, and the chain extraction below then fails too.
  if (!model || !kdl_parser::treeFromUrdfModel(*model, tree)) {
    VARDEK_ERROR("无法从URDF创建KDL树");
  }

  // The solvers refer to the chain: release them before it changes.
  fk_solver_.reset();
  ik_solver_.reset();
  chain_ = KDL::Chain();
  if (tree.getChain(kBaseLink, kTipLink, chain_)) {
    VARDEK_INFO("成功创建机器人链，关节数量:{}", chain_.getNrOfJoints());
  } else {
    VARDEK_ERROR("无法获取机器人链");
  }

  // Built even when the chain came out empty; forwardKinematics then rejects any non-empty q by
  // its size.
  ik_solver_ = std::make_shared<KDL::ChainIkSolverPos_LMA>(chain_, kIkPoseTolerance,
                                                           kIkMaxIterations, kIkJointStepTolerance);
  fk_solver_ = std::make_shared<KDL::ChainFkSolverPos_recursive>(chain_);
}

Eigen::Matrix4d InverseKinematicsSolver::forwardKinematics(const Eigen::VectorXd& q) {
  if (!fk_solver_ || q.size() != static_cast<Eigen::Index>(chain_.getNrOfJoints())) {
    throw std::runtime_error(kSizeMismatch);
  }
  KDL::JntArray joints(static_cast<unsigned>(q.size()));
  joints.data = q;
  KDL::Frame frame;
  if (fk_solver_->JntToCart(joints, frame, -1) < 0) {
    throw std::runtime_error("KDL FK solver failed.");
  }
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) pose(i, j) = frame.M(i, j);
    pose(i, 3) = frame.p(i);
  }
  return pose;
}

Eigen::VectorXd InverseKinematicsSolver::inverseKinematics(const Eigen::Matrix4d& target, bool& ok,
                                                           const Eigen::VectorXd& seed) {
  // Starts as six zeros, which is what the caller gets when there is no solver or the seed is too
  // short.
  KDL::JntArray solution(kIkJoints);
  ok = false;
  if (!ik_solver_ || seed.size() < kIkJoints) return solution.data;

  const std::vector<double> xyzrpy = matrix4dToXYZRPY(target);
  // KDL composes the angles in the same order, Rz Ry Rx. Going through angles also yields a proper
  // rotation when the target's is slightly off orthonormal.
  const KDL::Frame goal(KDL::Rotation::RPY(xyzrpy[3], xyzrpy[4], xyzrpy[5]),
                        KDL::Vector(xyzrpy[0], xyzrpy[1], xyzrpy[2]));
  KDL::JntArray initial(kIkJoints);
  initial.data = seed.head(kIkJoints);
  ok = ik_solver_->CartToJnt(initial, goal, solution) >= 0;
  return solution.data;
}

Eigen::Matrix4d InverseKinematicsSolver::mdhMatrix(double alpha, double a, double d, double theta) {
  const double ct = std::cos(theta);
  const double st = std::sin(theta);
  const double ca = std::cos(alpha);
  const double sa = std::sin(alpha);
  Eigen::Matrix4d t;
  // The translation is a along x plus d along the turned z axis (0, -sa, ca): alpha = pi/2, a =
  // 0.1 and d = 0.2 give (0.1, -0.2, 0).
  t << ct, -st, 0, a,                  //
      st * ca, ct * ca, -sa, -sa * d,  //
      st * sa, ct * sa, ca, ca * d,    //
      0, 0, 0, 1;
  return t;
}

Eigen::VectorXd InverseKinematicsSolver::poseError(const Eigen::Matrix4d& first,
                                                   const Eigen::Matrix4d& second) {
  Eigen::VectorXd error(6);
  error.head<3>() = first.topRightCorner<3, 1>() - second.topRightCorner<3, 1>();
  // The arguments are swapped because rotationError measures from its first argument to its
  // second; this way both halves point from second to first. The rotation half is exactly zero for
  // small differences.
  error.tail<3>() = rotationError(second.topLeftCorner<3, 3>(), first.topLeftCorner<3, 3>());
  return error;
}

int InverseKinematicsSolver::getMinEigenvalue(const std::vector<double>& q, double& value) {
  const unsigned n = static_cast<unsigned>(q.size());
  KDL::JntArray joints(n);
  for (unsigned i = 0; i < n; ++i) joints(i) = q[i];
  KDL::Jacobian jacobian(n);
  KDL::ChainJntToJacSolver solver(chain_);
  if (solver.JntToJac(joints, jacobian, -1) < 0) return -1;
  // The conversion to MatrixXd selects the matrix overload. With six joints J is square and is
  // used directly.
  value = getMinEigenvalue(Eigen::MatrixXd(jacobian.data));
  return 0;
}

double InverseKinematicsSolver::getMinEigenvalue(const Eigen::MatrixXd& m) {
  // For a non-square m the result is on a squared scale: a tall matrix with smallest singular
  // value 0.1 gives 0.01.
  const Eigen::MatrixXd s = m.rows() == m.cols() ? m : Eigen::MatrixXd(m.transpose() * m);
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(s, Eigen::ComputeThinU | Eigen::ComputeThinV);
  // Singular values are never negative, so for a square m this can differ from the smallest
  // eigenvalue: diag(-3, 1) gives 1.
  return svd.singularValues().minCoeff();
}
