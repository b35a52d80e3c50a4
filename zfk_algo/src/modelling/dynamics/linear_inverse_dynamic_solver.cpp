/*
 * Computes joint torques as a regressor matrix times a parameter vector, and splits them into
 * gravity, Coriolis, inertial and friction parts by evaluating the product again with velocity or
 * acceleration set to zero. A public torque call first goes through Prepare, which looks up the
 * support table, checks the input, adds the payload to a copy of the parameters and copies the
 * joint state into members. Evaluate then works on those members, and Emit writes the results out.
 * Because the calls share these member buffers, one instance must not be used by two threads at
 * once.
 */
#include "modelling/dynamics/linear_inverse_dynamic_solver.h"

#include <algorithm>
#include <cmath>

#include "modelling/dynamics/linear_dynamics_layouts.h"
#include "modelling/model_log.h"

namespace Model {
namespace {

// Offset taken from the third joint's position for the table cells marked shift_joint3.
constexpr double kHalfPi = 1.5707963267948966;
// Shared by the sign of a joint velocity and the test on the direction of gravity.
constexpr double kSignEpsilon = 1e-10;
constexpr double kBuiltInGravity = 9.81;

// sgn_ε: 0 within ±1e-10.
double SignBeyondEpsilon(double v) {
  // Both limits are exclusive, so exactly 1e-10 gives 0; a NaN fails both tests and gives 0 too.
  if (v > kSignEpsilon) return 1.0;
  if (v < -kSignEpsilon) return -1.0;
  return 0.0;
}

double CoulombColumn(CoulombSign rule, double v) {
  // The layout picks the rule: a velocity of 1e-12 gives 0 here but 1 under kExactZero.
  if (rule == CoulombSign::kBeyondEpsilon) return SignBeyondEpsilon(v);
  if (v > 0.0) return 1.0;
  if (v < 0.0) return -1.0;
  return 0.0;
}

// The payload's inertia (Ixx, Iyy, Izz, Ixy, Ixz, Iyz) about the flange origin: the record's
// inertia about the centre of mass c plus the parallel-axis terms m(|c|²E − ccᵀ).
std::array<double, 6> InertiaAboutTheOrigin(const LoadInertia& load) {
  // A mass of 2 at c = (0, 0, 0.1) adds 2 · 0.01 = 0.02 to Ixx and Iyy and nothing to Izz. The
  // products of inertia are tensor elements, hence the minus signs. The order of the six values
  // must match the indices used in Quantity.
  const double m = load.m_mass;
  const double x = load.m_cog.x();
  const double y = load.m_cog.y();
  const double z = load.m_cog.z();
  const std::array<double, 6>& i = load.m_inertia;
  return {i[0] + m * (y * y + z * z), i[1] + m * (x * x + z * z), i[2] + m * (x * x + y * y),
          i[3] - m * x * y,           i[4] - m * x * z,           i[5] - m * y * z};
}

double Quantity(const LoadInertia& load, const std::array<double, 6>& inertia,
                LoadQuantity quantity) {
  // First moments are read from the record as given, not formed here from mass and centre of mass,
  // whereas the inertia is the one already shifted to the flange origin.
  switch (quantity) {
    case LoadQuantity::kMass:
      return load.m_mass;
    case LoadQuantity::kMx:
      return load.m_first_moment.x();
    case LoadQuantity::kMy:
      return load.m_first_moment.y();
    case LoadQuantity::kMz:
      return load.m_first_moment.z();
    case LoadQuantity::kIxx:
      return inertia[0];
    case LoadQuantity::kIyy:
      return inertia[1];
    case LoadQuantity::kIzz:
      return inertia[2];
    case LoadQuantity::kIxy:
      return inertia[3];
    case LoadQuantity::kIxz:
      return inertia[4];
    case LoadQuantity::kIyz:
      return inertia[5];
  }
  return 0.0;
}

// Column of the support table for a type; -1 for a type without linear dynamics.
int SupportColumn(MechUnitType type) {
  // The result indexes the second dimension of kSupport, so a new type needs a column here as well
  // as a layout row. The two types that share column 0 have no friction-free parameter set.
  switch (type) {
    case kSphericalWrist6:
    case kOffsetWrist6:
      return 0;
    case kArmAngle7:
      return 1;
    case kCollaborative6:
      return 2;
    case kGeneral6:
    case kGeneral6WithoutDh:
      return 3;
    default:
      return -1;
  }
}

}  // namespace

// Sizes each part once, because the evaluation loops assign entries by index and do not resize.
TorqueComponents::TorqueComponents(unsigned joints) {
  for (KDL::JntArray& part : parts) part.resize(joints);
}

// The numeric value of each enumerator is the row index into kSupport, so both must keep the same
// order.
enum class LinearInverseDynamicSolver::Operation {
  kComponentsWithFriction,
  kComponentsNoFriction,
  kRigidBody,
  kTotalWithFriction,
  kGravityAndFriction,
  kConstraints,
  kSixAxisConstraints,
  kSixAxisConstraintsDirect,
  kJointTorque,
  kSixAxisComponents,
  kSixAxisVelocity,
};

// One cell of the support table.
struct LinearInverseDynamicSolver::Variant {
  // Tells GetJointTorque what to return for the type: the full torque with friction, the torque
  // without it, or the gravity part alone.
  enum class JointTorque { kNone, kTotalWithFriction, kTotalNoFriction, kGravity };
  bool record = false;        // outputs replaced whole from the record
  bool shift_joint3 = false;  // evaluated with q(2) - π/2
  JointTorque joint_torque = JointTorque::kNone;
};

namespace {

using Variant = LinearInverseDynamicSolver::Variant;
using JointTorque = Variant::JointTorque;

// Plain cell: Emit writes the first m_nj entries of an output that is already large enough.
const Variant kEntries{};
const Variant kRecord{true};
const Variant kShifted{false, true};
// Besides choosing the with-friction total, this value makes Prepare demand an output of exactly
// m_nj rows, not just at least that many.
const Variant kTotalWithFrictionExact{false, false, JointTorque::kTotalWithFriction};
const Variant kTotalNoFriction{false, false, JointTorque::kTotalNoFriction};
// Both traits apply: the output is replaced whole, and it receives gravity alone.
const Variant kRecordGravity{true, false, JointTorque::kGravity};

// Rows in the order of Operation; columns: types 1 and 2, 9, 10, 16 and 17. Null: not offered.
const Variant* const kSupport[][4] = {
    {nullptr, &kEntries, &kEntries, &kRecord},    // components, wf
    {nullptr, &kEntries, &kEntries, &kRecord},    // components, nf
    {nullptr, &kEntries, &kEntries, &kRecord},    // rigid body
    {&kEntries, &kEntries, &kEntries, &kRecord},  // total with friction
    {nullptr, &kEntries, &kEntries, &kRecord},    // gravity and friction
    {nullptr, &kEntries, &kEntries, &kRecord},    // constraints
    {&kEntries, nullptr, &kEntries, &kRecord},    // six-axis constraints
    {&kEntries, nullptr, &kEntries, nullptr},     // ... direct
    {&kTotalWithFrictionExact, &kTotalNoFriction, &kTotalNoFriction, &kRecordGravity},
    {&kEntries, nullptr, &kShifted, nullptr},  // six-axis components
    {&kEntries, nullptr, &kShifted, nullptr},  // six-axis velocity torque
};

}  // namespace

// Stores the bare parameters twice: m_params_* stay untouched as the base, while m_loaded_* are
// the working copies with the payload added. A type without a layout, or lengths that do not fit
// it, leaves m_fits false instead of throwing, and later torque calls then return -1.
LinearInverseDynamicSolver::LinearInverseDynamicSolver(
    unsigned int nj, const std::vector<double>& params_wf, const std::vector<double>& params_nf,
    const std::vector<double>& dh_lengths, const std::vector<double>& load_coeffs,
    double max_load_mass, const KDL::Vector& gravity, MechUnitType type)
    : m_nj(nj),
      m_num_params_nf(static_cast<int32_t>(params_nf.size())),
      m_num_params_wf(static_cast<int32_t>(params_wf.size())),
      m_max_load_mass(max_load_mass),
      m_gravity{gravity.x(), gravity.y(), gravity.z()},
      m_load_coeffs(load_coeffs),
      m_params_wf(params_wf),
      m_params_nf(params_nf),
      m_mech_type(type),
      m_layout(FindTypeLayout(type)),
      m_fits(false),
      m_loaded_wf(params_wf),
      m_loaded_nf(params_nf),
      m_torque(nj),
      m_torque_velocity(nj),
      m_torque_static(nj),
      m_components(nj) {
  // Two lengths per joint, capped at 14: six joints take at most 12 values. A shorter input copies
  // what it has, and surplus values are ignored.
  const std::size_t lengths = std::min<std::size_t>({dh_lengths.size(), 2 * nj, 14});
  std::copy_n(dh_lengths.begin(), lengths, m_dh_lengths.begin());
  if (m_layout == nullptr) return;
  // The joint count must match exactly, but parameter and coefficient vectors may be longer than
  // the layout asks; the surplus is not used. The coefficient check is what keeps the index in
  // ApplyLoad in range.
  m_fits = nj == m_layout->joints && m_num_params_wf >= m_layout->wf_length &&
           m_num_params_nf >= m_layout->nf_length && load_coeffs.size() >= m_layout->coefficients;
  if (!m_fits) return;
  // resize() fills new elements with zero, and FillRegressor depends on that for the friction
  // columns it does not write.
  m_regressor_wf.resize(nj * m_layout->wf_length);
  m_regressor_nf.resize(nj * m_layout->nf_length);
  m_regressor_inertial.resize(nj * m_layout->InertialCount());
  // Precomputed map from inertial column to with-friction column, used for each row in
  // FillRegressor.
  m_wf_columns.resize(m_layout->InertialCount());
  for (int k = 0; k < m_layout->InertialCount(); ++k) {
    m_wf_columns[k] = m_layout->WithFrictionIndex(k);
  }
}

LinearInverseDynamicSolver::~LinearInverseDynamicSolver() = default;

// Gives the length the layout requires, which can be less than the length of the vector passed in.
// It is 0 without a layout, and also for the friction-free set of a type that has none.
int LinearInverseDynamicSolver::ParamCount(ParamSet set) const {
  if (m_layout == nullptr) return 0;
  return set == ParamSet::kWithFriction ? m_layout->wf_length : m_layout->nf_length;
}

// Holds the bare parameters plus the payload of the last ApplyLoad on this set. The reference sees
// later changes, so copy the vector to keep a result.
const std::vector<double>& LinearInverseDynamicSolver::LoadedParams(ParamSet set) const {
  return set == ParamSet::kWithFriction ? m_loaded_wf : m_loaded_nf;
}

// Row-major, one row per joint, and empty when the configuration does not fit. It shows the last
// evaluation, which after a component split is the one without acceleration rather than the full
// motion.
const std::vector<double>& LinearInverseDynamicSolver::Regressor(ParamSet set) const {
  return set == ParamSet::kWithFriction ? m_regressor_wf : m_regressor_nf;
}

// Restarts from the bare parameters on each call, so payloads do not add up over calls. The mass
// is not range-checked here; Prepare does that before calling.
void LinearInverseDynamicSolver::ApplyLoad(const LoadInertia& load_params, ParamSet set) {
  const bool wf = set == ParamSet::kWithFriction;
  std::vector<double>& loaded = wf ? m_loaded_wf : m_loaded_nf;
  const std::vector<double>& base = wf ? m_params_wf : m_params_nf;
  std::copy(base.begin(), base.end(), loaded.begin());
  // The copy above has already run, so a misfit leaves the bare parameters in place. m_fits is
  // tested first because m_layout may be null when it is false.
  if (!m_fits || (!wf && m_layout->nf_length == 0)) return;
  const std::array<double, 6> inertia = InertiaAboutTheOrigin(load_params);
  for (const LoadEntry& entry : m_layout->load) {
    double added = 0.0;
    for (const LoadTerm& term : entry.terms) {
      // For kCollaborative6, entry 34 gains C[7] · Iyy + C[8] · Mz + C[9] · m. A negative index
      // means a factor of 1, so entry 44 of kOffsetWrist6 gains Iyy - Ixx directly.
      const double coefficient = term.coefficient < 0 ? 1.0 : m_load_coeffs[term.coefficient];
      added += term.sign * coefficient * Quantity(load_params, inertia, term.quantity);
    }
    // Entry indices are stored in with-friction numbering; for the friction-free set entry 34 of
    // kCollaborative6 becomes 34 - 12 = 22.
    loaded[wf ? entry.wf_index : m_layout->NoFrictionIndex(entry.wf_index)] += added;
  }
}

void LinearInverseDynamicSolver::ComputeRegressor(MechUnitType type, ParamSet set,
                                                  const KDL::JntArray& q, const KDL::JntArray& qd,
                                                  const KDL::JntArray& qdd) {
  // On a mismatch the call returns without a signal and the matrix keeps its former contents. The
  // test on m_fits must come before the one on the regressor, as m_layout can be null.
  if (type != m_mech_type || !m_fits || m_layout->regressor == nullptr || q.rows() != m_nj ||
      qd.rows() != m_nj || qdd.rows() != m_nj) {
    return;
  }
  if (set == ParamSet::kNoFriction && m_layout->nf_length == 0) return;
  // Uses the joint positions as given, without the shift that some torque operations apply to the
  // third joint. The payload plays no part, since it changes the parameters and not the matrix.
  LoadJoints(q, &qd, &qdd, false);
  FillRegressor(set, m_q.data(), m_qd.data(), m_qdd.data());
}

// Writes the matrix for one set from a joint state. The friction-free set is exactly the inertial
// columns, so the regressor fills it directly; for the other set they go through
// m_regressor_inertial and are spread out around the friction columns. Callers must have made sure
// that m_fits holds and the regressor is not null.
void LinearInverseDynamicSolver::FillRegressor(ParamSet set, const double* q, const double* qd,
                                               const double* qdd) {
  std::array<double, 3> gravity = m_gravity;
  if (m_layout->gravity != GravityInput::kWhole) gravity[0] = gravity[1] = 0.0;
  if (m_layout->gravity == GravityInput::kSignOfZ) {
    // The size of g_z is dropped and its direction kept: 3.7 becomes 9.81. A value that is not
    // above 1e-10, zero included, gives -9.81.
    gravity[2] = m_gravity[2] > kSignEpsilon ? kBuiltInGravity : -kBuiltInGravity;
  }
  if (set == ParamSet::kNoFriction) {
    m_layout->regressor(q, qd, qdd, m_dh_lengths.data(), gravity.data(), m_regressor_nf.data());
    return;
  }
  m_layout->regressor(q, qd, qdd, m_dh_lengths.data(), gravity.data(), m_regressor_inertial.data());
  // Other joints' friction columns keep the zeros they were made with.
  const int inertial = m_layout->InertialCount();
  const int columns = m_layout->wf_length;
  // With first_block = 1, joint 2 has its friction columns at 21, 22 and 23: the velocity, its
  // sign and a constant 1. They multiply the viscous, Coulomb and offset parameters.
  for (unsigned j = 0; j < m_nj; ++j) {
    double* row = &m_regressor_wf[j * columns];
    const double* source = &m_regressor_inertial[j * inertial];
    for (int k = 0; k < inertial; ++k) row[m_wf_columns[k]] = source[k];
    const int friction = m_layout->FrictionIndex(j);
    row[friction] = qd[j];
    row[friction + 1] = CoulombColumn(m_layout->coulomb, qd[j]);
    row[friction + 2] = 1.0;
  }
}

// Sets out(j) to the sum over k of Y(j, k) · p(k) with the loaded parameters, so ApplyLoad must
// have run for the same set. A null qd or qdd stands for zeros, which is how callers isolate
// parts. With both null, the with-friction result is gravity plus the friction offset, because the
// offset column stays 1 at rest. Each call overwrites the set's regressor.
void LinearInverseDynamicSolver::Evaluate(ParamSet set, const double* q, const double* qd,
                                          const double* qdd, KDL::JntArray& out) {
  FillRegressor(set, q, qd != nullptr ? qd : m_zeros.data(), qdd != nullptr ? qdd : m_zeros.data());
  const bool wf = set == ParamSet::kWithFriction;
  const std::vector<double>& y = wf ? m_regressor_wf : m_regressor_nf;
  const std::vector<double>& p = wf ? m_loaded_wf : m_loaded_nf;
  const int columns = wf ? m_layout->wf_length : m_layout->nf_length;
  for (unsigned j = 0; j < m_nj; ++j) {
    const double* row = &y[j * columns];
    double sum = 0.0;
    // Stops at the layout's column count, as the parameter vector may be longer.
    for (int k = 0; k < columns; ++k) sum += row[k] * p[k];
    out(j) = sum;
  }
}

// The second argument picks 0 viscous, 1 Coulomb or 2 offset. No layout has a load entry on a
// friction index, so a payload does not change these values.
double LinearInverseDynamicSolver::FrictionParam(unsigned joint, int which) const {
  return m_loaded_wf[m_layout->FrictionIndex(joint) + which];
}

// With viscous 2, Coulomb 5, offset 1 and velocity -0.5 this gives -5 - 1 + 1 = -5; at rest just
// the offset remains. The 1e-10 dead band applies here for every type, whatever the layout's
// Coulomb rule.
double LinearInverseDynamicSolver::Friction(unsigned joint, double velocity) const {
  return FrictionParam(joint, 1) * SignBeyondEpsilon(velocity) +
         FrictionParam(joint, 0) * velocity + FrictionParam(joint, 2);
}

// Results are computed from these copies and written out at the end, so an output array may be the
// same object as an input.
void LinearInverseDynamicSolver::LoadJoints(const KDL::JntArray& q, const KDL::JntArray* qd,
                                            const KDL::JntArray* qdd, bool shift) {
  for (unsigned j = 0; j < m_nj; ++j) {
    m_q[j] = q(j);
    m_qd[j] = qd != nullptr ? (*qd)(j) : 0.0;
    m_qdd[j] = qdd != nullptr ? (*qdd)(j) : 0.0;
  }
  // Needs at least three joints; the one shifted variant in kSupport belongs to a six-joint type.
  if (shift) m_q[2] -= kHalfPi;
}

// Tests lengths first, then mass, then configuration, and reports the first failure. That order
// decides which message the logged constraint calls print.
LinearInverseDynamicSolver::Refusal LinearInverseDynamicSolver::Check(
    const LoadInertia& load_params, const KDL::JntArray& q, const KDL::JntArray* qd,
    const KDL::JntArray* qdd) const {
  if (q.rows() != m_nj || (qd != nullptr && qd->rows() != m_nj) ||
      (qdd != nullptr && qdd->rows() != m_nj)) {
    return Refusal::kLength;
  }
  // Written as a negated range so that a NaN mass is refused as well. Zero and exactly
  // m_max_load_mass are accepted.
  if (!(load_params.m_mass >= 0.0 && load_params.m_mass <= m_max_load_mass)) {
    return Refusal::kMass;
  }
  const bool evaluable = m_fits && m_layout->regressor != nullptr;
  return evaluable ? Refusal::kNone : Refusal::kConfiguration;
}

// Null means either a type without a column or an operation the table does not offer for that
// type.
const LinearInverseDynamicSolver::Variant* LinearInverseDynamicSolver::Find(
    Operation operation) const {
  const int column = SupportColumn(m_mech_type);
  return column < 0 ? nullptr : kSupport[static_cast<int>(operation)][column];
}

// Gate for the torque operations. All tests come before ApplyLoad and LoadJoints, so a refused
// call returns null and leaves the loaded parameters and joint buffers as they were. A non-null
// result guarantees the fitting layout and the regressor that Evaluate relies on.
const LinearInverseDynamicSolver::Variant* LinearInverseDynamicSolver::Prepare(
    Operation operation, ParamSet set, const LoadInertia& load_params, const KDL::JntArray& q,
    const KDL::JntArray* qd, const KDL::JntArray* qdd,
    std::initializer_list<const KDL::JntArray*> outputs) {
  const Variant* variant = Find(operation);
  if (variant == nullptr || Check(load_params, q, qd, qdd) != Refusal::kNone) return nullptr;
  // Record variants need no size test, since Emit assigns the whole array and the output takes on
  // its length.
  if (!variant->record) {
    const bool exact = variant->joint_torque == JointTorque::kTotalWithFriction;
    for (const KDL::JntArray* out : outputs) {
      if (out->rows() < m_nj || (exact && out->rows() != m_nj)) return nullptr;
    }
  }
  ApplyLoad(load_params, set);
  LoadJoints(q, qd, qdd, variant->shift_joint3);
  return variant;
}

// An output longer than m_nj keeps its tail in the entry-wise case, while a record output ends
// with exactly the rows of value.
void LinearInverseDynamicSolver::Emit(const Variant& variant, const KDL::JntArray& value,
                                      KDL::JntArray& out) const {
  if (variant.record) {
    out = value;
    return;
  }
  for (unsigned j = 0; j < m_nj; ++j) out(j) = value(j);
}

// Splits the torque with three evaluations: full motion, rest, and velocity without acceleration.
// Gravity is the rest value, Coriolis is what velocity adds to it, and inertial is the remainder
// of the total. Without acceleration the total equals the third evaluation and the inertial part
// vanishes up to rounding.
void LinearInverseDynamicSolver::FillComponents(ParamSet set, bool with_acceleration) {
  auto& parts = m_components.parts;
  KDL::JntArray& gravity = parts[TorqueComponents::kGravity];
  KDL::JntArray& coriolis = parts[TorqueComponents::kCoriolis];
  KDL::JntArray& inertial = parts[TorqueComponents::kInertial];
  KDL::JntArray& total = parts[TorqueComponents::kTotal];
  const double* qdd = with_acceleration ? m_qdd.data() : nullptr;
  Evaluate(set, m_q.data(), m_qd.data(), qdd, total);
  Evaluate(set, m_q.data(), nullptr, nullptr, gravity);
  Evaluate(set, m_q.data(), m_qd.data(), nullptr, coriolis);
  if (set == ParamSet::kNoFriction) {
    // Coriolis must be reduced before inertial uses it. The friction, viscous, Coulomb and offset
    // parts are not written for this set and keep values from earlier calls.
    for (unsigned j = 0; j < m_nj; ++j) {
      coriolis(j) -= gravity(j);
      inertial(j) = total(j) - coriolis(j) - gravity(j);
    }
    return;
  }
  KDL::JntArray& friction = parts[TorqueComponents::kFriction];
  for (unsigned j = 0; j < m_nj; ++j) {
    friction(j) = Friction(j, m_qd[j]);
    parts[TorqueComponents::kViscous](j) = FrictionParam(j, 0) * m_qd[j];
    // The bare coefficient, neither signed nor scaled by velocity, unlike the viscous part above.
    parts[TorqueComponents::kCoulomb](j) = FrictionParam(j, 1);
    parts[TorqueComponents::kOffset](j) = FrictionParam(j, 2);
    // The rest evaluation still contains the offset, which must leave gravity before the next two
    // lines use it. With a rest value of 11, offset 1, friction 6, velocity evaluation 18 and
    // total 25, gravity is 10, Coriolis 18 - 16 = 2 and inertial 25 - 2 - 10 - 6 = 7.
    gravity(j) -= FrictionParam(j, 2);
    coriolis(j) -= gravity(j) + friction(j);
    inertial(j) = total(j) - coriolis(j) - gravity(j) - friction(j);
  }
}

// Returns 0, or -1 with the outputs untouched. The total equals the sum of the other four outputs
// up to rounding, with the offset counted in friction and not in gravity.
int LinearInverseDynamicSolver::GetTorqueComponentsWithFriction(
    const LoadInertia& load_params, const KDL::JntArray& q, const KDL::JntArray& qd,
    const KDL::JntArray& qdd, KDL::JntArray& total, KDL::JntArray& inertial,
    KDL::JntArray& coriolis, KDL::JntArray& friction, KDL::JntArray& gravity) {
  const Variant* variant =
      Prepare(Operation::kComponentsWithFriction, ParamSet::kWithFriction, load_params, q, &qd,
              &qdd, {&total, &inertial, &coriolis, &friction, &gravity});
  if (variant == nullptr) return -1;
  FillComponents(ParamSet::kWithFriction, true);
  const auto& parts = m_components.parts;
  Emit(*variant, parts[TorqueComponents::kTotal], total);
  Emit(*variant, parts[TorqueComponents::kInertial], inertial);
  Emit(*variant, parts[TorqueComponents::kCoriolis], coriolis);
  Emit(*variant, parts[TorqueComponents::kFriction], friction);
  Emit(*variant, parts[TorqueComponents::kGravity], gravity);
  return 0;
}

// Types without a friction-free set have a null cell in this row, so the call ends in Prepare
// before an empty parameter set could be evaluated.
int LinearInverseDynamicSolver::GetTorqueComponentsNoFriction(
    const LoadInertia& load_params, const KDL::JntArray& q, const KDL::JntArray& qd,
    const KDL::JntArray& qdd, KDL::JntArray& total, KDL::JntArray& inertial,
    KDL::JntArray& coriolis, KDL::JntArray& gravity) {
  const Variant* variant =
      Prepare(Operation::kComponentsNoFriction, ParamSet::kNoFriction, load_params, q, &qd, &qdd,
              {&total, &inertial, &coriolis, &gravity});
  if (variant == nullptr) return -1;
  FillComponents(ParamSet::kNoFriction, true);
  const auto& parts = m_components.parts;
  Emit(*variant, parts[TorqueComponents::kTotal], total);
  Emit(*variant, parts[TorqueComponents::kInertial], inertial);
  Emit(*variant, parts[TorqueComponents::kCoriolis], coriolis);
  Emit(*variant, parts[TorqueComponents::kGravity], gravity);
  return 0;
}

// Gives the same total as GetTorqueComponentsNoFriction with one evaluation instead of three.
int LinearInverseDynamicSolver::GetRigidBodyTorque(const LoadInertia& load_params,
                                                   const KDL::JntArray& q, const KDL::JntArray& qd,
                                                   const KDL::JntArray& qdd, KDL::JntArray& total) {
  const Variant* variant =
      Prepare(Operation::kRigidBody, ParamSet::kNoFriction, load_params, q, &qd, &qdd, {&total});
  if (variant == nullptr) return -1;
  Evaluate(ParamSet::kNoFriction, m_q.data(), m_qd.data(), m_qdd.data(), m_torque);
  Emit(*variant, m_torque, total);
  return 0;
}

int LinearInverseDynamicSolver::GetTorqueWithFriction(const LoadInertia& load_params,
                                                      const KDL::JntArray& q,
                                                      const KDL::JntArray& qd,
                                                      const KDL::JntArray& qdd,
                                                      KDL::JntArray& total) {
  const Variant* variant = Prepare(Operation::kTotalWithFriction, ParamSet::kWithFriction,
                                   load_params, q, &qd, &qdd, {&total});
  if (variant == nullptr) return -1;
  // A single product is enough because the friction columns are part of the matrix; here the
  // Coulomb sign follows the layout's rule.
  Evaluate(ParamSet::kWithFriction, m_q.data(), m_qd.data(), m_qdd.data(), m_torque);
  Emit(*variant, m_torque, total);
  return 0;
}

// Two evaluations are enough because no acceleration is involved; the total and inertial parts are
// left alone. On return m_torque holds signed Coulomb plus offset, and m_torque_velocity holds
// gravity plus Coriolis.
void LinearInverseDynamicSolver::FillVelocityParts() {
  auto& parts = m_components.parts;
  Evaluate(ParamSet::kWithFriction, m_q.data(), nullptr, nullptr, m_torque_static);
  Evaluate(ParamSet::kWithFriction, m_q.data(), m_qd.data(), nullptr, m_torque_velocity);
  for (unsigned j = 0; j < m_nj; ++j) {
    const double fv = FrictionParam(j, 0);
    const double fc = FrictionParam(j, 1);
    const double fo = FrictionParam(j, 2);
    parts[TorqueComponents::kFriction](j) = Friction(j, m_qd[j]);
    // With a rest value of 11, velocity evaluation 18, offset 1 and friction 6, gravity is 10 and
    // Coriolis is 18 - 11 + 1 - 6 = 2.
    parts[TorqueComponents::kGravity](j) = m_torque_static(j) - fo;
    parts[TorqueComponents::kCoriolis](j) =
        m_torque_velocity(j) - m_torque_static(j) + fo - parts[TorqueComponents::kFriction](j);
    parts[TorqueComponents::kViscous](j) = fv * m_qd[j];
    parts[TorqueComponents::kCoulomb](j) = fc;
    parts[TorqueComponents::kOffset](j) = fo;
    // Coulomb and offset, and gravity plus Coriolis, for the operations that give them.
    m_torque(j) = fc * SignBeyondEpsilon(m_qd[j]) + fo;
    // Must follow the Coriolis line, which needs the value with friction still in it. In the
    // numbers above it leaves 18 - 6 = 12, gravity plus Coriolis.
    m_torque_velocity(j) -= parts[TorqueComponents::kFriction](j);
  }
}

// The Coriolis part is computed but not returned, so the three outputs add up to gravity plus
// friction and not to the full torque of the moving arm.
int LinearInverseDynamicSolver::GetGravityAndFrictionTorque(
    const LoadInertia& load_params, const KDL::JntArray& q, const KDL::JntArray& qd,
    KDL::JntArray& gravity, KDL::JntArray& coulomb_and_offset, KDL::JntArray& viscous) {
  const Variant* variant =
      Prepare(Operation::kGravityAndFriction, ParamSet::kWithFriction, load_params, q, &qd, nullptr,
              {&gravity, &coulomb_and_offset, &viscous});
  if (variant == nullptr) return -1;
  FillVelocityParts();
  Emit(*variant, m_components.parts[TorqueComponents::kGravity], gravity);
  Emit(*variant, m_torque, coulomb_and_offset);
  Emit(*variant, m_components.parts[TorqueComponents::kViscous], viscous);
  return 0;
}

// Shared body of the constraint calls, which differ in the table row they name. The acceleration
// must have the right length but does not affect the result. Coulomb comes out as the bare
// coefficient, so a caller has to apply the sign of the velocity, while viscous is already
// multiplied by it.
int LinearInverseDynamicSolver::Constraints(Operation operation, const LoadInertia& load_params,
                                            const KDL::JntArray& q, const KDL::JntArray& qd,
                                            const KDL::JntArray& qdd, KDL::JntArray& coriolis,
                                            KDL::JntArray& gravity, KDL::JntArray& coulomb,
                                            KDL::JntArray& viscous, KDL::JntArray& offset) {
  const Variant* variant = Prepare(operation, ParamSet::kWithFriction, load_params, q, &qd, &qdd,
                                   {&coriolis, &gravity, &coulomb, &viscous, &offset});
  if (variant == nullptr) return -1;
  FillVelocityParts();
  const auto& parts = m_components.parts;
  Emit(*variant, parts[TorqueComponents::kCoriolis], coriolis);
  Emit(*variant, parts[TorqueComponents::kGravity], gravity);
  Emit(*variant, parts[TorqueComponents::kCoulomb], coulomb);
  Emit(*variant, parts[TorqueComponents::kViscous], viscous);
  Emit(*variant, parts[TorqueComponents::kOffset], offset);
  return 0;
}

// The refusal lines of the logged constraint computations; a macro so that each line names the
// function it is written from.
#define LOG_CONSTRAINT_REFUSAL(refusal, load_params)                         \
  do {                                                                       \
    if ((refusal) == Refusal::kLength) {                                     \
      MODEL_LOG << "数据长度不符合";                                         \
    } else if ((refusal) == Refusal::kMass) {                                \
      MODEL_LOG << "load_params.m < 0.0 or load_params.m > m_max_load_mass"; \
      MODEL_LOG << "load_params.m = " << (load_params).m_mass;               \
      MODEL_LOG << "m_max_load_mass = " << m_max_load_mass;                  \
    }                                                                        \
  } while (false)

// The check here serves just to log the reason; Constraints repeats it and produces the -1. An
// unsupported type or an output that is too short is refused without a log line.
int LinearInverseDynamicSolver::GetDynamicConstrainsWithFrictionPavlin_7(
    const LoadInertia& load_params, const KDL::JntArray& q, const KDL::JntArray& qd,
    const KDL::JntArray& qdd, KDL::JntArray& coriolis, KDL::JntArray& gravity,
    KDL::JntArray& coulomb, KDL::JntArray& viscous, KDL::JntArray& offset) {
  LOG_CONSTRAINT_REFUSAL(Check(load_params, q, &qd, &qdd), load_params);
  return Constraints(Operation::kConstraints, load_params, q, qd, qdd, coriolis, gravity, coulomb,
                     viscous, offset);
}

// Same computation as the _7 call; the separate body lets the log lines carry this function's
// name.
int LinearInverseDynamicSolver::GetDynamicConstrainsWithFrictionPavlin_6(
    const LoadInertia& load_params, const KDL::JntArray& q, const KDL::JntArray& qd,
    const KDL::JntArray& qdd, KDL::JntArray& coriolis, KDL::JntArray& gravity,
    KDL::JntArray& coulomb, KDL::JntArray& viscous, KDL::JntArray& offset) {
  LOG_CONSTRAINT_REFUSAL(Check(load_params, q, &qd, &qdd), load_params);
  return Constraints(Operation::kConstraints, load_params, q, qd, qdd, coriolis, gravity, coulomb,
                     viscous, offset);
}

#undef LOG_CONSTRAINT_REFUSAL

// The result does not depend on the branch, as each path ends in the kConstraints row. The two
// named types differ in that a wrong length or mass is logged.
int LinearInverseDynamicSolver::GetDynamicConstrainsWithFriction(
    const LoadInertia& load_params, const KDL::JntArray& q, const KDL::JntArray& qd,
    const KDL::JntArray& qdd, KDL::JntArray& coriolis, KDL::JntArray& gravity,
    KDL::JntArray& coulomb, KDL::JntArray& viscous, KDL::JntArray& offset) {
  if (m_mech_type == kArmAngle7) {
    return GetDynamicConstrainsWithFrictionPavlin_7(load_params, q, qd, qdd, coriolis, gravity,
                                                    coulomb, viscous, offset);
  }
  if (m_mech_type == kCollaborative6) {
    return GetDynamicConstrainsWithFrictionPavlin_6(load_params, q, qd, qdd, coriolis, gravity,
                                                    coulomb, viscous, offset);
  }
  return Constraints(Operation::kConstraints, load_params, q, qd, qdd, coriolis, gravity, coulomb,
                     viscous, offset);
}

// Uses its own table row, which offers the types of column 0 and omits kArmAngle7, the reverse of
// GetDynamicConstrainsWithFriction. For the types in both rows the results are the same.
int LinearInverseDynamicSolver::GetSixAxisDynamicConstrains(
    const LoadInertia& load_params, const KDL::JntArray& q, const KDL::JntArray& qd,
    const KDL::JntArray& qdd, KDL::JntArray& coriolis, KDL::JntArray& gravity,
    KDL::JntArray& coulomb, KDL::JntArray& viscous, KDL::JntArray& offset) {
  return Constraints(Operation::kSixAxisConstraints, load_params, q, qd, qdd, coriolis, gravity,
                     coulomb, viscous, offset);
}

// Same values as GetSixAxisDynamicConstrains, but its row also leaves out the two general types,
// which get -1 here.
int LinearInverseDynamicSolver::GetSixAxisDynamicConstrainsDirect(
    const LoadInertia& load_params, const KDL::JntArray& q, const KDL::JntArray& qd,
    const KDL::JntArray& qdd, KDL::JntArray& coriolis, KDL::JntArray& gravity,
    KDL::JntArray& coulomb, KDL::JntArray& viscous, KDL::JntArray& offset) {
  return Constraints(Operation::kSixAxisConstraintsDirect, load_params, q, qd, qdd, coriolis,
                     gravity, coulomb, viscous, offset);
}

int LinearInverseDynamicSolver::GetJointTorque(const LoadInertia& load_params,
                                               const KDL::JntArray& q, const KDL::JntArray& qd,
                                               const KDL::JntArray& qdd, KDL::JntArray& torque) {
  // The table cell is read before Prepare because it decides which parameter set Prepare has to
  // load.
  const Variant* found = Find(Operation::kJointTorque);
  if (found == nullptr) return -1;
  const ParamSet set = found->joint_torque == JointTorque::kTotalNoFriction
                           ? ParamSet::kNoFriction
                           : ParamSet::kWithFriction;
  const Variant* variant =
      Prepare(Operation::kJointTorque, set, load_params, q, &qd, &qdd, {&torque});
  if (variant == nullptr) return -1;
  // Gravity needs the split, since the rest evaluation alone would still include the friction
  // offset.
  if (variant->joint_torque == JointTorque::kGravity) {
    FillComponents(ParamSet::kWithFriction, true);
    Emit(*variant, m_components.parts[TorqueComponents::kGravity], torque);
    return 0;
  }
  Evaluate(set, m_q.data(), m_qd.data(), m_qdd.data(), m_torque);
  Emit(*variant, m_torque, torque);
  return 0;
}

// For kCollaborative6 the table cell shifts the third joint by -π/2 before evaluation, so the same
// q gives a different state here than in GetTorqueComponentsWithFriction.
int LinearInverseDynamicSolver::GetSixAxisTorqueComponents(
    const LoadInertia& load_params, const KDL::JntArray& q, const KDL::JntArray& qd,
    const KDL::JntArray& qdd, KDL::JntArray& total, KDL::JntArray& inertial,
    KDL::JntArray& coriolis, KDL::JntArray& friction, KDL::JntArray& gravity,
    KDL::JntArray& viscous_and_offset) {
  const Variant* variant =
      Prepare(Operation::kSixAxisComponents, ParamSet::kWithFriction, load_params, q, &qd, &qdd,
              {&total, &inertial, &coriolis, &friction, &gravity, &viscous_and_offset});
  if (variant == nullptr) return -1;
  FillComponents(ParamSet::kWithFriction, true);
  auto& parts = m_components.parts;
  for (unsigned j = 0; j < m_nj; ++j) {
    // FillComponents does not use m_torque, so it is free as scratch space. The friction output
    // exceeds this sum by the signed Coulomb term.
    m_torque(j) = parts[TorqueComponents::kViscous](j) + parts[TorqueComponents::kOffset](j);
  }
  Emit(*variant, parts[TorqueComponents::kTotal], total);
  Emit(*variant, parts[TorqueComponents::kInertial], inertial);
  Emit(*variant, parts[TorqueComponents::kCoriolis], coriolis);
  Emit(*variant, parts[TorqueComponents::kFriction], friction);
  Emit(*variant, parts[TorqueComponents::kGravity], gravity);
  Emit(*variant, m_torque, viscous_and_offset);
  return 0;
}

// The three outputs add up to the torque at zero acceleration. As in GetSixAxisTorqueComponents,
// the third joint is shifted for kCollaborative6.
int LinearInverseDynamicSolver::GetSixAxisVelocityTorque(const LoadInertia& load_params,
                                                         const KDL::JntArray& q,
                                                         const KDL::JntArray& qd,
                                                         KDL::JntArray& gravity_and_coriolis,
                                                         KDL::JntArray& viscous,
                                                         KDL::JntArray& coulomb_and_offset) {
  const Variant* variant =
      Prepare(Operation::kSixAxisVelocity, ParamSet::kWithFriction, load_params, q, &qd, nullptr,
              {&gravity_and_coriolis, &viscous, &coulomb_and_offset});
  if (variant == nullptr) return -1;
  FillVelocityParts();
  // Valid because FillVelocityParts has already taken friction out of m_torque_velocity; another
  // Evaluate into it before this line would lose that.
  Emit(*variant, m_torque_velocity, gravity_and_coriolis);
  Emit(*variant, m_components.parts[TorqueComponents::kViscous], viscous);
  Emit(*variant, m_torque, coulomb_and_offset);
  return 0;
}

}  // namespace Model
