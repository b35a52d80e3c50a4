/*
 * Keeps a simulated arm's state in cur_point_: the motion methods write it and GetInfo copies its
 * joints out, both under joint_mutex_, which is never held during a pause. MyReset raises
 * reset_flag for a while; MyMoveIt and ContinuousMoveFunc poll it and end early, whereas MyMoveJ
 * runs to its target regardless. Each of the three lowers the flag after use, so that one reset
 * does not end the next motion as well. InitMyClass must run before a joint move, which needs six
 * joints in the state.
 */
#include "vardek_machine/machine_centre/machine_sim.h"

#include <chrono>
#include <thread>
#include <utility>

#include "vardek_machine/logger.h"
#include "vardek_machine/utility/clock.h"

namespace orvis::arm_control::machine::sim_machine {

namespace {

constexpr size_t kArmJoints = 6;
constexpr int kMoveJSteps = 100;
constexpr auto kMoveJSettle = std::chrono::seconds(1);
constexpr auto kMoveJStep = std::chrono::milliseconds(10);
constexpr auto kPointPeriod = std::chrono::milliseconds(1);
// Must stay well above kPointPeriod, the pause between two looks at the flag in MyMoveIt and
// ContinuousMoveFunc. At 100 ms against 1 ms a polling thread has many chances to see it.
constexpr auto kResetHold = std::chrono::milliseconds(100);
constexpr auto kInfoPeriod = std::chrono::milliseconds(10);

using orvis::arm_control::machine::utility::GetNow;

}  // namespace

bool MachineSimConfig::LoadMyConfig(const std::string& path) {
  VARDEK_INFO("my load config path is {}", path);
  return true;
}

// closing_ has to be raised before the wait, because the streaming loop otherwise runs until a
// reset. All this happens here and not in the base's destructor, since by then this class's
// members and overrides are gone.
MachineSim::~MachineSim() {
  StopStatusThreads();
  closing_.store(true);
  WaitContinuousTask();
}

bool MachineSim::SolveInverseKinematics(const Eigen::Matrix4d& /*pose*/,
                                        const std::vector<double>& seed, std::vector<double>& q) {
  q = seed;
  return true;
}

bool MachineSim::InitMyClass() {
  VARDEK_INFO("sim init succcess");
  cur_point_.joint.resize(kArmJoints, 0.0);
  return true;
}

bool MachineSim::MyMoveJ(const SingleTrajectoryPoint& point, int& /*finish_index*/) {
  std::vector<double> q0;
  {
    std::lock_guard<std::mutex> lock(joint_mutex_);
    q0 = cur_point_.joint;
  }
  if (point.joint.size() < kArmJoints || q0.size() < kArmJoints) {
    VARDEK_ERROR("sim move j needs {} joints, the target has {}, the arm {}", kArmJoints,
                 point.joint.size(), q0.size());
    return false;
  }
  // Nothing else moves the joints meanwhile: the base holds the motion mutex, and its reset
  // has ended a continuous task.
  std::this_thread::sleep_for(kMoveJSettle);
  // MyMoveIt stores points whole, so the state may hold more than six joints; the surplus is
  // dropped here.
  q0.resize(kArmJoints);
  const std::vector<double> q1(point.joint.begin(), point.joint.begin() + kArmJoints);
  std::vector<double> step(kArmJoints);
  // A joint going from 0.0 to 1.0 gets a step of 0.01 and stands at 0.5 after k = 50.
  for (size_t j = 0; j < kArmJoints; ++j) step[j] = (q1[j] - q0[j]) / kMoveJSteps;
  for (int k = 1; k <= kMoveJSteps; ++k) {
    std::this_thread::sleep_for(kMoveJStep);
    std::vector<double> joints = q1;  // the last step lands exactly on the target
    if (k < kMoveJSteps) {
      for (size_t j = 0; j < kArmJoints; ++j) joints[j] = q0[j] + k * step[j];
    }
    // Locked for the assignment only, so GetInfo can report the positions in between while the
    // move sleeps.
    std::lock_guard<std::mutex> lock(joint_mutex_);
    cur_point_.joint = std::move(joints);
  }
  VARDEK_INFO("sim move j success");
  // A flag still raised by a reset during this move would end the next MyMoveIt or stream at its
  // first check.
  reset_flag.store(false);
  return true;
}

// finish_index is written only when the motion is cut short; on success, and for an empty
// trajectory, it keeps the caller's value.
bool MachineSim::MyMoveIt(const Trajectories& trajectories, int& finish_index) {
  const auto& points = trajectories.points;
  for (size_t i = 0; i < points.size(); ++i) {
    {
      std::lock_guard<std::mutex> lock(joint_mutex_);
      cur_point_ = points[i];
    }
    std::this_thread::sleep_for(kPointPeriod);
    // A stop is counted before its reset: a reset that came and went while this thread waited
    // for the CPU leaves the count moved on.
    const bool stopped = reset_flag.exchange(false) || OperationEndReason() != nullptr;
    // With five points and a stop seen after i = 2, points 0 to 2 have been applied and
    // finish_index becomes 3.
    if (stopped && i + 1 < points.size()) {
      finish_index = static_cast<int>(i + 1);
      VARDEK_INFO("sim move it reset before point {}", finish_index);
      return false;
    }
  }
  VARDEK_INFO("sim move it success");
  return true;
}

bool MachineSim::MyReset() {
  // Held through the whole pause: without it, an earlier reset could lower the flag in the middle
  // of a later one's 100 ms.
  std::lock_guard<std::mutex> lock(reset_mutex_);
  reset_flag.store(true);
  VARDEK_INFO("sim my reset success");
  std::this_thread::sleep_for(kResetHold);
  reset_flag.store(false);
  return true;
}

bool MachineSim::MyEStop(bool /*flag*/) {
  VARDEK_INFO("sim my e stop success");
  return true;
}

bool MachineSim::MyRS485Reader(const std::vector<uint8_t>& send_data,
                               std::vector<uint8_t>& rec_data) {
  rec_data = send_data;
  rec_data.insert(rec_data.end(), send_data.begin(), send_data.end());
  return true;
}

bool MachineSim::GetDHFromRobot(DHPara& /*dh*/) { return false; }

bool MachineSim::MyEnableDrag(bool flag) {
  VARDEK_INFO("enable drag flag is {}", flag);
  return true;
}

// Leaves joint_vel as the caller passed it, and PidFilter refuses a status whose joint_vel is not
// valid.
bool MachineSim::GetInfo(Info& info) {
  {
    std::lock_guard<std::mutex> lock(joint_mutex_);
    info.joint.values = cur_point_.joint;
  }
  info.joint.valid = true;
  info.time_stamp = GetNow();
  info.effort.valid = true;
  info.effort.values.resize(kArmJoints, 0.0);
  // This pause sets the pace of a caller that reads in a loop.
  std::this_thread::sleep_for(kInfoPeriod);
  return true;
}

bool MachineSim::GetOtherInfo(Info& /*info*/) { return false; }

bool MachineSim::ContinuousMoveFunc() {
  VARDEK_INFO("in ContinuousMoveFunc, reset_flag {}", reset_flag.load());
  while (!reset_flag.load() && !closing_.load()) {
    SingleTrajectoryPoint point;
    // Never blocks: a reset may empty the queue at any moment.
    if (single_point_queue_ptr_->TimedPop(point, 0.0)) {
      // The count must match exactly, whereas MyMoveJ accepts longer targets and uses their first
      // six joints.
      if (point.joint.size() == kArmJoints) {
        std::lock_guard<std::mutex> lock(joint_mutex_);
        cur_point_.joint = point.joint;
      } else {
        VARDEK_WARN("sim ignores a streamed point of {} joints", point.joint.size());
      }
    }
    std::this_thread::sleep_for(kPointPeriod);
  }
  reset_flag.store(false);
  VARDEK_INFO("out ContinuousMoveFunc");
  return true;
}

bool MachineSim::MyForceP2P(const ForceP2PConfig& config) {
  VARDEK_INFO("p2p config is {}", config.stiffness.size());
  return true;
}

bool MachineSim::MyCollisionSet(const std::vector<double>& values) {
  VARDEK_INFO("collision is {}", values.size());
  return true;
}

bool MachineSim::MyMoveCatDiff(const CatTrajectoryDiff& cat_trajectory_diff) {
  VARDEK_INFO("cat trajectory diff is {}", cat_trajectory_diff.speed);
  return true;
}

}  // namespace orvis::arm_control::machine::sim_machine
