// The threads that run event watchers. Each call runs on a thread of its own; threads that have
// finished are joined when the next one starts, the others when the set is destroyed.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tarvo::internal {

class WatcherThreads {
 public:
  WatcherThreads() = default;
  // Joins every thread.
  ~WatcherThreads();
  WatcherThreads(const WatcherThreads&) = delete;
  WatcherThreads& operator=(const WatcherThreads&) = delete;

  // Runs `task` on a new thread.
  void start(std::function<void()> task);
  // Joins every thread started so far; one that calls this itself is left to end.
  void joinAll();

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  std::mutex mutex_;
  std::list<Entry> threads_;
};

}  // namespace tarvo::internal
