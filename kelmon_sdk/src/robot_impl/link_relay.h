// What the link handlers of a robot's services reach: its connection core while it lives.
//
// No lock is held while a handler runs, which may stop the links (whose end joins the thread
// of the other link's handler) or drop the robot; the core's end waits for the handlers under
// way on other threads instead. Those that the ending thread runs itself, nested in one another
// (a handler that stops its own link runs the drop's handler on its own thread), it does not
// wait for.
#pragma once

#include <condition_variable>
#include <mutex>

namespace tarvo::internal {

template <typename Core>
class LinkRelay {
 public:
  explicit LinkRelay(Core* core) : core_(core) {}

  // Calls `handle` on the core while it lives.
  template <typename Handle>
  void relay(Handle&& handle) {
    Frame frame{this, tFrames};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (core_ == nullptr) return;
      frame.core = core_;
      ++calls_;
    }
    tFrames = &frame;
    try {
      handle(*frame.core);
    } catch (...) {
      endCall(frame);
      throw;
    }
    endCall(frame);
  }

  // No handler reaches the core after this; waits for those under way but the ones this thread
  // runs.
  void detach() {
    int own = 0;
    for (const Frame* frame = tFrames; frame != nullptr; frame = frame->outer) {
      if (frame->relay == this) ++own;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    core_ = nullptr;
    ended_.wait(lock, [&] { return calls_ == own; });
  }

 private:
  // A handler this thread runs through a relay; the thread's frames, innermost first.
  struct Frame {
    const LinkRelay* relay;
    const Frame* outer;
    Core* core = nullptr;
  };
  inline static thread_local const Frame* tFrames = nullptr;

  void endCall(const Frame& frame) {
    tFrames = frame.outer;
    std::lock_guard<std::mutex> lock(mutex_);
    --calls_;
    ended_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  Core* core_;
  int calls_ = 0;  // handlers under way
};

}  // namespace tarvo::internal
