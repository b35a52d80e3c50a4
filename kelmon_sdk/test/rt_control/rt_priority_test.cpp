/*
 * Checks how a thread is given a real-time priority: the kernel's flag is read from a probe file,
 * a priority is applied under SCHED_FIFO if the flag is set, and a scope object puts the old
 * scheduling back. The probe path is shared state, so the fixture points it at a temporary file
 * and resets it after each test. Successful priority changes are made on short-lived threads,
 * which keeps the test runner's own scheduling as it was. Tests that must really enter SCHED_FIFO
 * are skipped where the process lacks the permission.
 */
#include "motion_control_rt/rt_priority.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/rt_helpers.h"
#include "support/language_scope.h"
#include "support/temp_dir.h"

namespace rt_priority_test {

using namespace tarvo::internal;

// A priority of -1 means that no reading was made or that it failed.
struct Scheduling {
  int policy = -1;
  int priority = -1;
};

Scheduling schedulingOfThisThread() {
  Scheduling result;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &result.policy, &param) == 0) {
    result.priority = param.sched_priority;
  }
  return result;
}

// Runs `body` on a thread of its own, so that nothing it does to the scheduling outlives it.
template <typename Body>
void onOwnThread(Body body) {
  // The join comes before the return, so a body may capture the caller's locals by reference and
  // the caller may read them straight after. An exception leaving the body would end the process.
  std::thread thread(body);
  thread.join();
}

// Whether this process may put a thread under SCHED_FIFO (root, CAP_SYS_NICE or RLIMIT_RTPRIO).
bool fifoAllowed() {
  bool allowed = true;
  onOwnThread([&] {
    sched_param param{};
    param.sched_priority = 1;
    // The pthread calls return the error number instead of setting errno. Only EPERM counts as a
    // lack of permission.
    allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != EPERM;
  });
  return allowed;
}

// Points the probe at a file of a temporary directory for the life of the fixture.
class RealtimeProbeTest : public testing::Test {
 protected:
  void TearDown() override { setRealtimeProbePath(kRealtimeProbeDefaultPath); }

  void probeHolds(const std::string& content) {
    const auto path = dir_ / "realtime";
    // The unnamed stream closes at the end of this statement, so the content is on file before the
    // probe can read it. Each call replaces the content of the one before.
    std::ofstream(path) << content;
    setRealtimeProbePath(path.string());
  }
  // probeHolds writes only "realtime", so this name never exists in the directory.
  void probeMissing() { setRealtimeProbePath((dir_ / "missing").string()); }

  test_support::TempDir dir_;
};

TEST(RealtimeFlagTest, ReadsANumber) {
  struct Case {
    const char* content;
    bool realtime;
  };
  // Any number but zero sets the flag, negative ones included; white space around it does not
  // matter, and text without a number reads as false.
  const Case cases[] = {{"0", false}, {"1", true}, {"1\n", true},  {"7", true},
                        {"-1", true}, {"", false}, {"yes", false}, {" 0\n", false}};
  for (const Case& c : cases) {
    std::istringstream in(c.content);
    EXPECT_EQ(readRealtimeFlag(in), c.realtime) << '"' << c.content << '"';
  }
}

TEST_F(RealtimeProbeTest, ProbesTheKernelFile) {
  // Must come before the first probe call, which replaces the default path.
  EXPECT_EQ(realtimeProbePath(), "/sys/kernel/realtime");
  probeMissing();
  EXPECT_FALSE(isRealtimeKernelSupported());
  struct Case {
    const char* content;
    bool realtime;
  };
  const Case cases[] = {{"0\n", false}, {"1\n", true}, {"7", true}, {"", false}, {"rt", false}};
  for (const Case& c : cases) {
    probeHolds(c.content);
    EXPECT_EQ(isRealtimeKernelSupported(), c.realtime) << '"' << c.content << '"';
  }
}

TEST_F(RealtimeProbeTest, PriorityOutsideTheRangeIsRefused) {
  kelmon_test::LanguageScope english(kelmon_test::kEnglish);
  // With the flag set, the refusal can only come from the range, not from the lack of a real-time
  // kernel.
  probeHolds("1");
  const Scheduling before = schedulingOfThisThread();
  // The values just outside 0 to 90 on either side.
  for (int priority : {91, -1}) {
    try {
      tarvo::setThreadPriority(priority);
      ADD_FAILURE() << priority << " accepted";
    } catch (const tarvo::ArgumentException& error) {
      EXPECT_EQ(std::string(error.what()),
                "invalidArguments: parameter exceed limit " + std::to_string(priority));
    }
  }
  const Scheduling after = schedulingOfThisThread();
  EXPECT_EQ(after.policy, before.policy);
  EXPECT_EQ(after.priority, before.priority);
  // The internal function reports a bad priority by its result, where setThreadPriority throws.
  EXPECT_FALSE(setRealtimePriority(-1));
}

TEST_F(RealtimeProbeTest, HighestPriorityOnARealtimeKernel) {
  if (!fifoAllowed()) GTEST_SKIP() << "SCHED_FIFO is not permitted here (EPERM)";
  probeHolds("1\n");
  Scheduling after;
  onOwnThread([&] {
    // 0 asks for the highest priority, capped at 90: Linux has a SCHED_FIFO maximum of 99, so
    // min(99, 90) gives 90.
    tarvo::setThreadPriority(0);
    after = schedulingOfThisThread();
  });
  EXPECT_EQ(after.policy, SCHED_FIFO);
  EXPECT_EQ(after.priority, std::min(sched_get_priority_max(SCHED_FIFO), 90));
}

TEST_F(RealtimeProbeTest, NoChangeWithoutARealtimeKernel) {
  // "missing" selects the absent file; "0" is the content of a present one.
  for (const char* probe : {"missing", "0"}) {
    if (std::string(probe) == "missing") {
      probeMissing();
    } else {
      probeHolds(probe);
    }
    Scheduling before;
    Scheduling after;
    onOwnThread([&] {
      before = schedulingOfThisThread();
      tarvo::setThreadPriority(0);
      after = schedulingOfThisThread();
    });
    EXPECT_EQ(after.policy, before.policy) << probe;
    EXPECT_EQ(after.priority, before.priority) << probe;
  }
}

TEST(ScopedSchedulingRestoreTest, PutsTheThreadBackAsItWas) {
  if (!fifoAllowed()) GTEST_SKIP() << "SCHED_FIFO is not permitted here (EPERM)";
  Scheduling before;
  Scheduling inside;
  Scheduling after;
  onOwnThread([&] {
    before = schedulingOfThisThread();
    {
      // The restore object saves the scheduling when built and puts it back at the closing brace,
      // so `after` has to be read outside this block.
      tarvo::ScopedSchedulingRestore restore;
      EXPECT_TRUE(setRealtimePriority(5));
      inside = schedulingOfThisThread();
    }
    after = schedulingOfThisThread();
  });
  EXPECT_EQ(inside.policy, SCHED_FIFO);
  EXPECT_EQ(inside.priority, 5);
  EXPECT_EQ(after.policy, before.policy);
  EXPECT_EQ(after.priority, before.priority);

  // From one real-time priority to another and back.
  onOwnThread([&] {
    // A thread already under SCHED_FIFO must return to its own priority 5, not to the default
    // policy. A failed assertion here leaves only the lambda; the checks below still run.
    ASSERT_TRUE(setRealtimePriority(5));
    {
      tarvo::ScopedSchedulingRestore restore;
      EXPECT_TRUE(setRealtimePriority(0));
      inside = schedulingOfThisThread();
    }
    after = schedulingOfThisThread();
  });
  EXPECT_EQ(inside.priority, std::min(sched_get_priority_max(SCHED_FIFO), 90));
  EXPECT_EQ(after.policy, SCHED_FIFO);
  EXPECT_EQ(after.priority, 5);
}

}  // namespace rt_priority_test
