// The sink of the node's asynchronous logger: its writer thread hands every line through it to
// the real sinks, reports the lines the full queue dropped, and counts what is settled so that a
// caller can wait until the lines it handed over are out.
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
  // `dropped` gives the number of lines the queue has dropped so far; `drop_line` the finished
  // WARN line that reports `n` more of them, or an empty text when WARN is off. Both are called
  // on the writer thread only.
  LineWriter(std::function<std::size_t()> dropped,
             std::function<std::string(std::size_t n)> drop_line);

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
  // With mutex_ held.
  void ReportDrops();
  void Settle();
  void WriteToSinks(const spdlog::details::log_msg& msg);

  const std::function<std::size_t()> dropped_lines_;
  const std::function<std::string(std::size_t)> drop_line_;

  std::mutex mutex_;  // the sinks, the formatter and the counts below
  std::condition_variable settled_changed_;
  std::vector<spdlog::sink_ptr> sinks_;
  std::unique_ptr<spdlog::formatter> formatter_;  // given to every sink added
  std::uint64_t written_ = 0;
  std::size_t reported_drops_ = 0;

  std::atomic<std::uint64_t> settled_{0};  // written_ plus the drops known to the writer
};

}  // namespace vardek::detail
