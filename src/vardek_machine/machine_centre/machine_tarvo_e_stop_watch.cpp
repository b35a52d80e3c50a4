#include "vardek_machine/machine_centre/machine_tarvo_e_stop_watch.h"

#include <algorithm>
#include <utility>

namespace orvis::arm_control::machine::tarvo_machine {

namespace {

constexpr EStopWatcher::Clock::time_point kNever = EStopWatcher::Clock::time_point::max();

}  // namespace

EStopWatcher::EStopWatcher(Requests requests, Periods periods)
    : requests_(std::move(requests)), periods_(periods) {}

void EStopWatcher::Stop() {
  const std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
}

void EStopWatcher::Sighted(bool log_read_owed) {
  const std::lock_guard<std::mutex> lock(mutex_);
  sighted_log_owed_ = sighted_log_owed_ || log_read_owed;
  ++sightings_;
  wake_.notify_all();
}

bool EStopWatcher::CaughtUp() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return caught_up_to_.load() == sightings_;
}

EStopWatcher::Due EStopWatcher::NextDue(const EStopCount::Watch& watch, Clock::time_point now) {
  // The state seen to end: the entry of a press may have been written meanwhile.
  if ((was_marked_ && !watch.marked) || (was_watched_ && !watch.watched)) log_owed_ = true;
  was_marked_ = watch.marked;
  was_watched_ = watch.watched;
  Due due{kNever, kNever};
  if (log_owed_) {
    due.log = now;
  } else if (watch.watched) {
    due.log = last_log_ + periods_.log;
  }
  if (watch.watched) {
    if (power_owed_) due.power = now;
    if (watch.marked) due.power = std::min(due.power, last_power_ + periods_.power);
    // Once a recovery's "estop" can linger no more, the state it hid is read.
    if (watch.placed_from && *watch.placed_from > last_power_) {
      due.power = std::min(due.power, *watch.placed_from);
    }
    // Nothing is placed while a recovery is under way: looked at again a period later.
    due.power = watch.placed_from ? std::max(due.power, *watch.placed_from)
                                  : std::max(due.power, now + periods_.power);
  } else {
    power_owed_ = false;
  }
  due.log = std::max(due.log, log_not_before_);
  due.power = std::max(due.power, power_not_before_);
  return due;
}

void EStopWatcher::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (owed_for_ != sightings_) {
      power_owed_ = true;
      log_owed_ = log_owed_ || sighted_log_owed_;
      sighted_log_owed_ = false;
      owed_for_ = sightings_;
    }
    lock.unlock();
    const Clock::time_point now = Clock::now();
    const Due due = NextDue(requests_.watching(), now);
    const bool log_due = due.log <= now;
    const bool power_due = !log_due && due.power <= now;
    if (log_due || power_due) {
      const Read read = log_due ? requests_.read_log() : requests_.read_power();
      const Clock::time_point done = Clock::now();
      if (read == Read::not_now) {
        (log_due ? log_not_before_ : power_not_before_) = done + periods_.power;
      } else if (log_due) {
        // A failed read is tried again a log period later.
        log_owed_ = read == Read::failed;
        if (log_owed_) log_not_before_ = done + periods_.log;
        last_log_ = done;
      } else {
        // A reading in doubt (counted by the machine) is asked for again, a log period later.
        power_owed_ = read == Read::failed;
        if (power_owed_) power_not_before_ = done + periods_.log;
        last_power_ = done;
      }
    }
    if (!log_owed_ && !power_owed_) caught_up_to_.store(owed_for_);
    lock.lock();
    if (stopping_ || owed_for_ != sightings_ || log_due || power_due) continue;
    const Clock::time_point next = std::min(due.log, due.power);
    if (next == kNever) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, next);
    }
  }
}

}  // namespace orvis::arm_control::machine::tarvo_machine
