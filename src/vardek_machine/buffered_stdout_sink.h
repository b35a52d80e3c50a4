// The logger's standard-output sink: lines collect in a buffer that goes to standard output in
// one write when the sink is flushed, or as soon as it holds kBatchBytes. Only whole lines are
// written. They go straight to descriptor 1 with write(2), not through stdio: a write that blocks
// (a full pipe, a stopped terminal) holds no lock of stdio, which the exit of the process takes to
// flush stdout.
//
// Once standard output has no reader (EPIPE), nothing is written to it any more: this is said
// once on standard error, and the lines are dropped from then on. Any other write error (a full
// disk, /dev/full, an I/O error) drops the batch it refuses; the first is said on standard error.
#pragma once

#include <cstddef>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

namespace vardek::detail {

// Writes all `size` bytes to standard output, unless it has lost its reader; what an error
// leaves unwritten is dropped.
void WriteToStandardOutput(const char* data, std::size_t size);

class BufferedStdoutSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static constexpr std::size_t kBatchBytes = 64 * 1024;

  ~BufferedStdoutSink() override;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  spdlog::memory_buf_t lines_;
};

}  // namespace vardek::detail
