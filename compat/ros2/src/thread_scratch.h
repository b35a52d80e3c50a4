// A list of the calling thread's own for the time of one visit: the visits that use it never
// nest on a thread, so the list allocates only while it grows, and it is emptied when the
// visit ends so that it keeps nothing alive.
#pragma once

#include <vector>

namespace ros2_compat {

template <typename T>
class ThreadScratch {
 public:
  ThreadScratch() : list_(List()) { list_.clear(); }
  ~ThreadScratch() { list_.clear(); }
  ThreadScratch(const ThreadScratch&) = delete;
  ThreadScratch& operator=(const ThreadScratch&) = delete;

  std::vector<T>& operator*() { return list_; }
  std::vector<T>* operator->() { return &list_; }

 private:
  static std::vector<T>& List() {
    thread_local std::vector<T> list;
    return list;
  }

  std::vector<T>& list_;
};

}  // namespace ros2_compat
