/*
 * Carries lines from the ring to the sinks and tells waiting callers how far the output has got.
 * Run takes a line, Write hands it to the sinks under mutex_ and decides whether to flush, and
 * Settle then publishes the progress in settled_. From the other side, AwaitWritten and
 * PollWritten record their target with Await, wake the writer and watch settled_ until it reaches
 * that target.
 */
#include "vardek_machine/log_line_writer.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

namespace vardek::detail {

namespace {

constexpr long kPollNanoseconds = 1000000;
constexpr std::chrono::milliseconds kPoll{1};
constexpr char kThreadName[] = "vardek_log";

// Async-signal-safe.
std::chrono::milliseconds MonotonicNow() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::milliseconds(static_cast<long long>(now.tv_sec) * 1000 +
                                   now.tv_nsec / kPollNanoseconds);
}

// An absolute deadline with the nanoseconds carried over: 995000000 ns plus a wait of 10 ms is
// 1005000000, which becomes one more second and 5000000 ns. The timed semaphore wait rejects a
// nanosecond field of a full second or more.
struct timespec MonotonicIn(std::chrono::nanoseconds wait) {
  struct timespec at {};
  clock_gettime(CLOCK_MONOTONIC, &at);
  const long long nanoseconds = at.tv_nsec + wait.count();
  at.tv_sec += static_cast<time_t>(nanoseconds / 1000000000);
  at.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
  return at;
}

}  // namespace

LineWriter::LineWriter(std::shared_ptr<LineRing> ring,
                       std::function<std::string(std::size_t n)> drop_line)
    : ring_(std::move(ring)),
      drop_line_(std::move(drop_line)),
      formatter_(std::make_unique<spdlog::pattern_formatter>("%v")) {
  sem_init(&wake_, 0, 0);
}

LineWriter::~LineWriter() {
  // The thread must be joined before the semaphore goes, since it may be waiting on it.
  Stop();
  sem_destroy(&wake_);
}

void LineWriter::Start(const sigset_t& blocked, std::function<void()> first) {
  sigset_t kept;
  // A new thread inherits its creator's signal mask, so blocking here leaves no moment at which
  // the writer could run one of these handlers. The caller's own mask is put back below.
  pthread_sigmask(SIG_BLOCK, &blocked, &kept);
  thread_ = std::thread([this, first = std::move(first)] {
    pthread_setname_np(pthread_self(), kThreadName);
    if (first) first();
    Run();
    {
      // Set under the lock, so that StopWithin cannot check ended_, miss the change and then wait
      // through the notification.
      std::lock_guard<std::mutex> lock(settled_mutex_);
      ended_ = true;
    }
    settled_changed_.notify_all();
  });
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
}

void LineWriter::Stop() {
  stopping_.store(true);
  Wake();
  if (thread_.joinable()) thread_.join();
}

bool LineWriter::StopWithin(std::chrono::milliseconds limit) {
  stopping_.store(true);
  Wake();
  if (!thread_.joinable()) return true;
  {
    std::unique_lock<std::mutex> lock(settled_mutex_);
    if (!settled_changed_.wait_for(lock, limit, [this] { return ended_; })) return false;
  }
  thread_.join();
  return true;
}

void LineWriter::Wake() {
  // The flag keeps at most one post outstanding, so a burst of calls ends one rest or sleep rather
  // than piling up posts that would end many later ones.
  if (!wake_pending_.exchange(true)) sem_post(&wake_);
}

void LineWriter::Posted(spdlog::level::level_enum level) {
  // Sequentially consistent: the writer looks at the ring again after it said that it sleeps.
  if (level >= spdlog::level::err || sleeping_.load(std::memory_order_seq_cst)) Wake();
}

void LineWriter::AddSink(spdlog::sink_ptr sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink->set_formatter(formatter_->clone());
  sinks_.push_back(std::move(sink));
}

void LineWriter::RemoveSink(const spdlog::sink_ptr& sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

void LineWriter::SetFormatter(std::unique_ptr<spdlog::formatter> formatter) {
  std::lock_guard<std::mutex> lock(mutex_);
  formatter_ = std::move(formatter);
  for (const spdlog::sink_ptr& sink : sinks_) sink->set_formatter(formatter_->clone());
}

void LineWriter::Await(std::uint64_t end) {
  std::uint64_t awaited = awaited_.load(std::memory_order_relaxed);
  // The target only rises: after a wait for 50, one for 40 leaves it at 50. A failed exchange
  // reloads `awaited`, and the loop checks again.
  while (awaited < end && !awaited_.compare_exchange_weak(awaited, end, std::memory_order_acq_rel,
                                                          std::memory_order_relaxed)) {
  }
}

bool LineWriter::AwaitWritten(std::chrono::milliseconds limit) {
  // The target is fixed before the wait, so lines that other threads post later cannot prolong it.
  const std::uint64_t end = ring_->PostedEnd();
  Await(end);
  Wake();
  std::unique_lock<std::mutex> lock(settled_mutex_);
  return settled_changed_.wait_for(lock, limit, [&] { return settled_.load() >= end; });
}

bool LineWriter::PollWritten(std::chrono::milliseconds stall, std::chrono::milliseconds limit) {
  const std::uint64_t end = ring_->PostedEndBeforeOwnPlace();
  Await(end);
  Wake();
  const struct timespec pause = {0, kPollNanoseconds};
  const std::chrono::milliseconds start = MonotonicNow();
  std::chrono::milliseconds progress = start;
  std::uint64_t released = ring_->Released();
  while (settled_.load() < end) {
    const std::chrono::milliseconds now = MonotonicNow();
    // Each line taken restarts the stall clock, but not the overall limit, so a slow writer gets
    // more time than a stuck one.
    if (ring_->Released() != released) {
      released = ring_->Released();
      progress = now;
    }
    if (now - start >= limit || now - progress >= stall) return false;
    nanosleep(&pause, nullptr);
  }
  return true;
}

void LineWriter::Abandon(std::chrono::milliseconds limit) {
  abandoned_.store(true);
  Wake();
  // The writer looks at the flag under mutex_ before it calls out. Once the lock is taken here,
  // no call out follows; a writer that keeps it for `limit` is stuck in a sink, past its look.
  for (auto waited = std::chrono::milliseconds::zero(); waited < limit; waited += kPoll) {
    if (mutex_.try_lock()) {
      mutex_.unlock();
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  if (thread_.joinable()) thread_.detach();
}

void LineWriter::Run() {
  bool wrote = false;  // since the last rest
  while (!abandoned_.load()) {
    if (ring_->Take(line_)) {
      // Without a flush the line may still sit in a sink's buffer, so it is not yet settled; a
      // later flush settles it together with those after it.
      if (Write(line_)) Settle();
      wrote = true;
      continue;
    }
    // Every line posted so far is taken: what collected in the sinks goes out.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (unflushed_ && !abandoned_.load()) FlushSinks();
      unflushed_ = false;
    }
    Settle();
    if (stopping_.load()) return;
    if (wrote) {
      Rest();
      wrote = false;
    } else {
      Sleep();
    }
  }
}

bool LineWriter::Write(const LineRing::Line& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (abandoned_.load()) return false;
  ReportDrops();
  if (!line.withdrawn) {
    spdlog::details::log_msg msg(line.time, line.source, kLoggerName, line.level,
                                 spdlog::string_view_t(line.text.data(), line.text.size()));
    msg.thread_id = line.thread_id;
    WriteToSinks(msg);
  }
  unflushed_ = true;
  // Take has already released this line, so the count includes it. With awaited at 8 and settled
  // at 3, the line of place 6 gives 7 and is not flushed for the waiter; that of place 7 gives 8
  // and is.
  const std::uint64_t written = ring_->Released();
  const std::uint64_t awaited = awaited_.load(std::memory_order_acquire);
  if (line.level < spdlog::level::warn &&
      !(written >= awaited && awaited > settled_.load(std::memory_order_relaxed))) {
    return false;
  }
  FlushSinks();
  unflushed_ = false;
  return true;
}

void LineWriter::Settle() {
  const std::uint64_t released = ring_->Released();
  if (settled_.load() == released) return;
  {
    // The lock closes the gap between a waiter's check of settled_ and its wait, in which the
    // notification would be lost.
    std::lock_guard<std::mutex> lock(settled_mutex_);
    settled_.store(released);
  }
  settled_changed_.notify_all();
}

void LineWriter::Rest() {
  const struct timespec until = MonotonicIn(kRest);
  int result;
  // The deadline is absolute, so a wait interrupted by a signal resumes without lengthening the
  // rest.
  while ((result = sem_clockwait(&wake_, CLOCK_MONOTONIC, &until)) != 0 && errno == EINTR) {
  }
  if (result == 0) wake_pending_.store(false);
}

void LineWriter::Sleep() {
  // Announced before the last look at the ring, while a logging thread posts its line before it
  // reads the flag. At least one of the two therefore sees the other, and no line is left behind a
  // sleeping writer.
  sleeping_.store(true, std::memory_order_seq_cst);
  if (!ring_->NextPosted() && !stopping_.load() && !abandoned_.load()) {
    while (sem_wait(&wake_) != 0 && errno == EINTR) {
    }
    // A Wake that comes just before this store posts nothing, but Run looks at the ring and the
    // flags again before the next sleep.
    wake_pending_.store(false);
  }
  sleeping_.store(false);
}

void LineWriter::ReportDrops() {
  const std::uint64_t refused = ring_->Refused();
  if (refused <= reported_drops_) return;
  const std::string line = drop_line_(static_cast<std::size_t>(refused - reported_drops_));
  // With 12 refused and 9 reported, the line says 3. The count moves on even when the text is
  // empty, so those drops are not reported later.
  reported_drops_ = refused;
  if (line.empty()) return;
  WriteToSinks(spdlog::details::log_msg(spdlog::source_loc{}, kLoggerName, spdlog::level::warn,
                                        spdlog::string_view_t(line.data(), line.size())));
}

void LineWriter::WriteToSinks(const spdlog::details::log_msg& msg) {
  for (const spdlog::sink_ptr& sink : sinks_) {
    if (sink->should_log(msg.level)) CallSink([&] { sink->log(msg); });
  }
}

void LineWriter::FlushSinks() {
  for (const spdlog::sink_ptr& sink : sinks_) CallSink([&] { sink->flush(); });
}

template <typename Call>
void LineWriter::CallSink(Call call) {
  // An exception caught here keeps a failing sink from depriving the next ones of the line, and
  // from ending the process by leaving the thread's function.
  try {
    call();
  } catch (const std::exception& error) {
    ReportSinkError(error.what());
  } catch (...) {
    ReportSinkError("unknown error");
  }
}

// Straight to standard error, once a second at most: the sinks are what failed.
void LineWriter::ReportSinkError(const char* what) {
  const std::uint64_t errors = sink_errors_.Occurred();
  if (errors == 0) return;
  const std::string text = fmt::format("[*** LOG ERROR ***] [{}] {} ({} since the last report)\n",
                                       kLoggerName, what, errors);
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace vardek::detail
