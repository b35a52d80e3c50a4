/*
 * Checks what Reset and EStop do to a machine's queues, flags and admittance controller, and how
 * the current tool is named. Most tests start from a FilledMachine, script whether the arm's own
 * MyReset and MyEStop succeed, and then look at what was emptied or kept. Status queues are
 * expected to survive every stop and reset, while targets and force samples go only after a
 * successful one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "machine_fixtures.h"
#include "support/fake_machine.h"
#include "support/log_capture.h"

namespace {

using machine_test::Logged;
using machine_test::WaitUntil;
using orvis::arm_control::machine::force_control::admittanceControl;
using test_support::FakeMachine;
using test_support::FakeMachineConfig;
using Hook = FakeMachine::Hook;
using Info = FakeMachine::Info;

// An initialised fake whose status threads are silent, with one element in every queue and
// a held admittance controller.
struct FilledMachine {
  FakeMachine machine;
  std::shared_ptr<int> controller_owner = std::make_shared<int>(0);

  FilledMachine() {
    // Init creates the queues, so the pushes below can only follow it.
    EXPECT_TRUE(machine.Init(std::make_shared<FakeMachineConfig>()));
    machine.status_queue_ptr_->Push(Info());
    machine.second_status_queue_ptr_->Push(Info());
    machine.single_point_queue_ptr_->Push(FakeMachine::SingleTrajectoryPoint());
    machine.force_torque_queue_ptr_->Push(FakeMachine::ForceTorque());
    // Aliases the owner, so that its use count shows whether the machine still holds it.
    machine.admittance_control_ptr_ = std::shared_ptr<admittanceControl>(
        controller_owner, static_cast<admittanceControl*>(nullptr));
  }

  size_t QueuedStatuses() const {
    return machine.status_queue_ptr_->Size() + machine.second_status_queue_ptr_->Size();
  }
  size_t QueuedTargetsAndSamples() const {
    return machine.single_point_queue_ptr_->Size() + machine.force_torque_queue_ptr_->Size();
  }
  // The fixture's own reference counts as one: 2 means the machine still holds the alias, 1 that
  // it let go.
  bool HoldsController() const { return controller_owner.use_count() > 1; }
};

// The statuses are the arm's newest: the readers after the reset need them.
TEST(MachineReset, EmptiesTheTargetAndForceQueuesOnlyWhenTheArmStoppedAndKeepsTheStatus) {
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped);
    test_support::LogCapture log;
    FilledMachine m;
    m.machine.SetResult(Hook::MyReset, stopped);
    EXPECT_EQ(m.machine.Reset(), stopped);
    // One target and one force sample were queued, so a refused reset leaves 1 + 1 = 2. The
    // controller is likewise kept then.
    EXPECT_EQ(m.QueuedTargetsAndSamples(), stopped ? 0u : 2u);
    EXPECT_EQ(m.QueuedStatuses(), 2u);
    EXPECT_EQ(m.HoldsController(), !stopped);
    EXPECT_EQ(Logged(log, spdlog::level::err, "MyReset() failed file "), !stopped);
  }
}

// All three flags start raised, so a Reset that lowered one would show. Lowering the e-stop flag
// is left to EStop(false).
TEST(MachineReset, TouchesNoFlag) {
  FilledMachine m;
  m.machine.SetCancelFlag(true);
  m.machine.SetMoveItFlag(true);
  m.machine.e_stop_flag_ = true;
  ASSERT_TRUE(m.machine.Reset());
  EXPECT_TRUE(m.machine.cancel_flag_);
  EXPECT_TRUE(m.machine.GetMoveItFlag());
  EXPECT_TRUE(m.machine.e_stop_flag_);
}

TEST(MachineEStop, FlagFollowsTheArmsStop) {
  const struct Case {
    const char* name;
    bool flag;
    bool arm_stops;
    bool arm_resets;
    bool ok;
    // The flag reflects whether the arm stopped, not whether EStop succeeded: in "reset fails" the
    // call returns false, yet the flag stays raised because the arm did stop.
    bool flag_after;
    int resets;
    // Fragment of the expected error line; empty means that none is looked for.
    std::string error;
  } cases[] = {
      {"engage", true, true, true, true, true, 1, ""},
      {"release", false, true, true, true, false, 0, ""},
      {"arm refuses", true, false, true, false, false, 0, "MyEStop(flag) failed file "},
      {"reset fails", true, true, false, false, true, 1, "Reset() failed file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    FilledMachine m;
    // Starting from the opposite value makes a change visible: "release" must go from true to
    // false, while "arm refuses" must stay at false.
    m.machine.e_stop_flag_ = !c.flag;
    m.machine.SetResult(Hook::MyEStop, c.arm_stops);
    m.machine.SetResult(Hook::MyReset, c.arm_resets);
    EXPECT_EQ(m.machine.EStop(c.flag), c.ok);
    EXPECT_EQ(m.machine.e_stop_flag_, c.flag_after);
    EXPECT_EQ(m.machine.Count(Hook::MyReset), c.resets);
    // Only a successful engage empties these queues. A release makes no reset, so both elements
    // remain although the call succeeds.
    EXPECT_EQ(m.QueuedTargetsAndSamples(), c.flag && c.ok ? 0u : 2u);
    EXPECT_TRUE(Logged(log, spdlog::level::info,
                       std::string("e stop flag ") + (c.flag ? "true" : "false")));
    if (!c.error.empty()) {
      EXPECT_TRUE(Logged(log, spdlog::level::err, c.error));
    }
    const auto calls = m.machine.GetCalls();
    // The arm is asked exactly once, with the caller's flag, also in the cases that fail.
    EXPECT_EQ(calls.e_stop_flags, std::vector<bool>{c.flag});
  }
}

// A joint move that the e-stop's reset ends must find the flag raised, or it would try again.
TEST(MachineEStop, TheFlagIsRaisedBeforeTheReset) {
  FilledMachine m;
  bool raised_at_reset = false;
  m.machine.SetHookObserver([&](Hook hook) {
    if (hook == Hook::MyReset) raised_at_reset = m.machine.e_stop_flag_;
  });
  ASSERT_TRUE(m.machine.EStop(true));
  // The observer refers to a local that is destroyed before m, while the status threads keep
  // calling hooks until m is gone, so it is removed first.
  m.machine.SetHookObserver(nullptr);
  EXPECT_TRUE(raised_at_reset);
}

TEST(MachineEStop, StatusKeepsArrivingThroughAndAfterAStop) {
  FakeMachine machine;
  Info sample;
  sample.time_stamp = 5.0;
  machine.ScriptInfo(Hook::GetInfo, {sample}, true);
  ASSERT_TRUE(machine.Init(std::make_shared<FakeMachineConfig>()));
  // One machine goes through both rounds, first stopped and then released, so polling must survive
  // each change.
  for (const bool flag : {true, false}) {
    SCOPED_TRACE(flag);
    ASSERT_TRUE(machine.EStop(flag));
    machine.status_queue_ptr_->Clear();
    machine.second_status_queue_ptr_->Clear();
    // Read after the clearing: with an earlier count, call polled + 1 could push before the queues
    // were emptied, and the wait would end with nothing in them.
    const int polled = machine.Count(Hook::GetInfo);
    const int other_polled = machine.Count(Hook::GetOtherInfo);
    // Call polled + 1 began after the queues were emptied; once polled + 2 began, it has pushed.
    ASSERT_TRUE(WaitUntil([&] { return machine.Count(Hook::GetInfo) >= polled + 2; }));
    // More than one sample may have been pushed by now, yet each status queue holds just one.
    EXPECT_EQ(machine.status_queue_ptr_->Size(), 1u);
    EXPECT_EQ(machine.second_status_queue_ptr_->Size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return machine.Count(Hook::GetOtherInfo) > other_polled; }));
  }
}

TEST(MachineTool, IdStartsAtOneAndNamesComeFromTheToolTable) {
  auto config = std::make_shared<FakeMachineConfig>();
  admittanceControl::ToolPara gripper;
  gripper.id = 2;
  gripper.tool_name = "gripper";
  // The table is keyed by tool id, so the key matches gripper.id.
  config->machine_config_.admittance_control_config.tool_list[2] = gripper;
  FakeMachine machine;
  ASSERT_TRUE(machine.Init(config));

  EXPECT_EQ(machine.get_tool_id(), 1);
  // Id 1 has no entry in the table, which gives an empty name rather than an error.
  EXPECT_EQ(machine.GetCurToolName(), "");
  EXPECT_TRUE(machine.set_tool_id(2));
  EXPECT_EQ(machine.get_tool_id(), 2);
  EXPECT_EQ(machine.GetCurToolName(), "gripper");
  // An id without an entry is accepted too; only its name comes back empty.
  EXPECT_TRUE(machine.set_tool_id(3));
  EXPECT_EQ(machine.GetCurToolName(), "");
}

}  // namespace
