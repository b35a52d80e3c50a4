// The simulated arm: a joint state in memory that moves at fixed pauses, for running the node
// without hardware. Nothing models dynamics, limits, forces, hand guiding or the tool bus; those
// operations answer success and log what they were given.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "vardek_machine/machine_centre/machine_base.h"
#include "vardek_machine/machine_centre/machine_config_base.h"

namespace orvis::arm_control::machine::sim_machine {

// The shared sections of the machine configuration only.
class MachineSimConfig : public MachineConfigBase {
 public:
  ~MachineSimConfig() override = default;

 protected:
  bool LoadMyConfig(const std::string& path) override;
};

class MachineSim : public MachineBase {
 public:
  MachineSim() = default;
  // Ends the status threads and a running continuous task before the joint state goes.
  ~MachineSim() override;

  // The seed, whatever the pose.
  bool SolveInverseKinematics(const Eigen::Matrix4d& pose, const std::vector<double>& seed,
                              std::vector<double>& q) override;

 protected:
  // Six joints at 0.0 (values already there stay).
  bool InitMyClass() override;
  // One second's pause, then 100 steps of 10 ms onto the target's first six joints; a reset
  // does not shorten it. False, before any motion, without six joints in target and state.
  bool MyMoveJ(const SingleTrajectoryPoint& point, int& finish_index) override;
  // One point a millisecond. A reset, or a stop, cancel or e-stop since the operation began,
  // stops it after the point in hand: false, with the index of the next point (true when that was the last).
  bool MyMoveIt(const Trajectories& trajectories, int& finish_index) override;
  // Raises the reset flag for 100 ms; concurrent resets take turns.
  bool MyReset() override;
  bool MyEStop(bool flag) override;
  // The reply is the request, twice.
  bool MyRS485Reader(const std::vector<uint8_t>& send_data,
                     std::vector<uint8_t>& rec_data) override;
  // The simulated arm has no DH table of its own: false.
  bool GetDHFromRobot(DHPara& dh) override;
  bool MyEnableDrag(bool flag) override;
  // Joint positions, time stamp and six zero efforts, every 10 ms.
  bool GetInfo(Info& info) override;
  // Nothing to report: false, so no empty sample reaches the status queue.
  bool GetOtherInfo(Info& info) override;
  // Applies each streamed six-joint target, polling every millisecond, until a reset.
  bool ContinuousMoveFunc() override;
  bool MyForceP2P(const ForceP2PConfig& config) override;
  bool MyCollisionSet(const std::vector<double>& values) override;
  bool MyMoveCatDiff(const CatTrajectoryDiff& cat_trajectory_diff) override;

 private:
  std::mutex joint_mutex_;           // guards cur_point_
  SingleTrajectoryPoint cur_point_;  // only its joints are read back
  std::atomic<bool> reset_flag{false};
  std::mutex reset_mutex_;            // one reset at a time
  std::atomic<bool> closing_{false};  // ends the continuous task at destruction
};

}  // namespace orvis::arm_control::machine::sim_machine
