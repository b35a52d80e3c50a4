/*
 * Looks up the dump directory in the environment and writes a text to a file with plain POSIX
 * calls, reporting failure through the return value.
 */
#include "vardek_machine/utility/debug_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace orvis::arm_control::machine::utility {

namespace {

constexpr const char* kDefaultDebugDir = "/home/vardek/traj";

// One write may take only part of the data, so the rest is offered again; a call interrupted by a
// signal is repeated.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

std::string get_debug_dir() {
  const char* value = std::getenv("VARDEK_TRAJ_DIR");
  if (value == nullptr || *value == '\0') return kDefaultDebugDir;
  return value;
}

bool write_file_no_follow(const std::string& path, const std::string& text) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, text.data(), text.size());
  // Closed even after a failed write, and the result counts because some file systems report a
  // write error only here.
  const bool closed = ::close(fd) == 0;
  return written && closed;
}

}  // namespace orvis::arm_control::machine::utility
