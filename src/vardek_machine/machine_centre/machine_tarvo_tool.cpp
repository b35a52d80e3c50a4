// The tool's RS485 pass-through, DH parameters and inverse kinematics of the real arm.
#include <Eigen/Core>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "kelmon_sdk/robot.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"
#include "vardek_machine/machine_centre/machine_tarvo_detail.h"

namespace orvis::arm_control::machine::tarvo_machine {

namespace {

constexpr auto kRs485ExchangePause = std::chrono::milliseconds(1);
constexpr std::size_t kIkJointCount = 6;

}  // namespace

// One request and its reply, after a pause that keeps exchanges apart. A refusal by the controller
// and an exception both come back as false, so the caller must not read `receive` then.
bool MachineTarvo::MyRS485Reader(const std::vector<uint8_t>& send, std::vector<uint8_t>& receive) {
  try {
    std::this_thread::sleep_for(kRs485ExchangePause);
    std::error_code ec;
    // The receive buffer's size on entry is the number of reply bytes asked for.
    robot_->DRRS485SendData(static_cast<int>(send.size()), static_cast<int>(receive.size()), send,
                            receive, ec);
    if (VARDEK_EC_FAILED(ec)) return false;
  } catch (const std::exception& e) {
    VARDEK_ERROR("get tarvo::exception ,{}", e.what());
    return false;
  }
  return true;
}

bool MachineTarvo::GetDHFromRobot(DHPara& dh) {
  VARDEK_INFO("tarvo could not get dh para {}", dh.a.size());
  return false;
}

// Solves from `seed` and writes `joints` only after the result has passed the checks, so on false
// the caller's vector is as it was. Failures of the library's or Eigen's that arrive as exceptions
// become false too.
bool MachineTarvo::SolveInverseKinematics(const Eigen::Matrix4d& pose,
                                          const std::vector<double>& seed,
                                          std::vector<double>& joints) {
  try {
    if (seed.size() != kIkJointCount) {
      VARDEK_ERROR("Initial joints size must be 6, got {}", seed.size());
      return false;
    }
    // Eigen's allFinite covers all sixteen entries, the constant bottom row included.
    if (!pose.allFinite() || !detail::AllFinite(seed)) {
      VARDEK_ERROR("Inverse kinematics input is not finite");
      return false;
    }
    const Eigen::MatrixXd target = pose;
    // Carries the seed into the solver and the solution out; the seed itself stays unchanged for
    // the caller.
    std::vector<double> working = seed;
    bool solved = false;
    {
      // The solver keeps the target of the running call in itself.
      std::lock_guard<std::mutex> lock(ik_mutex_);
      solved = arm_ik_.tarvoKinematicsIK_Fast(target, working);
    }
    // A reported success is not enough: the values are tested too, and their number below, before
    // they can become a command for the arm.
    if (!solved || !detail::AllFinite(working)) {
      VARDEK_WARN("Failed to solve inverse kinematics");
      return false;
    }
    if (working.size() != kIkJointCount) {
      VARDEK_ERROR("Inverse kinematics solution size is not 6, got {}", working.size());
      return false;
    }
    joints = working;
    return true;
  } catch (const std::exception& e) {
    VARDEK_ERROR("Exception in SolveInverseKinematics: {}", e.what());
    return false;
  }
}

}  // namespace orvis::arm_control::machine::tarvo_machine
