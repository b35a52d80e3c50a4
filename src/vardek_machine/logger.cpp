#include "vardek_machine/logger.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <iterator>
#include <vector>

#include <spdlog/sinks/systemd_sink.h>

#include "vardek_machine/buffered_stdout_sink.h"
#include "vardek_machine/log_line_queue.h"
#include "vardek_machine/log_line_ring.h"
#include "vardek_machine/log_line_writer.h"

namespace vardek {

namespace {

constexpr int kDrainedSignals[] = {SIGINT, SIGTERM};
constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE};
// How long a signal or an uncaught exception waits for the queued lines before the process ends:
// at most kDrainLimit; after a crash, kCrashStall without a line taken ends the wait sooner.
constexpr auto kDrainLimit = std::chrono::seconds(2);
constexpr auto kCrashStall = std::chrono::milliseconds(200);
constexpr auto kExitFlushLimit = std::chrono::seconds(2);
constexpr auto kAbandonLimit = std::chrono::milliseconds(100);
constexpr std::size_t kSignalStackBytes = 64 * 1024;

// The process's writer, for the handlers.
std::atomic<detail::LineWriter*> drained_writer{nullptr};
std::terminate_handler previous_terminate = nullptr;

// What a writer thread left to the end of the process still uses.
struct LeftBehind {
  std::shared_ptr<detail::LineRing> ring;
  std::shared_ptr<detail::LineWriter> writer;
  std::shared_ptr<spdlog::logger> logger;
};
// Atomic, so that the store stays, and with it a reference to what is kept.
std::atomic<const LeftBehind*> left_behind{nullptr};

void DrainQueue(std::chrono::milliseconds stall) {
  if (detail::LineWriter* writer = drained_writer.load()) writer->PollWritten(stall, kDrainLimit);
}

bool IsCrash(int signal_number) {
  return std::find(std::begin(kDrainedSignals), std::end(kDrainedSignals), signal_number) ==
         std::end(kDrainedSignals);
}

extern "C" void WriteQueuedLinesOnSignal(int signal_number) {
  const int saved_errno = errno;
  DrainQueue(IsCrash(signal_number) ? kCrashStall : kDrainLimit);
  errno = saved_errno;
  // The handler was reset on entry: the signal's own action follows once this returns.
  raise(signal_number);
}

[[noreturn]] void WriteQueuedLinesOnTerminate() {
  DrainQueue(kCrashStall);
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

// Where the program has not chosen an action of its own.
template <std::size_t N>
void DrainAt(const int (&signals)[N], int flags) {
  for (const int signal_number : signals) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = WriteQueuedLinesOnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | flags;
    sigaction(signal_number, &action, nullptr);
  }
}

template <std::size_t N>
void StopDrainingAt(const int (&signals)[N]) {
  for (const int signal_number : signals) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 &&
        current.sa_handler == WriteQueuedLinesOnSignal) {
      signal(signal_number, SIG_DFL);
    }
  }
}

// A fault on an overflowing stack still reaches its handler, on the thread that built the
// logger; other threads use the stack the program gave them, if any.
void GiveThisThreadASignalStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  alignas(16) static char stack[kSignalStackBytes];
  stack_t alternate{};
  alternate.ss_sp = stack;
  alternate.ss_size = sizeof(stack);
  sigaltstack(&alternate, nullptr);
}

// The writer thread never runs a handler that waits for it: those of SIGINT and SIGTERM, and that
// of SIGABRT sent from outside. A fault the writer causes itself still ends the process.
sigset_t SignalsTheWriterBlocks() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal_number : kDrainedSignals) sigaddset(&signals, signal_number);
  sigaddset(&signals, SIGABRT);
  return signals;
}

// A write to a pipe without a reader answers EPIPE rather than ending the process, and one to the
// terminal from the background under `stty tostop` goes out rather than stopping the whole
// process, its real-time loop with it.
void IgnoreTheSignalsOfOutput() {
  for (const int signal_number : {SIGPIPE, SIGTTOU}) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      signal(signal_number, SIG_IGN);
    }
  }
}

// Before main: standard output and error that the process was started without are opened on
// /dev/null, so that the descriptors the logger writes to are never those of a file or socket
// opened later.
bool OpenMissingStandardDescriptors() {
  for (const int descriptor : {STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_WRONLY);
    if (opened >= 0 && opened != descriptor) {
      dup2(opened, descriptor);
      close(opened);
    }
  }
  return true;
}

[[maybe_unused]] const bool standard_descriptors_open = OpenMissingStandardDescriptors();

}  // namespace

Logger::Logger(std::string&& name) {
  // Set-up errors of the logging library are ignored; what was set up before stays.
  try {
    IgnoreTheSignalsOfOutput();
    std::string notices;
    std::vector<spdlog::sink_ptr> sinks;
    if (IsEnableStdOut(notices)) {
      sinks.push_back(std::make_shared<detail::BufferedStdoutSink>());
    }
    if (IsEnableSystemd(notices)) {
      sinks.push_back(std::make_shared<spdlog::sinks::systemd_sink_mt>());
    }
    const spdlog::level::level_enum level = ReadLogLevelFromEnv(notices);
    ring_ = std::make_shared<detail::LineRing>(kQueueLines, kReserveLines, kSourceShareLines);
    writer_ =
        std::make_shared<detail::LineWriter>(ring_, [this](std::size_t dropped) -> std::string {
          if (!logger_ || !logger_->should_log(spdlog::level::warn)) return {};
          return fmt::format(fmt::runtime(detail::LevelPrefix(spdlog::level::warn)),
                             GetCount(spdlog::level::warn)) +
                 fmt::format("log queue full, {} lines dropped", dropped);
        });
    for (spdlog::sink_ptr& sink : sinks) writer_->AddSink(std::move(sink));
    // The notices go to standard output, whatever the sinks, ahead of every line.
    writer_->Start(SignalsTheWriterBlocks(), [notices = std::move(notices)] {
      detail::WriteToStandardOutput(notices.data(), notices.size());
    });
    logger_ = std::make_shared<spdlog::logger>(std::move(name),
                                               std::make_shared<detail::LineQueue>(ring_, writer_));
    level_ = level;
    logger_->set_level(level_);
    logger_->set_pattern("%v", spdlog::pattern_time_type::local);
    drained_writer = writer_.get();
    InstallSignalDrain();
    GiveThisThreadASignalStack();
    DrainAt(kFatalSignals, SA_ONSTACK);
    previous_terminate = std::set_terminate(WriteQueuedLinesOnTerminate);
  } catch (...) {
  }
}

Logger::~Logger() {
  if (std::get_terminate() == WriteQueuedLinesOnTerminate) std::set_terminate(previous_terminate);
  StopDrainingAt(kDrainedSignals);
  StopDrainingAt(kFatalSignals);
  drained_writer = nullptr;
  if (!writer_) return;
  // Writes what came since the flush, then joins the writer thread, as bounded as the flush.
  if (Flush(kExitFlushLimit) && writer_->StopWithin(kExitFlushLimit)) return;
  // A sink that does not return (a stopped terminal, a full pipe) would hold the exit: the writer
  // thread is left to the end of the process, with what it uses.
  writer_->Abandon(kAbandonLimit);
  left_behind.store(new LeftBehind{ring_, writer_, logger_});
}

void Logger::InstallSignalDrain() {
  if (writer_) DrainAt(kDrainedSignals, SA_RESTART);
}

void Logger::AddSink(spdlog::sink_ptr sink) {
  if (writer_) writer_->AddSink(std::move(sink));
}

void Logger::RemoveSink(const spdlog::sink_ptr& sink) {
  if (writer_) writer_->RemoveSink(sink);
}

void Logger::PostText(spdlog::level::level_enum level, std::string_view text) {
  if (!logger_) return;
  const spdlog::details::log_msg msg(spdlog::source_loc{}, logger_->name(), level,
                                     spdlog::string_view_t(text.data(), text.size()));
  for (const spdlog::sink_ptr& sink : logger_->sinks()) sink->log(msg);
}

bool Logger::Flush(std::chrono::milliseconds limit) {
  return !writer_ || writer_->AwaitWritten(limit);
}

}  // namespace vardek
