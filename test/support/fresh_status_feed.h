// A status thread's newest sample kept fresh for a reader that takes only a fresh one: a copy of
// one sample, stamped now, goes into a queue every millisecond while the feed lives, however
// slowly the reader's thread runs.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "vardek_machine/blocking_queue.h"
#include "vardek_machine/machine_centre/machine_base.h"
#include "vardek_machine/utility/clock.h"

namespace test_support {

class FreshStatusFeed {
 public:
  using Info = orvis::arm_control::machine::MachineBase::Info;

  FreshStatusFeed(std::shared_ptr<orvis::utils::BlockingQueue<Info>> queue, Info sample)
      : thread_([this, queue = std::move(queue), sample]() mutable {
          while (!stop_.load()) {
            sample.time_stamp = orvis::arm_control::machine::utility::GetNow();
            queue->Push(sample);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~FreshStatusFeed() {
    stop_.store(true);
    thread_.join();
  }
  FreshStatusFeed(const FreshStatusFeed&) = delete;
  FreshStatusFeed& operator=(const FreshStatusFeed&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace test_support
