#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "admittance/admittance_fixtures.h"
#include "execution_fixtures.h"
#include "machine/machine_fixtures.h"
#include "support/package_prefix.h"

namespace {

using namespace execution_test;
using namespace std::chrono_literals;
using machine_test::Logged;
using Clock = std::chrono::steady_clock;
using Level = spdlog::level::level_enum;
using Controller = orvis::arm_control::machine::force_control::admittanceControl;

// Starts at the upright pose: away from the stretched singular one.
Trajectory ForceTrajectory(ForceType force_type) {
  Trajectory trajectory = FivePoints(force_type);
  const std::vector<double> upright = admittance_test::UprightJoints();
  for (Point& point : trajectory.points) {
    for (size_t j = 0; j < upright.size(); ++j) point.joint[j] += upright[j];
  }
  return trajectory;
}

// Keeps valid force samples waiting for the machine while it lives: the machine's queue becomes
// an unbounded one kept at a force set-up's ten samples, so that a set-up after a reset emptied
// it needs only one turn of this thread, however loaded the machine is.
class ForceSupply {
 public:
  explicit ForceSupply(FakeMachine& machine)
      : queue_(std::make_shared<orvis::utils::BlockingQueue<FakeMachine::ForceTorque>>(0)),
        thread_([this] {
          FakeMachine::ForceTorque sample;
          sample.cat.valid = true;
          sample.cat.values = {0.5, -0.5, 1, 0.01, 0.02, 0.03};
          while (!stop_.load()) {
            while (queue_->Size() < 10) queue_->Push(sample);
            std::this_thread::sleep_for(1ms);
          }
        }) {
    machine.force_torque_queue_ptr_ = queue_;
  }
  ~ForceSupply() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  const std::shared_ptr<orvis::utils::BlockingQueue<FakeMachine::ForceTorque>> queue_;
  std::thread thread_;
};

// When the hooks were entered. Shared with the hooks, which outlive the test's own members.
struct HookTimes {
  std::mutex mutex;
  std::vector<Clock::time_point> resets;
  std::vector<Clock::time_point> moves;
  std::vector<bool> controller_in_place;  // at each move
};

// The arm description on the package path and an admittance configuration with the mounted
// tool. The arm reports its joints only once it has been reset.
class MoveItForce : public ExecutionTest {
 protected:
  MoveItForce() {
    Config().admittance_control_config = admittance_test::ValidConfig();
    Config().admittance_control_config.tool_list[1] =
        Controller::ToolPara{1, "gripper", {0, 0, 0.05f}, 0.5f};
    machine_.SetHookObserver([times = times_, machine = &machine_](Hook hook) {
      std::lock_guard<std::mutex> lock(times->mutex);
      if (hook == Hook::MyReset) times->resets.push_back(Clock::now());
      if (hook == Hook::MyMoveIt) {
        times->moves.push_back(Clock::now());
        times->controller_in_place.push_back(std::atomic_load(&machine->admittance_control_ptr_) !=
                                             nullptr);
      }
    });
    machine_.SetInfoSource(Hook::GetInfo, [times = times_](FakeMachine::Info& info) {
      {
        std::lock_guard<std::mutex> lock(times->mutex);
        if (times->resets.empty()) return false;
      }
      info.joint.valid = true;
      info.joint.values = admittance_test::UprightJoints();
      return true;
    });
  }

  std::shared_ptr<HookTimes> times_ = std::make_shared<HookTimes>();
  test_support::ArmDescriptionPrefix prefix_;
};

TEST_F(MoveItForce, EveryAttemptStartsWithAFreshForceSetUp) {
  machine_.ScriptResults(Hook::MyMoveIt, {false, true});
  machine_.SetFinishIndex(2);
  {
    ForceSupply supply(machine_);
    EXPECT_TRUE(machine_.MoveIt(ForceTrajectory(ForceType::cartesian_tool)));
  }
  std::lock_guard<std::mutex> lock(times_->mutex);
  ASSERT_EQ(times_->moves.size(), 2u);
  ASSERT_EQ(times_->resets.size(), 2u);
  EXPECT_EQ(times_->controller_in_place, (std::vector<bool>{true, true}));
  for (size_t i = 0; i < 2; ++i) EXPECT_GT(times_->moves[i], times_->resets[i]);
  EXPECT_EQ(LinesWith(log_, Level::info, "initial current_pose_").size(), 2u);
  // The controller stays for the real-time cycles until the next reset.
  EXPECT_NE(std::atomic_load(&machine_.admittance_control_ptr_), nullptr);
  EXPECT_FALSE(Logged(log_, Level::err, ""));
}

TEST_F(MoveItForce, OnlyCartesianForceTrajectoriesTouchForceControl) {
  const struct {
    ForceType type;
    bool ok;
  } cases[] = {{ForceType::joint, true},
               {ForceType::none, true},
               {ForceType::cartesian_tool, false},
               {ForceType::cartesian_base, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    log_.Clear();
    const int moves = machine_.Count(Hook::MyMoveIt);
    // No force sample ever arrives: a force set-up would fail.
    EXPECT_EQ(machine_.MoveIt(ForceTrajectory(c.type)), c.ok);
    EXPECT_EQ(machine_.Count(Hook::MyMoveIt), moves + (c.ok ? 1 : 0));
    EXPECT_EQ(Logged(log_, Level::err, "can not get enough force data"), !c.ok);
    EXPECT_EQ(std::atomic_load(&machine_.admittance_control_ptr_), nullptr);
  }
}

// A stop from another thread while the force set-up runs: the set-up has taken its ten force
// samples and waits for the joint state, which comes only after the stop.
TEST_F(MoveItForce, AStopDuringTheForceSetUpKeepsTheArmStill) {
  const struct {
    const char* name;
    std::function<void(FakeMachine&)> stop;
  } cases[] = {
      {"cancel", [](FakeMachine& m) { m.CancelTrajectory(); }},
      {"e-stop", [](FakeMachine& m) { m.EStop(true); }},
      {"stop", [](FakeMachine& m) { m.StopMotion(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine machine;
    machine.SetDelay(Hook::GetInfo, 1ms);
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    machine.SetInfoSource(Hook::GetInfo, [stopped](FakeMachine::Info& info) {
      if (!stopped->load()) return false;
      info.joint.valid = true;
      info.joint.values = admittance_test::UprightJoints();
      return true;
    });
    ASSERT_TRUE(machine.Init(config_));
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      FakeMachine::ForceTorque sample;
      sample.cat.valid = true;
      sample.cat.values = {0.5, -0.5, 1, 0.01, 0.02, 0.03};
      while (machine.Count(Hook::MyReset) == 0 && !done.load()) std::this_thread::sleep_for(1ms);
      // One sample at a time; the attempt's reset may clear the first.
      for (int taken = 0; !done.load(); std::this_thread::sleep_for(1ms)) {
        if (machine.force_torque_queue_ptr_->Size() != 0) continue;
        if (taken++ == 10) {
          c.stop(machine);
          stopped->store(true);
        }
        machine.PutForceTorque(sample);
      }
    });
    EXPECT_FALSE(machine.MoveIt(ForceTrajectory(ForceType::cartesian_tool)));
    done.store(true);
    stopper.join();
    EXPECT_EQ(machine.Count(Hook::MyMoveIt), 0);
  }
}

}  // namespace
