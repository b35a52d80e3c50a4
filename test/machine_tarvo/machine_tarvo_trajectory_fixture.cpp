/*
 * Builds joint trajectories, plays them on a test machine connected to the fake controller and
 * reads back what the fake recorded. A test shapes its points with the free functions, starts a
 * machine from an edited configuration and runs the points as an operation that holds the arm.
 * Calls to the overridden MyMoveIt go on to the base class and leave a record behind a mutex of
 * its own. Motions are identified by the order of their start requests, counted from zero.
 */
#include "machine_tarvo_trajectory_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "support/motion_commands.h"
#include "support/wait_until.h"

namespace machine_tarvo_test {

namespace {

using namespace std::chrono_literals;

// The library's receive time-out: the longest control period a trajectory may have.
constexpr int kTrajectoryLoopMs = 1;

}  // namespace

MachineBase::Trajectories JointLine(std::size_t count, double from, double step,
                                    MachineBase::ForceType type) {
  MachineBase::Trajectories trajectory;
  trajectory.force_type = type;
  for (std::size_t k = 0; k < count; ++k) {
    MachineBase::SingleTrajectoryPoint point;
    // Computed from k rather than added up, so rounding does not build up along the line: 300
    // points from 0.02 in steps of 0.0002 end at 0.02 + 299 * 0.0002 = 0.0798.
    point.joint.assign(6, from + static_cast<double>(k) * step);
    point.time_from_start = 0.001 * static_cast<double>(k);
    point.mov_j_speed = 1.0;
    trajectory.points.push_back(std::move(point));
  }
  return trajectory;
}

MachineBase::Trajectories Stroke(double from, double to) {
  MachineBase::Trajectories trajectory = JointLine(2, from, to - from);
  // JointLine stamps the second point at 0.001 s; a full second replaces it so that the two points
  // are far apart in time.
  trajectory.points.back().time_from_start = 1.0;
  return trajectory;
}

MachineBase::Trajectories WithForce(MachineBase::Trajectories trajectory,
                                    MachineBase::ForceType type) {
  trajectory.force_type = type;
  for (MachineBase::SingleTrajectoryPoint& point : trajectory.points) {
    point.cat_force_torque = {0, 0, 1, 0, 0, 0};
    point.stiff = {200, 300};
    point.dumping = {80, 90};
  }
  return trajectory;
}

std::vector<TrajectoryMachine::Attempt> TrajectoryMachine::attempts() const {
  std::lock_guard<std::mutex> lock(attempts_mutex_);
  return attempts_;
}

// Holds move_mutex_ from before the operation starts until after EndTrajectory, as the lock is
// released only on return. A refused start gives false without running `play`.
bool TrajectoryMachine::AsTrajectory(const std::function<bool()>& play) {
  const std::unique_lock<std::mutex> arm(move_mutex_);
  if (!StartOperation(arm, "test trajectory", OperationKind::trajectory, EStopGeneration(),
                      Refusal::arm_only)) {
    return false;
  }
  const bool played = play();
  EndTrajectory();
  return played;
}

bool TrajectoryMachine::MyMoveIt(const Trajectories& trajectories, int& finish_index) {
  const bool result = TestableMachineTarvo::MyMoveIt(trajectories, finish_index);
  // Locked only after the base call returns, so attempts() is not held up for the length of a
  // motion.
  std::lock_guard<std::mutex> lock(attempts_mutex_);
  attempts_.push_back({trajectories, result, finish_index});
  return result;
}

void MachineTarvoTrajectoryTest::SetUp() {
  // Set before the machine starts, so its start-up already runs against the lock-step stream.
  fake_.setPublication({kelmon_test::Publication::Pace::lockStep, {}, 5ms});
  ASSERT_TRUE(StartTrajectoryMachine());
}

bool MachineTarvoTrajectoryTest::StartTrajectoryMachine(
    const std::function<void(YAML::Node&)>& edit, const TarvoWaits& waits) {
  // Lets go of the previous machine before a new one is built for the same fake.
  machine_.reset();
  const std::string path = WriteConfig([&edit](YAML::Node& root) {
    root["machine_config"]["control_loop_ms"] = kTrajectoryLoopMs;
    // Applied last, so a test may override the control period too. An empty std::function would
    // throw when called, hence the check.
    if (edit) edit(root);
  });
  config_ = std::make_shared<MachineTarvoConfig>();
  if (!config_->LoadFromFile(path)) return false;
  machine_ = std::make_shared<TrajectoryMachine>(waits);
  return machine_->Init(config_);
}

std::future<bool> MachineTarvoTrajectoryTest::PlayAsync(const MachineBase::Trajectories& trajectory,
                                                        int& finish_index) {
  // The trajectory is copied into the task, so callers may pass a temporary. A future from
  // std::async waits in its destructor, so a test that leaves early still sees the run end.
  return std::async(std::launch::async, [this, trajectory, &finish_index] {
    return machine().AsTrajectory([&] { return machine_->RTExecutor(trajectory, finish_index); });
  });
}

std::size_t MachineTarvoTrajectoryTest::StartedMotions() const {
  return kelmon_test::motionStarts(fake_).size();
}

std::vector<kelmon_test::ReceivedCommand> MachineTarvoTrajectoryTest::MotionCommands(
    std::size_t motion) const {
  std::vector<std::vector<kelmon_test::ReceivedCommand>> motions =
      kelmon_test::motionCommands(fake_);
  // A motion not yet begun reads as one without commands, which lets a waiting test poll for it
  // before its start request arrives.
  if (motion >= motions.size()) return {};
  return std::move(motions[motion]);
}

std::vector<Json::Value> MachineTarvoTrajectoryTest::ModeSettings() const {
  std::vector<Json::Value> modes;
  for (const kelmon_test::LoggedRequest& request : fake_.requests(kelmon_test::Channel::rt)) {
    if (request.kind == "s" && request.params.isMember("mode")) {
      modes.push_back(request.params["mode"]);
    }
  }
  return modes;
}

bool MachineTarvoTrajectoryTest::WaitForLoopCommands(std::size_t count, std::size_t motion) {
  // Generous: it only ends a case that went wrong, also on a loaded machine.
  return test_support::WaitUntil(
      [&] { return machine_->GetMoveItFlag() && MotionCommands(motion).size() >= count; },
      std::chrono::seconds(30));
}

std::size_t MachineTarvoTrajectoryTest::MainRequests(const std::string& name) const {
  // The names carry the kind in front, as in "c sys.power.on", and must match in full.
  const std::vector<std::string> names = RequestNames(fake_);
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

}  // namespace machine_tarvo_test
