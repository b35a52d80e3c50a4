#include "vardek_machine/buffered_stdout_sink.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace vardek::detail {

namespace {

// Writes all `size` bytes to standard output; what an error leaves unwritten is dropped.
void WriteOut(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(STDOUT_FILENO, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      // A descriptor that another part of the process made non-blocking.
      pollfd out{STDOUT_FILENO, POLLOUT, 0};
      poll(&out, 1, -1);
    } else {
      return;
    }
  }
}

}  // namespace

BufferedStdoutSink::~BufferedStdoutSink() { flush_(); }

void BufferedStdoutSink::sink_it_(const spdlog::details::log_msg& msg) {
  formatter_->format(msg, lines_);
  if (lines_.size() >= kBatchBytes) flush_();
}

void BufferedStdoutSink::flush_() {
  WriteOut(lines_.data(), lines_.size());
  lines_.clear();
}

}  // namespace vardek::detail
