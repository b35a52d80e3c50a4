// The way of the loop's statuses in the trajectory cycle benchmarks: the real arm's hand-over
// (its slots and their shape), a reader thread that takes each status as the status thread
// does, pushes it into a single-slot status queue and pops it again as the state publisher does,
// so that the loop's side copies into slots freed by a reader, as it does beside the node. An
// empty hand-over is looked into again after kEmptyPause, as the status thread looks once a state
// period: the reader takes no core from the cycles it follows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "vardek_machine/blocking_queue.h"
#include "vardek_machine/loop_hand_over.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"

namespace bench_support {

class LoopStatusReader {
 public:
  using Info = orvis::arm_control::machine::MachineBase::Info;
  static constexpr std::chrono::microseconds kEmptyPause{100};

  LoopStatusReader() : reader_([this] { Read(); }) {}
  ~LoopStatusReader() {
    stop_.store(true);
    reader_.join();
  }
  LoopStatusReader(const LoopStatusReader&) = delete;
  LoopStatusReader& operator=(const LoopStatusReader&) = delete;

  // The loop's side.
  void Publish(const Info& info) { statuses_.Offer(info); }
  // Statuses a full hand-over dropped so far: the reader fell a whole ring behind.
  std::uint64_t Dropped() const { return statuses_.Dropped(); }

 private:
  // The hand-over's dimensions are the machine's own.
  struct Machine : orvis::arm_control::machine::tarvo_machine::MachineTarvo {
    using MachineTarvo::kLoopStatusSlots;
    using MachineTarvo::LoopStatusShape;
  };

  void Read() {
    Info taken = Machine::LoopStatusShape();
    Info published = Machine::LoopStatusShape();
    while (!stop_.load()) {
      if (!statuses_.Take(taken)) {
        std::this_thread::sleep_for(kEmptyPause);
        continue;
      }
      queue_.Push(taken);
      queue_.TimedPop(published, 0.0);
    }
  }

  orvis::utils::LoopHandOver<Info> statuses_{Machine::kLoopStatusSlots, Machine::LoopStatusShape()};
  orvis::utils::BlockingQueue<Info> queue_{1};
  std::atomic<bool> stop_{false};
  std::thread reader_;  // last: starts once the members it reads are there
};

}  // namespace bench_support
