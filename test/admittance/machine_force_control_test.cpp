/*
 * Tests how a machine sets up force control and runs its cycles, with a fake machine in place of
 * hardware. PrepareForceControl takes ten force samples and a fresh joint status, calibrates a
 * controller and publishes it in admittance_control_ptr_; ForceControlCat then turns a status, a
 * command and the queued sample into joint targets. Set-up samples come from a queue swapped in
 * for the call, while cycles read the machine's own. Reset may run on another thread, so the tests
 * read and replace the controller pointer with the atomic shared_ptr functions.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "admittance_fixtures.h"
#include "machine/machine_fixtures.h"
#include "support/fake_machine.h"
#include "support/fresh_status_feed.h"
#include "vardek_machine/utility/clock.h"

namespace {

using namespace admittance_test;
using namespace std::chrono_literals;
using machine_test::Logged;
using machine_test::WaitUntil;
using test_support::FakeMachine;
using test_support::FakeMachineConfig;
using test_support::FreshStatusFeed;
using Clock = std::chrono::steady_clock;
using ForceTorque = FakeMachine::ForceTorque;
using Info = FakeMachine::Info;
using MachineCmd = FakeMachine::CmdInfo;

class ForceMachine : public FakeMachine {
 public:
  // Stops the threads while the object is still a complete ForceMachine. Once this destructor has
  // finished, the derived part is gone and a virtual call from a thread would reach the base
  // version.
  ~ForceMachine() override { StopStatusThreads(); }
  using MachineBase::PrepareForceControl;
};

ForceTorque Measurement(std::vector<double> values = {0.5, -0.5, 1, 0.01, 0.02, 0.03},
                        bool valid = true) {
  ForceTorque sample;
  sample.cat.valid = valid;
  sample.cat.values = std::move(values);
  return sample;
}

Info Status(const std::vector<double>& joints) {
  Info info;
  info.joint.valid = true;
  info.joint.values = joints;
  return info;
}

FakeMachine::Trajectories ForceTrajectory() {
  FakeMachine::Trajectories trajectory;
  trajectory.force_type = FakeMachine::ForceType::cartesian_tool;
  FakeMachine::SingleTrajectoryPoint point;
  point.joint = UprightJoints();
  trajectory.points = {point};
  return trajectory;
}

// A point of the trajectory: 5 N wanted along the tool's z.
MachineCmd Command(const std::vector<double>& joints) {
  MachineCmd cmd;
  cmd.joint = ToFloat(joints);
  cmd.damping = {100, 50};
  cmd.stiffness = {500, 500};
  // Only the first three entries give the direction: the ZeroDirection case has ones in the last
  // three and is still refused.
  cmd.direction = {0, 0, 5, 0, 0, 0};
  cmd.force_type = static_cast<int>(FakeMachine::ForceType::cartesian_tool);
  cmd.tool_id = 1;
  return cmd;
}

std::vector<ForceTorque> Measurements(int count) {
  return std::vector<ForceTorque>(static_cast<size_t>(count), Measurement());
}

using ForceQueue = orvis::utils::BlockingQueue<ForceTorque>;

// An unbounded queue holding `samples`.
std::shared_ptr<ForceQueue> Waiting(const std::vector<ForceTorque>& samples) {
  auto queue = std::make_shared<ForceQueue>(0);
  for (const ForceTorque& sample : samples) queue->Push(sample);
  return queue;
}

class MachineForceControl : public AdmittanceTest {
 protected:
  void SetUp() override {
    auto config = std::make_shared<FakeMachineConfig>();
    Config& admittance = config->machine_config_.admittance_control_config;
    admittance = ValidConfig();
    admittance.tool_list[1] = Controller::ToolPara{1, "gripper", {0, 0, 0.05f}, 0.5f};
    config->machine_config_.save_debug = true;
    // Init comes after the configuration is filled in. A fatal failure here makes gtest skip the
    // test body, so no test runs on a machine that was not initialised.
    ASSERT_TRUE(machine_.Init(config));
  }

  // The force set-up taking its samples from `samples`, which holds them all at once, so that
  // it gets them however slowly its thread runs; the machine's own queue (capacity 1) is back
  // afterwards.
  bool PrepareWith(const std::shared_ptr<ForceQueue>& samples) {
    const auto own = machine_.force_torque_queue_ptr_;
    machine_.force_torque_queue_ptr_ = samples;
    const bool prepared = machine_.PrepareForceControl(ForceTrajectory());
    machine_.force_torque_queue_ptr_ = own;
    return prepared;
  }

  bool Prepare(const std::vector<ForceTorque>& samples = Measurements(10)) {
    // Lives until PrepareWith has returned, so a fresh status is at hand whenever the set-up comes
    // to look for one.
    const FreshStatusFeed feed(machine_.second_status_queue_ptr_, Status(UprightJoints()));
    return PrepareWith(Waiting(samples));
  }

  ForceMachine machine_;
};

TEST_F(MachineForceControl, PreparesACalibratedController) {
  EXPECT_TRUE(Prepare());
  EXPECT_NE(std::atomic_load(&machine_.admittance_control_ptr_), nullptr);
  EXPECT_TRUE(log_.Contains("!!!!!!!!!!!!!!!!force_sensor_offset_ is : "));
  EXPECT_TRUE(log_.Contains("initial current_pose_"));
}

// Samples without a measurement count as none: nine real ones are not enough.
TEST_F(MachineForceControl, GivesUpWithoutTenMeasurements) {
  std::vector<ForceTorque> samples = Measurements(9);
  // The first extra sample is marked invalid, the second is valid but one value short. That makes
  // eleven in the queue, of which nine count, so a set-up that merely counted samples would
  // wrongly succeed.
  samples.insert(samples.begin() + 2, Measurement({1, 2, 3, 4, 5, 6}, false));
  samples.insert(samples.begin() + 5, Measurement({1, 2, 3, 4, 5}));
  const auto start = Clock::now();
  EXPECT_FALSE(Prepare(samples));
  // The set-up has to wait for a tenth sample instead of giving up as soon as the queue runs dry.
  EXPECT_GE(Clock::now() - start, 95ms);
  EXPECT_TRUE(Logged(log_, spdlog::level::err, "can not get enough force data"));
  EXPECT_EQ(std::atomic_load(&machine_.admittance_control_ptr_), nullptr);
}

// The calibration takes the arm's present pose: without a status, or with one from a second ago,
// the set-up refuses after a brief wait; a fresh one that comes during the wait is taken.
TEST_F(MachineForceControl, WaitsBrieflyForAFreshJointState) {
  EXPECT_FALSE(PrepareWith(Waiting(Measurements(10))));
  EXPECT_TRUE(Logged(log_, spdlog::level::err, "can not get joint state"));

  log_.Clear();
  Info old = Status(UprightJoints());
  old.time_stamp = orvis::arm_control::machine::utility::GetNow() - 1.0;
  machine_.second_status_queue_ptr_->Push(old);
  EXPECT_FALSE(PrepareWith(Waiting(Measurements(10))));
  EXPECT_TRUE(Logged(log_, spdlog::level::err, "can not get joint state"));

  log_.Clear();
  // The status comes once the set-up has taken its force samples and waits for it.
  const std::shared_ptr<ForceQueue> samples = Waiting(Measurements(10));
  // Declared outside the thread so that the feed goes on after the lambda returns, for as long as
  // the set-up may need it.
  std::optional<FreshStatusFeed> feed;
  std::thread late([&] {
    WaitUntil([&] { return samples->Size() == 0; });
    feed.emplace(machine_.second_status_queue_ptr_, Status(UprightJoints()));
  });
  // An EXPECT, not an ASSERT: leaving the test before the join would destroy a running std::thread
  // and end the program.
  EXPECT_TRUE(PrepareWith(samples));
  late.join();
  EXPECT_FALSE(Logged(log_, spdlog::level::err, "can not get joint state"));
}

// Each attempt of a trajectory resets the machine, then sets force control up: from the arm's
// newest status, at once, leaving it for the goal's feedback.
TEST_F(MachineForceControl, SetsUpAfterAResetFromTheNewestStatusAndLeavesIt) {
  const FreshStatusFeed feed(machine_.second_status_queue_ptr_, Status(UprightJoints()));
  ASSERT_TRUE(machine_.Reset());
  EXPECT_TRUE(PrepareWith(Waiting(Measurements(10))));
  EXPECT_EQ(machine_.second_status_queue_ptr_->Size(), 1u);
}

TEST_F(MachineForceControl, RefusedCalibrationFailsTheSetUp) {
  // The configuration has no tool 5, so the calibration returns -1 without a message of its own;
  // the error checked here comes from the set-up. The controller is not published after such a
  // refusal.
  machine_.set_tool_id(5);
  EXPECT_FALSE(Prepare());
  EXPECT_TRUE(Logged(log_, spdlog::level::err, "can not zeroDriftCalibration"));
  EXPECT_EQ(std::atomic_load(&machine_.admittance_control_ptr_), nullptr);
}

TEST_F(MachineForceControl, MissingArmDescriptionFailsTheSetUp) {
  test_support::TempDir empty_prefix;
  test_support::ScopedEnv prefix("AMENT_PREFIX_PATH", empty_prefix.Path().string());
  // Starts as true so that an exception, which would skip the assignment, fails the next check as
  // well.
  bool prepared = true;
  EXPECT_NO_THROW(prepared = Prepare());
  EXPECT_FALSE(prepared);
  EXPECT_TRUE(Logged(log_, spdlog::level::err, "vardek_arm_description"));
}

TEST_F(MachineForceControl, WithoutAControllerNothingHappens) {
  // With a sample waiting, an empty queue cannot be the reason for the refusal. The silence
  // matters too, as an empty queue is logged as an error once a controller exists.
  machine_.force_torque_queue_ptr_->Push(Measurement());
  std::vector<double> joints;
  EXPECT_FALSE(machine_.ForceControlCat(Status(UprightJoints()), Command(UprightJoints()), joints));
  EXPECT_TRUE(log_.Lines().empty());
}

// One change made to a command and a sample that would otherwise succeed, with the outcome it must
// lead to.
struct CycleCase {
  const char* name;
  std::function<void(MachineCmd&, ForceTorque&)> edit;
  bool result;
  size_t joint_count;
  spdlog::level::level_enum level;
  const char* logged;  // empty: nothing at that level
};

class ForceCycle : public MachineForceControl, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(ForceCycle, RunsInItsOrder) {
  ASSERT_TRUE(Prepare());
  MachineCmd cmd = Command(UprightJoints());
  ForceTorque sample = Measurement();
  GetParam().edit(cmd, sample);
  machine_.force_torque_queue_ptr_->Push(sample);
  // Drops the messages of the set-up, so that the level checks below see this cycle alone.
  log_.Clear();
  std::vector<double> joints;
  EXPECT_EQ(machine_.ForceControlCat(Status(UprightJoints()), cmd, joints), GetParam().result);
  EXPECT_EQ(joints.size(), GetParam().joint_count);
  const std::string logged = GetParam().logged;
  if (logged.empty()) {
    EXPECT_FALSE(Logged(log_, GetParam().level, ""));
  } else {
    EXPECT_TRUE(Logged(log_, GetParam().level, logged));
  }
  EXPECT_EQ(machine_.force_torque_queue_ptr_->Size(), 1u);  // the sample stays for the next cycle
}

// Refused input returns false and leaves joints empty. An invalid or short sample does so without
// an error line, and a tool without an entry is reported at info, not err. UnreachableTarget
// differs: the cycle returns true although no joints come out, so a caller has to look at joints
// as well as at the result.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForceCycle,
    ::testing::Values(
        CycleCase{"Success", [](MachineCmd&, ForceTorque&) {}, true, 6, spdlog::level::err, ""},
        CycleCase{"ZeroDirection",
                  [](MachineCmd& c, ForceTorque&) { c.direction = {0, 0, 0, 1, 1, 1}; }, false, 0,
                  spdlog::level::err, "direction can't be zero !!!!"},
        CycleCase{"InvalidSample", [](MachineCmd&, ForceTorque& s) { s.cat.valid = false; }, false,
                  0, spdlog::level::err, ""},
        CycleCase{"ShortSample", [](MachineCmd&, ForceTorque& s) { s.cat.values.pop_back(); },
                  false, 0, spdlog::level::err, ""},
        CycleCase{"ShortDirection",
                  [](MachineCmd& c, ForceTorque&) {
                    // Two entries where three are needed. Short stiffness and short damping are
                    // answered with the same message, although its text begins with the direction.
                    c.direction = {0, 1};
                  },
                  false, 0, spdlog::level::err, "force command needs 3 direction"},
        CycleCase{"ShortStiffness", [](MachineCmd& c, ForceTorque&) { c.stiffness = {500}; }, false,
                  0, spdlog::level::err, "force command needs 3 direction"},
        CycleCase{"ShortDamping", [](MachineCmd& c, ForceTorque&) { c.damping.clear(); }, false, 0,
                  spdlog::level::err, "force command needs 3 direction"},
        CycleCase{"ToolWithoutEntry", [](MachineCmd& c, ForceTorque&) { c.tool_id = 9; }, false, 0,
                  spdlog::level::info, "didnt find tool of id: 9!"},
        CycleCase{"WrongJointCount", [](MachineCmd& c, ForceTorque&) { c.joint.pop_back(); }, false,
                  0, spdlog::level::err, "force control cycle failed: "},
        // The along-direction height of the upright arm with the far-out commanded position.
        CycleCase{"UnreachableTarget",
                  [](MachineCmd& c, ForceTorque&) { c.joint = ToFloat(OutstretchedJoints()); },
                  true, 0, spdlog::level::err, "inverse kinematics did not converge"}),
    [](const ::testing::TestParamInfo<CycleCase>& info) { return std::string(info.param.name); });

TEST_F(MachineForceControl, EmptyForceQueueIsReported) {
  ASSERT_TRUE(Prepare());
  std::vector<double> joints;
  // Prepare took its samples from a separate queue, so the machine's own is still empty here.
  EXPECT_FALSE(machine_.ForceControlCat(Status(UprightJoints()), Command(UprightJoints()), joints));
  EXPECT_TRUE(Logged(log_, spdlog::level::err, "force_torque_queue_ptr_ is empty"));
}

TEST_F(MachineForceControl, BaseFrameTrajectoriesStepInTheBaseFrame) {
  ASSERT_TRUE(Prepare());
  machine_.force_torque_queue_ptr_->Push(Measurement());
  MachineCmd cmd = Command(UprightJoints());
  cmd.force_type = static_cast<int>(FakeMachine::ForceType::cartesian_base);
  std::vector<double> joints;
  EXPECT_TRUE(machine_.ForceControlCat(Status(UprightJoints()), cmd, joints));
  EXPECT_EQ(LoggedBlock(log_, "coordinate_type_: "), std::vector<double>{3});
  EXPECT_FALSE(log_.Contains("twist_error_"));
}

// One thread runs cycles while another cancels: the cycle keeps the controller it started
// with, and never waits on the queue the reset emptied.
TEST_F(MachineForceControl, CyclesSurviveResetsOnAnotherThread) {
  ASSERT_TRUE(Prepare());
  const std::shared_ptr<Controller> controllers[] = {
      std::atomic_load(&machine_.admittance_control_ptr_), Make()};
  // Make leaves out what the set-up does after calibrating; the start pose is given here so that
  // cycles can run on this controller too.
  controllers[1]->setInitialPose(ToFloat(UprightJoints()));
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    for (size_t n = 0; !done.load(); ++n) {
      EXPECT_TRUE(machine_.Reset());
      // Reset has just emptied the queue, which holds one sample at most. The controller goes back
      // last, and the array keeps both controllers alive while they are swapped.
      machine_.force_torque_queue_ptr_->Push(Measurement());
      std::atomic_store(&machine_.admittance_control_ptr_, controllers[n % 2]);
    }
  });
  std::vector<double> joints;
  for (int cycle = 0; cycle < 2000; ++cycle) {
    joints.clear();
    // The result is left unchecked because a cycle may rightly find no controller or no sample
    // just after a reset. The test passes by reaching the end without a crash or a hang.
    machine_.ForceControlCat(Status(UprightJoints()), Command(UprightJoints()), joints);
  }
  done.store(true);
  canceller.join();
}

}  // namespace
