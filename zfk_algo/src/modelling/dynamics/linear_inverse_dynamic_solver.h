// Joint torques as a regressor times base dynamic parameters, τ = Y(q, q̇, q̈)·p, for the arm
// types that have closed-form regressors (1, 2, 9, 10, 16, 17), with a flange payload folded
// into the parameters before every evaluation.
//
// A parameter vector is one block per joint in chain order: the link's inertial base parameters
// (block 0 holds the type's first-block count, every later block seven), followed in the
// with-friction set ("wf") by the joint's viscous, Coulomb and offset friction. The friction-free
// set ("nf") is the same without the friction entries. What each inertial entry stands for is
// written beside the regressors' generator (scripts/).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <kdl/frames.hpp>
#include <kdl/jntarray.hpp>

#include "modelling/joint_model/joint_model.h"

namespace Model {

struct TypeLayout;

// Parts of the joint torques of one motion, each of n entries.
struct TorqueComponents {
  explicit TorqueComponents(unsigned joints);

  static constexpr int kGravity = 0;
  static constexpr int kCoriolis = 1;  // Coriolis and centrifugal
  static constexpr int kInertial = 2;
  static constexpr int kTotal = 3;
  static constexpr int kFriction = 4;
  static constexpr int kViscous = 5;
  static constexpr int kCoulomb = 6;  // the Coulomb coefficient, not multiplied by a sign
  static constexpr int kOffset = 7;

  std::array<KDL::JntArray, 8> parts;
};

// Every torque operation returns 0, or -1 with its outputs unchanged when the type does not
// offer it, an input does not have n entries, an output has fewer than n, the payload mass is
// not within [0, maximum] (a mass that is not a number included), or the solver was built with
// a joint count or vectors that do not fit its type. Outputs are in N·m.
class LinearInverseDynamicSolver {
 public:
  enum class ParamSet { kWithFriction, kNoFriction };

  // Copies everything; the first 2·nj DH lengths are kept (nj at most 7). Vectors longer than the
  // type's table are accepted and their surplus is not read.
  LinearInverseDynamicSolver(unsigned int nj, const std::vector<double>& params_wf,
                             const std::vector<double>& params_nf,
                             const std::vector<double>& dh_lengths,
                             const std::vector<double>& load_coeffs, double max_load_mass,
                             const KDL::Vector& gravity, MechUnitType type);
  virtual ~LinearInverseDynamicSolver();
  LinearInverseDynamicSolver(const LinearInverseDynamicSolver&) = delete;
  LinearInverseDynamicSolver& operator=(const LinearInverseDynamicSolver&) = delete;

  // The loaded vector of `set` := its base vector with the payload added at the type's entries.
  // Reads the payload's mass, first moments and inertia (products only for 16 and 17). The
  // record's inertia is about the centre of mass; the parameters take it about the flange
  // origin, so the parallel-axis terms of m_cog are added first. Only the base copy is written
  // for a type without a variant or a solver whose vectors do not fit its type.
  void ApplyLoad(const LoadInertia& load_params, ParamSet set);
  // Fills the regressor of `set` (n rows, the set's length, row-major) at the joint values.
  // Does nothing for a type without a regressor or a solver whose sizes do not fit its type.
  void ComputeRegressor(MechUnitType type, ParamSet set, const KDL::JntArray& q,
                        const KDL::JntArray& qd, const KDL::JntArray& qdd);

  int GetTorqueComponentsWithFriction(const LoadInertia& load_params, const KDL::JntArray& q,
                                      const KDL::JntArray& qd, const KDL::JntArray& qdd,
                                      KDL::JntArray& total, KDL::JntArray& inertial,
                                      KDL::JntArray& coriolis, KDL::JntArray& friction,
                                      KDL::JntArray& gravity);
  int GetTorqueComponentsNoFriction(const LoadInertia& load_params, const KDL::JntArray& q,
                                    const KDL::JntArray& qd, const KDL::JntArray& qdd,
                                    KDL::JntArray& total, KDL::JntArray& inertial,
                                    KDL::JntArray& coriolis, KDL::JntArray& gravity);
  int GetRigidBodyTorque(const LoadInertia& load_params, const KDL::JntArray& q,
                         const KDL::JntArray& qd, const KDL::JntArray& qdd, KDL::JntArray& total);
  int GetTorqueWithFriction(const LoadInertia& load_params, const KDL::JntArray& q,
                            const KDL::JntArray& qd, const KDL::JntArray& qdd,
                            KDL::JntArray& total);
  int GetGravityAndFrictionTorque(const LoadInertia& load_params, const KDL::JntArray& q,
                                  const KDL::JntArray& qd, KDL::JntArray& gravity,
                                  KDL::JntArray& coulomb_and_offset, KDL::JntArray& viscous);
  // With these outputs the torque for any q̈ is inertial(q̈) + Coriolis + gravity + viscous +
  // offset + Coulomb coefficient · sgn(q̇). Types 9 and 10 log their refusals.
  int GetDynamicConstrainsWithFriction(const LoadInertia& load_params, const KDL::JntArray& q,
                                       const KDL::JntArray& qd, const KDL::JntArray& qdd,
                                       KDL::JntArray& coriolis, KDL::JntArray& gravity,
                                       KDL::JntArray& coulomb, KDL::JntArray& viscous,
                                       KDL::JntArray& offset);
  int GetSixAxisDynamicConstrains(const LoadInertia& load_params, const KDL::JntArray& q,
                                  const KDL::JntArray& qd, const KDL::JntArray& qdd,
                                  KDL::JntArray& coriolis, KDL::JntArray& gravity,
                                  KDL::JntArray& coulomb, KDL::JntArray& viscous,
                                  KDL::JntArray& offset);
  int GetSixAxisDynamicConstrainsDirect(const LoadInertia& load_params, const KDL::JntArray& q,
                                        const KDL::JntArray& qd, const KDL::JntArray& qdd,
                                        KDL::JntArray& coriolis, KDL::JntArray& gravity,
                                        KDL::JntArray& coulomb, KDL::JntArray& viscous,
                                        KDL::JntArray& offset);
  // Types 1, 2: the total with friction, the output holding exactly n entries; 9, 10: the total
  // without friction; 16, 17: the gravity torque.
  int GetJointTorque(const LoadInertia& load_params, const KDL::JntArray& q,
                     const KDL::JntArray& qd, const KDL::JntArray& qdd, KDL::JntArray& torque);
  // Type 10 evaluates at q with its third entry reduced by π/2 here and in the next operation.
  int GetSixAxisTorqueComponents(const LoadInertia& load_params, const KDL::JntArray& q,
                                 const KDL::JntArray& qd, const KDL::JntArray& qdd,
                                 KDL::JntArray& total, KDL::JntArray& inertial,
                                 KDL::JntArray& coriolis, KDL::JntArray& friction,
                                 KDL::JntArray& gravity, KDL::JntArray& viscous_and_offset);
  int GetSixAxisVelocityTorque(const LoadInertia& load_params, const KDL::JntArray& q,
                               const KDL::JntArray& qd, KDL::JntArray& gravity_and_coriolis,
                               KDL::JntArray& viscous, KDL::JntArray& coulomb_and_offset);

  // The loaded vector that the last ApplyLoad of `set` wrote.
  const std::vector<double>& LoadedParams(ParamSet set) const;
  // The regressor that the last ComputeRegressor of `set` wrote; the set's length per row.
  const std::vector<double>& Regressor(ParamSet set) const;
  // The set's length for this type (0 when the type has no such set).
  int ParamCount(ParamSet set) const;

  // The torque operations and a cell of the table of which types offer them (defined with the
  // operations).
  enum class Operation;
  struct Variant;

 private:
  int GetDynamicConstrainsWithFrictionPavlin_7(const LoadInertia& load_params,
                                               const KDL::JntArray& q, const KDL::JntArray& qd,
                                               const KDL::JntArray& qdd, KDL::JntArray& coriolis,
                                               KDL::JntArray& gravity, KDL::JntArray& coulomb,
                                               KDL::JntArray& viscous, KDL::JntArray& offset);
  int GetDynamicConstrainsWithFrictionPavlin_6(const LoadInertia& load_params,
                                               const KDL::JntArray& q, const KDL::JntArray& qd,
                                               const KDL::JntArray& qdd, KDL::JntArray& coriolis,
                                               KDL::JntArray& gravity, KDL::JntArray& coulomb,
                                               KDL::JntArray& viscous, KDL::JntArray& offset);

  // Why the common checks refused a call.
  enum class Refusal { kNone, kLength, kMass, kConfiguration };
  Refusal Check(const LoadInertia& load_params, const KDL::JntArray& q, const KDL::JntArray* qd,
                const KDL::JntArray* qdd) const;
  // The type's cell of the support table, or null when the type does not offer the operation.
  const Variant* Find(Operation operation) const;
  // The checks, the outputs' sizes, the payload on `set` and the scratch joint values; the
  // type's cell, or null when refused.
  const Variant* Prepare(Operation operation, ParamSet set, const LoadInertia& load_params,
                         const KDL::JntArray& q, const KDL::JntArray* qd, const KDL::JntArray* qdd,
                         std::initializer_list<const KDL::JntArray*> outputs);
  int Constraints(Operation operation, const LoadInertia& load_params, const KDL::JntArray& q,
                  const KDL::JntArray& qd, const KDL::JntArray& qdd, KDL::JntArray& coriolis,
                  KDL::JntArray& gravity, KDL::JntArray& coulomb, KDL::JntArray& viscous,
                  KDL::JntArray& offset);

  // The regressor of `set` at the given joint values (n each).
  void FillRegressor(ParamSet set, const double* q, const double* qd, const double* qdd);
  // E(set, q, q̇, q̈) of the loaded vector into `out` (n entries); null velocities or
  // accelerations stand for zeros.
  void Evaluate(ParamSet set, const double* q, const double* qd, const double* qdd,
                KDL::JntArray& out);
  // The components record of the set at the scratch joint values, q̈ or zeros.
  void FillComponents(ParamSet set, bool with_acceleration);
  // Gravity, Coriolis and the friction parts of the record at the scratch q and q̇, without an
  // acceleration; Coulomb plus offset into m_torque, gravity plus Coriolis into
  // m_torque_velocity.
  void FillVelocityParts();
  // Copies the joint values into the scratch arrays (zeros for null); `shift` lowers joint 3 by
  // π/2.
  void LoadJoints(const KDL::JntArray& q, const KDL::JntArray* qd, const KDL::JntArray* qdd,
                  bool shift);
  // friction_j(v) = fc·sgn_ε(v) + fv·v + fo from the loaded with-friction vector.
  double Friction(unsigned joint, double velocity) const;
  // 0 viscous, 1 Coulomb, 2 offset.
  double FrictionParam(unsigned joint, int which) const;
  // Writes a value to an output: whole for record types, entry by entry otherwise.
  void Emit(const Variant& variant, const KDL::JntArray& value, KDL::JntArray& out) const;

  unsigned m_nj;
  int32_t m_num_params_nf;
  int32_t m_num_params_wf;
  double m_max_load_mass;
  std::array<double, 3> m_gravity;
  std::array<double, 14> m_dh_lengths{};
  std::vector<double> m_load_coeffs;
  std::vector<double> m_params_wf;
  std::vector<double> m_params_nf;
  MechUnitType m_mech_type;

  // The type's layout, or null for a type without a variant; `m_fits` says whether the joint
  // count and the vector lengths fit it. Torques need a regressor besides.
  const TypeLayout* m_layout;
  bool m_fits;

  // Working storage, sized here.
  std::vector<double> m_loaded_wf;
  std::vector<double> m_loaded_nf;
  std::vector<double> m_regressor_wf;
  std::vector<double> m_regressor_nf;
  std::vector<double> m_regressor_inertial;
  std::vector<int> m_wf_columns;  // with-friction column of each inertial column
  std::array<double, 7> m_q{};
  std::array<double, 7> m_qd{};
  std::array<double, 7> m_qdd{};
  std::array<double, 7> m_zeros{};
  KDL::JntArray m_torque;
  KDL::JntArray m_torque_velocity;
  KDL::JntArray m_torque_static;
  TorqueComponents m_components;
};

}  // namespace Model
