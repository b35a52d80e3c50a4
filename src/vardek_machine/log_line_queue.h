// The sink of the logger that callers log through: it asks the writer for a place in the queue
// (LineWriter::Admit) and hands an admitted line to the queue of the writer thread, so that every
// line of the logger, whatever call made it, is counted alike.
#pragma once

#include <memory>
#include <string>

#include <spdlog/async_logger.h>
#include <spdlog/sinks/sink.h>

#include "vardek_machine/log_line_writer.h"

namespace spdlog::details {
class thread_pool;
}  // namespace spdlog::details

namespace vardek::detail {

class LineQueue : public spdlog::sinks::sink {
 public:
  LineQueue(const std::shared_ptr<spdlog::details::thread_pool>& pool,
            std::shared_ptr<LineWriter> writer);

  // Any thread. A line the writer refuses, or one logged after the writer thread ended, is
  // dropped; an ERROR line wakes the writer.
  void log(const spdlog::details::log_msg& msg) override;
  // Waits until the lines admitted so far are written, for at most 10 s.
  void flush() override;
  // The writer's formatter.
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

 private:
  std::weak_ptr<spdlog::details::thread_pool> pool_;
  std::shared_ptr<LineWriter> writer_;
  // The logger whose sink is the writer: the writer thread hands each line to it.
  std::shared_ptr<spdlog::async_logger> backend_;
};

}  // namespace vardek::detail
