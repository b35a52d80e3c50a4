/*
 * Turns SIGINT and SIGTERM into a shutdown of the global default context, run on an ordinary
 * thread. OnSignal and the watcher thread share a pipe: a nonzero byte is a signal, and 0 asks the
 * thread to stop. Install and Uninstall are serialised by mutex_, and a second Install changes
 * nothing until Uninstall has run.
 */
#include "signal_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ros2_compat {
namespace {

// Read by the handler: set before it is installed, cleared after it is removed.
std::atomic<int> write_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free fd");

extern "C" void OnSignal(int signal_number) {
  // write may change errno, which the interrupted code could be about to read.
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  const int fd = write_fd.load();
  if (fd >= 0) [[maybe_unused]]
    auto written = write(fd, &byte, 1);
  errno = saved_errno;
}

class Watcher {
 public:
  // Destroying a thread that is still joinable would terminate the process, so it is joined first.
  ~Watcher() { Uninstall(); }

  void Install(rclcpp::SignalHandlerOptions options) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (installed_ || options == rclcpp::SignalHandlerOptions::None) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      throw std::system_error(errno, std::generic_category(), "signal pipe");
    }
    read_fd_ = fds[0];
    write_fd = fds[1];
    thread_ = std::thread([this] { Watch(); });
    // SigInt passes only this test and SigTerm only the next; any other value left at this point
    // installs both. The handlers come last, once the pipe and its reader are ready.
    if (options != rclcpp::SignalHandlerOptions::SigTerm) Handle(SIGINT);
    if (options != rclcpp::SignalHandlerOptions::SigInt) Handle(SIGTERM);
    installed_ = true;
  }

  void Uninstall() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!installed_) return;
    // The order matters: with the previous handlers back, new signals no longer start OnSignal;
    // the stop byte queues behind signals already in the pipe; and the descriptors are closed only
    // after the join. This must not run on the watcher thread, which would wait for itself.
    for (const auto& [signal_number, previous] : previous_)
      sigaction(signal_number, &previous, nullptr);
    previous_.clear();
    const unsigned char stop = 0;
    [[maybe_unused]] auto written = write(write_fd, &stop, 1);
    thread_.join();
    close(write_fd.exchange(-1));
    close(read_fd_);
    read_fd_ = -1;
    installed_ = false;
  }

 private:
  void Handle(int signal_number) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Lets many interrupted blocking calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    struct sigaction previous {};
    sigaction(signal_number, &action, &previous);
    previous_.emplace_back(signal_number, previous);
  }

  void Watch() {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t count = read(read_fd_, &byte, 1);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0 || byte == 0) return;
      // Runs outside the handler, so the limits on what a signal handler may call do not apply.
      // The loop goes on, so a later signal calls shutdown again.
      rclcpp::contexts::get_global_default_context()->shutdown("signal handler");
    }
  }

  std::mutex mutex_;
  bool installed_ = false;
  int read_fd_ = -1;
  std::thread thread_;
  std::vector<std::pair<int, struct sigaction>> previous_;
};

Watcher& TheWatcher() {
  static Watcher watcher;
  return watcher;
}

}  // namespace

void InstallSignalHandlers(rclcpp::SignalHandlerOptions options) { TheWatcher().Install(options); }

void UninstallSignalHandlers() { TheWatcher().Uninstall(); }

}  // namespace ros2_compat
