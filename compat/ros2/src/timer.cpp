/*
 * Decides when a periodic callback is due on the steady clock. IsReady reports a due timer or the
 * time to wake for it, Take claims the run and moves the due time on, and the function it returns
 * runs the callback and frees the timer. The mutex guards the due time and the two flags.
 */
#include "rclcpp/timer.hpp"

#include <stdexcept>

namespace rclcpp {

TimerBase::TimerBase(std::chrono::nanoseconds period, CallbackGroup::SharedPtr group)
    : period_(period),
      group_(std::move(group)),
      next_due_(std::chrono::steady_clock::now() + period) {
  // Zero is allowed and makes the timer due at every check.
  if (period < std::chrono::nanoseconds::zero()) {
    throw std::invalid_argument("timer period must not be negative");
  }
}

TimerBase::~TimerBase() = default;

void TimerBase::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  canceled_ = true;
}

bool TimerBase::is_canceled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return canceled_;
}

void TimerBase::reset() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    canceled_ = false;
    next_due_ = std::chrono::steady_clock::now() + period_;
  }
  // A waiter may be asleep without this due time, because a canceled timer does not lower wake_at;
  // it has to ask again.
  group_->GetWaker()->Notify();
}

bool TimerBase::is_ready() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !canceled_ && std::chrono::steady_clock::now() >= next_due_;
}

std::chrono::nanoseconds TimerBase::time_until_trigger() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (canceled_) return std::chrono::nanoseconds::max();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(next_due_ -
                                                              std::chrono::steady_clock::now());
}

bool TimerBase::IsReady(ros2_compat::SteadyTime now, ros2_compat::SteadyTime& wake_at) {
  std::lock_guard<std::mutex> lock(mutex_);
  // While a run is claimed the timer is not ready, so its callback does not overlap itself.
  if (canceled_ || running_) return false;
  if (now >= next_due_) return true;
  if (next_due_ < wake_at) wake_at = next_due_;
  return false;
}

std::function<void()> TimerBase::Take(ros2_compat::SteadyTime now) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (canceled_ || running_ || now < next_due_) return {};
    running_ = true;
    // The next run is one period after this one was due; runs missed while late are skipped,
    // so a late run is followed by one at once at most, not by a burst.
    next_due_ += period_;
    // A zero period would divide by zero below.
    if (next_due_ <= now && period_ > std::chrono::nanoseconds::zero()) {
      // With a period of 10, due at 100 and taken at 135, the due time is now 110; 25 / 10 + 1 = 3
      // more periods make it 140.
      const auto missed = (now - next_due_) / period_ + 1;
      next_due_ += missed * period_;
    }
  }
  return [this] {
    // Clears the flag even when the callback throws. The mutex is free during the callback, which
    // may therefore call cancel or reset.
    struct Done {
      TimerBase& timer;
      ~Done() {
        std::lock_guard<std::mutex> lock(timer.mutex_);
        timer.running_ = false;
      }
    } done{*this};
    execute_callback();
  };
}

}  // namespace rclcpp
