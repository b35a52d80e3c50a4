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

TEST(ForceSensorKwWaits, DestroyingASilentStreamingSensorEndsTheReaderPromptly) {
  KwSensorOnPty pty;
  pty.StartAndExpectCommand(true);
  pty.sensor.reset();  // a reader blocked in its read would hang it
  EXPECT_EQ(pty.port.Read(4), kStopCommand);
}

}  // namespace
}  // namespace force_sensor_test
