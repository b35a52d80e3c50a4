/*
 * Passes each log call to the ring and then tells the writer, while flush and formatter calls go
 * straight to the writer.
 */
#include "vardek_machine/log_line_queue.h"

#include <chrono>
#include <utility>

#include <spdlog/pattern_formatter.h>

namespace vardek::detail {

namespace {

constexpr auto kFlushLimit = std::chrono::seconds(10);

}  // namespace

LineQueue::LineQueue(std::shared_ptr<LineRing> ring, std::shared_ptr<LineWriter> writer)
    : ring_(std::move(ring)), writer_(std::move(writer)) {}

void LineQueue::log(const spdlog::details::log_msg& msg) {
  const std::optional<LineRing::Place> place = ring_->Admit(msg.level);
  if (!place) return;
  // Posting comes before waking: a writer woken first could find the place still unposted and go
  // back to sleep.
  ring_->Post(*place, msg);
  writer_->Posted(msg.level);
}

void LineQueue::flush() { writer_->AwaitWritten(kFlushLimit); }

void LineQueue::set_pattern(const std::string& pattern) {
  writer_->SetFormatter(std::make_unique<spdlog::pattern_formatter>(pattern));
}

void LineQueue::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
  writer_->SetFormatter(std::move(formatter));
}

}  // namespace vardek::detail
