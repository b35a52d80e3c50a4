// The local model's kinematics and dynamics on the robot model's solvers.
#include <kdl/frameacc.hpp>
#include <kdl/framevel.hpp>
#include <kdl/rigidbodyinertia.hpp>
#include <kdl/rotationalinertia.hpp>

#include "model/kdl_arrays.h"
#include "model/local_model.h"
#include "modelling/frame_conversions.h"
#include "modelling/joint_model/joint_model.h"

namespace tarvo {

// Postfix form, for stepping through the frames in numeric order. It applies no upper bound, so a
// loop needs its own end condition.
SegmentFrame operator++(SegmentFrame& frame, int) {
  const SegmentFrame old = frame;
  frame = static_cast<SegmentFrame>(static_cast<std::int32_t>(frame) + 1);
  return old;
}

namespace internal {
namespace {

KDL::Frame matrixFrame(const std::array<double, 16>& matrix) {
  // Gives the conversion a valid frame to write into.
  KDL::Frame frame = KDL::Frame::Identity();
  ConvertFrameArray(frame, matrix);
  return frame;
}

KDL::Twist twistOf(const std::array<double, 6>& values) {
  // The first three values are the linear part and the last three the angular part, the same order
  // writeLinearAngular produces.
  return KDL::Twist(KDL::Vector(values[0], values[1], values[2]),
                    KDL::Vector(values[3], values[4], values[5]));
}

void writeLinearAngular(const KDL::Vector& linear, const KDL::Vector& angular, double* out) {
  for (int i = 0; i < 3; ++i) {
    out[i] = linear(i);
    out[3 + i] = angular(i);
  }
}

}  // namespace

int LocalModel::segmentNumber(SegmentFrame frame) const {
  const auto value = static_cast<std::int32_t>(frame);
  // Frames numbered up to the joint count map to the segment one higher; the rest give -1, which
  // KDL's solvers take as the end of the chain. With six axes, 6 gives 7 and 7 gives -1.
  // toolOffset (10) therefore resolves to the flange, and callers add the tool themselves.
  return value <= static_cast<std::int32_t>(axes) ? value + 1 : -1;
}

void LocalModel::cartPose(const double* q, SegmentFrame frame, double* out) {
  // `q_` is a working buffer shared with jacobian(), so each call has to load its own joint values
  // before using a solver.
  copyToKdlArray(q, axes, q_);
  KDL::Frame pose = KDL::Frame::Identity();
  model->GetFkPosSolver()->JntToCart(q_, pose, segmentNumber(frame));
  if (frame == SegmentFrame::tool) pose = pose * matrixFrame(tcp);
  // The factors apply from left to right: flange in base, tool in flange, offset in tool. Swapping
  // the last two would apply the offset in flange axes instead of the tool's.
  if (frame == SegmentFrame::toolOffset) pose = pose * matrixFrame(tcp) * matrixFrame(tcpOffset);
  std::array<double, 16> matrix;
  ConvertArrayFrame(matrix, pose);
  std::copy(matrix.begin(), matrix.end(), out);
}

void LocalModel::cartVel(const double* q, const double* qdot, SegmentFrame frame, double* out) {
  // `qVel_` is shared with jointAcc(), and both its positions and its rates must be loaded anew on
  // each call.
  copyToKdlArray(q, axes, qVel_.q);
  copyToKdlArray(qdot, axes, qVel_.qdot);
  KDL::FrameVel velocity;
  model->GetFkVelSolver()->JntToCart(qVel_, velocity, segmentNumber(frame));
  // The solver's result also contains the pose; only the velocity of the origin and the angular
  // velocity are written, linear part first.
  writeLinearAngular(velocity.p.v, velocity.M.w, out);
}

void LocalModel::cartAcc(const double* q, const double* qdot, const double* qdotdot,
                         SegmentFrame frame, double* out) {
  copyToKdlArray(q, axes, qAcc_.q);
  copyToKdlArray(qdot, axes, qAcc_.qdot);
  copyToKdlArray(qdotdot, axes, qAcc_.qdotdot);
  KDL::FrameAcc acceleration;
  model->GetFkAccSolver()->JntToCart(qAcc_, acceleration, segmentNumber(frame));
  // `dv` and `dw` are the second-order parts, so the pose and velocity the solver also computed
  // are dropped.
  writeLinearAngular(acceleration.p.dv, acceleration.M.dw, out);
}

int LocalModel::jointPos(const std::array<double, 16>& pose, double armAngle, const double* seed,
                         double* out) {
  // The arm angle travels with the pose as part of the target, so that the solver receives both as
  // one goal.
  const GeneralizedFrame target(matrixFrame(pose), armAngle);
  KDL::JntArray solution(axes);
  const int code =
      model->GetIkPosSolver()->CartToJnt(doublesToKdlArray(seed, axes), target, solution);
  // The joints are copied out whatever the code says, so a caller must check the returned code
  // before using `out`.
  kdlArrayToDoubles(solution, out, axes);
  return code;
}

void LocalModel::jointVel(const std::array<double, 6>& velocity, const double* q, double* out) {
  KDL::JntArray qdot(axes);
  model->GetIkVel()->CartToJnt(doublesToKdlArray(q, axes), twistOf(velocity), qdot);
  kdlArrayToDoubles(qdot, out, axes);
}

void LocalModel::jointAcc(const std::array<double, 6>& acceleration, const double* q,
                          const double* qdot, double* out) {
  // The acceleration depends on the joint rates as well as the positions, which is why this
  // inverse takes both while jointVel() needs only `q`.
  copyToKdlArray(q, axes, qVel_.q);
  copyToKdlArray(qdot, axes, qVel_.qdot);
  KDL::JntArray qdotdot(axes);
  model->GetIkAcc()->CartToJnt(qVel_, twistOf(acceleration), qdotdot);
  kdlArrayToDoubles(qdotdot, out, axes);
}

// The tool and offset come from the arguments, not from the `tcp` and `tcpOffset` members that
// cartPose() applies, so the two agree only if the caller passes the same matrices.
void LocalModel::jacobian(const double* q, const std::array<double, 16>& tool,
                          const std::array<double, 16>& offset, SegmentFrame frame, double* out) {
  copyToKdlArray(q, axes, q_);
  // For the tool frames segmentNumber gives -1, so at this point the Jacobian refers to the
  // flange's origin.
  model->GetJacSolver()->JntToJac(q_, jacobian_, segmentNumber(frame));
  if (frame == SegmentFrame::tool || frame == SegmentFrame::toolOffset) {
    // The tool point's Jacobian in base coordinates: v + ω × r, r from the flange's origin to
    // the tool point (and on to the offset's origin for 10).
    KDL::Frame flange = KDL::Frame::Identity();
    // Uses the `q_` loaded above; the lever must belong to the same joint position as the
    // Jacobian.
    model->GetFkPosSolver()->JntToCart(q_, flange, -1);
    const KDL::Frame toolFrame = matrixFrame(tool);
    KDL::Vector lever = flange.M * toolFrame.p;
    // The offset's origin is given in tool axes, so it needs the tool's rotation and then the
    // flange's before it can be added to a lever in base axes.
    if (frame == SegmentFrame::toolOffset) lever += flange.M * toolFrame.M * matrixFrame(offset).p;
    // Only the linear rows change. A column with ω = (1, 0, 0) and a lever of (0, 0, 0.1) gains ω
    // × r = (0, -0.1, 0).
    jacobian_.changeRefPoint(lever);
  }
  for (unsigned row = 0; row < 6; ++row) {
    for (unsigned column = 0; column < axes; ++column) {
      // Written row by row, linear rows first: with six axes, row 1 and column 2 land at index 8.
      // `out` must hold 6 * axes values.
      out[row * axes + column] = jacobian_(row, column);
    }
  }
}

// Splits the torque by running the inverse dynamics three times at the same position and payload
// and subtracting the results, since a single run yields only the sum.
void LocalModel::torqueNoFriction(const double* q, const double* qdot, const double* qdotdot,
                                  double* full, double* inertial, double* coriolis,
                                  double* gravity) {
  LoadInertia payloadRecord(load.mass, KDL::Vector(load.cog[0], load.cog[1], load.cog[2]));
  // Only the three diagonal inertias of the load are used; the products of inertia are set to
  // zero.
  payloadRecord.SetInetia(load.inertia[0], load.inertia[1], load.inertia[2], 0, 0, 0);
  const auto& i = payloadRecord.m_inertia;
  const KDL::RigidBodyInertia payload(payloadRecord.m_mass, payloadRecord.m_cog,
                                      KDL::RotationalInertia(i[0], i[1], i[2], i[3], i[4], i[5]));
  const KDL::JntArray position = doublesToKdlArray(q, axes);
  const KDL::JntArray velocity = doublesToKdlArray(qdot, axes);
  const KDL::JntArray acceleration = doublesToKdlArray(qdotdot, axes);
  // A new KDL joint array is zero-filled, so this serves as both zero velocity and zero
  // acceleration.
  const KDL::JntArray rest(axes);
  KDL::JntArray fullTorque(axes);
  KDL::JntArray gravityTorque(axes);
  KDL::JntArray accelerationTorque(axes);
  Model::ChainIdSolverRnePayload& solver = *model->GetIdSolver();
  solver.CartToJnt(position, velocity, acceleration, payload, fullTorque);
  // At rest only gravity is left, including the payload's share because the same payload is passed
  // to each run.
  solver.CartToJnt(position, rest, rest, payload, gravityTorque);
  // With zero velocity the Coriolis and centrifugal terms vanish, leaving the inertial torque plus
  // gravity.
  solver.CartToJnt(position, rest, acceleration, payload, accelerationTorque);
  for (unsigned k = 0; k < axes; ++k) {
    const double inertialPart = accelerationTorque(k) - gravityTorque(k);
    full[k] = fullTorque(k);
    inertial[k] = inertialPart;
    // What remains after gravity and inertia is the velocity-dependent part. With a full torque of
    // 10, gravity 6 and an acceleration run of 9, the inertial part is 3 and this one is 1, and
    // the three parts add up to 10 again.
    coriolis[k] = (fullTorque(k) - gravityTorque(k)) - inertialPart;
    gravity[k] = gravityTorque(k);
  }
}

}  // namespace internal
}  // namespace tarvo
