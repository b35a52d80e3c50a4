// Joins threads by a deadline, for an end that a thread stuck anywhere (a write, a peer that
// never answers) must not hold for ever. Each thread goes to a helper that joins it whenever it
// ends; the wait for them ends at the deadline.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvis::arm_control::ros_centre {

class DeadlineJoin {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  DeadlineJoin() = default;
  DeadlineJoin(const DeadlineJoin&) = delete;
  DeadlineJoin& operator=(const DeadlineJoin&) = delete;
  ~DeadlineJoin() { JoinLeftThreads(); }

  // Hands a running `thread` to a helper that joins it, under `name`; `thread` is empty
  // afterwards. A helper that cannot be started leaves `thread` as it was, and the thread counts
  // as one that has not ended. An empty `thread` is no thread.
  void Add(std::thread& thread, std::string name);
  // Waits until every thread added has ended, at most until `deadline`. The names of those
  // still running then, in the order they were added; their helpers stay until JoinLeftThreads.
  std::vector<std::string> WaitUntil(Deadline deadline);
  // Waits for the threads left running, without limit.
  void JoinLeftThreads();

 private:
  struct EndSignal;
  struct Joining {
    std::string name;
    std::shared_ptr<EndSignal> end;  // empty: no helper could be started
    std::thread helper;
  };

  std::vector<Joining> joining_;   // added since the last wait
  std::vector<std::thread> left_;  // helpers of the threads not ended by their deadline
};

}  // namespace orvis::arm_control::ros_centre
