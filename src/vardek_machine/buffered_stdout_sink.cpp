#include "vardek_machine/buffered_stdout_sink.h"

#include <cstdio>

namespace vardek::detail {

BufferedStdoutSink::~BufferedStdoutSink() { flush_(); }

void BufferedStdoutSink::sink_it_(const spdlog::details::log_msg& msg) {
  formatter_->format(msg, lines_);
  if (lines_.size() >= kBatchBytes) flush_();
}

void BufferedStdoutSink::flush_() {
  if (lines_.size() == 0) return;
  std::fwrite(lines_.data(), 1, lines_.size(), stdout);
  std::fflush(stdout);
  lines_.clear();
}

}  // namespace vardek::detail
