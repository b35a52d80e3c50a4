// The stops on the real arm, each placed in a window of an operation by a held reply or a
// wait on the fake: an e-stop pressed and released at once, and a cancel whose recovery fails,
// end a trajectory with no settling move and no retry; the pulse also ends hand guiding's
// switch-on; continuous mode off ends a stream whose task has not started yet; and nothing
// leaves manual, idle mode while a person guides the arm.
#include <gmock/gmock.h>
#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "machine_tarvo_trajectory_fixture.h"
#include "support/wait_until.h"

namespace machine_tarvo_test {
namespace {

using kelmon_test::Script;
using namespace std::chrono_literals;

constexpr auto kGateWait = 10s;

Json::Value ZeroJoints() {
  Json::Value joints(Json::arrayValue);
  for (int j = 0; j < 6; ++j) joints.append(0.0);
  return joints;
}

void PulseEStop(MachineBase& machine) {
  EXPECT_TRUE(machine.EStop(true));
  EXPECT_TRUE(machine.EStop(false));
}

// ---- A trajectory through MachineBase::MoveIt, which could retry ------------------------------

struct StopWindowCase {
  const char* name;
  enum class Window { before_the_loop, first_move, loop, before_settling } window;
  enum class Stop { e_stop_pulse, cancel_failing_recovery } stop;
  std::size_t motions;  // begun in all: the first move, the loop, no settling move
  const char* line;     // a fragment of a line logged
};

void PrintTo(const StopWindowCase& c, std::ostream* out) { *out << c.name; }

class StopWindowTest : public MachineTarvoTrajectoryTest,
                       public ::testing::WithParamInterface<StopWindowCase> {
 protected:
  void SetUp() override {
    fake_.setPublication({kelmon_test::Publication::Pace::lockStep, {}, 5ms});
    ASSERT_TRUE(
        StartTrajectoryMachine([](YAML::Node& root) { root["machine_config"]["retry_num"] = 2; }));
  }

  void Stop(StopWindowCase::Stop stop) {
    switch (stop) {
      case StopWindowCase::Stop::e_stop_pulse:
        PulseEStop(*machine_);
        break;
      case StopWindowCase::Stop::cancel_failing_recovery: {
        // The cancel's own recovery fails, a retry's would not: a retry would show as an
        // attempt and a motion more.
        auto refused = std::make_shared<std::atomic<bool>>(false);
        fake_.script("c", "sys.servo.clear_alarm", Script::compute([refused](const Json::Value&) {
                       return Json::Value(refused->exchange(true) ? 0 : -1);
                     }));
        EXPECT_FALSE(machine_->CancelTrajectory());
        break;
      }
    }
  }
};

// Two points, the first `from` on every joint, the last at `seconds`.
MachineBase::Trajectories Hold(double from, double seconds) {
  MachineBase::Trajectories trajectory = JointLine(2, from, 0.0);
  trajectory.points.back().time_from_start = seconds;
  return trajectory;
}

TEST_P(StopWindowTest, EndsWithoutASettlingMoveOrARetry) {
  const StopWindowCase& c = GetParam();
  using Window = StopWindowCase::Window;
  // The first move is long only when the stop is to come during it; the loop when it is to
  // come in the loop.
  const double from = c.window == Window::first_move ? 1.0 : 0.0;
  const double seconds = c.window == Window::before_settling ? 0.3 : 3.0;
  std::atomic<bool> armed{false};
  std::atomic<bool> stopped{false};
  // Called by the fake: no stop there asks the controller anything on the main link.
  const auto stop_once = [&] {
    if (!stopped.exchange(true)) Stop(c.stop);
  };
  if (c.window == Window::before_the_loop) {
    fake_.script("s", "filter", Script::handle([&](const Json::Value&, const Json::Value&) {
                                  stop_once();
                                  return std::optional<Json::Value>(0);
                                }).after(20ms));
  } else if (c.window == Window::before_settling) {
    // The first joint read after the loop ended: in the pause before the settling move.
    fake_.script("g", "sys.rt.jnt_pos", Script::compute([&](const Json::Value&) {
                   if (armed.load() && !machine_->GetMoveItFlag()) stop_once();
                   return ZeroJoints();
                 }));
  }
  std::future<bool> moved =
      std::async(std::launch::async, [&] { return machine_->MoveIt(Hold(from, seconds)); });
  switch (c.window) {
    case Window::first_move:
      ASSERT_TRUE(test_support::WaitUntil([&] { return MotionCommands(0).size() >= 20; }));
      stop_once();
      break;
    case Window::loop:
      ASSERT_TRUE(WaitForLoopCommands(50));
      stop_once();
      break;
    case Window::before_settling:
      ASSERT_TRUE(WaitForLoopCommands(1));
      armed.store(true);
      break;
    case Window::before_the_loop:
      break;
  }

  EXPECT_FALSE(moved.get());
  ASSERT_TRUE(stopped.load());
  EXPECT_EQ(machine().attempts().size(), 1u);
  EXPECT_EQ(StartedMotions(), c.motions);
  EXPECT_NE(LineIndex(log_, c.line), std::string::npos) << c.line;
  EXPECT_THAT(fake_.commandViolations(), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Windows, StopWindowTest,
    ::testing::Values(
        StopWindowCase{"e_stop_pulse_before_the_loop_starts",
                       StopWindowCase::Window::before_the_loop, StopWindowCase::Stop::e_stop_pulse,
                       1, "start_move not started, e stop since the operation began"},
        StopWindowCase{"e_stop_pulse_in_the_loop", StopWindowCase::Window::loop,
                       StopWindowCase::Stop::e_stop_pulse, 2, "could not retry"},
        StopWindowCase{"e_stop_pulse_before_the_settling_move",
                       StopWindowCase::Window::before_settling, StopWindowCase::Stop::e_stop_pulse,
                       2,
                       "arm move it settling move j not started, e stop since the operation began"},
        StopWindowCase{
            "cancel_failing_recovery_in_the_first_move", StopWindowCase::Window::first_move,
            StopWindowCase::Stop::cancel_failing_recovery, 1, "move it stopped, cancel flag set"},
        StopWindowCase{"cancel_failing_recovery_in_the_loop", StopWindowCase::Window::loop,
                       StopWindowCase::Stop::cancel_failing_recovery, 2,
                       "move it stopped, cancel flag set"}),
    [](const ::testing::TestParamInfo<StopWindowCase>& info) { return info.param.name; });

// ---- Hand guiding --------------------------------------------------------------------------

TEST_F(MachineTarvoTest, AnEStopPulseDuringHandGuidingsStepsKeepsTheSwitchOff) {
  ASSERT_TRUE(StartMachine());
  machine_->StopStatusThreads();
  fake_.script("c", "utils.calibrate_force_sensor", Script::compute([this](const Json::Value&) {
                 PulseEStop(*machine_);
                 return Json::Value(0);
               }));

  EXPECT_FALSE(machine_->EnableDrag(true));

  const std::vector<std::string> names = RequestNames(fake_);
  EXPECT_EQ(std::count(names.begin(), names.end(), "c sys.drag"), 0);
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::err,
                            "hand guiding refused, e stop since the operation began"));
}

// The real-time set-up and the mode setters leave manual, idle mode alone while hand guiding
// is on: nothing reaches the controller.
TEST_F(MachineTarvoTest, HandGuidingRefusesTheRealTimeSetUpAndTheModesThatMove) {
  ASSERT_TRUE(StartMachine());
  machine_->StopStatusThreads();
  ASSERT_TRUE(machine_->EnableDrag(true));
  const struct {
    const char* line;
    std::function<bool(TestableMachineTarvo&)> set;
  } cases[] = {
      {"RTInit refused, hand guiding on", [](TestableMachineTarvo& m) { return m.RTInit(); }},
      {"operate mode 1 refused, hand guiding on",
       [](TestableMachineTarvo& m) {
         return m.ArmSetOperateMode(MachineTarvo::OPERATE_MODE_AUTO_MATIC);
       }},
      {"control mode 3 refused, hand guiding on",
       [](TestableMachineTarvo& m) {
         return m.ArmSetControlMode(MachineTarvo::TARVO_CONTROL_MODE_RT_COMMAND);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::size_t before = fake_.requests().size();
    const std::size_t rt_before = fake_.requests(kelmon_test::Channel::rt).size();
    EXPECT_FALSE(c.set(*machine_));
    EXPECT_EQ(fake_.requests().size(), before);
    EXPECT_EQ(fake_.requests(kelmon_test::Channel::rt).size(), rt_before);
    EXPECT_TRUE(LoggedExactly(log_, spdlog::level::err, c.line));
  }
}

// ---- A stream whose task starts late ---------------------------------------------------------

// Its stream task waits, once entered, until the test opens it.
class GatedStreamMachine : public TestableMachineTarvo {
 public:
  using TestableMachineTarvo::TestableMachineTarvo;
  // A task still at the gate goes on, before the gate is gone.
  ~GatedStreamMachine() override {
    StopStatusThreads();
    Open();
  }

  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kGateWait, [this] { return entered_; });
  }
  void Open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 protected:
  bool ContinuousMoveFunc() override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, kGateWait, [this] { return open_; });
    }
    return TestableMachineTarvo::ContinuousMoveFunc();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

TEST_F(MachineTarvoTest, ContinuousModeOffBeforeTheStreamTaskStartsEndsIt) {
  config_ = std::make_shared<MachineTarvoConfig>();
  ASSERT_TRUE(config_->LoadFromFile(WriteConfig()));
  auto gated = std::make_shared<GatedStreamMachine>(ShortWaits());
  machine_ = gated;
  ASSERT_TRUE(machine_->Init(config_));

  ASSERT_TRUE(machine_->ContinuousMove());
  ASSERT_TRUE(gated->WaitEntered());
  EXPECT_TRUE(machine_->EndContinuousMove());
  gated->Open();

  ASSERT_TRUE(test_support::WaitUntil([&] { return !machine_->continuous_task_running_.load(); }));
  EXPECT_TRUE(
      LoggedExactly(log_, spdlog::level::info, "streamed control not started, stop requested"));
  for (const kelmon_test::LoggedRequest& request : fake_.requests(kelmon_test::Channel::rt)) {
    EXPECT_THAT(request.names, ::testing::Not(::testing::Contains("start_move")));
  }
  EXPECT_TRUE(fake_.commands().empty());
}

}  // namespace
}  // namespace machine_tarvo_test
