// The workers that run event watchers: each event's calls, in order, on one worker thread of its
// own, through a queue of at most 64 waiting calls. Past that the oldest waiting call is dropped
// and counted; the worker reports the count before its next call, or at a join that drops the
// calls waiting. So a watcher that blocks holds up its own event only, and the threads stay one
// per event.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tarvo::internal {

class WatcherThreads {
 public:
  // Told, on the event's worker, how many calls of `event` were dropped since its last call.
  using DropReport = std::function<void(int event, std::size_t dropped)>;

  static constexpr std::size_t kWaitingCalls = 64;

  explicit WatcherThreads(DropReport report);
  // Joins every worker.
  ~WatcherThreads();
  WatcherThreads(const WatcherThreads&) = delete;
  WatcherThreads& operator=(const WatcherThreads&) = delete;

  // Queues `task` for the worker of `event`, which starts with the event's first call.
  void start(int event, std::function<void()> task);
  // Lets every worker run the calls it holds, then joins it; one that calls this itself drops
  // the calls it holds, reports them with any dropped before, and is left to end. Later calls
  // start new workers.
  void joinAll();

 private:
  // Shared with its thread, which a joinAll on that very thread leaves to end after the set.
  struct Worker {
    explicit Worker(DropReport report) : report(std::move(report)) {}

    const DropReport report;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> waiting;  // under mutex
    std::size_t dropped = 0;                    // under mutex
    bool ending = false;                        // under mutex
    std::thread thread;                         // set before the first call is queued
  };

  static void run(int event, Worker& worker);

  const DropReport report_;
  std::mutex mutex_;  // over workers_
  std::map<int, std::shared_ptr<Worker>> workers_;
};

}  // namespace tarvo::internal
