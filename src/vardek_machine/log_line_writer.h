// The sink of the node's asynchronous logger: its writer thread hands every line through it to
// the real sinks, reports the lines the full queue dropped, and counts what is settled so that a
// caller can wait until the lines it handed over are out.
//
// Once the queue is empty the writer rests for up to kRest before it looks again, so that lines
// logged at a steady rate are written in batches rather than each waking the writer; an ERROR
// line ends the rest (Wake). Every line handed over is settled before a rest begins.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

namespace vardek::detail {

class LineWriter : public spdlog::sinks::sink {
 public:
  static constexpr std::chrono::milliseconds kRest{10};

  // `dropped` gives the number of lines the queue has dropped so far; `drop_line` the finished
  // WARN line that reports `n` more of them, or an empty text when WARN is off; `waiting` the
  // number of lines in the queue. All three are called on the writer thread only.
  LineWriter(std::function<std::size_t()> dropped,
             std::function<std::string(std::size_t n)> drop_line,
             std::function<std::size_t()> waiting);

  // Ends the writer's rest, or the next one to begin.
  void Wake();

  void AddSink(spdlog::sink_ptr sink);
  void RemoveSink(const spdlog::sink_ptr& sink);

  // Waits until `lines` lines are written or dropped, at most `limit`.
  bool WaitSettled(std::uint64_t lines, std::chrono::milliseconds limit);
  // The same without a lock, for a signal handler: sleeps between looks.
  bool PollSettled(std::uint64_t lines, std::chrono::milliseconds limit) const;

  // Writer thread.
  void log(const spdlog::details::log_msg& msg) override;
  void flush() override;
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

 private:
  void RestWhileIdle();

  // With mutex_ held.
  void ReportDrops();
  void Settle();
  void WriteToSinks(const spdlog::details::log_msg& msg);

  const std::function<std::size_t()> dropped_lines_;
  const std::function<std::string(std::size_t)> drop_line_;
  const std::function<std::size_t()> waiting_lines_;

  std::mutex mutex_;  // the sinks, the formatter and the counts below
  std::condition_variable settled_changed_;
  std::vector<spdlog::sink_ptr> sinks_;
  std::unique_ptr<spdlog::formatter> formatter_;  // given to every sink added
  std::uint64_t written_ = 0;
  std::size_t reported_drops_ = 0;

  std::atomic<std::uint64_t> settled_{0};  // written_ plus the drops known to the writer

  std::mutex rest_mutex_;
  std::condition_variable rest_ended_;
  bool wake_ = false;
};

}  // namespace vardek::detail
