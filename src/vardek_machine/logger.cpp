#include "vardek_machine/logger.h"

#include <pthread.h>
#include <signal.h>

#include <vector>

#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/systemd_sink.h>

#include "vardek_machine/log_line_writer.h"

namespace vardek {

namespace {

constexpr std::size_t kWriterThreads = 1;
constexpr int kDrainedSignals[] = {SIGINT, SIGTERM};
// How long a signal waits for the queued lines before its default action ends the process.
constexpr auto kSignalDrainLimit = std::chrono::seconds(2);

// The process's logger, for the signal handler.
std::atomic<const Logger*> signal_logger{nullptr};

extern "C" void WriteQueuedLinesOnSignal(int signal_number) {
  if (const Logger* logger = signal_logger.load()) logger->AwaitQueuedForSignal(kSignalDrainLimit);
  // The handler was reset on entry: the signal's own action follows once this returns.
  raise(signal_number);
}

// Where the program has not chosen an action of its own.
void InstallSignalDrain() {
  for (const int signal_number : kDrainedSignals) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = WriteQueuedLinesOnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(signal_number, &action, nullptr);
  }
}

void RemoveSignalDrain() {
  for (const int signal_number : kDrainedSignals) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 &&
        current.sa_handler == WriteQueuedLinesOnSignal) {
      signal(signal_number, SIG_DFL);
    }
  }
}

// The writer thread never runs the signal handler, which waits for it.
void BlockDrainedSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal_number : kDrainedSignals) sigaddset(&signals, signal_number);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace

Logger::Logger(std::string&& name) {
  // Set-up errors of the logging library are ignored; what was set up before stays.
  try {
    std::vector<spdlog::sink_ptr> sinks;
    if (IsEnableStdOut()) {
      sinks.push_back(std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>());
    }
    if (IsEnableSystemd()) {
      sinks.push_back(std::make_shared<spdlog::sinks::systemd_sink_mt>());
    }
    pool_ = std::make_shared<spdlog::details::thread_pool>(kQueueLines, kWriterThreads,
                                                           BlockDrainedSignals);
    writer_ = std::make_shared<detail::LineWriter>(
        [pool = pool_.get()] { return pool->overrun_counter(); },
        [this](std::size_t dropped) -> std::string {
          if (!logger_ || !logger_->should_log(spdlog::level::warn)) return {};
          return fmt::format(fmt::runtime(detail::LevelPrefix(spdlog::level::warn)),
                             GetCount(spdlog::level::warn)) +
                 fmt::format("log queue full, {} lines dropped", dropped);
        },
        [pool = pool_.get()] { return pool->queue_size(); });
    for (spdlog::sink_ptr& sink : sinks) writer_->AddSink(std::move(sink));
    logger_ = std::make_shared<spdlog::async_logger>(std::move(name), writer_, pool_,
                                                     spdlog::async_overflow_policy::overrun_oldest);
    level_ = ReadLogLevelFromEnv();
    logger_->set_level(level_);
    logger_->set_pattern("%v", spdlog::pattern_time_type::local);
    signal_logger = this;
    InstallSignalDrain();
  } catch (...) {
  }
  std::fflush(stdout);
}

Logger::~Logger() {
  RemoveSignalDrain();
  signal_logger = nullptr;
  // The pool's end writes what its queue holds, then joins the writer thread.
  pool_.reset();
}

void Logger::AddSink(spdlog::sink_ptr sink) {
  if (writer_) writer_->AddSink(std::move(sink));
}

void Logger::RemoveSink(const spdlog::sink_ptr& sink) {
  if (writer_) writer_->RemoveSink(sink);
}

void Logger::WakeWriter() {
  if (writer_) writer_->Wake();
}

bool Logger::Flush(std::chrono::milliseconds limit) {
  if (!writer_) return true;
  const std::uint64_t lines = queued_.load(std::memory_order_acquire);
  writer_->Wake();
  return writer_->WaitSettled(lines, limit);
}

void Logger::AwaitQueuedForSignal(std::chrono::milliseconds limit) const {
  writer_->PollSettled(queued_.load(std::memory_order_acquire), limit);
}

}  // namespace vardek
