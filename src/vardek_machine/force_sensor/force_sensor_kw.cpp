#include "vardek_machine/force_sensor/force_sensor_kw.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "vardek_machine/logger.h"
#include "vardek_machine/utility/brief_pause.h"
#include "vardek_machine/utility/clock.h"

namespace orvis::arm_control::force_sensor::force_sensor_kw {

namespace {

constexpr size_t kFrameSize = 28;
constexpr size_t kCommandSize = 4;
constexpr unsigned char kAnswerHeader = 0x49;  // 'I'
constexpr unsigned char kStreamHeader = 0x48;  // 'H'
constexpr unsigned char kMarker = 0xAA;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kRequestCommand[kCommandSize] = {kAnswerHeader, kMarker, kCr, kLf};
constexpr unsigned char kStartStreamCommand[kCommandSize] = {kStreamHeader, kMarker, kCr, kLf};
constexpr unsigned char kStopCommand[kCommandSize] = {0x43, kMarker, kCr, kLf};

// Raw readings are scaled in single precision.
constexpr float kScale = 9.81f;
constexpr size_t kStreamQueueCapacity = 2;
constexpr double kStreamPopTimeout = 0.5;
// How often an idle reader looks at the stop flag.
constexpr double kReaderPollPeriod = 0.01;
// Longest single wait for input; longer waits are made of several.
constexpr double kLongestWait = 1.0;
constexpr auto kReadPause = std::chrono::microseconds(1);
// A poll of a port that is gone answers after its time-out, but no sooner than this: the
// caller polls back to back.
constexpr double kDeadPortPollPeriod = 0.1;

// A fixed-capacity ring; a push into a full ring drops the oldest element.
template <typename T>
class CircularVector {
 public:
  explicit CircularVector(size_t capacity) : buffer_(capacity), capacity_(capacity) {}

  void push(const T& value) {
    buffer_[head_] = value;
    head_ = (head_ + 1) % capacity_;
    if (size_ < capacity_) {
      ++size_;
    } else {
      tail_ = (tail_ + 1) % capacity_;
    }
  }

  bool full() const { return size_ == capacity_; }

  // The element `index` places after the oldest.
  T& operator[](size_t index) {
    if (index >= size_) throw std::out_of_range("Index out of range");
    return buffer_[(tail_ + index) % capacity_];
  }

  // The held elements, oldest first.
  std::vector<T> un_wrap() {
    std::vector<T> elements;
    elements.reserve(size_);
    for (size_t i = 0; i < size_; ++i) elements.push_back((*this)[i]);
    return elements;
  }

 private:
  std::vector<T> buffer_;
  size_t capacity_;
  size_t head_ = 0;
  size_t tail_ = 0;
  size_t size_ = 0;
};

using orvis::arm_control::machine::utility::GetNow;
using orvis::arm_control::machine::utility::PauseBriefly;

float ReadBinary32(const unsigned char* bytes) {
  const uint32_t bits = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                        static_cast<uint32_t>(bytes[2]) << 16 |
                        static_cast<uint32_t>(bytes[3]) << 24;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Fills `info` from the six values of a frame. A value that is not finite once scaled refuses
// the frame and leaves `info` as it was.
bool DecodeFrame(const unsigned char* frame, double time_stamp, ForceSensorBase::Info& info) {
  constexpr size_t kValueCount = 6;
  double values[kValueCount];
  for (size_t i = 0; i < kValueCount; ++i) {
    const float scaled = ReadBinary32(frame + 2 + 4 * i) * kScale;
    if (!std::isfinite(scaled)) return false;
    values[i] = scaled;
  }
  info.time_stamp = time_stamp;
  info.cat_info.valid = true;
  info.cat_info.force.assign(values, values + 3);
  info.cat_info.torque.assign(values + 3, values + kValueCount);
  return true;
}

// Asks the serial driver to hand received bytes on at once; a port without the request
// (a pseudo-terminal, for one) is left as it is.
void SetLowLatency(int fd) {
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return;
  serial.flags |= ASYNC_LOW_LATENCY;
  ioctl(fd, TIOCSSERIAL, &serial);
}

// Raw 8N1 without flow control; a read returns as soon as one byte is there.
void MakeRawLine(termios& tty) {
  tty.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
  tty.c_cflag |= CS8 | CREAD | CLOCAL;
  tty.c_lflag &= ~(ICANON | ECHO | ECHOE | ISIG);
  tty.c_iflag &= ~(IXON | IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL);
  tty.c_oflag &= ~OPOST;
  tty.c_cc[VMIN] = 1;
  tty.c_cc[VTIME] = 0;
}

bool IsTransientReadError(int error) { return error == EINTR || error == EAGAIN; }

// Errors after which nothing more goes through the port: the device is gone or closed.
bool IsDeadPortError(int error) {
  return error == EIO || error == EBADF || error == ENXIO || error == ENODEV || error == EPIPE;
}

std::string ErrorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// A request-mode poll reads for `time_out` after its request: a time-out shorter than a frame
// takes on the line would end polls before their answer is in, dropping what arrived of it, and
// a poller that asks again at once would never catch up.
bool PollsCanRead(const ForceSensorConfigKW::KWConfig& config) {
  return config.continuous_read ||
         (std::isfinite(config.time_out) && config.time_out >= ForceSensorConfigKW::kFrameSeconds);
}

}  // namespace

bool ForceSensorConfigKW::LoadMyConfig(const std::string& path) {
  try {
    const YAML::Node root = YAML::LoadFile(path);
    const YAML::Node settings = root["kw_config"];
    kw_config_.baud = settings["baud"].as<int32_t>();
    kw_config_.dev_name = settings["dev_name"].as<std::string>();
    kw_config_.time_out = settings["time_out"].as<double>();
    kw_config_.continuous_read = settings["continuous_read"].as<bool>();
  } catch (const YAML::Exception&) {
    VARDEK_ERROR("load my config {} failed", path);
    return false;
  }
  VARDEK_CHECK(PollsCanRead(kw_config_));
  return true;
}

ForceSensorKW::~ForceSensorKW() { DestroyPort(); }

bool ForceSensorKW::MyInit(std::shared_ptr<ForceSensorConfigBase> config) {
  config_kw_ = std::dynamic_pointer_cast<ForceSensorConfigKW>(config);
  if (!config_kw_) return false;
  const ForceSensorConfigKW::KWConfig settings = config_kw_->get_kw_config();

  fd_ = open(settings.dev_name.c_str(), O_RDWR | O_NOCTTY);
  if (fd_ < 0) {
    fd_ = -1;
    VARDEK_ERROR("failed to open {}", settings.dev_name);
    return false;
  }
  SetLowLatency(fd_);

  const auto fail_closing = [this] {
    close(fd_);
    fd_ = -1;
    return false;
  };
  termios tty{};
  if (tcgetattr(fd_, &tty) != 0) {
    VARDEK_ERROR("failed to tcgetattr of name {}", settings.dev_name);
    return fail_closing();
  }
  MakeRawLine(tty);
  if (cfsetispeed(&tty, B460800) != 0 || cfsetospeed(&tty, B460800) != 0) {
    VARDEK_ERROR("cfsetispeed/cfsetospeed failed of name {} baud {}", settings.dev_name,
                 settings.baud);
    return fail_closing();
  }
  if (tcsetattr(fd_, TCSANOW, &tty) != 0) {
    VARDEK_ERROR("tcsetattr failed of name {}", settings.dev_name);
    return fail_closing();
  }

  const unsigned char* first_command = kRequestCommand;
  if (settings.continuous_read) {
    first_command = kStartStreamCommand;
    info_queue_ = std::make_shared<orvis::utils::BlockingQueue<Info>>(kStreamQueueCapacity);
  }
  if (!Send(first_command, kCommandSize)) {
    VARDEK_ERROR("first send failed.");
    return false;
  }
  if (settings.continuous_read) read_thread_ = std::thread(&ForceSensorKW::ReadThread, this);
  return true;
}

bool ForceSensorKW::MyGetInfo(Info& info) {
  // Without a port MyInit did not get far enough to poll or to stream.
  if (fd_ < 0) return false;
  if (config_kw_->get_kw_config().continuous_read) return MyGetInfoOnlyRec(info);
  return MyGetInfoSendAndRec(info);
}

void ForceSensorKW::DestroyPort() {
  if (fd_ >= 0 && !port_dead_) Send(kStopCommand, kCommandSize);
  // The reader is joined before the port closes, so it never reads a stale descriptor.
  stop_ = true;
  if (read_thread_.joinable()) read_thread_.join();
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

bool ForceSensorKW::Send(const unsigned char* data, size_t length) {
  size_t written = 0;
  while (written < length) {
    const ssize_t result = write(fd_, data + written, length - written);
    if (result < 0 && errno == EINTR) continue;
    if (result < 0 && IsDeadPortError(errno)) {
      MarkPortDead("write failed: " + ErrorText(errno));
      return false;
    }
    if (result <= 0) {
      VARDEK_ERROR("write failed");
      return false;
    }
    written += static_cast<size_t>(result);
  }
  return true;
}

void ForceSensorKW::MarkPortDead(const std::string& reason) {
  if (port_dead_.exchange(true)) return;
  VARDEK_ERROR("{}, force sensor port {} is gone: every poll fails from now on", reason,
               config_kw_->get_kw_config().dev_name);
}

int ForceSensorKW::Rec(unsigned char* buffer, size_t length) {
  return static_cast<int>(read(fd_, buffer, length));
}

bool ForceSensorKW::WaitReadable(double seconds) const {
  const double bounded = seconds > 0.0 ? std::min(seconds, kLongestWait) : 0.0;
  timespec limit{};
  limit.tv_sec = static_cast<time_t>(bounded);
  limit.tv_nsec = static_cast<long>((bounded - static_cast<double>(limit.tv_sec)) * 1e9);
  pollfd entry{fd_, POLLIN, 0};
  return ppoll(&entry, 1, &limit, nullptr) > 0;
}

bool ForceSensorKW::MyGetInfoSendAndRec(Info& info) {
  if (port_dead_) {
    const double time_out = config_kw_->get_kw_config().time_out;
    const double wait = std::isfinite(time_out)
                            ? std::clamp(time_out, kDeadPortPollPeriod, kLongestWait)
                            : kDeadPortPollPeriod;
    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    return false;
  }
  if (!Send(kRequestCommand, kCommandSize)) return false;
  return GetInfoFromRec(info, config_kw_->get_kw_config().time_out);
}

bool ForceSensorKW::GetInfoFromRec(Info& info, double timeout) {
  const double deadline = GetNow() + timeout;
  unsigned char buffer[kFrameSize];
  std::vector<unsigned char> received;
  received.reserve(4 * kFrameSize);
  bool header_found = false;
  size_t start = 0;
  double read_time = 0.0;

  // Written so that a time-out that is not a number ends the poll at once.
  while (GetNow() < deadline) {
    PauseBriefly(kReadPause);
    if (!WaitReadable(deadline - GetNow())) continue;
    const int count = Rec(buffer, kFrameSize);
    const int error = errno;
    read_time = GetNow();
    if (count < 0 && IsTransientReadError(error)) continue;
    // A hang-up or a port error: nothing more arrives before the deadline.
    if (count == 0) MarkPortDead("read: hang-up");
    if (count < 0 && IsDeadPortError(error)) MarkPortDead("read: " + ErrorText(error));
    if (count < 1) break;

    received.insert(received.end(), buffer, buffer + count);
    if (received.size() < 2) continue;
    if (!header_found) {
      // A miss leaves `start` on the last byte tried, to be paired with the next byte read.
      for (size_t i = start; i + 1 < received.size(); ++i) {
        start = i;
        if (received[i] == kAnswerHeader && received[i + 1] == kMarker) {
          header_found = true;
          break;
        }
      }
    }
    if (header_found && received.size() >= start + kFrameSize) break;
  }

  if (!header_found || received.size() < start + kFrameSize) return false;
  const unsigned char* frame = received.data() + start;
  if (frame[kFrameSize - 2] != kCr || frame[kFrameSize - 1] != kLf) return false;
  return DecodeFrame(frame, read_time, info);
}

bool ForceSensorKW::MyGetInfoOnlyRec(Info& info) {
  return info_queue_->TimedPop(info, kStreamPopTimeout);
}

void ForceSensorKW::ReadThread() {
  const std::string dev_name = config_kw_->get_kw_config().dev_name;
  unsigned char buffer[kFrameSize];
  CircularVector<unsigned char> window(kFrameSize);

  while (!stop_) {
    PauseBriefly(kReadPause);
    if (!WaitReadable(kReaderPollPeriod)) continue;
    const int count = Rec(buffer, kFrameSize);
    const int error = errno;
    const double read_time = GetNow();
    if (count < 0 && IsTransientReadError(error)) continue;
    if (count < 1) {
      const std::string reason = count == 0 ? "hang-up" : ErrorText(error);
      VARDEK_ERROR("force sensor read of {} failed: {}, stop reading", dev_name, reason);
      // A port that is gone takes no stop command either.
      if (count == 0 || IsDeadPortError(error)) port_dead_ = true;
      return;
    }

    for (int i = 0; i < count; ++i) {
      window.push(buffer[i]);
      if (!window.full() || window[0] != kStreamHeader || window[1] != kMarker ||
          window[kFrameSize - 2] != kCr || window[kFrameSize - 1] != kLf) {
        continue;
      }
      const std::vector<unsigned char> frame = window.un_wrap();
      Info sample;
      if (DecodeFrame(frame.data(), read_time, sample)) info_queue_->Push(sample);
    }
  }
}

}  // namespace orvis::arm_control::force_sensor::force_sensor_kw
