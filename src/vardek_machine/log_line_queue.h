// The sink of the logger that callers log through: it takes a place in the ring for each line
// (LineRing::Admit), copies the line into it and wakes the writer where it must, without a lock
// and without a wait, so that every line of the logger, whatever call made it, is counted alike.
#pragma once

#include <memory>
#include <string>

#include <spdlog/sinks/sink.h>

#include "vardek_machine/log_line_ring.h"
#include "vardek_machine/log_line_writer.h"

namespace vardek::detail {

class LineQueue : public spdlog::sinks::sink {
 public:
  LineQueue(std::shared_ptr<LineRing> ring, std::shared_ptr<LineWriter> writer);

  // Any thread. A line the ring refuses is dropped; an ERROR line wakes the writer.
  void log(const spdlog::details::log_msg& msg) override;
  // Waits until the lines posted so far are written, for at most 10 s.
  void flush() override;
  // The writer's formatter.
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

 private:
  const std::shared_ptr<LineRing> ring_;
  const std::shared_ptr<LineWriter> writer_;
};

}  // namespace vardek::detail
