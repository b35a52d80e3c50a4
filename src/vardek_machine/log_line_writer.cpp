#include "vardek_machine/log_line_writer.h"

#include <time.h>

#include <algorithm>
#include <utility>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

namespace vardek::detail {

namespace {

constexpr char kLoggerName[] = "spdlog";
constexpr long kPollNanoseconds = 1000000;

}  // namespace

LineWriter::LineWriter(std::function<std::size_t()> dropped,
                       std::function<std::string(std::size_t n)> drop_line,
                       std::function<std::size_t()> waiting)
    : dropped_lines_(std::move(dropped)),
      drop_line_(std::move(drop_line)),
      waiting_lines_(std::move(waiting)),
      formatter_(std::make_unique<spdlog::pattern_formatter>("%v")) {}

void LineWriter::AddSink(spdlog::sink_ptr sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink->set_formatter(formatter_->clone());
  sinks_.push_back(std::move(sink));
}

void LineWriter::RemoveSink(const spdlog::sink_ptr& sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

bool LineWriter::WaitSettled(std::uint64_t lines, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return settled_changed_.wait_for(lock, limit, [&] { return settled_.load() >= lines; });
}

bool LineWriter::PollSettled(std::uint64_t lines, std::chrono::milliseconds limit) const {
  const struct timespec pause = {0, kPollNanoseconds};
  for (auto waited = std::chrono::milliseconds::zero(); settled_.load() < lines;
       waited += std::chrono::milliseconds(1)) {
    if (waited >= limit) return false;
    nanosleep(&pause, nullptr);
  }
  return true;
}

void LineWriter::log(const spdlog::details::log_msg& msg) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A sink's error goes on to the logger's error handler; the line counts as settled anyway.
    try {
      ReportDrops();
      WriteToSinks(msg);
      if (msg.level >= spdlog::level::err) {
        for (const spdlog::sink_ptr& sink : sinks_) sink->flush();
      }
    } catch (...) {
      Settle();
      throw;
    }
    Settle();
  }
  settled_changed_.notify_all();
  if (msg.level < spdlog::level::err) RestWhileIdle();
}

void LineWriter::RestWhileIdle() {
  if (waiting_lines_() != 0) return;
  std::unique_lock<std::mutex> lock(rest_mutex_);
  rest_ended_.wait_for(lock, kRest, [this] { return wake_; });
  wake_ = false;
}

void LineWriter::Wake() {
  {
    std::lock_guard<std::mutex> lock(rest_mutex_);
    wake_ = true;
  }
  rest_ended_.notify_one();
}

void LineWriter::Settle() {
  ++written_;
  settled_.store(written_ + reported_drops_);
}

void LineWriter::ReportDrops() {
  const std::size_t dropped = dropped_lines_();
  if (dropped <= reported_drops_) return;
  const std::string line = drop_line_(dropped - reported_drops_);
  reported_drops_ = dropped;
  if (line.empty()) return;
  WriteToSinks(spdlog::details::log_msg(spdlog::source_loc{}, kLoggerName, spdlog::level::warn,
                                        spdlog::string_view_t(line.data(), line.size())));
}

void LineWriter::WriteToSinks(const spdlog::details::log_msg& msg) {
  for (const spdlog::sink_ptr& sink : sinks_) {
    if (sink->should_log(msg.level)) sink->log(msg);
  }
}

void LineWriter::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const spdlog::sink_ptr& sink : sinks_) sink->flush();
}

void LineWriter::set_pattern(const std::string& pattern) {
  set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern));
}

void LineWriter::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
  std::lock_guard<std::mutex> lock(mutex_);
  formatter_ = std::move(formatter);
  for (const spdlog::sink_ptr& sink : sinks_) sink->set_formatter(formatter_->clone());
}

}  // namespace vardek::detail
