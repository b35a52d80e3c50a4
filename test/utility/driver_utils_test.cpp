/*
 * Tests the driver helpers for timestamped folders, thread priority and joint step limits. Folder
 * tests work in temporary directories and compare the console messages. Priority tests need a live
 * thread, which Spinner supplies, and depend on the rights of the process, so they skip where the
 * system's answer would prove nothing. The step limiter is checked by a table of cases.
 */
#include "vardek_machine/utility/driver_utils.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/stream_capture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace utility = orvis::arm_control::machine::utility;
using test_support::StreamCapture;
using test_support::TempDir;

TEST(Timestamp, HasFolderNamePattern) {
  // The pattern checks the digits and separators, not whether they form a valid date.
  EXPECT_TRUE(std::regex_match(utility::get_timestamp(),
                               std::regex(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})")));
}

TEST(CreateTimestampedDir, CreatesMissingBaseAndReportsQuotedPath) {
  TempDir temp;
  const fs::path base = temp / "a" / "b";
  std::string created;
  StreamCapture out(std::cout);
  ASSERT_TRUE(utility::create_timestamped_dir(base.string(), created));
  EXPECT_TRUE(fs::is_directory(created));
  EXPECT_EQ(fs::path(created).parent_path(), base);
  // No numeric suffix is allowed here, because the base folder is new and nothing can already hold
  // the name.
  EXPECT_TRUE(std::regex_match(fs::path(created).filename().string(),
                               std::regex(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})")));
  EXPECT_EQ(out.Text(), "成功创建文件夹: \"" + created + "\"\n");
}

TEST(CreateTimestampedDir, FileInTheWayFailsWithErrorMessage) {
  TempDir temp;
  const fs::path file = temp / "occupied";
  // A regular file stands where the base folder should be, so no folder can be created beneath it.
  std::ofstream(file) << "x";
  std::string created = "unchanged";
  StreamCapture err(std::cerr);
  EXPECT_FALSE(utility::create_timestamped_dir(file.string(), created));
  EXPECT_EQ(created, "unchanged");
  // A rfind from position 0 tests for a prefix. The rest of the message is left open because it
  // may vary with the system.
  EXPECT_EQ(err.Text().rfind("创建文件夹时出错: ", 0), 0u) << err.Text();
}

TEST(CreateTimestampedDir, SameSecondCallsGetDistinctFolders) {
  TempDir temp;
  constexpr int kThreads = 8;
  std::vector<std::string> created(kThreads);
  // Each thread writes its own int. A std::vector<bool> would pack several flags into one word,
  // and the concurrent writes would be a data race.
  std::vector<int> ok(kThreads, 0);
  {
    // The threads print to the real std::cout: a captured stream buffer is not thread-safe.
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // The index is captured by value, since the loop variable changes while the threads run. The
      // results are read only after all joins.
      threads.emplace_back(
          [&, i] { ok[i] = utility::create_timestamped_dir(temp.Path().string(), created[i]); });
    }
    for (auto& thread : threads) thread.join();
  }
  for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(ok[i]) << i;
  // Eight distinct paths prove that no two calls settled on the same folder. Calls within one
  // second must differ by the optional numeric suffix.
  EXPECT_EQ(std::set<std::string>(created.begin(), created.end()).size(), size_t{kThreads});
  const std::regex name(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}(_\d+)?)");
  for (const auto& path : created) {
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), name)) << path;
  }
}

// A thread that runs until the test lets it go.
class Spinner {
 public:
  Spinner()
      : thread_([this] {
          while (!stop_) std::this_thread::yield();
        }) {}
  ~Spinner() {
    // The flag must be set before the join, or the join would wait forever on the loop.
    stop_ = true;
    thread_.join();
  }
  std::thread& Thread() { return thread_; }

 private:
  // Declared before the thread because members are initialised in order of declaration, and the
  // thread reads the flag as soon as it starts.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(SetThreadPriority, ThreadNotRunningIsRefused) {
  test_support::LogCapture capture;
  // A default-constructed std::thread has no thread of execution behind it.
  std::thread idle;
  EXPECT_FALSE(utility::set_thread_priority(idle, 20, SCHED_RR));
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_NE(capture.Lines()[0].text.find("[ERROR] 线程未启动或已结束"), std::string::npos);
  EXPECT_EQ(capture.Lines()[0].function, "set_thread_priority");
}

TEST(SetThreadPriority, InvalidPriorityLogsErrorNumber) {
  test_support::LogCapture capture;
  Spinner spinner;
  // Linux allows SCHED_RR priorities 1 to 99, so 1000 is rejected with EINVAL, which is the 22 in
  // the message.
  EXPECT_FALSE(utility::set_thread_priority(spinner.Thread(), 1000, SCHED_RR));
  EXPECT_TRUE(capture.Contains("[ERROR] 设置线程优先级失败：22"));
}

TEST(SetThreadPriority, RealTimePolicyIsReadBack) {
  test_support::LogCapture capture;
  Spinner spinner;
  if (!utility::set_thread_priority(spinner.Thread(), 20, SCHED_RR)) {
    GTEST_SKIP() << "real-time scheduling is not permitted here";
  }
  EXPECT_TRUE(capture.Contains("[INFO] 线程优先级设置成功：策略 SCHED_RR , 优先级 20"));
}

TEST(SetThreadPriority, UnprivilegedProcessGetsEperm) {
  // The probe runs as a child process, so giving up root and lowering the real-time limit do not
  // affect the tests that follow. Its exit codes 4 and 0 mean the refusal could not be provoked,
  // and 3 is the expected refusal, logged with error number 1, EPERM.
  const auto result = test_support::RunChild(PRIORITY_PROBE, {});
  if (result.exit_code == 4) GTEST_SKIP() << "cannot drop privileges here";
  if (result.exit_code == 0) GTEST_SKIP() << "real-time scheduling is granted to everyone here";
  EXPECT_EQ(result.exit_code, 3) << result.err;
  EXPECT_NE(result.out.find("[ERROR] 设置线程优先级失败：1\n"), std::string::npos) << result.out;
}

struct StepCase {
  std::vector<double> target, current, rate;
  double time_step;
  bool ok;
  std::vector<double> expected;
};

class LimitJointStep : public testing::TestWithParam<StepCase> {};

TEST_P(LimitJointStep, ClampsEachJointToRateTimesStep) {
  const auto& c = GetParam();
  // The marker value shows whether the output was written: a refused call must leave it, and a
  // successful call on empty input must clear it.
  std::vector<double> out{-99};
  EXPECT_EQ(utility::limit_joint_step(c.target, c.current, c.rate, out, c.time_step), c.ok);
  ASSERT_EQ(out.size(), c.expected.size());
  for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LimitJointStep,
    testing::Values(StepCase{{1}, {0}, {2}, 0.1, true, {0.2}},
                    StepCase{{-1}, {0}, {2}, 0.1, true, {-0.2}},
                    StepCase{{0.05}, {0}, {2}, 0.1, true, {0.05}},
                    StepCase{{1, -1, 3}, {0.5, 0.5, 3}, {1, 10, 1}, 0.1, true, {0.6, -0.5, 3}},
                    StepCase{{1, 2}, {0}, {1, 1}, 0.1, false, {-99}},
                    StepCase{{}, {}, {}, 0.1, true, {}}));

TEST(LimitJointStepRates, ShortRateVectorThrowsOutOfRange) {
  std::vector<double> out;
  // A rate list that is too short throws, whereas a length mismatch between target and current
  // returns false.
  EXPECT_THROW(utility::limit_joint_step({1, 1}, {0, 0}, {1}, out, 0.1), std::out_of_range);
}

}  // namespace
