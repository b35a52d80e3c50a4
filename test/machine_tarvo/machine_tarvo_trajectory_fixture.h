// Fixtures of the real-arm machine's trajectory tests: the fake paced lock-step with its plant,
// its force control, the machine at a 1 ms control period (the library's receive time-out)
// recording each trajectory it is asked to play, and the motions as the fake saw them.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "machine_tarvo_fixture.h"
#include "support/fake_force_control.h"

namespace machine_tarvo_test {

// Six joints per point, joint j of point k at `from` + k * `step`.
MachineBase::Trajectories JointLine(std::size_t count, double from, double step,
                                    MachineBase::ForceType type = MachineBase::ForceType::none);
// Two points, every joint from `from` to `to`, far enough apart for a loop of about 1.5 s at
// the configured joint limits.
MachineBase::Trajectories Stroke(double from, double to);
// `trajectory` with every point taking part in force control: a wrench along z, two stiffness
// and two damping values.
MachineBase::Trajectories WithForce(MachineBase::Trajectories trajectory,
                                    MachineBase::ForceType type);

// The machine, recording the trajectory of each MyMoveIt call and the index it left.
class TrajectoryMachine : public TestableMachineTarvo {
 public:
  using TestableMachineTarvo::TestableMachineTarvo;
  // The status threads end before this class's part goes.
  ~TrajectoryMachine() override { StopStatusThreads(); }

  struct Attempt {
    Trajectories trajectory;
    bool result = false;
    int finish_index = 0;
  };
  std::vector<Attempt> attempts() const;

  // Runs `play` as a trajectory that holds the arm: the cancel flag reaches it. The machine's
  // refusal is left to `play`.
  bool AsTrajectory(const std::function<bool()>& play);

 protected:
  bool MyMoveIt(const Trajectories& trajectories, int& finish_index) override;

 private:
  mutable std::mutex attempts_mutex_;
  std::vector<Attempt> attempts_;
};

class MachineTarvoTrajectoryTest : public MachineTarvoTest {
 protected:
  void SetUp() override;

  // The configuration (control period 1 ms, `edit` applied after) loaded into a new machine
  // with `waits`, started.
  bool StartTrajectoryMachine(const std::function<void(YAML::Node&)>& edit = {},
                              const TarvoWaits& waits = ShortWaits());
  TrajectoryMachine& machine() { return static_cast<TrajectoryMachine&>(*machine_); }

  // RTExecutor as a trajectory on another thread; `finish_index` must outlive it.
  std::future<bool> PlayAsync(const MachineBase::Trajectories& trajectory, int& finish_index);

  // The "start_move" requests so far: the motions begun.
  std::size_t StartedMotions() const;
  // The command-port datagrams after the `motion`th "start_move" and before the next.
  std::vector<kelmon_test::ReceivedCommand> MotionCommands(std::size_t motion) const;
  // The "mode" settings sent on the rt link, in order.
  std::vector<Json::Value> ModeSettings() const;
  // Waits until a trajectory's loop runs (the second motion, the move-it flag up) and has
  // sent `count` commands.
  bool WaitForLoopCommands(std::size_t count, std::size_t motion = 1);
  // "<kind> <name>" requests on the main link named `name`.
  std::size_t MainRequests(const std::string& name) const;

  kelmon_test::FakeForceControl force_{fake_};
};

}  // namespace machine_tarvo_test
