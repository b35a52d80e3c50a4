// Shared pieces of the controller link tests: shortened waits, a service connected to a fake
// controller, and recorders for what the I/O thread hands out.
#pragma once

#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "network/kservice.h"
#include "network/link_timeouts.h"
#include "support/eventually.h"
#include "support/fake_controller.h"

namespace kelmon_test {

using namespace std::chrono_literals;
using tarvo::internal::LinkTimeouts;

// Replaces the process's link waits for the life of a scope.
class ScopedLinkTimeouts {
 public:
  explicit ScopedLinkTimeouts(const tarvo::internal::LinkTimeouts& timeouts)
      : saved_(tarvo::internal::LinkTimeouts::current()) {
    tarvo::internal::LinkTimeouts::set(timeouts);
  }
  ~ScopedLinkTimeouts() { tarvo::internal::LinkTimeouts::set(saved_); }
  ScopedLinkTimeouts(const ScopedLinkTimeouts&) = delete;
  ScopedLinkTimeouts& operator=(const ScopedLinkTimeouts&) = delete;

 private:
  tarvo::internal::LinkTimeouts saved_;
};

// Waits that a loopback peer meets at once, with room for a slow machine; reconnection is
// quick. A real-time loop rides out a minute without packets: the fake's thread may stall for
// longer than the library's bound on a loaded machine (the tests of that bound set it back).
inline tarvo::internal::LinkTimeouts testTimeouts() {
  tarvo::internal::LinkTimeouts timeouts;
  timeouts.request = 5s;
  timeouts.connect = 5s;
  timeouts.reconnectDelay = 50ms;
  timeouts.announcement = 5s;
  timeouts.transferAnswer = 5s;
  timeouts.silentCycles = 60000;
  return timeouts;
}

// testTimeouts with the library's own bound of receive time-outs in a row.
inline tarvo::internal::LinkTimeouts testTimeoutsWithTheSilenceBound() {
  tarvo::internal::LinkTimeouts timeouts = testTimeouts();
  timeouts.silentCycles = tarvo::internal::LinkTimeouts().silentCycles;
  return timeouts;
}

// testTimeouts with one wait changed.
inline tarvo::internal::LinkTimeouts testTimeouts(
    std::chrono::nanoseconds tarvo::internal::LinkTimeouts::*wait, std::chrono::nanoseconds value) {
  tarvo::internal::LinkTimeouts timeouts = testTimeouts();
  timeouts.*wait = value;
  return timeouts;
}

// Collects values handed over on another thread.
template <typename T>
class Recorder {
 public:
  void add(const T& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.push_back(value);
  }
  std::vector<T> values() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }
  std::size_t size() const { return values().size(); }
  bool waitForSize(std::size_t size, std::chrono::milliseconds timeout = 5s) const {
    return eventually([&] { return this->size() >= size; }, timeout);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<T> values_;
};

std::error_code code(int value);

// What the library's global log holds so far.
std::string globalLogText();

// A service started against a fresh fake controller, its callbacks recorded.
class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest();
  void SetUp() override;

  // Sends a notification on "sentinel" and waits until it has been routed, so that every frame
  // the fake sent before it has been handled.
  void settle();

  ScopedLinkTimeouts timeouts_{testTimeouts()};
  Recorder<Json::Value> motions_;
  Recorder<Json::Value> notifications_;  // sentinels left out
  Recorder<bool> links_;
  Recorder<int> sentinels_;
  int sentinels_sent_ = 0;
  FakeController fake_;
  // Ends first: its callbacks record into the members above.
  std::unique_ptr<tarvo::KService> service_;
};

}  // namespace kelmon_test
