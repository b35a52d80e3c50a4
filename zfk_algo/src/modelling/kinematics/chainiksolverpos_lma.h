// Numeric position IK of a six-joint chain: a damped least-squares (Levenberg-Marquardt)
// iteration on the weighted pose error, brought back to the turns of the start position and
// checked against the joint limits.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <Eigen/Core>
#include <Eigen/LU>
#include <kdl/chain.hpp>
#include <kdl/frames.hpp>

#include "modelling/kinematics/chainiksolverpos_analytical.h"

namespace Model {

class ChainIkSolverPos_LMA : public ChainIkSolverPosAnalytical {
 public:
  // Weights of the pose error, translation (per metre) first, then rotation (per radian).
  using Weights = std::array<double, 6>;

  // The chain is kept by reference and must outlive the solver; the limits are copied. The
  // dimension record is not read. Work space is sized to the chain's joints here.
  ChainIkSolverPos_LMA(const KDL::Chain& chain, const RobDimensions& dims,
                       const KDL::JntArray& lower, const KDL::JntArray& upper,
                       const Weights& weights, double eps, double eps_joints, int maxiter);
  // Weights (1, 1, 1, 0.01, 0.01, 0.01).
  ChainIkSolverPos_LMA(const KDL::Chain& chain, const RobDimensions& dims,
                       const KDL::JntArray& lower, const KDL::JntArray& upper, int maxiter,
                       double eps, double eps_joints);
  ~ChainIkSolverPos_LMA() override;

  // Solves from q_init taken off its turns, then puts each joint back on the turn of q_init.
  // 0 success; -2 not converged (weighted residual above 1e-4); -4, -5 a joint moved by π/2 to
  // π (its start outside, inside [-π, π]); -6 a joint outside its limits narrowed by 1e-8
  // (error text set); -8 a singular result; -13 the chain changed since construction; -14
  // the chain does not have six joints, q_init fewer than six rows or q_out not six.
  int CartToJnt(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                KDL::JntArray& q_out) override;
  // As CartToJnt with seven times the iterations, every joint of the result wrapped into
  // [-π, π] instead of put back on its turn, and no error text.
  int CartToJntNearest(const KDL::JntArray& q_init, const GeneralizedFrame& p_in,
                       KDL::JntArray& q_out) override;
  // Replaces the limits when both arrays keep their row counts.
  bool SetJntLimits(const KDL::JntArray& q_min, const KDL::JntArray& q_max) override;
  bool SetSolverPara(int maxiter, double eps, double eps_joints) override;
  // Appends nothing: the solver has no closed form.
  int InverseKinematics(const GeneralizedFrame& p_in, IkSolutions& sols) override;
  // Text of a code of this solver.
  virtual const char* strError(int code) const;

  // The iteration itself, on joints as given: 0 converged, -2 not converged, -8 singular
  // result, -13 the chain changed, -14 arrays or chain not of six joints. q_out receives the
  // last iterate unless the sizes are refused.
  int SolveLM(const KDL::JntArray& q_init, const KDL::Frame& target, KDL::JntArray& q_out,
              int iterations);
  // Forward pass at q: the tip frame and the frames at both ends of every moving joint's segment.
  void compute_fwdpos(const KDL::JntArray& q);
  // Unweighted Jacobian at q, referred to the tip, from the frames of the last forward pass,
  // which must have been at q. Both do nothing when q or the chain no longer fit.
  void compute_jacobian(const KDL::JntArray& q);
  // Prints "Singular values : " and the singular values of the Jacobian at q to stdout.
  void display_jac(const KDL::JntArray& q);
  // Takes the chain's current joint count, clearing -13, and resizes the work space.
  void UpdateChainCounts();

  // Results of the last forward pass and Jacobian.
  const KDL::Frame& TipFrame() const { return T_base_head; }
  const Eigen::Matrix<double, 6, Eigen::Dynamic>& Jacobian() const { return jac; }

 private:
  using Vector6 = Eigen::Matrix<double, 6, 1>;
  // Revolutions taken off the start position, per joint.
  using Turns6 = std::array<int32_t, 6>;

  // Checks the sizes of the chain, the arrays and the limits, takes the turns off q_init into
  // `AxisScope` and `cur` and solves into `tmp`.
  int SolveFromStart(const KDL::JntArray& q_init, const KDL::JntArray& q_out,
                     const KDL::Frame& target, int iterations, Turns6& AxisScope);
  // Weighted residual between the tip frame of the last forward pass and the target.
  Vector6 WeightedResidual(const KDL::Frame& target) const;
  // Weighted Jacobian at q after a forward pass at q.
  void WeightedJacobian(const KDL::JntArray& q);
  // The first joint outside the limits narrowed by 1e-8, or -1.
  int FirstJointOutsideLimits(const KDL::JntArray& q) const;
  // Label and joint-array record of a failure; `written` rows of q_out are printed.
  std::string JointRecord(const KDL::JntArray& q_init, const Turns6* AxisScope,
                          const KDL::JntArray& q_out, unsigned written) const;
  void ResizeWorkSpace();

  const KDL::Chain& m_chain;
  KDL::JntArray m_lower;
  KDL::JntArray m_upper;
  Vector6 m_weights;  // the diagonal of W
  double m_eps;
  int32_t m_maxiter;
  double m_eps_joints;
  unsigned m_chain_joints;

  // Work space of one solve, sized to the joint count.
  KDL::JntArray q_work;
  KDL::JntArray q_new;
  Eigen::VectorXd diffq;
  Eigen::VectorXd grad;
  Eigen::Matrix<double, 6, Eigen::Dynamic> jac;
  Eigen::MatrixXd A;
  Eigen::PartialPivLU<Eigen::MatrixXd> lu;
  KDL::Frame T_base_head;
  std::vector<KDL::Frame> T_base_jointroot;
  std::vector<KDL::Frame> T_base_jointtip;
  KDL::JntArray cur;  // the start off its turns
  KDL::JntArray tmp;  // the solution of cur
};

}  // namespace Model
