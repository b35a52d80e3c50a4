// The sink of the node's asynchronous logger that its writer thread hands every line through to
// the real sinks. It keeps the queue's accounts without the queue's lock: which lines the queue
// admits, how many it refused, and which are written, so that a caller can wait until the lines
// it handed over are out.
//
// DEBUG and INFO lines are admitted while fewer than `capacity - reserve` lines wait or are being
// written, WARN and ERROR lines while fewer than `capacity` do: a flood of INFO lines leaves room
// for the lines that explain a fault. A refused line is counted, and a WARN line says how many
// before the next line written.
//
// The sinks are flushed when the queue is empty, after a WARN or ERROR line, and once a waiting
// caller's lines are written; between, lines collect in the sinks' buffers. Once the queue is
// empty the writer rests for up to kRest before it looks again, so that lines logged at a steady
// rate are written in batches rather than each waking the writer; an ERROR line ends the rest
// (Wake).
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

// The name of the logger's lines, and of the lines the writer adds.
inline constexpr char kLoggerName[] = "spdlog";

class LineWriter : public spdlog::sinks::sink {
 public:
  static constexpr std::chrono::milliseconds kRest{10};

  // `drop_line` gives the finished WARN line that reports `n` more refused lines, or an empty
  // text when WARN is off; it is called on the writer thread only.
  LineWriter(std::size_t capacity, std::size_t reserve,
             std::function<std::string(std::size_t n)> drop_line);

  // Any thread, without a lock: takes a place in the queue for a line of `level`, or counts the
  // line as refused and answers false.
  bool Admit(spdlog::level::level_enum level);
  // Gives back the place of an admitted line that did not reach the queue.
  void Withdraw();

  // Ends the writer's rest, or the next one to begin.
  void Wake();

  void AddSink(spdlog::sink_ptr sink);
  void RemoveSink(const spdlog::sink_ptr& sink);

  // Waits until every line admitted before the call is written and flushed, at most `limit`.
  bool AwaitWritten(std::chrono::milliseconds limit);
  // The same without a lock, for a signal handler: looks every millisecond for at most `limit`,
  // and gives up sooner when `stall` passes without the writer taking a line.
  bool PollWritten(std::chrono::milliseconds stall, std::chrono::milliseconds limit);

  // For a process that ends while the writer may be stuck in a sink: from now on the writer
  // writes no further line and calls `drop_line` no more. Returns once the writer is outside
  // this writer's calls or has been inside one for `limit`.
  void Abandon(std::chrono::milliseconds limit);

  // Writer thread.
  void log(const spdlog::details::log_msg& msg) override;
  void flush() override;
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

 private:
  // Makes the writer flush once the first `lines` admitted lines are written.
  void Await(std::uint64_t lines);
  void RestWhileIdle();

  // With mutex_ held.
  void ReportDrops();
  void WriteToSinks(const spdlog::details::log_msg& msg);
  // After line number `taken` of `level` was written.
  bool ShouldFlush(spdlog::level::level_enum level, std::uint64_t taken) const;
  void FlushSinks();

  const std::uint64_t capacity_;
  const std::uint64_t reserve_;
  const std::function<std::string(std::size_t)> drop_line_;

  std::atomic<std::uint64_t> admitted_{0};  // places taken in the queue, ever
  std::atomic<std::uint64_t> refused_{0};
  std::atomic<std::uint64_t> taken_{0};    // lines the writer took from the queue
  std::atomic<std::uint64_t> settled_{0};  // of those, the lines written and flushed
  std::atomic<std::uint64_t> awaited_{0};  // the highest count a caller waits for
  std::atomic<bool> abandoned_{false};
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
                "a signal handler reads the counts");

  std::mutex mutex_;  // the sinks, the formatter and the count below
  std::vector<spdlog::sink_ptr> sinks_;
  std::unique_ptr<spdlog::formatter> formatter_;  // given to every sink added
  std::uint64_t reported_drops_ = 0;

  // Apart from mutex_, which a sink that blocks keeps.
  std::mutex settled_mutex_;
  std::condition_variable settled_changed_;

  std::mutex rest_mutex_;
  std::condition_variable rest_ended_;
  bool wake_ = false;
};

}  // namespace vardek::detail
