/*
 * Checks how the serial force sensor opens its port, sets up the line and talks over it. The
 * failure cases hand Init a wrong config or device and tell the causes apart by the captured log.
 * The others start the sensor on the slave end of a pseudo-terminal, while the test plays the
 * device on the master end, where commands queue until they are read.
 */
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kw_sensor_fixture.h"
#include "support/log_capture.h"
#include "vardek_machine/force_sensor/force_sensor_sim.h"

namespace force_sensor_test {
namespace {

using orvis::arm_control::force_sensor::force_sensor_sim::ForceSensorConfigSim;
using namespace std::chrono_literals;

TEST(ForceSensorKwInit, RefusesAConfigOfAnotherSensor) {
  test_support::LogCapture log;
  ForceSensorKW sensor;
  // Both configs convert to the type Init takes, so the wrong one compiles and has to be refused
  // at run time, before a port is opened.
  EXPECT_FALSE(sensor.Init(std::make_shared<ForceSensorConfigSim>()));
  EXPECT_TRUE(log.Contains("MyInit(config) failed file "));
  EXPECT_FALSE(log.Contains("failed to open"));
}

TEST(ForceSensorKwInit, ReportsADeviceThatIsNoSerialPort) {
  test_support::TempDir dir;
  const std::string plain_file = (dir / "plain_file").string();
  // A regular file opens like a device but has no terminal attributes, so Init gets past the open
  // and fails at tcgetattr.
  std::ofstream(plain_file) << "not a tty";
  const struct {
    std::string dev_name;
    std::string message;
  } cases[] = {
      {"/nonexistent/ttyUSB9", "failed to open /nonexistent/ttyUSB9"},
      {plain_file, "failed to tcgetattr of name " + plain_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dev_name);
    const std::string path = (dir / "force_sensor.yaml").string();
    std::ofstream(path) << test_support::SensorConfigText(c.dev_name, false, 0.01);
    auto config = std::make_shared<ForceSensorConfigKW>();
    ASSERT_TRUE(config->LoadConfig(path));
    test_support::LogCapture log;
    auto sensor = std::make_shared<ForceSensorKW>();
    EXPECT_FALSE(sensor->Init(config));
    EXPECT_TRUE(log.Contains(c.message));
    ForceSensorBase::Info info;
    EXPECT_FALSE(sensor->GetInfo(info));
    // Destroyed while the log is still captured, so that a failed stop command would show.
    sensor.reset();
    EXPECT_FALSE(log.Contains("write failed"));  // nothing is sent on a port that is not open
  }
}

TEST(ForceSensorKwInit, SetsARawLineAt460800WhateverTheBaud) {
  // With 9600 in the config the port must still run at B460800.
  for (const int baud : {460800, 9600}) {
    SCOPED_TRACE(baud);
    KwSensorOnPty pty;
    ASSERT_TRUE(pty.Start(false, kRequestTimeout, baud));
    const termios line = pty.port.SlaveSettings();
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ECHOE | ISIG), 0u);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(line.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON),
              0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B460800));
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B460800));
    // VMIN 1 with VTIME 0 makes a blocking read wait for at least one byte, with no timer.
    EXPECT_EQ(line.c_cc[VMIN], 1);
    EXPECT_EQ(line.c_cc[VTIME], 0);
  }
}

// The frames of the framing tests would pass a line that keeps one of these input flags only
// if the flag did not matter: each one mangles a frame on the pseudo-terminal.
TEST(ForceSensorKwInit, AWrongInputFlagBreaksFraming) {
  for (const tcflag_t flag : {ICRNL, ISTRIP}) {
    SCOPED_TRACE(flag);
    KwSensorOnPty pty;
    pty.StartAndExpectCommand(false, 0.2);
    termios line = pty.port.SlaveSettings();
    // ICRNL turns a received 0x0D into 0x0A; ISTRIP clears the top bit, so 0xAA arrives as 0x2A.
    // Set after Init, which configures the line itself.
    line.c_iflag |= flag;
    pty.port.SetSlaveSettings(line);
    pty.port.Write(test_support::EncodeFrame(test_support::kAnswerHeader, {1, 2, 3, 4, 5, 6}));
    ForceSensorBase::Info info;
    EXPECT_FALSE(pty.sensor->GetInfo(info));
  }
}

class ForceSensorKwWire : public testing::TestWithParam<bool> {};

TEST_P(ForceSensorKwWire, CommandsOfEachModeAndTheStopOnDestruction) {
  const bool streaming = GetParam();
  KwSensorOnPty pty;
  pty.StartAndExpectCommand(streaming, 0.05);
  if (!streaming) {
    ForceSensorBase::Info info;
    // Init has already sent the first request, and each poll that times out leaves one more on the
    // wire.
    for (int poll = 0; poll < 2; ++poll) {
      EXPECT_FALSE(pty.sensor->GetInfo(info));
      EXPECT_EQ(pty.port.Read(4), kRequestCommand);
    }
  }
  EXPECT_TRUE(pty.port.Read(1, 100ms).empty());

  pty.sensor.reset();
  EXPECT_EQ(pty.port.Read(4), kStopCommand);
  // The stop command has to be read first: it is still queued on the master when the slave end
  // closes.
  EXPECT_EQ(pty.port.ReadError(), EIO);  // the sensor closed the port
}

INSTANTIATE_TEST_SUITE_P(Modes, ForceSensorKwWire, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "stream" : "request";
                         });

}  // namespace
}  // namespace force_sensor_test
