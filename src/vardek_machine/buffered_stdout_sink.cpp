/*
 * Each message is formatted onto the end of one buffer, and a flush hands that buffer to a write
 * loop, then empties it whether or not the bytes got out. The loop's failure flags are
 * process-wide atomics, so several sinks share one report of each kind.
 */
#include "vardek_machine/buffered_stdout_sink.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace vardek::detail {

namespace {

constexpr std::string_view kReaderGone =
    "[*** LOG ERROR ***] [spdlog] standard output has no reader (broken pipe): its log lines are "
    "dropped from now on\n";

std::atomic<bool> reader_gone{false};
std::atomic<bool> write_error_said{false};

void SayOnStandardError(std::string_view text) {
  [[maybe_unused]] const ssize_t said = write(STDERR_FILENO, text.data(), text.size());
}

// Once: a write error that may pass (a full disk, an I/O error) is said, and each batch it
// refuses is dropped.
void SayWriteError(int error) {
  if (write_error_said.exchange(true)) return;
  SayOnStandardError(
      fmt::format("[*** LOG ERROR ***] [spdlog] standard output cannot be written "
                  "({}): the log lines it refuses are dropped\n",
                  std::error_code(error, std::system_category()).message()));
}

}  // namespace

void WriteToStandardOutput(const char* data, std::size_t size) {
  while (size > 0 && !reader_gone.load(std::memory_order_relaxed)) {
    const ssize_t written = write(STDOUT_FILENO, data, size);
    if (written > 0) {
      // A write may take only part: if 4096 of 65536 bytes go out, the next starts at offset 4096
      // with 61440 left.
      data += written;
      size -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      // A descriptor that another part of the process made non-blocking.
      pollfd out{STDOUT_FILENO, POLLOUT, 0};
      // Sleeps until the descriptor is writable or in error; retrying at once would spin.
      poll(&out, 1, -1);
    } else if (written < 0 && errno == EPIPE) {
      if (!reader_gone.exchange(true)) SayOnStandardError(kReaderGone);
    } else {
      // A write that returns 0 sets no errno, so EIO is reported for it.
      SayWriteError(written < 0 ? errno : EIO);
      return;
    }
  }
}

// Sends the last partial batch here, because the base destructor can no longer dispatch to this
// flush_.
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
