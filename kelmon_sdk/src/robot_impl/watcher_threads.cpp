#include "robot_impl/watcher_threads.h"

#include <utility>

namespace tarvo::internal {

WatcherThreads::~WatcherThreads() { joinAll(); }

void WatcherThreads::joinAll() {
  std::list<Entry> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(threads_);
  }
  for (Entry& entry : threads) {
    if (entry.thread.get_id() == std::this_thread::get_id()) {
      entry.thread.detach();
    } else {
      entry.thread.join();
    }
  }
}

void WatcherThreads::start(std::function<void()> task) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto entry = threads_.begin(); entry != threads_.end();) {
    if (*entry->done) {
      entry->thread.join();
      entry = threads_.erase(entry);
    } else {
      ++entry;
    }
  }
  threads_.push_back({std::thread([task = std::move(task), done] {
                        task();
                        *done = true;
                      }),
                      done});
}

}  // namespace tarvo::internal
