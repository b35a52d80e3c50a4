// Fixtures of the trajectory tests: trajectories built from joint rows and times, and a debug
// directory redirected into a temporary one.
#pragma once

#include <filesystem>
#include <vector>

#include "support/temp_dir.h"
#include "vardek_machine/machine_centre/machine_base.h"

namespace trajectory_test {

using orvis::arm_control::machine::MachineBase;
using Trajectory = MachineBase::Trajectories;
using Point = MachineBase::SingleTrajectoryPoint;

// One point per row, at the time of the same index.
Trajectory MakeTrajectory(const std::vector<std::vector<double>>& joints,
                          const std::vector<double>& times);

std::vector<double> Times(const Trajectory& trajectory);

// Points VARDEK_TRAJ_DIR at a fresh temporary directory while it lives.
class RedirectedDebugDir {
 public:
  RedirectedDebugDir();
  ~RedirectedDebugDir();
  RedirectedDebugDir(const RedirectedDebugDir&) = delete;
  RedirectedDebugDir& operator=(const RedirectedDebugDir&) = delete;

  std::filesystem::path operator/(const char* name) const { return dir_ / name; }

 private:
  test_support::TempDir dir_;
};

}  // namespace trajectory_test
