/*
 * Runs queued calls on one thread per event, so that calls of one event keep their order and do
 * not delay another's. start fills a worker's queue, run empties it, and joinAll ends the workers.
 * mutex_ guards the map and each worker's mutex its queue; start takes them in that order.
 */
#include "robot_impl/watcher_threads.h"

#include <utility>

namespace tarvo::internal {

WatcherThreads::WatcherThreads(DropReport report) : report_(std::move(report)) {}

WatcherThreads::~WatcherThreads() { joinAll(); }

void WatcherThreads::start(int event, std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Worker>& worker = workers_[event];
  if (!worker) {
    worker = std::make_shared<Worker>(report_);
    // The thread holds its own reference, so the Worker outlives its map entry when joinAll
    // detaches it.
    worker->thread = std::thread([event, held = worker] { run(event, *held); });
  }
  std::lock_guard<std::mutex> queue(worker->mutex);
  if (worker->waiting.size() == kWaitingCalls) {
    worker->waiting.pop_front();
    ++worker->dropped;
  }
  worker->waiting.push_back(std::move(task));
  worker->wake.notify_one();
}

void WatcherThreads::run(int event, Worker& worker) {
  for (;;) {
    std::function<void()> task;
    std::size_t dropped = 0;
    {
      std::unique_lock<std::mutex> lock(worker.mutex);
      worker.wake.wait(lock, [&worker] { return !worker.waiting.empty() || worker.ending; });
      // `ending` alone does not stop the loop; calls still waiting are run first.
      if (worker.waiting.empty()) return;
      task = std::move(worker.waiting.front());
      worker.waiting.pop_front();
      dropped = std::exchange(worker.dropped, 0);
    }
    if (dropped > 0) worker.report(event, dropped);
    // Run without the lock, so start can queue more calls meanwhile, even from the task itself.
    task();
  }
}

void WatcherThreads::joinAll() {
  std::map<int, std::shared_ptr<Worker>> ending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Emptied under the lock but joined outside it: a running task may call start, which needs
    // mutex_.
    ending.swap(workers_);
  }
  for (const auto& [event, worker] : ending) {
    const bool self = worker->thread.get_id() == std::this_thread::get_id();
    std::size_t dropped = 0;
    {
      std::lock_guard<std::mutex> lock(worker->mutex);
      // The calling watcher's own worker drops its waiting calls: what they would reach is
      // going away. They are counted with those dropped before, which no later call reports.
      if (self) {
        dropped = std::exchange(worker->dropped, 0) + worker->waiting.size();
        worker->waiting.clear();
      }
      worker->ending = true;
    }
    worker->wake.notify_one();
    if (self) {
      if (dropped > 0) worker->report(event, dropped);
      worker->thread.detach();
    } else {
      worker->thread.join();
    }
  }
}

}  // namespace tarvo::internal
