/*
 * Builds the solvers and limits of one arm from its dimensions, chain and joint models, then
 * answers queries about poses, limits, singularities and gravity torques. The mechanical type
 * picks the DH row, the position IK solver and the singularity rules, so a new type has to be
 * considered in each of those switches. Limits exist in three places: the joint models, the
 * model's limit arrays and the IK solver. Setting soft limits changes only the joint models; an
 * Apply call carries them to the other two.
 */
#include "modelling/robot_model.h"

#include <cmath>
#include <functional>
#include <limits>

#include <kdl/jntarrayvel.hpp>

#include "modelling/kinematics/chainiksolverpos_6s.h"
#include "modelling/kinematics/chainiksolverpos_7dof.h"
#include "modelling/kinematics/chainiksolverpos_lma.h"
#include "modelling/kinematics/chainiksolverpos_offset_wrist.h"
#include "modelling/kinematics/chainiksolverpos_pavlin_6.h"
#include "modelling/kinematics/chainiksolverpos_scara.h"
#include "modelling/model_log.h"

namespace Model {
namespace {

const double kPi = KDL::PI;
constexpr double kHalfPi = 1.5707963267948966;
// Fixed thresholds of IsSingular, rad.
const double kFineThreshold = KDL::PI / 10000.0;
// 0.09°, five times the fine threshold of 0.018°.
const double kCoarseThreshold = KDL::PI / 2000.0;
// Distance from the base z axis below which the wrist counts as on it, m.
constexpr double kWristAxisDistance = 1e-4;

// -e < v < e; false for a value that is not a number.
bool Near(double v, double e) { return -e < v && v < e; }

bool NearZeroLength(double v) { return Near(v, 0.001); }

// Joint k of q, or NaN (which is near nothing) beyond its rows.
double Joint(const KDL::JntArray& q, unsigned k) {
  // NaN fails both comparisons in Near, so a rule about a joint the arm lacks does not hold, and q
  // is not read out of bounds.
  return k < q.rows() ? q(k) : std::numeric_limits<double>::quiet_NaN();
}

// (DH index, dimension entries summed) of a type's row.
struct DhEntry {
  unsigned index;
  std::vector<unsigned> dims;
};

// Returns the type's row, or null for a type without one. The entry {9, {9, 12}}, for example,
// makes DH length 9 the sum of dimensions 9 and 12. The rows are built once and shared by all
// models.
const std::vector<DhEntry>* DhRow(MechUnitType type) {
  static const std::vector<DhEntry> spherical = {{1, {3}}, {2, {8}},     {3, {11}},
                                                 {6, {5}}, {9, {9, 12}}, {11, {15}}};
  // The offset-wrist regressor also reads the flange length d6 along the last axis ([5]) and
  // the lateral offset of the arm plane, the sum of the offsets along joints 2 to 4 ([10]).
  static const std::vector<DhEntry> offset_wrist = {{1, {8}},  {5, {18}},        {6, {5}},
                                                    {9, {11}}, {10, {3, 9, 12}}, {11, {17}}};
  static const std::vector<DhEntry> collaborative = {{1, {8}}, {6, {5}}, {9, {11}}, {11, {17}}};
  static const std::vector<DhEntry> arm_angle = {{7, {5}}, {9, {8}}, {11, {14}}, {13, {20}}};
  static const std::vector<DhEntry> general = {
      {1, {8}}, {6, {5}}, {9, {11}}, {10, {13}}, {11, {17}}};
  switch (type) {
    case kSphericalWrist6:
      return &spherical;
    case kOffsetWrist6:
      return &offset_wrist;
    case kCollaborative6:
      return &collaborative;
    case kArmAngle7:
      return &arm_angle;
    case kGeneral6:
      return &general;
    default:
      return nullptr;
  }
}

}  // namespace

MechUnitModel::~MechUnitModel() = default;

bool MechUnitModel::SetFlag(bool flag) {
  m_flag = flag;
  return true;
}

bool MechUnitModel::IsNonCollabType() { return false; }
bool MechUnitModel::SetKQ7IKSolverPara() { return true; }
bool MechUnitModel::SetJntSoftLimit(const KDL::JntArray&, const KDL::JntArray&) { return true; }
bool MechUnitModel::ApplySoftJntLimits() { return true; }
bool MechUnitModel::ApplyWideJntLimits() { return true; }

// The order of construction matters: the joint count sizes the DH lengths, the DH lengths feed the
// linear dynamics solvers, and the forward position solver must exist before the IK solver that
// may point to it.
RobotModel::RobotModel(const RobDimensions& dims, const KDL::Vector& gravity,
                       const std::vector<double>& wf, const std::vector<double>& nf,
                       const std::vector<double>& load_coeffs, double max_load,
                       const KDL::Chain& chain, const std::vector<JointModel>& joints,
                       MechUnitType type, bool flag)
    : m_dims(dims),
      m_gravity(gravity),
      m_robot_joints(joints),
      m_wf(wf),
      m_wf_copy(wf),
      m_nf(nf),
      m_load_coeffs(load_coeffs),
      m_max_load(max_load) {
  m_flag = flag;
  m_chain = chain;
  m_type = type;

  const unsigned m = static_cast<unsigned>(m_robot_joints.size());
  m_lower_limits.resize(m);
  m_upper_limits.resize(m);
  m_torque_limits.resize(m);
  KDL::JntArray q_min(m);
  KDL::JntArray q_max(m);
  for (unsigned i = 0; i < m; ++i) {
    const JointKinematicLimits& limits = m_robot_joints[i].GetLimits();
    m_lower_limits.q(i) = limits.min_pos;
    // Velocity and acceleration limits are symmetric, so the joint model's single positive value
    // serves both directions; position has its own two bounds.
    m_lower_limits.qdot(i) = -limits.max_vel;
    m_lower_limits.qdotdot(i) = -limits.max_acc;
    m_upper_limits.q(i) = limits.max_pos;
    m_upper_limits.qdot(i) = limits.max_vel;
    m_upper_limits.qdotdot(i) = limits.max_acc;
    m_torque_limits(i) = m_robot_joints[i].GetEffort().rated_output_torque;
    q_min(i) = limits.min_pos;
    q_max(i) = limits.max_pos;
  }
  // Taken from the chain, whereas the limit arrays are sized by the joint models. The checks below
  // use one count or the other, so the two must agree.
  m_joint_num = m_chain.getNrOfJoints();

  m_fk_pos = std::make_unique<KDL::ChainFkSolverPos_recursive>(m_chain);
  m_fk_vel = std::make_unique<KDL::ChainFkSolverVel_recursive>(m_chain);
  m_fk_acc = std::make_unique<KDL::ChainFkSolverAcc_recursive>(m_chain);
  m_jac = std::make_unique<KDL::ChainJntToJacSolver>(m_chain);
  BuildDhLengths();
  BuildIkSolver(q_min, q_max);
  m_ik_vel = std::make_unique<KDL::ChainIkSolverVel_pinv_givens>(m_chain);
  m_ik_acc = std::make_unique<KDL::ChainIkSolverAcc_pinv_givens>(m_chain);
  m_id = std::make_unique<ChainIdSolverRnePayload>(m_chain, m_gravity);
  m_lin_id = std::make_unique<LinearInverseDynamicSolver>(
      m, m_wf, m_nf, m_dh_lengths, m_load_coeffs, m_max_load, m_gravity, m_type);
  m_dyn_param = std::make_unique<ChainDynParamPayload>(m_chain, m_gravity);
  // A second instance with the same arguments, handed out separately by GetLinIdSolver2, so that
  // two users need not share one solver object.
  m_lin_id2 = std::make_unique<LinearInverseDynamicSolver>(
      m, m_wf, m_nf, m_dh_lengths, m_load_coeffs, m_max_load, m_gravity, m_type);
  ComputeSingularityAngles();
}

RobotModel::~RobotModel() = default;

void RobotModel::BuildDhLengths() {
  // Two slots per joint, zero unless the row names them: 12 for six joints, which covers index 11,
  // and 14 for seven, which covers index 13.
  m_dh_lengths.assign(2 * m_joint_num, 0.0);
  const std::vector<DhEntry>* row = DhRow(m_type);
  if (row == nullptr) return;
  for (const DhEntry& entry : *row) {
    // A row written for more joints than the chain has: its surplus entries are dropped.
    if (entry.index >= m_dh_lengths.size()) continue;
    double length = 0.0;
    for (const unsigned k : entry.dims) length += m_dims[k];
    m_dh_lengths[entry.index] = length;
  }
}

// Types that match no case leave m_ik_pos null, which GetIkPosSolver passes on to its caller and
// ApplyPositionLimits allows for.
void RobotModel::BuildIkSolver(const KDL::JntArray& q_min, const KDL::JntArray& q_max) {
  switch (m_type) {
    case kSphericalWrist6:
      m_ik_pos = std::make_unique<ChainIkSolverPos_6s>(m_dims, q_min, q_max);
      break;
    case kOffsetWrist6:
      m_ik_pos = std::make_unique<ChainIkSolverPos_UR>(m_dims, q_min, q_max);
      break;
    case kScara4:
      m_ik_pos = std::make_unique<ChainIkSolverPos_ZQ>(m_dims, q_min, q_max);
      break;
    case kArmAngle7:
      // This solver receives a raw pointer to the model's forward solver. The base class declares
      // m_fk_pos before m_ik_pos, so the IK solver is destroyed first; keep that order.
      m_ik_pos = std::make_unique<ChainIkSolverPos_7dof>("ikpos_7dof", m_fk_pos.get(), q_min, q_max,
                                                         m_dims);
      break;
    case kCollaborative6:
      m_ik_pos = std::make_unique<ChainIkSolverPos_PAVLIN_6>(m_dims, q_min, q_max);
      break;
    case kGeneral6:
    case kGeneral6WithoutDh:
      // Position errors weighted 1 per metre, orientation errors 0.1 per radian.
      m_ik_pos = std::make_unique<ChainIkSolverPos_LMA>(
          m_chain, m_dims, q_min, q_max, ChainIkSolverPos_LMA::Weights{1, 1, 1, 0.1, 0.1, 0.1},
          1e-7, 1e-15, 20);
      break;
    default:
      break;
  }
}

// Derives from the link dimensions the joint angles that IsNearSingularity compares with. They are
// computed once, so changing the dimensions later through GetRobDimensions does not update them.
void RobotModel::ComputeSingularityAngles() {
  const RobDimensions& rd = m_dims;
  if (m_type == kMechUnit14 || m_type == kMechUnit15) {
    m_sing_angle_a = NearZeroLength(rd[8]) ? 0.0 : -std::atan2(rd[6], rd[8]);
  } else {
    m_sing_angle_a = NearZeroLength(rd[11]) ? 0.0 : std::atan2(rd[9] + rd[12], rd[11]);
  }
  // With rd[9] under 1 mm the angle is set to exactly π/2, the value atan2 tends to for a positive
  // first argument. The collaborative arm's rule for joint 3 then compares with π/2 - π/2 = 0.
  m_sing_angle_b = NearZeroLength(rd[9]) ? kHalfPi : std::atan2(rd[11] + rd[12], -rd[9]);
}

int RobotModel::JntToCart(const KDL::JntArray& q, KDL::Frame& p) {
  if (q.rows() != m_robot_joints.size()) return -1;
  // The -1 asks for the whole chain, so p is the frame at the tip of the last segment.
  return m_fk_pos->JntToCart(q, p, -1);
}

bool RobotModel::SetJntMaxJerk(unsigned index, double value) {
  if (index >= m_robot_joints.size()) return false;
  m_robot_joints[index].SetMaxJerk(value);
  return true;
}

namespace {

// Exclusive bounds lower + margin < v(i) < upper - margin over the joints both arrays cover.
bool WithinBounds(const KDL::JntArray& v, const KDL::JntArray& lower, const KDL::JntArray& upper,
                  unsigned& index, double margin) {
  // Stops at the first joint that fails, so index names the lowest one. With limits ±3 and a
  // margin of 0.5, 2.4 passes and 2.5 already fails. A negative margin would widen the range.
  const unsigned rows = std::min(v.rows(), lower.rows());
  for (unsigned i = 0; i < rows; ++i) {
    if (v(i) <= lower(i) + margin || v(i) >= upper(i) - margin) {
      index = i;
      return false;
    }
  }
  return true;
}

}  // namespace

bool RobotModel::IsJntPosWithinLimits(const KDL::JntArray& q, unsigned& index, double margin) {
  // A wrong size also gives false but leaves index as it was, so the caller cannot take index as
  // the failing joint without knowing that the size was right.
  if (q.rows() != m_joint_num) {
    MODEL_LOG << "j_pos_in.rows() != m_joint_num"
              << "\n";
    return false;
  }
  return WithinBounds(q, m_lower_limits.q, m_upper_limits.q, index, margin);
}

bool RobotModel::IsJntVelWithinLimits(const KDL::JntArray& qd, unsigned& index, double margin) {
  if (qd.rows() != m_joint_num) return false;
  return WithinBounds(qd, m_lower_limits.qdot, m_upper_limits.qdot, index, margin);
}

bool RobotModel::IsJntAccWithinLimits(const KDL::JntArray& qdd, unsigned& index, double margin) {
  if (qdd.rows() != m_joint_num) return false;
  return WithinBounds(qdd, m_lower_limits.qdotdot, m_upper_limits.qdotdot, index, margin);
}

bool RobotModel::IsJntTrqWithinLimits(const KDL::JntArray& tau, unsigned& index, double margin) {
  if (tau.rows() != m_joint_num) return false;
  // A new JntArray holds zeros, so subtracting the limits from it gives the lower bounds. A rated
  // torque of 50 with a margin of 5 admits values strictly between -45 and 45.
  KDL::JntArray negative(m_torque_limits.rows());
  KDL::Subtract(negative, m_torque_limits, negative);
  return WithinBounds(tau, negative, m_torque_limits, index, margin);
}

bool RobotModel::SetKQ7IKSolverPara() {
  MODEL_LOG << "当前机型不是pavlin KQ系列"
            << "\n";
  return false;
}

// Only the joint models change here. IsJntPosWithinLimits and the IK solver go on using the former
// limits until ApplySoftJntLimits is called.
bool RobotModel::SetJntSoftLimit(const KDL::JntArray& lower, const KDL::JntArray& upper) {
  const std::size_t m = m_robot_joints.size();
  if (lower.rows() < m || upper.rows() < m) return false;
  for (unsigned i = 0; i < m; ++i) {
    // The upper bound goes first, and if it is refused the lower one is not tried for that joint.
    if (!m_robot_joints[i].SetSoftUpperPos(upper(i)) ||
        !m_robot_joints[i].SetSoftLowerPos(lower(i))) {
      MODEL_LOG << "SetJntSoftLimit Failed, failed asix index is " << i << ", (i from 1 ~ "
                << (m + 1) << ")"
                << "\n";
      return false;
    }
  }
  return true;
}

// Touches the position part only; velocity and acceleration limits stay. The model's arrays are
// written before the solver is asked, so they hold the new limits even when the solver refuses
// them and the result is false.
bool RobotModel::ApplyPositionLimits(const KDL::JntArray& lower, const KDL::JntArray& upper) {
  for (unsigned i = 0; i < lower.rows(); ++i) {
    m_lower_limits.q(i) = lower(i);
    m_upper_limits.q(i) = upper(i);
  }
  return m_ik_pos == nullptr || m_ik_pos->SetJntLimits(lower, upper);
}

bool RobotModel::ApplySoftJntLimits() {
  const unsigned m = static_cast<unsigned>(m_robot_joints.size());
  KDL::JntArray lower(m);
  KDL::JntArray upper(m);
  for (unsigned i = 0; i < m; ++i) {
    lower(i) = m_robot_joints[i].GetLimits().min_pos;
    upper(i) = m_robot_joints[i].GetLimits().max_pos;
  }
  return ApplyPositionLimits(lower, upper);
}

// Reads the allowed range, not the soft one, and leaves the joint models untouched, so
// ApplySoftJntLimits can restore the normal limits. An allowed range of ±3.1 rad becomes ±31 rad.
bool RobotModel::ApplyWideJntLimits() {
  const unsigned m = static_cast<unsigned>(m_robot_joints.size());
  KDL::JntArray lower(m);
  KDL::JntArray upper(m);
  for (unsigned i = 0; i < m; ++i) {
    // Each bound times ten with its sign: a positive lower bound moves up.
    lower(i) = 10.0 * m_robot_joints[i].GetLimits().min_pos_allowed;
    upper(i) = 10.0 * m_robot_joints[i].GetLimits().max_pos_allowed;
  }
  return ApplyPositionLimits(lower, upper);
}

// The chain starts with a fixed base segment, so 5 segments reach the tip of joint 4's segment and
// 6 that of joint 5's. The x and y distances are tested separately: a point at x = y = 0.09 mm
// counts as on the axis, though it is about 0.127 mm away.
bool RobotModel::WristOnBaseAxis(const KDL::JntArray& q, int segments, KDL::Vector& origin) {
  KDL::Frame frame = KDL::Frame::Identity();
  m_fk_pos->JntToCart(q, frame, segments);
  origin = frame.p;
  return Near(origin.x(), kWristAxisDistance) && Near(origin.y(), kWristAxisDistance);
}

// Tests with the caller's tolerance in radians, which applies to the joint angles but not to the
// wrist's distance from the base axis. Where a rule needs forward kinematics it comes last, so the
// cheaper joint tests can decide first.
bool RobotModel::IsNearSingularity(const KDL::JntArray& q, double angle_eps) {
  if (q.rows() != m_joint_num) return true;
  const double e = angle_eps;
  const auto near = [&](double v) { return Near(v, e); };
  KDL::Vector wrist;
  switch (m_type) {
    case kSphericalWrist6:
      if (near(Joint(q, 4))) {
        MODEL_LOG << "5轴Singular,q5=" << q(4) << " angle_eps=" << e;
        return true;
      }
      // Joint 3 is critical at minus the stored angle. With rd[9] + rd[12] = 0.5 and rd[11] = 0.05
      // that angle is atan2(0.5, 0.05) ≈ 1.471, so the rule holds around q3 = -1.471.
      if (near(Joint(q, 2) + m_sing_angle_a)) {
        MODEL_LOG << "3轴Singular,q3=" << q(2) << " angle_eps=" << e;
        return true;
      }
      if (WristOnBaseAxis(q, 5, wrist)) {
        MODEL_LOG << "腕心点在基坐标系的Z轴上,x=" << wrist.x() << " y=" << wrist.y();
        return true;
      }
      return false;
    case kOffsetWrist6:
      return near(Joint(q, 4)) || near(Joint(q, 2));
    case kScara4:
      return near(Joint(q, 1)) || near(Joint(q, 1) - kPi);
    case kArmAngle7:
      // A cosine near zero means the joint is near a quarter turn to either side, on whichever
      // turn. Joint 2 at zero therefore counts only together with joint 3 near ±90° or with joint
      // 6 also at zero; joint 6 is treated likewise with joint 5. Joint 4 at zero is enough alone.
      return (near(Joint(q, 1)) && near(std::cos(Joint(q, 2)))) || near(Joint(q, 3)) ||
             (near(Joint(q, 5)) && near(std::cos(Joint(q, 4)))) ||
             (near(Joint(q, 1)) && near(Joint(q, 5))) || WristOnBaseAxis(q, 6, wrist);
    case kCollaborative6:
      return near(Joint(q, 4)) || near(Joint(q, 2) - (kHalfPi - m_sing_angle_b)) ||
             WristOnBaseAxis(q, 5, wrist);
    case kLinearFirstAxis:
      return near(Joint(q, 2)) || near(Joint(q, 2) - kPi);
    case kMechUnit13:
      // The absolute value covers both +π and -π with one test.
      return near(Joint(q, 1)) || near(std::fabs(Joint(q, 1)) - kPi);
    case kMechUnit14:
    case kMechUnit15:
      return near(Joint(q, 1) - m_sing_angle_a);
    default:
      return false;
  }
}

// Uses fixed thresholds and, for some types, other rules than IsNearSingularity, so neither result
// implies the other. A change to a type's rules in one function does not reach the other.
bool RobotModel::IsSingular(const KDL::JntArray& q) {
  if (q.rows() != m_joint_num) return true;
  const auto fine = [](double v) { return Near(v, kFineThreshold); };
  const auto coarse = [](double v) { return Near(v, kCoarseThreshold); };
  KDL::Vector wrist;
  switch (m_type) {
    case kSphericalWrist6:
      // Joint 3 is compared with a fixed -90° here, not with the angle derived from the
      // dimensions.
      return fine(Joint(q, 4)) || fine(Joint(q, 2) + kHalfPi) || WristOnBaseAxis(q, 5, wrist);
    case kOffsetWrist6:
      return coarse(Joint(q, 4)) || coarse(Joint(q, 2));
    case kScara4:
      return coarse(Joint(q, 1)) || coarse(Joint(q, 1) - kPi);
    case kArmAngle7:
      // Joint 2 or joint 6 at zero is enough here, whatever joints 3 and 5 do.
      return coarse(Joint(q, 1)) || coarse(Joint(q, 3)) || coarse(Joint(q, 5)) ||
             WristOnBaseAxis(q, 6, wrist);
    case kCollaborative6:
      return fine(Joint(q, 4)) || fine(Joint(q, 2)) || WristOnBaseAxis(q, 5, wrist);
    case kLinearFirstAxis:
      return coarse(Joint(q, 2)) || coarse(std::fabs(Joint(q, 2)) - kPi);
    case kMechUnit13:
      return coarse(Joint(q, 1)) || coarse(std::fabs(Joint(q, 1)) - kPi);
    case kMechUnit14:
    case kMechUnit15:
      return coarse(Joint(q, 1) - m_sing_angle_a);
    default:
      return false;
  }
}

// Runs the inverse dynamics with zero velocity and acceleration, which leaves only the torques
// that hold the arm and its load against gravity. The callback lets both GetGravityTrq overloads
// share this code despite their different output containers.
int RobotModel::GravityTorques(const KDL::JntArray& q, std::size_t out_size,
                               const LoadInertia& load,
                               const std::function<void(unsigned, double)>& write) {
  const std::size_t m = m_robot_joints.size();
  if (q.rows() != m || out_size != m) {
    MODEL_LOG << "GetGravityTrq,ERROR!!!"
              << " q.rows()=" << q.rows() << " grav_ffw.size()=" << out_size
              << " m_robot_joints=" << m;
    return -1;
  }
  // KDL takes the moments xx, yy, zz first and then the products xy, xz, yz, so m_inertia must
  // hold its six values in that order.
  const auto& i = load.m_inertia;
  const KDL::RigidBodyInertia payload(load.m_mass, load.m_cog,
                                      KDL::RotationalInertia(i[0], i[1], i[2], i[3], i[4], i[5]));
  const KDL::JntArray zeros(q.rows());
  KDL::JntArray torques(q.rows());
  m_id->CartToJnt(q, zeros, zeros, payload, torques);
  // Output is written only here, after the size check, which is why a rejected call leaves the
  // caller's array alone.
  for (unsigned k = 0; k < q.rows(); ++k) write(k, torques(k));
  return 0;
}

int RobotModel::GetGravityTrq(const KDL::JntArray& q, std::vector<double>& grav_ffw,
                              const LoadInertia& load) {
  // The output is captured by reference and already has its full size, since GravityTorques
  // rejects any other; it is not resized here.
  return GravityTorques(q, grav_ffw.size(), load,
                        [&grav_ffw](unsigned k, double torque) { grav_ffw[k] = torque; });
}

int RobotModel::GetGravityTrq(const KDL::JntArray& q, KDL::JntArray& grav_ffw,
                              const LoadInertia& load) {
  return GravityTorques(q, grav_ffw.rows(), load,
                        [&grav_ffw](unsigned k, double torque) { grav_ffw(k) = torque; });
}

int RobotModel::JntToToolVel(const KDL::JntArray& q, const KDL::JntArray& qdot,
                             const KDL::Frame& tool, KDL::FrameVel& tcp, KDL::FrameVel& flange,
                             KDL::FrameVel& seg2) {
  const KDL::JntArrayVel qv(q, qdot);
  m_fk_vel->JntToCart(qv, flange, -1);
  // R·tool.M, the same ω; p + R·tool.p with v + ω × (R·tool.p).
  tcp = flange * tool;
  // Two segments are the fixed base and the one moved by joint 1, so seg2 does not depend on the
  // later joints.
  m_fk_vel->JntToCart(qv, seg2, 2);
  return 0;
}

// The index counts from 0. On a SCARA arm index 2, the slide, gives 1, index 3 gives 2 and index 4
// gives 0.
int RobotModel::GetJntMotionType(const unsigned& index) {
  if (index >= m_joint_num) return 0;
  if (m_type == kLinearFirstAxis) return index == 0 ? 1 : 2;
  if (m_type == kScara4) return index == 2 ? 1 : 2;
  return 2;
}

// Lists the exceptions, so a type added to MechUnitType counts as non-collaborative until it is
// named here.
bool RobotModel::IsNonCollabType() {
  return !(m_type == kArmAngle7 || m_type == kCollaborative6 || m_type == kGeneral6 ||
           m_type == kGeneral6WithoutDh);
}

}  // namespace Model
