// Joint moves to one target, the Cartesian jog and the collision settings of the real arm.
#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "kelmon_sdk/motion_command.h"
#include "kelmon_sdk/robot.h"
#include "kelmon_sdk/rt_motion_control.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"
#include "vardek_machine/machine_centre/machine_tarvo_detail.h"

namespace orvis::arm_control::machine::tarvo_machine {

using detail::ArrayToVector;

namespace {

constexpr std::size_t kMovesJoints = 6;
// The controller's default zone applies: the library leaves a negative zone out.
constexpr double kMovesZoneNotGiven = -1.0;
// π/10: 18 degrees, as the library sends it.
constexpr double kMovesWristThreshold = 0.3141592653589793;
constexpr double kMovesCollisionFallback = 0.01;

// The pose read with its matrix form filled in: the rotation of its roll, pitch and yaw, its
// position in the last column.
tarvo::CartesianPosition JogStartPose(const tarvo::CartesianPosition& read) {
  // Starts from a copy, so the fields not rebuilt here keep what was read. The matrix is 4x4 in
  // row order, element (row, column) at row * 4 + column: the y position, row 1, lands in pos[7].
  tarvo::CartesianPosition pose = read;
  const Eigen::Matrix3d rotation = detail::RPYToMatrix(read.rpy[0], read.rpy[1], read.rpy[2]);
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) pose.pos[row * 4 + column] = rotation(row, column);
    pose.pos[row * 4 + 3] = read.trans[row];
  }
  // The fixed bottom row 0 0 0 1 completes the homogeneous transform.
  pose.pos[12] = 0.0;
  pose.pos[13] = 0.0;
  pose.pos[14] = 0.0;
  pose.pos[15] = 1.0;
  return pose;
}

// `pose` moved by `translation` in base axes, its orientation kept.
tarvo::CartesianPosition JogTargetPose(const tarvo::CartesianPosition& pose,
                                       const Eigen::Vector3d& translation) {
  tarvo::CartesianPosition moved = pose;
  for (int axis = 0; axis < 3; ++axis) {
    // The pose holds its position twice, in trans and in the matrix's last column, and both must
    // move together. A translation of 0.05 along z is added to trans[2] and to pos[11].
    moved.trans[axis] += translation[axis];
    moved.pos[axis * 4 + 3] += translation[axis];
  }
  return moved;
}

}  // namespace

// ---- Joint moves -------------------------------------------------------------------------------

bool MachineTarvo::MyMoveJ(const SingleTrajectoryPoint& point, int& finish_index) {
  // Wraps the target as a trajectory of one point, so a single joint move takes the same path as a
  // longer one, finish_index included.
  Trajectories trajectories;
  trajectories.points.push_back(point);
  return RunTrajectoryAttempt("move j", trajectories, finish_index);
}

bool MachineTarvo::ArmMoveJNRT(const std::vector<double>& joints, double speed) {
  // Checked before anything is sent, so a raised e-stop flag refuses the move before the arm is
  // powered or a mode changed.
  if (e_stop_flag_.load()) {
    VARDEK_ERROR("nrt movj refused, e stop flag set");
    return false;
  }
  std::error_code ec;
  try {
    VARDEK_CHECK(ArmSetPowerState(true));
    VARDEK_CHECK(ArmSetOperateMode(OperateMode::OPERATE_MODE_AUTO_MATIC));
    VARDEK_CHECK(ArmSetControlMode(TarvoControlMode::TARVO_CONTROL_MODE_NRT_COMMAND));
    if (joints.size() != kMovesJoints) {
      VARDEK_ERROR("Invalid joints size: {}", joints.size());
      return false;
    }
    // Written as !(speed > 0.0) so that NaN is refused along with zero and negative speeds;
    // isfinite then catches infinity.
    if (!detail::AllFinite(joints) || !(speed > 0.0) || !std::isfinite(speed)) {
      VARDEK_ERROR("nrt movj refused, joints or speed {} not finite and positive", speed);
      return false;
    }
    robot_->moveReset(ec);
    // A failed reset is logged only: the move is sent all the same.
    VARDEK_EC_FAILED(ec);
    // Asks for power again after the reset, in case the arm is no longer on; if it still is,
    // ArmSetPowerState returns at once without a request.
    VARDEK_CHECK(ArmSetPowerState(true));
    std::this_thread::sleep_for(waits_.nrt_command);
    // The last check before the command goes out: a stop may have arrived during the mode changes,
    // the reset and the waits above, which take time.
    if (MotionStopRequested("nrt movj")) return false;
    const tarvo::MoveAbsJCommand command(tarvo::JointPosition(joints), speed, kMovesZoneNotGiven);
    robot_->executeCommand(std::vector<tarvo::MoveAbsJCommand>{command}, ec);
    std::this_thread::sleep_for(waits_.nrt_command);
    // The wait comes before ec is judged, so a command the controller refused is reported only
    // once WaitRobot has returned; when the wait itself fails, that is the error logged.
    if (!detail::WaitRobot(*robot_, waits_)) {
      VARDEK_ERROR("wait robot in nrt movj failed");
      return false;
    }
    if (VARDEK_EC_FAILED(ec)) {
      VARDEK_ERROR("arm move J error: {}", ec.message());
      return false;
    }
  } catch (const std::exception& e) {
    VARDEK_ERROR("error: {}, error_code: {}", e.what(), ec.message());
    return false;
  }
  return true;
}

// Prepares non-real-time motion by commanding a move to the joint position just read. The target
// is where the arm already stands, so the call serves mainly to take it through the power, mode
// and reset steps of ArmMoveJNRT. Wrist singularity avoidance is switched on only after that move
// has succeeded.
bool MachineTarvo::NRTInit() {
  try {
    std::this_thread::sleep_for(waits_.before_nrt_init);
    std::error_code ec;
    const std::array<double, kMovesJoints> initial_pos = robot_->jointPos(ec);
    if (VARDEK_EC_FAILED(ec)) return false;
    VARDEK_CHECK(ArmMoveJNRT(ArrayToVector<6>(initial_pos), 200.0));
    VARDEK_INFO("RtCon MoveJ successed");
    robot_->setAvoidSingularity(tarvo::AvoidSingularityMethod::wrist, true, kMovesWristThreshold,
                                ec);
    if (VARDEK_EC_FAILED(ec)) return false;
  } catch (const std::exception& e) {
    VARDEK_ERROR("nrt init failed, message is {}", e.what());
    return false;
  }
  return true;
}

// ---- Cartesian jog -----------------------------------------------------------------------------

bool MachineTarvo::MyMoveCatDiff(const CatTrajectoryDiff& diff) {
  if (e_stop_flag_.load()) {
    VARDEK_ERROR("move cat diff refused, e stop flag set");
    return false;
  }
  // A zero translation passes, as only its finiteness is checked; the speed must be finite and
  // above zero, and NaN fails both speed tests.
  if (!diff.translation.allFinite() || !std::isfinite(diff.speed) || !(diff.speed > 0.0)) {
    VARDEK_ERROR("move cat diff refused, translation {} {} {} or speed {} invalid",
                 diff.translation.x(), diff.translation.y(), diff.translation.z(), diff.speed);
    return false;
  }
  try {
    // Comes before the pose is read, so the jog starts from where the flange is after the
    // real-time set-up, not before it.
    VARDEK_CHECK(RTInit());
    // The flange in base: the frame of the real-time Cartesian command.
    std::error_code ec;
    const tarvo::CartesianPosition read =
        robot_->cartPosture(tarvo::CoordinateType::flange_in_base, ec);
    if (VARDEK_EC_FAILED(ec)) return false;
    // Declared in the try block, it lives until FlangeArrived has returned, so it spans the whole
    // motion and not just its start.
    const RtControllerScope controller(*this);
    tarvo::CartesianPosition start = JogStartPose(read);
    tarvo::CartesianPosition target = JogTargetPose(start, diff.translation);
    // The lambda refers to start and target by reference, so both must stay alive while it can
    // run; they are locals that outlast this call.
    if (!StartKeptMotion("move cat diff", [&] { controller->MoveL(diff.speed, start, target); })) {
      return false;
    }
    // Arrival is judged against the target's matrix, not its trans, which is why JogTargetPose has
    // to shift both.
    return FlangeArrived("move cat diff", target.pos);
  } catch (const std::exception& e) {
    VARDEK_ERROR("move cat diff failed, error message is {}", e.what());
    SeeRealtimeError(e);
    return false;
  }
}

// ---- Collision settings ------------------------------------------------------------------------

bool MachineTarvo::MyCollisionSet(const std::vector<double>& values) {
  // More than six values are accepted and the surplus ignored: of eight, the first six are used,
  // and the last two are not even checked for being finite.
  if (values.size() < kMovesJoints) {
    VARDEK_ERROR("collision set needs {} sensitivities, got {}", kMovesJoints, values.size());
    return false;
  }
  const std::vector<double> sensitivities(values.begin(), values.begin() + kMovesJoints);
  if (!detail::AllFinite(sensitivities)) {
    VARDEK_ERROR("collision set refused, sensitivities not finite");
    return false;
  }
  try {
    std::error_code ec;
    // The copy above holds exactly six values, matching the fixed-size array the controller call
    // takes, one sensitivity for each joint.
    robot_->enableCollisionDetection(detail::VectorToArray<kMovesJoints>(sensitivities),
                                     tarvo::StopLevel::stop1, kMovesCollisionFallback, ec);
    if (VARDEK_EC_FAILED(ec)) return false;
  } catch (const std::exception& e) {
    VARDEK_ERROR("collision set failed, message is {}", e.what());
    return false;
  }
  return true;
}

}  // namespace orvis::arm_control::machine::tarvo_machine
