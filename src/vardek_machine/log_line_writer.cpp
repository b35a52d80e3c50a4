#include "vardek_machine/log_line_writer.h"

#include <time.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

namespace vardek::detail {

namespace {

constexpr long kPollNanoseconds = 1000000;
constexpr std::chrono::milliseconds kPoll{1};

// Async-signal-safe.
std::chrono::milliseconds MonotonicNow() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::milliseconds(static_cast<long long>(now.tv_sec) * 1000 +
                                   now.tv_nsec / kPollNanoseconds);
}

}  // namespace

LineWriter::LineWriter(std::size_t capacity, std::size_t reserve,
                       std::function<std::string(std::size_t n)> drop_line)
    : capacity_(capacity),
      reserve_(std::min(reserve, capacity)),
      drop_line_(std::move(drop_line)),
      formatter_(std::make_unique<spdlog::pattern_formatter>("%v")) {}

bool LineWriter::Admit(spdlog::level::level_enum level) {
  const std::uint64_t limit = level >= spdlog::level::warn ? capacity_ : capacity_ - reserve_;
  // Every line taken was admitted before: read first, the difference below never wraps.
  const std::uint64_t taken = taken_.load(std::memory_order_acquire);
  std::uint64_t admitted = admitted_.load(std::memory_order_relaxed);
  do {
    if (admitted - taken >= limit) {
      refused_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
  } while (!admitted_.compare_exchange_weak(admitted, admitted + 1, std::memory_order_acq_rel,
                                            std::memory_order_relaxed));
  return true;
}

void LineWriter::Withdraw() { admitted_.fetch_sub(1, std::memory_order_acq_rel); }

void LineWriter::AddSink(spdlog::sink_ptr sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink->set_formatter(formatter_->clone());
  sinks_.push_back(std::move(sink));
}

void LineWriter::RemoveSink(const spdlog::sink_ptr& sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

void LineWriter::Await(std::uint64_t lines) {
  std::uint64_t awaited = awaited_.load(std::memory_order_relaxed);
  while (awaited < lines &&
         !awaited_.compare_exchange_weak(awaited, lines, std::memory_order_acq_rel,
                                         std::memory_order_relaxed)) {
  }
}

bool LineWriter::AwaitWritten(std::chrono::milliseconds limit) {
  const std::uint64_t lines = admitted_.load(std::memory_order_acquire);
  Await(lines);
  Wake();
  std::unique_lock<std::mutex> lock(settled_mutex_);
  return settled_changed_.wait_for(lock, limit, [&] { return settled_.load() >= lines; });
}

bool LineWriter::PollWritten(std::chrono::milliseconds stall, std::chrono::milliseconds limit) {
  const std::uint64_t lines = admitted_.load(std::memory_order_acquire);
  Await(lines);
  const struct timespec pause = {0, kPollNanoseconds};
  const std::chrono::milliseconds start = MonotonicNow();
  std::chrono::milliseconds progress = start;
  std::uint64_t taken = taken_.load();
  while (settled_.load() < lines) {
    const std::chrono::milliseconds now = MonotonicNow();
    if (taken_.load() != taken) {
      taken = taken_.load();
      progress = now;
    }
    if (now - start >= limit || now - progress >= stall) return false;
    nanosleep(&pause, nullptr);
  }
  return true;
}

void LineWriter::Abandon(std::chrono::milliseconds limit) {
  abandoned_.store(true);
  // The writer looks at the flag under mutex_ before it calls out. Once the lock is taken here,
  // no call out follows; a writer that keeps it for `limit` is stuck in a sink, past its look.
  for (auto waited = std::chrono::milliseconds::zero(); waited < limit; waited += kPoll) {
    if (mutex_.try_lock()) {
      mutex_.unlock();
      return;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

void LineWriter::log(const spdlog::details::log_msg& msg) {
  // The line has left the queue: its place is free again.
  const std::uint64_t taken = taken_.load(std::memory_order_relaxed) + 1;
  taken_.store(taken, std::memory_order_release);
  bool flushed = false;
  bool empty = false;
  // A sink's error goes on to the logger's error handler once the line is counted.
  std::exception_ptr error;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (abandoned_.load()) return;
    try {
      ReportDrops();
      WriteToSinks(msg);
    } catch (...) {
      error = std::current_exception();
    }
    empty = admitted_.load(std::memory_order_acquire) == taken;
    if (empty || ShouldFlush(msg.level, taken)) {
      try {
        FlushSinks();
      } catch (...) {
        if (!error) error = std::current_exception();
      }
      flushed = true;
    }
  }
  if (flushed) {
    {
      std::lock_guard<std::mutex> lock(settled_mutex_);
      settled_.store(taken);
    }
    settled_changed_.notify_all();
  }
  if (empty && msg.level < spdlog::level::err) RestWhileIdle();
  if (error) std::rethrow_exception(error);
}

bool LineWriter::ShouldFlush(spdlog::level::level_enum level, std::uint64_t taken) const {
  if (level >= spdlog::level::warn) return true;
  const std::uint64_t awaited = awaited_.load(std::memory_order_acquire);
  return taken >= awaited && awaited > settled_.load(std::memory_order_relaxed);
}

void LineWriter::RestWhileIdle() {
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

void LineWriter::ReportDrops() {
  const std::uint64_t refused = refused_.load(std::memory_order_relaxed);
  if (refused <= reported_drops_) return;
  const std::string line = drop_line_(static_cast<std::size_t>(refused - reported_drops_));
  reported_drops_ = refused;
  if (line.empty()) return;
  WriteToSinks(spdlog::details::log_msg(spdlog::source_loc{}, kLoggerName, spdlog::level::warn,
                                        spdlog::string_view_t(line.data(), line.size())));
}

void LineWriter::WriteToSinks(const spdlog::details::log_msg& msg) {
  for (const spdlog::sink_ptr& sink : sinks_) {
    if (sink->should_log(msg.level)) sink->log(msg);
  }
}

void LineWriter::FlushSinks() {
  for (const spdlog::sink_ptr& sink : sinks_) sink->flush();
}

void LineWriter::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  FlushSinks();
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
