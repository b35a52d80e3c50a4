#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "machine_fixtures.h"
#include "support/fake_machine.h"
#include "support/fresh_status_feed.h"
#include "support/log_capture.h"
#include "vardek_machine/utility/clock.h"

namespace {

using namespace std::chrono_literals;
using machine_test::Logged;
using machine_test::WaitUntil;
using test_support::FakeMachine;
using test_support::FakeMachineConfig;
using Hook = FakeMachine::Hook;
using Info = FakeMachine::Info;
using Clock = std::chrono::steady_clock;

Info Sample(double stamp) {
  Info info;
  info.time_stamp = stamp;
  info.joint.valid = true;
  info.joint.values = {stamp, 0, 0, 0, 0, 0};
  return info;
}

// A sample stamped `age` before now, marked by its first joint.
Info Aged(double mark, std::chrono::duration<double> age) {
  Info info = Sample(mark);
  info.time_stamp = orvis::arm_control::machine::utility::GetNow() - age.count();
  return info;
}

// Fails the test instead of waiting for ever when the queue stays empty.
Info FrontOf(const std::shared_ptr<orvis::utils::BlockingQueue<Info>>& queue) {
  Info info;
  EXPECT_TRUE(WaitUntil([&] { return queue->TryFront(info); }));
  return info;
}

TEST(MachineInit, EmptyConfigurationStartsNothing) {
  test_support::LogCapture log;
  FakeMachine machine;
  EXPECT_FALSE(machine.Init(nullptr));
  EXPECT_TRUE(Logged(log, spdlog::level::err, "input config empty"));
  EXPECT_EQ(machine.Count(Hook::InitMyClass), 0);
  EXPECT_EQ(machine.status_queue_ptr_, nullptr);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(machine.Count(Hook::GetInfo) + machine.Count(Hook::GetOtherInfo), 0);
}

TEST(MachineInit, FailedStartLeavesTheQueuesAndStartsNoThread) {
  test_support::LogCapture log;
  FakeMachine machine;
  machine.SetResult(Hook::InitMyClass, false);
  EXPECT_FALSE(machine.Init(std::make_shared<FakeMachineConfig>()));
  EXPECT_TRUE(Logged(log, spdlog::level::err, "InitMyClass() failed file "));
  ASSERT_NE(machine.status_queue_ptr_, nullptr);

  Info info = Sample(7.0);
  const auto start = Clock::now();
  EXPECT_TRUE(machine.GetStatus(info, 0.05, true));
  EXPECT_GE(Clock::now() - start, 50ms);
  EXPECT_EQ(info.time_stamp, 7.0);
  EXPECT_EQ(machine.Count(Hook::GetInfo) + machine.Count(Hook::GetOtherInfo), 0);
}

TEST(MachineInit, QueuesExistWhenTheMachineStarts) {
  FakeMachine machine;
  bool queues_ready = false;
  machine.SetHookObserver([&](Hook hook) {
    if (hook != Hook::InitMyClass) return;
    queues_ready = machine.status_queue_ptr_ && machine.second_status_queue_ptr_ &&
                   machine.single_point_queue_ptr_ && machine.force_torque_queue_ptr_ &&
                   machine.machine_config_;
  });
  ASSERT_TRUE(machine.Init(std::make_shared<FakeMachineConfig>()));
  EXPECT_TRUE(queues_ready);
}

TEST(MachineInit, InstallsTheCalibratedLengths) {
  FakeMachine machine;
  ASSERT_TRUE(machine.Init(std::make_shared<FakeMachineConfig>()));
  const ArmIK6DOF::DHParams dh = machine.arm_ik_.getDHParams();
  EXPECT_EQ(dh.d1, 331.0338 / 1000.0);
  EXPECT_EQ(dh.a2, 403.3297 / 1000.0);
  EXPECT_EQ(dh.a3, -49.6846 / 1000.0);
  EXPECT_EQ(dh.d4, 400.2749 / 1000.0);
  EXPECT_EQ(dh.d5, -136.0213 / 1000.0);
  EXPECT_EQ(dh.d6, 101.568 / 1000.0);
}

TEST(MachineStatus, FastSamplesFillBothQueuesSlowOnesOnlyTheFirst) {
  {
    FakeMachine machine;
    machine.ScriptInfo(Hook::GetInfo, {Sample(1.0)});
    ASSERT_TRUE(machine.Init(std::make_shared<FakeMachineConfig>()));
    EXPECT_EQ(FrontOf(machine.second_status_queue_ptr_).time_stamp, 1.0);
    EXPECT_EQ(FrontOf(machine.status_queue_ptr_).time_stamp, 1.0);
  }
  {
    FakeMachine machine;
    machine.ScriptInfo(Hook::GetOtherInfo, {Sample(2.0)});
    ASSERT_TRUE(machine.Init(std::make_shared<FakeMachineConfig>()));
    EXPECT_EQ(FrontOf(machine.status_queue_ptr_).time_stamp, 2.0);
    ASSERT_TRUE(WaitUntil([&] { return machine.Count(Hook::GetOtherInfo) >= 3; }));
    EXPECT_EQ(machine.second_status_queue_ptr_->Size(), 0u);
  }
}

TEST(MachineStatus, GetStatusBelowOneMillisecondWaitsForASample) {
  for (const double timeout : {0.0, 0.0005}) {
    for (const bool pop : {true, false}) {
      SCOPED_TRACE(testing::Message() << "timeout " << timeout << " pop " << pop);
      FakeMachine machine;
      ASSERT_TRUE(machine.Init(std::make_shared<FakeMachineConfig>()));
      const auto start = Clock::now();
      std::optional<test_support::FreshStatusFeed> feed;
      std::thread late([&] {
        std::this_thread::sleep_for(50ms);
        machine.status_queue_ptr_->Push(Sample(3.0));
        feed.emplace(machine.second_status_queue_ptr_, Sample(3.0));
      });
      Info info;
      EXPECT_TRUE(machine.GetStatus(info, timeout, pop));
      EXPECT_GE(Clock::now() - start, 50ms);
      late.join();
      EXPECT_EQ(info.joint.values.at(0), 3.0);
      EXPECT_EQ(machine.status_queue_ptr_->Size(), pop ? 0u : 1u);
    }
  }
}

// A peek without a time-out waits for a fresh sample no longer than one look (1 s): with none
// coming, as once the status threads have ended, it comes back with the record as it was.
TEST(MachineStatus, PeekingBelowOneMillisecondWaitsNoLongerThanOneLook) {
  FakeMachine machine;
  ASSERT_TRUE(machine.Init(std::make_shared<FakeMachineConfig>()));
  Info info = Sample(7.0);
  std::future<bool> peek =
      std::async(std::launch::async, [&] { return machine.GetStatus(info, 0.0, false); });
  // A guard against a wait without end, not a speed limit.
  const bool returned = peek.wait_for(30s) == std::future_status::ready;
  if (!returned) {
    const test_support::FreshStatusFeed release(machine.second_status_queue_ptr_, Sample(1.0));
    peek.wait();
  }
  ASSERT_TRUE(returned) << "the peek waits for a fresh sample without limit";
  EXPECT_TRUE(peek.get());
  EXPECT_EQ(info.time_stamp, 7.0);
}

TEST(MachineStatus, GetStatusWithATimeOutAnswersTrueAndKeepsTheRecord) {
  FakeMachine machine;
  ASSERT_TRUE(machine.Init(std::make_shared<FakeMachineConfig>()));
  Info info = Sample(7.0);
  const auto start = Clock::now();
  EXPECT_TRUE(machine.GetStatus(info, 0.05, true));
  EXPECT_GE(Clock::now() - start, 50ms);
  EXPECT_EQ(info.time_stamp, 7.0);
  EXPECT_EQ(info.joint.values[0], 7.0);
}

// The state publisher pops every sample the moment it comes; the goal feedback, which peeks,
// still gets it.
TEST(MachineStatus, PeekingGivesTheNewestSampleAlsoOnceAPopTookIt) {
  FakeMachine machine;
  ASSERT_TRUE(machine.Init(std::make_shared<FakeMachineConfig>()));
  machine.status_queue_ptr_->Push(Sample(4.0));
  const test_support::FreshStatusFeed feed(machine.second_status_queue_ptr_, Sample(4.0));
  Info taken, after = Sample(9.0), first, second;
  EXPECT_TRUE(machine.GetStatus(taken, 5.0, true));
  EXPECT_TRUE(machine.GetStatus(after, 0.01, true));
  EXPECT_TRUE(machine.GetStatus(first, 5.0, false));
  EXPECT_TRUE(machine.GetStatus(second, 5.0, false));
  EXPECT_EQ(taken.time_stamp, 4.0);
  EXPECT_EQ(after.time_stamp, 9.0);
  EXPECT_EQ(first.joint.values.at(0), 4.0);
  EXPECT_EQ(second.joint.values.at(0), 4.0);
}

// The goal's feedback peeks: a newest sample from a second ago (or a second ahead, once the wall
// clock stepped back) is no state of the arm, and is not taken; a fresh one that comes during
// the wait is.
TEST(MachineStatus, PeekingTakesOnlyAFreshSample) {
  for (const double age : {1.0, -1.0}) {
    SCOPED_TRACE(testing::Message() << "age " << age);
    FakeMachine machine;
    ASSERT_TRUE(machine.Init(std::make_shared<FakeMachineConfig>()));
    machine.second_status_queue_ptr_->Push(Aged(1.0, std::chrono::duration<double>(age)));
    Info info;
    const auto start = Clock::now();
    EXPECT_TRUE(machine.GetStatus(info, 0.05, false));
    EXPECT_GE(Clock::now() - start, 50ms);
    EXPECT_FALSE(info.joint.valid);

    std::optional<test_support::FreshStatusFeed> feed;
    std::thread fresh([&] {
      std::this_thread::sleep_for(20ms);
      feed.emplace(machine.second_status_queue_ptr_, Sample(2.0));
    });
    EXPECT_TRUE(machine.GetStatus(info, 5.0, false));
    fresh.join();
    ASSERT_TRUE(info.joint.valid);
    EXPECT_EQ(info.joint.values.at(0), 2.0);
  }
}

TEST(MachineStatus, ScriptedPacingSetsTheRate) {
  FakeMachine machine;
  machine.ScriptInfo(Hook::GetInfo, {Sample(1.0), Sample(2.0)});
  machine.SetDelay(Hook::GetInfo, 40ms);
  const auto start = Clock::now();
  ASSERT_TRUE(machine.Init(std::make_shared<FakeMachineConfig>()));
  Info info;
  ASSERT_TRUE(machine.GetStatus(info, 0.0, true));
  EXPECT_EQ(info.time_stamp, 1.0);
  ASSERT_TRUE(machine.GetStatus(info, 0.0, true));
  EXPECT_EQ(info.time_stamp, 2.0);
  EXPECT_GE(Clock::now() - start, 80ms);
}

// A machine that answers "nothing" at once is asked again a state period (1 ms) later, not in a
// spin that takes a core. 300 calls take at least 150 ms however busy the host: at most two a
// millisecond, where a spin makes them in well under one.
TEST(MachineStatus, AnArmWithNothingToReportIsNotPolledInASpin) {
  FakeMachine machine;
  machine.SetInfoSource(Hook::GetInfo, [](Info&) { return false; });
  ASSERT_TRUE(machine.Init(std::make_shared<FakeMachineConfig>()));
  const int first = machine.Count(Hook::GetInfo);
  const auto start = Clock::now();
  ASSERT_TRUE(WaitUntil([&] { return machine.Count(Hook::GetInfo) >= first + 300; }));
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
            150);
}

TEST(MachineDestruction, RightAfterInitAndDuringASlowSample) {
  for (int i = 0; i < 20; ++i) {
    FakeMachine machine;
    machine.ScriptInfo(Hook::GetInfo, {Sample(1.0)}, true);
    ASSERT_TRUE(machine.Init(std::make_shared<FakeMachineConfig>()));
  }

  auto entries = std::make_shared<std::atomic<int>>(0);
  auto machine = std::make_unique<FakeMachine>();
  machine->SetDelay(Hook::GetInfo, std::chrono::hours(1));
  machine->ScriptInfo(Hook::GetInfo, {Sample(1.0)}, true);
  machine->SetHookObserver([entries](Hook hook) {
    if (hook == Hook::GetInfo) ++*entries;
  });
  ASSERT_TRUE(machine->Init(std::make_shared<FakeMachineConfig>()));
  ASSERT_TRUE(WaitUntil([&] { return *entries == 1; }));
  machine.reset();  // cuts the hour short, or the test times out
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(*entries, 1);
}

}  // namespace
