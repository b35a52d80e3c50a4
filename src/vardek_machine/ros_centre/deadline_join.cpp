/*
 * Bounds the wait for threads that may never end, since std::thread has no timed join. Add moves
 * each thread into a helper that joins it and then raises a flag; WaitUntil waits on those flags,
 * and JoinLeftThreads finally joins the helpers that remain.
 */
#include "vardek_machine/ros_centre/deadline_join.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

namespace orvis::arm_control::ros_centre {

// Shared by helper and waiter, because a helper can outlive its entry in joining_.
struct DeadlineJoin::EndSignal {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
};

void DeadlineJoin::Add(std::thread& thread, std::string name) {
  if (!thread.joinable()) return;
  // Held by pointer so that the thread can be handed back if the helper does not start.
  const auto worker = std::make_shared<std::thread>(std::move(thread));
  const auto end = std::make_shared<EndSignal>();
  Joining joining{std::move(name), end, {}};
  try {
    joining.helper = std::thread([worker, end] {
      worker->join();
      {
        std::lock_guard<std::mutex> lock(end->mutex);
        end->ended = true;
      }
      end->changed.notify_all();
    });
  } catch (const std::system_error&) {
    thread = std::move(*worker);
    joining.end.reset();
  }
  joining_.push_back(std::move(joining));
}

std::vector<std::string> DeadlineJoin::WaitUntil(Deadline deadline) {
  std::vector<std::string> running;
  for (Joining& joining : joining_) {
    bool ended = false;
    if (joining.end) {
      std::unique_lock<std::mutex> lock(joining.end->mutex);
      // An expired deadline still tests the flag: if the first thread uses up the whole wait, a
      // second that has already ended is not reported as running.
      ended = joining.end->changed.wait_until(lock, deadline, [&] { return joining.end->ended; });
    }
    if (ended) {
      joining.helper.join();
      continue;
    }
    running.push_back(std::move(joining.name));
    if (joining.helper.joinable()) left_.push_back(std::move(joining.helper));
  }
  joining_.clear();
  return running;
}

void DeadlineJoin::JoinLeftThreads() {
  for (std::thread& helper : left_) helper.join();
  left_.clear();
  for (Joining& joining : joining_) {
    if (joining.helper.joinable()) joining.helper.join();
  }
  joining_.clear();
}

}  // namespace orvis::arm_control::ros_centre
