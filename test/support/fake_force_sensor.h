// The sensor's end of a pseudo-terminal pair. The serial sensor under test opens SlavePath()
// as its port and sets its real line settings on it; the test reads the sensor driver's
// commands and writes the sensor's frames on the master.
#pragma once

#include <termios.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

inline constexpr uint8_t kAnswerHeader = 0x49;  // frames answering a request
inline constexpr uint8_t kStreamHeader = 0x48;  // streamed frames

using Bytes = std::vector<uint8_t>;

// A 28-byte frame: `header`, 0xAA, six little-endian binary32 values, then `terminator`.
Bytes EncodeFrame(uint8_t header, const std::array<float, 6>& values,
                  std::array<uint8_t, 2> terminator = {0x0D, 0x0A});

// The YAML text of a serial sensor configuration.
std::string SensorConfigText(const std::string& dev_name, bool continuous_read, double time_out,
                             int baud = 460800);

class FakeForceSensor {
 public:
  // Throws std::runtime_error when no pseudo-terminal can be had.
  FakeForceSensor();
  ~FakeForceSensor();
  FakeForceSensor(const FakeForceSensor&) = delete;
  FakeForceSensor& operator=(const FakeForceSensor&) = delete;

  const std::string& SlavePath() const { return slave_path_; }

  // Up to `count` bytes the driver wrote, waiting at most `timeout` in all.
  Bytes Read(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(2));
  // The errno of one read on the master that fails within `timeout`; 0 when it does not.
  int ReadError(std::chrono::milliseconds timeout = std::chrono::seconds(2));
  // Writes all of `bytes` as the sensor's output.
  void Write(const Bytes& bytes);
  // The same, as far as the port takes them within `timeout`: false when it stays full (no
  // driver reads it), with the rest of `bytes` left unwritten.
  bool TryWrite(const Bytes& bytes, std::chrono::milliseconds timeout);
  // Waits until the driver has read every byte written so far; false after `timeout`.
  bool WaitUntilRead(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // The slave's line settings; changing them plays a port set up otherwise.
  termios SlaveSettings() const;
  void SetSlaveSettings(const termios& settings);

  // Closes the master, as when the sensor is unplugged.
  void CloseMaster();

 private:
  int OpenSlave() const;

  int master_ = -1;
  std::string slave_path_;
};

}  // namespace test_support
