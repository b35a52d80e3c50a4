// Stops the node logger's writer thread ("vardek_log") for kStop at random moments while it
// lives, as a real-time kernel may hold an ordinary thread: a signal sent to that thread alone,
// whose handler sleeps there. The writer is stopped wherever it is, in the queue's work or in a
// sink.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace bench_support {

class LogWriterStops {
 public:
  static constexpr std::chrono::milliseconds kStop{5};
  // Between the end of one stop and the next.
  static constexpr std::chrono::milliseconds kShortestGap{2};
  static constexpr std::chrono::milliseconds kLongestGap{20};

  // The logger must have started.
  LogWriterStops() : writer_(FindWriter()) {
    if (writer_ == 0) return;
    struct sigaction action {};
    action.sa_handler = [](int) {
      struct timespec left = {0, std::chrono::nanoseconds(kStop).count()};
      while (nanosleep(&left, &left) != 0) {
      }
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(kSignal, &action, nullptr);
    stopper_ = std::thread([this] { Stop(); });
  }
  ~LogWriterStops() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    if (stopper_.joinable()) stopper_.join();
  }
  LogWriterStops(const LogWriterStops&) = delete;
  LogWriterStops& operator=(const LogWriterStops&) = delete;

  bool Found() const { return writer_ != 0; }
  std::uint64_t Stops() const { return stops_.load(); }

 private:
  static constexpr int kSignal = SIGUSR2;

  static pid_t FindWriter() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    pid_t found = 0;
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "vardek_log") found = std::stoi(entry->d_name);
    }
    closedir(tasks);
    return found;
  }

  void Stop() {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> gap(static_cast<int>(kShortestGap.count()),
                                           static_cast<int>(kLongestGap.count()));
    std::unique_lock<std::mutex> lock(mutex_);
    while (!changed_.wait_for(lock, kStop + std::chrono::milliseconds(gap(random)),
                              [this] { return done_; })) {
      if (syscall(SYS_tgkill, getpid(), writer_, kSignal) == 0) ++stops_;
    }
  }

  const pid_t writer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::atomic<std::uint64_t> stops_{0};
  std::thread stopper_;
};

}  // namespace bench_support
