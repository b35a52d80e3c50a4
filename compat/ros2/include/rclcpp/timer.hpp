// Calls a callback every period, on an executor thread. Runs never overlap; after an overrun
// the next run is due at once and the periods missed meanwhile are skipped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include "rclcpp/callback_group.hpp"
#include "ros2_compat/executable.hpp"

namespace rclcpp {

class TimerBase : public ros2_compat::Executable {
 public:
  using SharedPtr = std::shared_ptr<TimerBase>;

  TimerBase(std::chrono::nanoseconds period, CallbackGroup::SharedPtr group);
  ~TimerBase() override;

  void cancel();
  bool is_canceled() const;
  // Restarts the period from now; a cancelled timer runs again.
  void reset();
  bool is_ready() const;
  std::chrono::nanoseconds time_until_trigger() const;
  std::chrono::nanoseconds get_period() const { return period_; }

  bool IsReady(ros2_compat::SteadyTime now, ros2_compat::SteadyTime& wake_at) override;
  std::function<void()> Take(ros2_compat::SteadyTime now) override;

 protected:
  virtual void execute_callback() = 0;

 private:
  const std::chrono::nanoseconds period_;
  const CallbackGroup::SharedPtr group_;
  mutable std::mutex mutex_;
  ros2_compat::SteadyTime next_due_;
  bool canceled_ = false;
  bool running_ = false;
};

template <typename FunctorT>
class GenericTimer : public TimerBase {
 public:
  using SharedPtr = std::shared_ptr<GenericTimer>;

  GenericTimer(std::chrono::nanoseconds period, FunctorT&& callback, CallbackGroup::SharedPtr group)
      : TimerBase(period, std::move(group)), callback_(std::forward<FunctorT>(callback)) {}

 protected:
  void execute_callback() override {
    if constexpr (std::is_invocable_v<FunctorT&, TimerBase&>) {
      callback_(*this);
    } else {
      callback_();
    }
  }

 private:
  FunctorT callback_;
};

template <typename FunctorT>
class WallTimer : public GenericTimer<FunctorT> {
 public:
  using SharedPtr = std::shared_ptr<WallTimer>;
  using GenericTimer<FunctorT>::GenericTimer;
};

}  // namespace rclcpp
