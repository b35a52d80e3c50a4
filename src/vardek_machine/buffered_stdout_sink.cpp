#include "vardek_machine/buffered_stdout_sink.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>

namespace vardek::detail {

namespace {

constexpr std::string_view kReaderGone =
    "[*** LOG ERROR ***] [spdlog] standard output has no reader (broken pipe): its log lines are "
    "dropped from now on\n";

std::atomic<bool> reader_gone{false};

}  // namespace

void WriteToStandardOutput(const char* data, std::size_t size) {
  while (size > 0 && !reader_gone.load(std::memory_order_relaxed)) {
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
    } else if (written < 0 && errno == EPIPE) {
      if (!reader_gone.exchange(true)) {
        [[maybe_unused]] const ssize_t said =
            write(STDERR_FILENO, kReaderGone.data(), kReaderGone.size());
      }
    } else {
      return;
    }
  }
}

BufferedStdoutSink::~BufferedStdoutSink() { flush_(); }

void BufferedStdoutSink::sink_it_(const spdlog::details::log_msg& msg) {
  formatter_->format(msg, lines_);
  if (lines_.size() >= kBatchBytes) flush_();
}

void BufferedStdoutSink::flush_() {
  WriteToStandardOutput(lines_.data(), lines_.size());
  lines_.clear();
}

}  // namespace vardek::detail
