// Child program of the logger tests: `logger_probe <scenario> [args]`.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "probe_allocation_hook.h"
#include "support/process_figures.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/standard_stream_lines.h"

namespace {

void EachLevel() {
  VARDEK_DEBUG("debug line");
  VARDEK_INFO("info line");
  VARDEK_WARN("warn line");
  VARDEK_ERROR("error line");
}

void Count(int lines) {
  for (int i = 1; i <= lines; ++i) VARDEK_INFO("line {}", i);
}

void Threads(int threads, int lines) {
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t, lines] {
      for (int i = 0; i < lines; ++i) VARDEK_INFO("thread {} message {}", t, i);
    });
  }
  for (auto& worker : workers) worker.join();
}

// Logs three lines and then reports the counter without advancing it.
void CounterOnly() {
  Count(3);
  std::printf("counter %u\n", vardek::Logger::Instance().GetCount(spdlog::level::trace));
}

// Holds the logger's writer thread on the first line it gets, until opened.
class GateSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void WaitHolding() {
    std::unique_lock<std::mutex> lock(gate_mutex_);
    changed_.wait(lock, [this] { return holding_; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(gate_mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg&) override {
    std::unique_lock<std::mutex> lock(gate_mutex_);
    holding_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void flush_() override {}

 private:
  std::mutex gate_mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool open_ = false;
};

// Holds the writer thread on "line 1" until the gate opens.
std::shared_ptr<GateSink> HoldWriter() {
  const auto gate = std::make_shared<GateSink>();
  vardek::Logger::Instance().AddSink(gate);
  VARDEK_INFO("line 1");
  gate->WaitHolding();
  return gate;
}

// "line 1" written and the writer held on it; then "line 2" to "line <lines + 1>" queued
// behind it, and the writer let go.
void QueueBehindHeldWriter(int lines) {
  const auto gate = HoldWriter();
  for (int i = 2; i <= lines + 1; ++i) VARDEK_INFO("line {}", i);
  gate->Open();
}

// Behind the held writer: INFO lines "line 2" to "line <info + 1>", ERROR lines "error 1" to
// "error <errors>", INFO lines "late 1" to "late <late>".
void Flood(int info, int errors, int late) {
  const auto gate = HoldWriter();
  for (int i = 2; i <= info + 1; ++i) VARDEK_INFO("line {}", i);
  for (int i = 1; i <= errors; ++i) VARDEK_ERROR("error {}", i);
  for (int i = 1; i <= late; ++i) VARDEK_INFO("late {}", i);
  gate->Open();
}

// Behind the held writer, one thread logs ERROR lines "flood 1" to "flood <errors>", then
// another one ERROR line "the other thread's error".
void Crowd(int errors) {
  const auto gate = HoldWriter();
  std::thread([errors] {
    for (int i = 1; i <= errors; ++i) VARDEK_ERROR("flood {}", i);
  }).join();
  std::thread([] { VARDEK_ERROR("the other thread's error"); }).join();
  gate->Open();
}

// Behind the held writer, "stream 1" to "stream <lines>" printed on std::cout, which goes the
// logger's way.
void StreamFlood(int lines) {
  const vardek::StandardStreamLines redirected;
  const auto gate = HoldWriter();
  for (int i = 1; i <= lines; ++i) std::cout << "stream " << i << '\n';
  gate->Open();
}

// Prints to standard error how many write calls the writer made for `lines` queued lines.
void CountWrites(int lines) {
  const auto gate = HoldWriter();
  for (int i = 2; i <= lines + 1; ++i) VARDEK_INFO("line {}", i);
  const long before = test_support::ProcessWriteCalls(getpid());
  gate->Open();
  vardek::Logger::Instance().Flush();
  const long writes = test_support::ProcessWriteCalls(getpid()) - before;
  std::fprintf(stderr, "writes %ld\n", writes);
}

// SIGABRT sent to the process while the writer waits in a sink, with only the writer and one
// thread started after it to take the signal: the handler runs on that thread, and the writer
// goes on once let go.
void AbortFromOutside(int lines) {
  vardek::Logger::Instance();
  sigset_t abort_signal;
  sigemptyset(&abort_signal);
  sigaddset(&abort_signal, SIGABRT);
  pthread_sigmask(SIG_BLOCK, &abort_signal, nullptr);
  std::thread([abort_signal] {
    pthread_sigmask(SIG_UNBLOCK, &abort_signal, nullptr);
    for (;;) pause();
  }).detach();
  const auto gate = HoldWriter();
  for (int i = 2; i <= lines + 1; ++i) VARDEK_INFO("line {}", i);
  kill(getpid(), SIGABRT);
  gate->Open();
  for (;;) pause();
}

// The logger starts while the program handles the signal itself, and the program then gives the
// signal back to its default action and to the logger.
void SignalHandedBack(int signal_number, int lines) {
  signal(signal_number, [](int) {});
  vardek::Logger::Instance();
  signal(signal_number, SIG_DFL);
  vardek::Logger::Instance().InstallSignalDrain();
  QueueBehindHeldWriter(lines);
  raise(signal_number);
}

// Logs "line 1" to "line <lines>", then a line long enough that the logger's copy of it takes an
// allocation of its own, and stops the logging thread there, inside the hand-over of that line:
// with SIGINT, abort or std::terminate.
int StopInsideAPost(int lines, const std::string& stop) {
  constexpr std::size_t kLongLine = 100000;
  Count(lines);
  const std::string long_line(kLongLine, 'x');
  if (stop == "sigint") {
    logger_test::ArmAllocationHook(kLongLine, [] { raise(SIGINT); });
  } else if (stop == "abort") {
    logger_test::ArmAllocationHook(kLongLine, [] { std::abort(); });
  } else if (stop == "terminate") {
    logger_test::ArmAllocationHook(kLongLine, [] { std::terminate(); });
  } else {
    return 2;
  }
  // As given: the formatting of a statement would allocate on its own.
  vardek::Logger::Instance().GetLogger()->log(spdlog::source_loc{}, spdlog::level::info,
                                              spdlog::string_view_t(long_line));
  std::fputs("the long line was handed over without a stop\n", stderr);
  return 3;
}

// Logs `lines` lines, then ends as `end` says: "return" from main, or "handled-sigint", a SIGINT
// that the program handles itself before it returns, as the node does.
int LogThenEnd(int lines, const std::string& end) {
  Count(lines);
  if (end == "handled-sigint") {
    static volatile sig_atomic_t interrupted = 0;
    signal(SIGINT, [](int) { interrupted = 1; });
    raise(SIGINT);
    if (interrupted == 0) return 3;
  }
  std::fputs("returns from main\n", stderr);
  return 0;
}

// Once armed, the next flush of the sinks posts the line "late" after a pause, in which the
// exit's flush has begun waiting for the lines before it; "late" then holds the writer for good.
class LateLineSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void Arm() { armed_.store(true); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (std::string_view(msg.payload.data(), msg.payload.size()) != "late") return;
    for (;;) pause();
  }
  void flush_() override {
    if (!armed_.exchange(false)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    logger_->info("late");
  }

 private:
  std::atomic<bool> armed_{false};
  const std::shared_ptr<spdlog::logger> logger_ = vardek::Logger::Instance().GetLogger();
};

// Destroyed just before the logger: arms the sink, then logs "last".
struct ArmAtExit {
  std::shared_ptr<LateLineSink> sink;
  ~ArmAtExit() {
    sink->Arm();
    VARDEK_INFO("last");
  }
};

// A line that reaches the writer after the exit's flush and blocks it in a sink.
void BlockedAfterTheExitsFlush() {
  const auto sink = std::make_shared<LateLineSink>();
  vardek::Logger::Instance().AddSink(sink);
  static const ArmAtExit arm{sink};
  std::fputs("returns from main\n", stderr);
}

// Opens `path` for writing before the first line, as a program may open a file or a socket, then
// logs three lines and waits until they are written.
int OpenThenLog(const char* path) {
  const int descriptor = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (descriptor < 0) return 4;
  std::fprintf(stderr, "opened descriptor %d\n", descriptor);
  Count(3);
  return vardek::Logger::Instance().Flush() ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scenario = argc > 1 ? argv[1] : "";
  const int a = argc > 2 ? std::atoi(argv[2]) : 0;
  const int b = argc > 3 ? std::atoi(argv[3]) : 0;
  if (scenario == "levels") {
    EachLevel();
  } else if (scenario == "count") {
    Count(a);
  } else if (scenario == "threads") {
    Threads(a, b);
  } else if (scenario == "counter") {
    CounterOnly();
  } else if (scenario == "flood") {
    Flood(a, b, argc > 4 ? std::atoi(argv[4]) : 0);
  } else if (scenario == "stream-flood") {
    StreamFlood(a);
  } else if (scenario == "crowd") {
    Crowd(a);
  } else if (scenario == "exit") {
    QueueBehindHeldWriter(a);
  } else if (scenario == "signal") {
    // Signal `a` right after `b` lines were queued.
    QueueBehindHeldWriter(b);
    raise(a);
  } else if (scenario == "abort-from-outside") {
    AbortFromOutside(a);
  } else if (scenario == "handed-back") {
    SignalHandedBack(a, b);
  } else if (scenario == "stop-inside-post") {
    return StopInsideAPost(a, argc > 3 ? argv[3] : "");
  } else if (scenario == "log-then-end") {
    return LogThenEnd(a, argc > 3 ? argv[3] : "");
  } else if (scenario == "blocked-after-the-exits-flush") {
    BlockedAfterTheExitsFlush();
  } else if (scenario == "open-then-log" && argc > 2) {
    return OpenThenLog(argv[2]);
  } else if (scenario == "writes") {
    CountWrites(a);
  } else {
    std::fprintf(stderr, "unknown scenario '%s'\n", scenario.c_str());
    return 2;
  }
  return 0;
}
