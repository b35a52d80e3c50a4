#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "kw_sensor_fixture.h"
#include "support/log_capture.h"

namespace force_sensor_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ForceSensorKwWaits, SilentSensorGivesFalseAfterItsWait) {
  const struct {
    bool continuous_read;
    std::chrono::milliseconds wait;  // a request's time-out, or the stream's wait for a sample
  } cases[] = {{false, 300ms}, {true, 500ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.continuous_read);
    KwSensorOnPty pty;
    pty.StartAndExpectCommand(c.continuous_read, std::chrono::duration<double>(c.wait).count());
    ForceSensorBase::Info info;
    const auto start = Clock::now();
    EXPECT_FALSE(pty.sensor->GetInfo(info));
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, c.wait - 10ms);
  }
}

TEST(ForceSensorKwWaits, UnplugMidStreamEndsTheReaderWithOneError) {
  KwSensorOnPty pty;
  pty.StartAndExpectCommand(true);
  pty.port.Write(test_support::EncodeFrame(test_support::kStreamHeader, {1, 2, 3, 4, 5, 6}));
  ForceSensorBase::Info info;
  ASSERT_TRUE(pty.sensor->GetInfo(info));

  test_support::LogCapture log;
  pty.port.CloseMaster();
  EXPECT_FALSE(pty.sensor->GetInfo(info));
  std::this_thread::sleep_for(200ms);  // a reader that spun on the dead port would log again
  const auto lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const auto& line) { return line.level == spdlog::level::err; }),
            1);
  EXPECT_TRUE(log.Contains("force sensor read of " + pty.port.SlavePath() + " failed"));

  pty.sensor.reset();  // joins the ended reader
}

// Polled back to back, as the node's sensor thread polls, an unplugged sensor in request mode
// reports its loss once and answers at a bounded rate instead of at once.
TEST(ForceSensorKwWaits, UnplugInRequestModeIsOneErrorAndPollsAtABoundedRate) {
  KwSensorOnPty pty;
  pty.StartAndExpectCommand(false, ForceSensorConfigKW::KWConfig{}.time_out);
  test_support::LogCapture log;
  pty.port.CloseMaster();
  int polls = 0;
  ForceSensorBase::Info info;
  for (const auto end = Clock::now() + 200ms; Clock::now() < end; ++polls) {
    EXPECT_FALSE(pty.sensor->GetInfo(info));
  }
  pty.sensor.reset();  // no stop command goes to a port that is gone

  const auto lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const auto& line) { return line.level == spdlog::level::err; }),
            1);
  EXPECT_TRUE(log.Contains("force sensor port " + pty.port.SlavePath() + " is gone"));
  // One poll that finds the port gone, then one every 100 ms at most.
  EXPECT_LE(polls, 4);
}

TEST(ForceSensorKwWaits, DestroyingASilentStreamingSensorEndsTheReaderPromptly) {
  KwSensorOnPty pty;
  pty.StartAndExpectCommand(true);
  pty.sensor.reset();  // a reader blocked in its read would hang it
  EXPECT_EQ(pty.port.Read(4), kStopCommand);
}

}  // namespace
}  // namespace force_sensor_test
