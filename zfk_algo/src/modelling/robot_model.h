// The robot model library's description of one arm: its chain, joint models and limits,
// dimensions, gravity, payload capacity and dynamic parameters, and one instance of every solver
// the library offers over that chain.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <kdl/chain.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainfksolvervel_recursive.hpp>
#include <kdl/chainiksolvervel_pinv_givens.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <kdl/framevel.hpp>
#include <kdl/jntarray.hpp>
#include <kdl/jntarrayacc.hpp>

#include "modelling/dynamics/chaindynparam_payload.h"
#include "modelling/dynamics/chainidsolver_rne_payload.h"
#include "modelling/dynamics/linear_inverse_dynamic_solver.h"
#include "modelling/joint_model/joint_model.h"
#include "modelling/kinematics/chainfksolveracc_recursive.h"
#include "modelling/kinematics/chainiksolveracc_pinv_givens.h"
#include "modelling/kinematics/chainiksolverpos_analytical.h"

namespace Model {

// The interface of an arm model. Results: int 0 or a negative code, or bool.
class MechUnitModel {
 public:
  virtual ~MechUnitModel();
  MechUnitModel(const MechUnitModel&) = delete;
  MechUnitModel& operator=(const MechUnitModel&) = delete;

  virtual int JntToCart(const KDL::JntArray& q, KDL::Frame& p) = 0;
  virtual unsigned GetJntNum() = 0;
  // Stores the flag; nothing in the library reads it.
  virtual bool SetFlag(bool flag);
  virtual bool SetJntMaxJerk(unsigned index, double value) = 0;
  // Bounds are exclusive: joint i fails when it lies on or beyond its limit less `margin`;
  // `index` is written only on failure.
  virtual bool IsJntPosWithinLimits(const KDL::JntArray& q, unsigned& index, double margin) = 0;
  virtual bool IsJntVelWithinLimits(const KDL::JntArray& qd, unsigned& index, double margin) = 0;
  virtual bool IsJntAccWithinLimits(const KDL::JntArray& qdd, unsigned& index, double margin) = 0;
  virtual bool IsJntTrqWithinLimits(const KDL::JntArray& tau, unsigned& index, double margin) = 0;
  virtual std::vector<JointModel>& GetJointModels() = 0;
  virtual std::vector<double>& GetDhLengths() = 0;
  virtual std::vector<double>& GetWfParams() = 0;
  virtual std::vector<double>& GetWfParamsCopy() = 0;
  virtual std::vector<double>& GetNfParams() = 0;
  virtual double GetMaxLoad() = 0;
  virtual bool IsNearSingularity(const KDL::JntArray& q, double angle_eps) = 0;
  virtual bool IsSingular(const KDL::JntArray& q) = 0;
  virtual LinearInverseDynamicSolver* GetLinIdSolver() = 0;
  virtual ChainIdSolverRnePayload* GetIdSolver() = 0;
  virtual LinearInverseDynamicSolver* GetLinIdSolver2() = 0;
  virtual ChainDynParamPayload* GetDynParamSolver() = 0;
  virtual KDL::Vector& GetGravity() = 0;
  virtual RobDimensions& GetRobDimensions() = 0;
  virtual int GetGravityTrq(const KDL::JntArray& q, std::vector<double>& grav_ffw,
                            const LoadInertia& load) = 0;
  virtual int GetGravityTrq(const KDL::JntArray& q, KDL::JntArray& grav_ffw,
                            const LoadInertia& load) = 0;
  virtual std::vector<double>& GetLoadCoefs() = 0;
  // The flange's velocity, the tool point's (flange composed with `tool`) and that of the tip of
  // the first two segments.
  virtual int JntToToolVel(const KDL::JntArray& q, const KDL::JntArray& qdot,
                           const KDL::Frame& tool, KDL::FrameVel& tcp, KDL::FrameVel& flange,
                           KDL::FrameVel& seg2) = 0;
  virtual void DoNothing() = 0;
  // 1 translational, 2 rotational, 0 for an index beyond the joints.
  virtual int GetJntMotionType(const unsigned& index) = 0;
  virtual bool IsNonCollabType();
  virtual bool SetKQ7IKSolverPara();
  virtual bool SetJntSoftLimit(const KDL::JntArray& lower, const KDL::JntArray& upper);
  virtual bool ApplySoftJntLimits();
  virtual bool ApplyWideJntLimits();

 protected:
  MechUnitModel() = default;

  bool m_flag = false;
  KDL::Chain m_chain;
  KDL::JntArrayAcc m_lower_limits;
  KDL::JntArrayAcc m_upper_limits;
  KDL::JntArray m_torque_limits;
  std::unique_ptr<KDL::ChainFkSolverPos_recursive> m_fk_pos;
  std::unique_ptr<KDL::ChainFkSolverVel_recursive> m_fk_vel;
  std::unique_ptr<KDL::ChainFkSolverAcc_recursive> m_fk_acc;
  std::unique_ptr<KDL::ChainJntToJacSolver> m_jac;
  std::unique_ptr<ChainIkSolverPosAnalytical> m_ik_pos;
  unsigned m_joint_num = 0;
  MechUnitType m_type = MechUnitType{};
};

// The model of one arm. Every solver works on the model's own copy of the chain; the model owns
// them all. Neither copyable nor movable, since the solvers refer to its members.
class RobotModel : public MechUnitModel {
 public:
  // One joint model per joint of `chain`: a chain of a fixed base segment followed by one
  // segment per joint. Throws only std::bad_alloc, releasing what was built.
  RobotModel(const RobDimensions& dims, const KDL::Vector& gravity, const std::vector<double>& wf,
             const std::vector<double>& nf, const std::vector<double>& load_coeffs, double max_load,
             const KDL::Chain& chain, const std::vector<JointModel>& joints, MechUnitType type,
             bool flag);
  ~RobotModel() override;

  // -1 with p unchanged when q does not have a row per joint model.
  int JntToCart(const KDL::JntArray& q, KDL::Frame& p) override;
  unsigned GetJntNum() override { return m_joint_num; }
  bool SetJntMaxJerk(unsigned index, double value) override;
  bool IsJntPosWithinLimits(const KDL::JntArray& q, unsigned& index, double margin) override;
  bool IsJntVelWithinLimits(const KDL::JntArray& qd, unsigned& index, double margin) override;
  bool IsJntAccWithinLimits(const KDL::JntArray& qdd, unsigned& index, double margin) override;
  bool IsJntTrqWithinLimits(const KDL::JntArray& tau, unsigned& index, double margin) override;
  std::vector<JointModel>& GetJointModels() override { return m_robot_joints; }
  std::vector<double>& GetDhLengths() override { return m_dh_lengths; }
  std::vector<double>& GetWfParams() override { return m_wf; }
  std::vector<double>& GetWfParamsCopy() override { return m_wf_copy; }
  std::vector<double>& GetNfParams() override { return m_nf; }
  double GetMaxLoad() override { return m_max_load; }
  // True as soon as one of the type's rules holds; true also for a q without a row per joint.
  bool IsNearSingularity(const KDL::JntArray& q, double angle_eps) override;
  bool IsSingular(const KDL::JntArray& q) override;
  LinearInverseDynamicSolver* GetLinIdSolver() override { return m_lin_id.get(); }
  ChainIdSolverRnePayload* GetIdSolver() override { return m_id.get(); }
  LinearInverseDynamicSolver* GetLinIdSolver2() override { return m_lin_id2.get(); }
  ChainDynParamPayload* GetDynParamSolver() override { return m_dyn_param.get(); }
  KDL::Vector& GetGravity() override { return m_gravity; }
  RobDimensions& GetRobDimensions() override { return m_dims; }
  // Gravity torques with `load` on the last segment (inertia about its centre of mass). -1 with
  // grav_ffw unchanged when a size does not match the joint models.
  int GetGravityTrq(const KDL::JntArray& q, std::vector<double>& grav_ffw,
                    const LoadInertia& load) override;
  int GetGravityTrq(const KDL::JntArray& q, KDL::JntArray& grav_ffw,
                    const LoadInertia& load) override;
  std::vector<double>& GetLoadCoefs() override { return m_load_coeffs; }
  int JntToToolVel(const KDL::JntArray& q, const KDL::JntArray& qdot, const KDL::Frame& tool,
                   KDL::FrameVel& tcp, KDL::FrameVel& flange, KDL::FrameVel& seg2) override;
  void DoNothing() override {}
  int GetJntMotionType(const unsigned& index) override;
  bool IsNonCollabType() override;
  // Logs that the arm is not of the series that has these solver settings; false.
  bool SetKQ7IKSolverPara() override;
  // Soft limits of every joint model, upper then lower per joint; false at the first refusal
  // (values accepted before it stay) or when an array has fewer rows than joint models.
  bool SetJntSoftLimit(const KDL::JntArray& lower, const KDL::JntArray& upper) override;
  // The joint models' soft limits, or ten times their hard limits, become the model's position
  // limits and the IK solver's; the solver's answer, or true without a solver.
  bool ApplySoftJntLimits() override;
  bool ApplyWideJntLimits() override;

  KDL::ChainFkSolverPos_recursive* GetFkPosSolver() { return m_fk_pos.get(); }
  ChainIkSolverPosAnalytical* GetIkPosSolver() { return m_ik_pos.get(); }
  KDL::ChainFkSolverVel_recursive* GetFkVelSolver() { return m_fk_vel.get(); }
  KDL::ChainFkSolverAcc_recursive* GetFkAccSolver() { return m_fk_acc.get(); }
  KDL::ChainJntToJacSolver* GetJacSolver() { return m_jac.get(); }
  KDL::ChainIkSolverVel_pinv_givens* GetIkVel() { return m_ik_vel.get(); }
  KDL::ChainIkSolverAcc_pinv_givens* GetIkAcc() { return m_ik_acc.get(); }

 private:
  void BuildDhLengths();
  void BuildIkSolver(const KDL::JntArray& q_min, const KDL::JntArray& q_max);
  void ComputeSingularityAngles();
  // Writes the position limits into the limit arrays and hands them to the IK solver.
  bool ApplyPositionLimits(const KDL::JntArray& lower, const KDL::JntArray& upper);
  // Whether the origin of the first `segments` segments' frame lies within 0.1 mm of the base
  // z axis; `origin` receives it.
  bool WristOnBaseAxis(const KDL::JntArray& q, int segments, KDL::Vector& origin);
  // The size check and its line, then the torques of q at rest with `load`, handed to `write`.
  int GravityTorques(const KDL::JntArray& q, std::size_t out_size, const LoadInertia& load,
                     const std::function<void(unsigned, double)>& write);

  RobDimensions m_dims;
  KDL::Vector m_gravity;
  std::unique_ptr<KDL::ChainIkSolverVel_pinv_givens> m_ik_vel;
  std::unique_ptr<KDL::ChainIkSolverAcc_pinv_givens> m_ik_acc;
  std::unique_ptr<ChainIdSolverRnePayload> m_id;
  std::unique_ptr<ChainDynParamPayload> m_dyn_param;
  std::unique_ptr<LinearInverseDynamicSolver> m_lin_id;
  std::unique_ptr<LinearInverseDynamicSolver> m_lin_id2;
  std::vector<JointModel> m_robot_joints;
  double m_sing_angle_a = 0.0;
  double m_sing_angle_b = 0.0;
  std::vector<double> m_dh_lengths;
  std::vector<double> m_wf;
  std::vector<double> m_wf_copy;
  std::vector<double> m_nf;
  std::vector<double> m_load_coeffs;
  double m_max_load;
};

}  // namespace Model
