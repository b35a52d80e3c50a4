// The node's log writer: one thread that takes the lines of the ring (log_line_ring.h) in their
// order and writes them to the sinks, and the waits of the callers that need their lines out.
//
// The sinks are flushed when no further line is posted, after a WARN or ERROR line, and once a
// waiting caller's lines are written; between, lines collect in the sinks' buffers. Once the
// ring is empty the writer rests for up to kRest before it looks again, so that lines logged at
// a steady rate are written in batches rather than each waking the writer; an ERROR line ends
// the rest, and a line posted while the writer sleeps (it found nothing after a rest) wakes it.
// Lines the ring refused are counted, and a WARN line says how many before the next line
// written.
//
// Waking the writer takes no lock (a semaphore), so it is safe in a real-time thread and in a
// signal handler; the writer's own lock guards the sinks, which only the writer and the callers
// that add or remove a sink take.
#pragma once

#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include "vardek_machine/log_line_ring.h"
#include "vardek_machine/log_throttle.h"

namespace vardek::detail {

// The name of the logger's lines, and of the lines the writer adds.
inline constexpr char kLoggerName[] = "spdlog";

class LineWriter {
 public:
  static constexpr std::chrono::milliseconds kRest{10};

  // `drop_line` gives the finished WARN line that reports `n` more refused lines, or an empty
  // text when WARN is off; it is called on the writer thread only.
  LineWriter(std::shared_ptr<LineRing> ring, std::function<std::string(std::size_t n)> drop_line);
  // Ends the writer thread as Stop does. An abandoned writer is never destroyed: its thread may
  // still be inside a sink.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Starts the writer thread, named "vardek_log", with `blocked` blocked from its start: the
  // signals whose handlers wait for the writer. `first` runs on that thread before any line.
  void Start(const sigset_t& blocked, std::function<void()> first = {});
  // Writes every line posted, then ends the writer thread.
  void Stop();
  // The same, waiting for the thread's end at most `limit`: false, the thread still running,
  // when a sink held it that long.
  bool StopWithin(std::chrono::milliseconds limit);

  // Any thread, async-signal-safe: ends the writer's rest or sleep, or the next one to begin.
  void Wake();
  // After a line of `level` was posted.
  void Posted(spdlog::level::level_enum level);

  void AddSink(spdlog::sink_ptr sink);
  void RemoveSink(const spdlog::sink_ptr& sink);
  void SetFormatter(std::unique_ptr<spdlog::formatter> formatter);

  // Waits until every line posted before the call is written and flushed, at most `limit`.
  bool AwaitWritten(std::chrono::milliseconds limit);
  // The same without a lock, for a signal handler: looks every millisecond for at most `limit`,
  // and gives up sooner when `stall` passes without the writer taking a line. A line that the
  // interrupted thread was handing over, and those behind it, are not waited for.
  bool PollWritten(std::chrono::milliseconds stall, std::chrono::milliseconds limit);

  // For a process that ends while the writer may be stuck in a sink: from now on the writer
  // writes no further line and calls `drop_line` no more. Returns once the writer is outside
  // the sinks or has been inside one for `limit`; the writer thread is left to the end of the
  // process.
  void Abandon(std::chrono::milliseconds limit);

 private:
  void Run();
  // One line to the sinks; true when the sinks were flushed after it.
  bool Write(const LineRing::Line& line);
  // Makes the writer flush once the lines before place `end` are written.
  void Await(std::uint64_t end);
  // The lines released so far are written and flushed.
  void Settle();
  void Rest();
  void Sleep();

  // With mutex_ held.
  void ReportDrops();
  void WriteToSinks(const spdlog::details::log_msg& msg);
  void FlushSinks();
  // A call into a sink; what it throws is reported, not passed on.
  template <typename Call>
  void CallSink(Call call);
  void ReportSinkError(const char* what);

  const std::shared_ptr<LineRing> ring_;
  const std::function<std::string(std::size_t)> drop_line_;
  LineRing::Line line_;  // the line being written: writer thread only
  std::thread thread_;

  std::atomic<std::uint64_t> settled_{0};  // places before it are written and flushed
  std::atomic<std::uint64_t> awaited_{0};  // the furthest place end a caller waits for
  std::atomic<bool> stopping_{false};
  std::atomic<bool> abandoned_{false};

  sem_t wake_;
  std::atomic<bool> wake_pending_{false};  // a post of wake_ not yet taken
  std::atomic<bool> sleeping_{false};

  std::mutex mutex_;  // the sinks, the formatter and the members below
  std::vector<spdlog::sink_ptr> sinks_;
  std::unique_ptr<spdlog::formatter> formatter_;  // given to every sink added
  std::uint64_t reported_drops_ = 0;
  bool unflushed_ = false;
  LogThrottle sink_errors_;

  // Apart from mutex_, which a sink that blocks keeps; also guards ended_.
  std::mutex settled_mutex_;
  std::condition_variable settled_changed_;
  bool ended_ = false;  // the writer thread has left Run
};

}  // namespace vardek::detail
