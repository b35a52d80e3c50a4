// The logger's standard-output sink: lines collect in a buffer that goes to standard output in
// one write when the sink is flushed, or as soon as it holds kBatchBytes. Only whole lines are
// written, through stdio, so other output of the process stays between lines.
#pragma once

#include <cstddef>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

namespace vardek::detail {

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
