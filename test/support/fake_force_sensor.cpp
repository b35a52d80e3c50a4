/*
 * Plays a serial force sensor on the master of a pseudo-terminal, whose slave path the code under
 * test opens as its port. EncodeFrame builds the bytes to send, Write and TryWrite put them on the
 * line, and Read and ReadError take what comes back. Read, TryWrite and WaitUntilRead work against
 * a fixed steady-clock deadline and try again until it passes. Line settings and unread input are
 * examined through a slave descriptor opened just for the moment.
 */
#include "fake_force_sensor.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

namespace test_support {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Rounds down, 1.9 ms to 1, and turns a negative rest into 0, because poll takes a negative
// timeout as no limit. Under 1 ms poll returns at once and the caller's loop runs on to its
// deadline.
int Milliseconds(std::chrono::steady_clock::duration duration) {
  const auto count = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  return count > 0 ? static_cast<int>(count) : 0;
}

}  // namespace

Bytes EncodeFrame(uint8_t header, const std::array<float, 6>& values,
                  std::array<uint8_t, 2> terminator) {
  Bytes frame{header, 0xAA};
  for (float value : values) {
    // Shifting the bits out puts the low byte first on any host: 1.0f has the bits 0x3F800000 and
    // becomes 00 00 80 3F.
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 0; shift < 32; shift += 8)
      frame.push_back(static_cast<uint8_t>(bits >> shift));
  }
  frame.insert(frame.end(), terminator.begin(), terminator.end());
  return frame;
}

std::string SensorConfigText(const std::string& dev_name, bool continuous_read, double time_out,
                             int baud) {
  // dev_name goes between double quotes unescaped, so it must hold no quote or backslash.
  return fmt::format(
      "kw_config:\n  baud: {}\n  dev_name: \"{}\"\n  time_out: {}\n  continuous_read: {}\n", baud,
      dev_name, time_out, continuous_read);
}

FakeForceSensor::FakeForceSensor() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) Fail("posix_openpt");
  // The slave cannot be opened before unlockpt has run on the master.
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) Fail("grantpt/unlockpt");
  const char* name = ptsname(master_);
  if (name == nullptr) Fail("ptsname");
  // Copied, as ptsname may reuse its buffer on the next call.
  slave_path_ = name;
}

FakeForceSensor::~FakeForceSensor() { CloseMaster(); }

Bytes FakeForceSensor::Read(size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Bytes bytes;
  while (bytes.size() < count) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    pollfd entry{master_, POLLIN, 0};
    if (poll(&entry, 1, Milliseconds(left)) <= 0) continue;
    uint8_t buffer[64];
    // Takes no more than asked for and leaves the rest for the next call: a count of 100 is read
    // as at most 64 bytes, then at most the remaining 36.
    const ssize_t got = read(master_, buffer, std::min(sizeof buffer, count - bytes.size()));
    if (got > 0) {
      bytes.insert(bytes.end(), buffer, buffer + got);
    } else {
      // No slave open yet, or none any more: nothing to read but time to wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return bytes;
}

// A successful read also returns 0, and the byte it took is gone.
int FakeForceSensor::ReadError(std::chrono::milliseconds timeout) {
  pollfd entry{master_, POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return 0;
  uint8_t byte;
  return read(master_, &byte, 1) < 0 ? errno : 0;
}

void FakeForceSensor::Write(const Bytes& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t result = write(master_, bytes.data() + written, bytes.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result < 0) Fail("write on the master");
    written += static_cast<size_t>(result);
  }
}

bool FakeForceSensor::TryWrite(const Bytes& bytes, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t written = 0;
  while (written < bytes.size()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    pollfd entry{master_, POLLOUT, 0};
    if (poll(&entry, 1, Milliseconds(left)) <= 0) continue;
    // Without blocking: a port with room for part of the bytes takes that part.
    const int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    const ssize_t result = write(master_, bytes.data() + written, bytes.size() - written);
    const int write_error = errno;
    fcntl(master_, F_SETFL, flags);
    // Restoring the flags may have changed errno, which the checks below need as the write left
    // it.
    errno = write_error;
    if (result < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (result < 0) Fail("write on the master");
    written += static_cast<size_t>(result);
  }
  return true;
}

bool FakeForceSensor::WaitUntilRead(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // A poll of the slave first moves what the master wrote into the slave's input, so no
    // input left means the driver has read it all.
    const int slave = OpenSlave();
    pollfd entry{slave, POLLIN, 0};
    const int ready = poll(&entry, 1, 0);
    close(slave);
    if (ready == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

int FakeForceSensor::OpenSlave() const {
  const int slave = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (slave < 0) Fail("open " + slave_path_);
  return slave;
}

// Line settings belong to the terminal, not to one descriptor, so a freshly opened one shows what
// the driver set.
termios FakeForceSensor::SlaveSettings() const {
  const int slave = OpenSlave();
  termios settings{};
  const int result = tcgetattr(slave, &settings);
  close(slave);
  if (result != 0) Fail("tcgetattr");
  return settings;
}

void FakeForceSensor::SetSlaveSettings(const termios& settings) {
  const int slave = OpenSlave();
  const int result = tcsetattr(slave, TCSANOW, &settings);
  close(slave);
  if (result != 0) Fail("tcsetattr");
}

void FakeForceSensor::CloseMaster() {
  if (master_ >= 0) close(master_);
  // Makes a second call, or the destructor after a test's own call, do nothing.
  master_ = -1;
}

}  // namespace test_support
