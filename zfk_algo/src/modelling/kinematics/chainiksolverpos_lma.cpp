/*
 * Solves position inverse kinematics for a six-joint KDL chain by damped least squares
 * (Levenberg-Marquardt), starting from a given joint position. CartToJnt and CartToJntNearest both
 * go through SolveFromStart, which wraps the start into [-π, π] in `cur` and lets SolveLM leave
 * its answer in `tmp`; they differ in the iteration budget and in how they map `tmp` to q_out.
 * Within the solver, compute_fwdpos has to run before compute_jacobian for the same joints, since
 * it leaves the frames the Jacobian reads. Frames, matrices and joint vectors are reused members,
 * so concurrent calls on one object would overwrite each other's work.
 */
#include "modelling/kinematics/chainiksolverpos_lma.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

#include <Eigen/SVD>
#include <kdl/frames_io.hpp>

#include "modelling/model_log.h"

namespace Model {
namespace {

// Six joints make the 6-row Jacobian square, which the determinant test at the end of SolveLM
// needs.
constexpr unsigned kJoints = 6;

double TwoPi() { return KDL::PI + KDL::PI; }

// Vector part first, scalar last.
std::string Quaternion(const KDL::Rotation& r) {
  double x, y, z, w;
  r.GetQuaternion(x, y, z, w);
  std::ostringstream text;
  text << x << ", " << y << ", " << z << ", " << w;
  return text.str();
}

std::string FrameText(const KDL::Frame& frame) {
  std::ostringstream text;
  text << frame;
  return text.str();
}

}  // namespace

// The limits go into this class's own m_lower and m_upper; this constructor does not fill the
// base's m_min_joint and m_max_joint. m_chain_joints has to be set before ResizeWorkSpace reads
// it.
ChainIkSolverPos_LMA::ChainIkSolverPos_LMA(const KDL::Chain& chain, const RobDimensions&,
                                           const KDL::JntArray& lower, const KDL::JntArray& upper,
                                           const Weights& weights, double eps, double eps_joints,
                                           int maxiter)
    : m_chain(chain),
      m_lower(lower),
      m_upper(upper),
      m_weights(weights.data()),
      m_eps(eps),
      m_maxiter(maxiter),
      m_eps_joints(eps_joints),
      m_chain_joints(chain.getNrOfJoints()),
      cur(kJoints),
      tmp(kJoints) {
  ResizeWorkSpace();
}

// Takes the iteration limit before the tolerances, the reverse of the constructor it delegates to.
// The weights cover three position rows, then three rotation rows, so a rotation error of 0.01 rad
// adds only 0.0001 to the residual.
ChainIkSolverPos_LMA::ChainIkSolverPos_LMA(const KDL::Chain& chain, const RobDimensions& dims,
                                           const KDL::JntArray& lower, const KDL::JntArray& upper,
                                           int maxiter, double eps, double eps_joints)
    : ChainIkSolverPos_LMA(chain, dims, lower, upper, {1, 1, 1, 0.01, 0.01, 0.01}, eps, eps_joints,
                           maxiter) {}

ChainIkSolverPos_LMA::~ChainIkSolverPos_LMA() = default;

void ChainIkSolverPos_LMA::ResizeWorkSpace() {
  const unsigned n = m_chain_joints;
  q_work.resize(n);
  q_new.resize(n);
  diffq.resize(n);
  grad.resize(n);
  jac.resize(6, n);
  A.resize(n, n);
  lu = Eigen::PartialPivLU<Eigen::MatrixXd>(n);
  T_base_jointroot.resize(n);
  T_base_jointtip.resize(n);
}

// Has to be called after the number of joints in m_chain changes. Until then the position and
// Jacobian steps return without doing anything and SolveLM answers -13.
void ChainIkSolverPos_LMA::UpdateChainCounts() {
  m_chain_joints = m_chain.getNrOfJoints();
  ResizeWorkSpace();
}

// Walks the chain from base to tip and records the frame before and after each moving joint. On a
// size mismatch it returns silently and the frames of the previous call remain.
void ChainIkSolverPos_LMA::compute_fwdpos(const KDL::JntArray& q) {
  if (m_chain.getNrOfJoints() != m_chain_joints || q.rows() != m_chain_joints) return;
  T_base_head = KDL::Frame::Identity();
  unsigned j = 0;
  for (const KDL::Segment& segment : m_chain.segments) {
    // A fixed segment moves the frame but uses no joint value, so j does not advance;
    // compute_jacobian skips the same segments to keep its columns aligned.
    if (segment.getJoint().getType() == KDL::Joint::None) {
      T_base_head = T_base_head * segment.pose(0.0);
      continue;
    }
    T_base_jointroot[j] = T_base_head;
    T_base_head = T_base_head * segment.pose(q(j));
    T_base_jointtip[j] = T_base_head;
    ++j;
  }
}

// Builds one column per moving joint from the frames compute_fwdpos stored, so it is valid only if
// that ran last with the same q.
void ChainIkSolverPos_LMA::compute_jacobian(const KDL::JntArray& q) {
  if (m_chain.getNrOfJoints() != m_chain_joints || q.rows() != m_chain_joints) return;
  unsigned j = 0;
  for (const KDL::Segment& segment : m_chain.segments) {
    if (segment.getJoint().getType() == KDL::Joint::None) continue;
    // The twist at unit joint speed is turned into base orientation, then its reference point is
    // moved from the joint's tip to the chain's tip, so that all columns describe the motion of
    // the same point.
    KDL::Twist t = T_base_jointroot[j].M * segment.twist(q(j), 1.0);
    t = t.RefPoint(T_base_head.p - T_base_jointtip[j].p);
    for (int k = 0; k < 3; ++k) {
      jac(k, j) = t.vel(k);
      jac(k + 3, j) = t.rot(k);
    }
    ++j;
  }
}

// The difference runs from the current tip to the target, which is why SolveLM adds its step to
// the joints. Linear parts come first, matching the row order of the Jacobian.
ChainIkSolverPos_LMA::Vector6 ChainIkSolverPos_LMA::WeightedResidual(
    const KDL::Frame& target) const {
  const KDL::Twist d = KDL::diff(T_base_head, target, 1.0);
  Vector6 residual;
  residual << d.vel(0), d.vel(1), d.vel(2), d.rot(0), d.rot(1), d.rot(2);
  return m_weights.asDiagonal() * residual;
}

// Overwrites `jac` with the weighted matrix; code that needs the plain one has to call
// compute_jacobian again.
void ChainIkSolverPos_LMA::WeightedJacobian(const KDL::JntArray& q) {
  compute_jacobian(q);
  jac = m_weights.asDiagonal() * jac;
}

int ChainIkSolverPos_LMA::SolveLM(const KDL::JntArray& q_init, const KDL::Frame& target,
                                  KDL::JntArray& q_out, int iterations) {
  if (m_chain.getNrOfJoints() != m_chain_joints) return -13;
  if (m_chain_joints != kJoints || q_init.rows() != m_chain_joints ||
      q_out.rows() != m_chain_joints) {
    return -14;
  }
  // Stopping is held back until the fifth iteration, or until the last one when fewer are allowed.
  const int min_iterations = std::min(iterations, 5);

  q_work = q_init;
  compute_fwdpos(q_work);
  Vector6 residual = WeightedResidual(target);
  double norm = residual.norm();
  WeightedJacobian(q_work);
  grad.noalias() = jac.transpose() * residual;

  // Only a start that meets the target exactly skips the iteration.
  bool converged = norm <= 0.0;
  if (!converged) {
    double lambda = 10.0;
    double v = 2.0;
    double dist = 0.0;
    for (int i = 1; i <= iterations; ++i) {
      A.noalias() = jac.transpose() * jac;
      // A positive lambda makes the matrix positive definite, so the step can be solved even where
      // the Jacobian is singular. A larger lambda gives a shorter step.
      A.diagonal().array() += lambda;
      lu.compute(A);
      diffq = lu.solve(grad);

      const bool stalled = diffq.cwiseAbs().maxCoeff() < m_eps_joints ||
                           grad.squaredNorm() < m_eps_joints * m_eps_joints;
      // `dist` changes only on accepted steps, so a stall cannot end the loop before the joints
      // have moved away from the start.
      if (stalled && dist > 1e-11 && i >= min_iterations) break;

      q_new.data = q_work.data + diffq;
      compute_fwdpos(q_new);
      const Vector6 residual_new = WeightedResidual(target);
      const double norm_new = residual_new.norm();
      // Compares the actual drop of the squared error with the drop the linear model predicted;
      // near 1 the model fits well, and zero or less means the step did not help.
      const double rho = (norm * norm - norm_new * norm_new) / diffq.dot(lambda * diffq + grad);
      if (rho > 0) {
        q_work = q_new;
        residual = residual_new;
        dist = (q_work.data - q_init.data).norm();
        // Leaves before `norm` is updated, so the `converged` flag and not `norm` has to carry the
        // success to the end.
        if (m_eps > norm_new && dist > 1e-11 && i >= min_iterations) {
          converged = true;
          break;
        }
        WeightedJacobian(q_work);
        grad.noalias() = jac.transpose() * residual;
        v = 2.0;
        norm = norm_new;
        const double t = 2 * rho - 1;
        // A good step lowers the damping and a poor one raises it: rho = 1 gives the factor 1/3
        // (10 becomes 3.33), rho = 0.5 gives 1, and rho = 0.1 gives 1.512.
        lambda *= std::max(1.0 / 3.0, 1 - t * t * t);
      } else {
        // A rejected step keeps the joints and raises the damping ever faster: starting from 10,
        // three rejections in a row give 20, 80 and 640. This branch also catches a rho that is
        // not a number.
        lambda *= v;
        v *= 2;
      }
    }
  }

  // The best joints found are handed back for the failure codes -8 and -2 as well.
  q_out = q_work;
  compute_fwdpos(q_out);
  // The determinant is taken from the unweighted Jacobian, so the weights do not shift the
  // singularity test. Its position rows carry the chain's length unit, so the threshold depends on
  // that unit. The test comes first: a converged result near a singularity still returns -8.
  compute_jacobian(q_out);
  lu.compute(jac);
  if (std::fabs(lu.determinant()) < 8e-5) return -8;
  if (converged) return 0;
  // Covers a stall or an exhausted iteration budget. The norm is the weighted one, so with
  // rotation weights of 0.01 a pure rotation error of 0.01 rad just reaches the limit of 1e-4.
  return norm > 1e-4 ? -2 : 0;
}

// A start with more than six rows is accepted and its first six are used, while q_out must have
// exactly six. The turn counts go to AxisScope so that the caller can restore them: 7.0 is stored
// as count 1 and 0.717. q_out is only measured here, not written.
int ChainIkSolverPos_LMA::SolveFromStart(const KDL::JntArray& q_init, const KDL::JntArray& q_out,
                                         const KDL::Frame& target, int iterations,
                                         Turns6& AxisScope) {
  if (m_chain.getNrOfJoints() != m_chain_joints) return -13;
  if (m_chain_joints != kJoints || q_init.rows() < kJoints || q_out.rows() != kJoints ||
      m_lower.rows() < kJoints || m_upper.rows() < kJoints) {
    return -14;
  }
  for (unsigned j = 0; j < kJoints; ++j) {
    const Turns turns = DecomposeTurns(q_init(j));
    AxisScope[j] = turns.count;
    cur(j) = turns.remainder;
  }
  SetToZero(tmp);
  return SolveLM(cur, target, tmp, iterations);
}

// The margin points inward: a joint exactly on its limit, or within 1e-8 of it, counts as outside.
// This differs from the base class, whose tolerance widens the limits.
int ChainIkSolverPos_LMA::FirstJointOutsideLimits(const KDL::JntArray& q) const {
  for (unsigned i = 0; i < kJoints; ++i) {
    if (q(i) < m_lower(i) + 1e-8 || q(i) > m_upper(i) - 1e-8) return static_cast<int>(i);
  }
  return -1;
}

std::string ChainIkSolverPos_LMA::JointRecord(const KDL::JntArray& q_init, const Turns6* AxisScope,
                                              const KDL::JntArray& q_out, unsigned written) const {
  std::ostringstream text;
  text << "curJnt_origin = \n" << FormatJoints(q_init) << "\n";
  if (AxisScope) {
    KDL::JntArray scope(kJoints);
    for (unsigned j = 0; j < kJoints; ++j) scope(j) = (*AxisScope)[j];
    text << "AxisScope = \n" << FormatJoints(scope) << "\n";
  }
  // Only the first `written` joints are printed, because a refused jump leaves the later rows of
  // q_out unset by this call.
  KDL::JntArray partial(written);
  for (unsigned j = 0; j < written; ++j) partial(j) = q_out(j);
  text << "curJntPose after map to -KDL::PI~KDL::PI = \n"
       << FormatJoints(cur) << "\n"
       << "OutJointPose_temp = \n"
       << FormatJoints(tmp) << "\n"
       << "Limit = \n"
       << FormatJoints(m_lower) << "\n~\n"
       << FormatJoints(m_upper) << "\n"
       << "OutJointPose = \n"
       << FormatJoints(partial) << "\n";
  return text.str();
}

int ChainIkSolverPos_LMA::CartToJnt(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                                    KDL::JntArray& q_out) {
  Turns6 AxisScope{};
  // On failure q_out is still untouched, since the solver writes into `tmp`.
  const int result = SolveFromStart(q_init, q_out, p_in.m_frame, m_maxiter, AxisScope);
  if (result != 0) return result;

  const double two_pi = TwoPi();
  for (unsigned j = 0; j < kJoints; ++j) {
    const double delta = tmp(j) - cur(j);
    const int k = AxisScope[j];
    // The solution is put back on the start's turns. A start of 3.3 has k = 1 and cur = -2.983;
    // tmp = -2.9 becomes 3.383, while tmp = 3.1 lies across the border (delta 6.083) and is
    // written with k - 1 = 0, as 3.1.
    if (std::fabs(delta) < KDL::PI / 2) {
      q_out(j) = tmp(j) + two_pi * k;
    } else if (delta > KDL::PI) {
      q_out(j) = tmp(j) + two_pi * (k - 1);
    } else if (delta < -KDL::PI) {
      q_out(j) = tmp(j) + two_pi * (k + 1);
    } else {
      if (k == 0) {
        const KDL::Frame& target = p_in.m_frame;
        MODEL_LOG << "curFlanPose = \n" << FrameText(target);
        MODEL_LOG << "curFlanPose.q = " << Quaternion(target.M);
        MODEL_LOG << "target_Flan.psi = " << p_in.m_psi;
        MODEL_LOG << "target_Flan.Frame = \n" << FrameText(target);
        MODEL_LOG << "target_Flan.q = " << Quaternion(target.M);
      }
      MODEL_LOG << "tempQ = " << std::fabs(delta);
      MODEL_LOG << JointRecord(q_init, nullptr, q_out, j);
      // A change between a quarter and a half turn is refused as a jump: -4 if the start lay
      // beyond ±π, -5 if within. Joints before j have already been written.
      return k != 0 ? -4 : -5;
    }
  }

  // The limits apply to the joints with their turns restored, so the check follows the loop; on -6
  // q_out holds the rejected values.
  const int outside = FirstJointOutsideLimits(q_out);
  if (outside >= 0) {
    MODEL_LOG << JointRecord(q_init, &AxisScope, q_out, kJoints);
    m_error_text = "第" + std::to_string(outside + 1) + "轴超出运动范围, ";
    return -6;
  }
  return 0;
}

int ChainIkSolverPos_LMA::CartToJntNearest(const KDL::JntArray& q_init,
                                           const GeneralizedFrame& p_in, KDL::JntArray& q_out) {
  // The product is formed in 64 bits and then capped, because seven times a large m_maxiter can
  // exceed int.
  const int64_t iterations =
      std::min<int64_t>(int64_t{7} * m_maxiter, std::numeric_limits<int>::max());
  Turns6 AxisScope{};
  const int result =
      SolveFromStart(q_init, q_out, p_in.m_frame, static_cast<int>(iterations), AxisScope);
  if (result != 0) return result;

  // The answer is reduced to [-π, π] and the start's turns are not restored, so no jump test
  // applies. AxisScope serves only the log record.
  for (unsigned j = 0; j < kJoints; ++j) q_out(j) = DecomposeTurns(tmp(j)).remainder;
  if (FirstJointOutsideLimits(q_out) >= 0) {
    MODEL_LOG << JointRecord(q_init, &AxisScope, q_out, kJoints);
    return -6;
  }
  return 0;
}

// Both sizes are checked before either array is assigned, so a refused call leaves the old limits
// intact.
bool ChainIkSolverPos_LMA::SetJntLimits(const KDL::JntArray& q_min, const KDL::JntArray& q_max) {
  if (q_min.rows() != m_lower.rows() || q_max.rows() != m_upper.rows()) return false;
  m_lower = q_min;
  m_upper = q_max;
  return true;
}

bool ChainIkSolverPos_LMA::SetSolverPara(int maxiter, double eps, double eps_joints) {
  m_maxiter = maxiter;
  m_eps = eps;
  m_eps_joints = eps_joints;
  return true;
}

// Appends nothing and reports 0: the iteration yields one answer per start, not a list.
// CartToJntNearest is overridden here and does not use this method.
int ChainIkSolverPos_LMA::InverseKinematics(const GeneralizedFrame&, IkSolutions&) { return 0; }

const char* ChainIkSolverPos_LMA::strError(int code) const {
  switch (code) {
    case 0:
      return "No error";
    case 1:
      return "Converged but degraded solution";
    case -2:
      return "The requested index is out of range";
    case -8:
      return " Singular point";
    case -11:
      return "Failed to converge";
    case -12:
      return "Undefined value";
    case -13:
      return "Internal data structures not up to date with Chain";
    case -14:
      return "The size of the input does not match the internal state";
    case -15:
      return "The maximum number of iterations is exceeded";
    case -17:
      return "The requested function is not yet implemented";
    case -18:
      return "SVD failed";
    case -19:
      return "Exceeded maxiteration";
    case -100:
      return "The gradient of E towards the joints is to small";
    case -101:
      return "The joint position increments are to small";
    default:
      return "Unknown error";
  }
}

// Recomputes the shared frames and the unweighted Jacobian for q, replacing what the last solve
// left there. A smallest singular value near zero shows that the pose is close to a singularity.
void ChainIkSolverPos_LMA::display_jac(const KDL::JntArray& q) {
  if (m_chain.getNrOfJoints() != m_chain_joints || q.rows() != m_chain_joints) return;
  compute_fwdpos(q);
  compute_jacobian(q);
  const Eigen::JacobiSVD<Eigen::Matrix<double, 6, Eigen::Dynamic>> svd(jac);
  std::cout << "Singular values : " << svd.singularValues().transpose() << "\n";
}

}  // namespace Model
