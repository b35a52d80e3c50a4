// The six-axis force/torque sensor on a serial port.
//
// The computer sends 4-byte commands; the sensor answers with 28-byte frames: a two-byte
// header, six little-endian binary32 values (Fx, Fy, Fz, Tx, Ty, Tz) and CR LF. In request
// mode every poll sends a request and reads the answer; in stream mode a reader thread decodes
// the sensor's continuous frames into a queue that keeps the two newest samples.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "vardek_machine/blocking_queue.h"
#include "vardek_machine/force_sensor/force_sensor_base.h"

namespace orvis::arm_control::force_sensor::force_sensor_kw {

// Settings under the key "kw_config": "baud", "dev_name", "time_out", "continuous_read".
class ForceSensorConfigKW : public ForceSensorConfigBase {
 public:
  // The line's speed, whatever "baud" says, and how long a frame (28 bytes of 10 bits) takes on
  // it.
  static constexpr int32_t kLineBaud = 460800;
  static constexpr double kFrameSeconds = 28.0 * 10.0 / kLineBaud;

  struct KWConfig {
    std::string dev_name = "/dev/ttyUSB0";
    int32_t baud = kLineBaud;      // named in the speed-failure message only
    double time_out = 0.001;       // request mode: seconds a poll reads after writing its request
    bool continuous_read = false;  // true selects stream mode
  };

  ~ForceSensorConfigKW() override = default;

  const KWConfig& get_kw_config() const { return kw_config_; }

 protected:
  // Keys read before a failing one keep their new values. In request mode a "time_out" shorter
  // than kFrameSeconds (or not a finite time) is refused, with the check line, once all four are
  // read.
  bool LoadMyConfig(const std::string& path) override;

 private:
  KWConfig kw_config_;
};

class ForceSensorKW : public ForceSensorBase {
 public:
  ForceSensorKW() = default;
  ForceSensorKW(const ForceSensorKW&) = delete;
  ForceSensorKW& operator=(const ForceSensorKW&) = delete;
  // Sends the stop command, ends the reader and closes the port.
  ~ForceSensorKW() override;

 protected:
  // Needs a ForceSensorConfigKW. Opens and sets up the line and sends the first command;
  // in stream mode also starts the reader.
  bool MyInit(std::shared_ptr<ForceSensorConfigBase> config) override;
  bool MyGetInfo(Info& info) override;

 private:
  void DestroyPort();
  // Writes all `length` bytes; false after a failed write.
  bool Send(const unsigned char* data, size_t length);
  // A port that answered EIO, EBADF or a hang-up is gone for good: the first time, one ERROR
  // line with `reason`.
  void MarkPortDead(const std::string& reason);
  // One read of at most `length` bytes: the count read, 0 at hang-up, negative on error.
  int Rec(unsigned char* buffer, size_t length);
  // Waits at most `seconds` for input (or a hang-up or error) on the port.
  bool WaitReadable(double seconds) const;
  bool GetInfoFromRec(Info& info, double timeout);
  bool MyGetInfoSendAndRec(Info& info);
  bool MyGetInfoOnlyRec(Info& info);
  void ReadThread();

  std::shared_ptr<ForceSensorConfigKW> config_kw_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> port_dead_{false};
  std::thread read_thread_;
  std::shared_ptr<orvis::utils::BlockingQueue<Info>> info_queue_;
};

}  // namespace orvis::arm_control::force_sensor::force_sensor_kw
