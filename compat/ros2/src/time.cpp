/*
 * Implements durations, time points and clocks on one signed 64-bit nanosecond count.
 * Seconds-and-nanoseconds pairs and messages are folded into that count on the way in and split
 * again on the way out. Sums and differences go through checked helpers that throw instead of
 * wrapping. A time point also carries its clock type, and comparing or subtracting two points of
 * different types throws.
 */
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "rclcpp/clock.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/time.hpp"

namespace rclcpp {
namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

// Signed overflow is undefined in C++, so the builtin does the sum and reports whether it fitted;
// sum is returned only when it did.
int64_t CheckedAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) throw std::overflow_error("addition leads to overflow");
  return sum;
}

int64_t CheckedSubtract(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) {
    throw std::overflow_error("subtraction leads to overflow");
  }
  return difference;
}

// Splits nanoseconds into whole seconds (rounded down) and a non-negative remainder.
template <typename MsgT>
MsgT ToMessage(int64_t nanoseconds) {
  MsgT msg;
  int64_t seconds = nanoseconds / kNanosPerSecond;
  int64_t remainder = nanoseconds % kNanosPerSecond;
  // Division truncates toward zero, so a negative count leaves a negative remainder. For
  // -1500000000 the split is -1 and -500000000; the correction makes it -2 seconds and 500000000
  // nanoseconds, which an unsigned field can hold.
  if (remainder < 0) {
    remainder += kNanosPerSecond;
    --seconds;
  }
  msg.sec = static_cast<int32_t>(seconds);
  msg.nanosec = static_cast<uint32_t>(remainder);
  return msg;
}

// Widens before multiplying, so the product cannot overflow 32 bits. Nanoseconds may exceed a
// whole second and simply carry over: 1 and 1500000000 give 2500000000.
int64_t FromParts(int32_t seconds, uint32_t nanoseconds) {
  return static_cast<int64_t>(seconds) * kNanosPerSecond + static_cast<int64_t>(nanoseconds);
}

}  // namespace

Duration::Duration(int32_t seconds, uint32_t nanoseconds)
    : nanoseconds_(FromParts(seconds, nanoseconds)) {}

Duration::Duration(const builtin_interfaces::msg::Duration& duration_msg)
    : Duration(duration_msg.sec, duration_msg.nanosec) {}

Duration Duration::from_seconds(double seconds) {
  // Rounds to the nearest nanosecond rather than truncating, so the binary error in a value such
  // as 0.1 does not cost a nanosecond.
  return Duration(static_cast<rcl_duration_value_t>(std::llround(seconds * 1e9)), Tag{});
}

Duration Duration::from_nanoseconds(rcl_duration_value_t nanoseconds) {
  return Duration(nanoseconds, Tag{});
}

// The largest value whose seconds still fit the message's 32-bit field, far below the limit of the
// 64-bit count.
Duration Duration::max() { return Duration(std::numeric_limits<int32_t>::max(), 999999999); }

Duration::operator builtin_interfaces::msg::Duration() const {
  return ToMessage<builtin_interfaces::msg::Duration>(nanoseconds_);
}

Duration& Duration::operator=(const builtin_interfaces::msg::Duration& duration_msg) {
  return *this = Duration(duration_msg);
}

Duration Duration::operator+(const Duration& rhs) const {
  return Duration(CheckedAdd(nanoseconds_, rhs.nanoseconds_), Tag{});
}

Duration Duration::operator-(const Duration& rhs) const {
  return Duration(CheckedSubtract(nanoseconds_, rhs.nanoseconds_), Tag{});
}

// Subtracting from zero makes the smallest 64-bit value throw, as it has no positive counterpart.
Duration Duration::operator-() const { return Duration(CheckedSubtract(0, nanoseconds_), Tag{}); }

Duration Duration::operator*(double scale) const {
  const double product = static_cast<double>(nanoseconds_) * scale;
  // The bound lies just under 2^63, about 9.22e18, so the cast below stays in range. A scale that
  // is NaN or infinite is caught by the first test.
  if (!std::isfinite(product) || std::fabs(product) >= 9.2e18) {
    throw std::overflow_error("duration scaling leads to overflow");
  }
  // The cast drops the fraction: 3 ns scaled by 0.5 gives 1 ns.
  return Duration(static_cast<rcl_duration_value_t>(product), Tag{});
}

rmw_time_t Duration::to_rmw_time() const {
  // Both fields are unsigned, so a negative count would turn into a huge one.
  if (nanoseconds_ < 0) throw std::runtime_error("cannot convert a negative duration to rmw time");
  return {static_cast<uint64_t>(nanoseconds_ / kNanosPerSecond),
          static_cast<uint64_t>(nanoseconds_ % kNanosPerSecond)};
}

Time::Time(int32_t seconds, uint32_t nanoseconds, rcl_clock_type_t clock_type)
    : nanoseconds_(FromParts(seconds, nanoseconds)), clock_type_(clock_type) {
  // Checking the seconds is enough, since the nanoseconds are unsigned and can only add.
  if (seconds < 0) throw std::runtime_error("cannot store a negative time point in rclcpp::Time");
}

// Takes negative counts as they are, so subtracting a long duration from an early time does not
// throw here.
Time::Time(int64_t nanoseconds, rcl_clock_type_t clock_type)
    : nanoseconds_(nanoseconds), clock_type_(clock_type) {}

Time::Time(const builtin_interfaces::msg::Time& time_msg, rcl_clock_type_t clock_type)
    : Time(time_msg.sec, time_msg.nanosec, clock_type) {}

Time Time::max(rcl_clock_type_t clock_type) {
  return Time(std::numeric_limits<int32_t>::max(), 999999999, clock_type);
}

Time::operator builtin_interfaces::msg::Time() const {
  return ToMessage<builtin_interfaces::msg::Time>(nanoseconds_);
}

Time& Time::operator=(const builtin_interfaces::msg::Time& time_msg) {
  // Replaces the clock type as well, with the one the message constructor takes by default.
  return *this = Time(time_msg);
}

// Equality goes through this too, so comparing times of different clocks throws instead of giving
// false.
void Time::RequireSameClock(const Time& rhs, const char* operation) const {
  if (clock_type_ != rhs.clock_type_) {
    throw std::runtime_error(std::string("can't ") + operation +
                             " times with different time sources");
  }
}

bool Time::operator==(const Time& rhs) const {
  RequireSameClock(rhs, "compare");
  return nanoseconds_ == rhs.nanoseconds_;
}
bool Time::operator<(const Time& rhs) const {
  RequireSameClock(rhs, "compare");
  return nanoseconds_ < rhs.nanoseconds_;
}
bool Time::operator<=(const Time& rhs) const {
  RequireSameClock(rhs, "compare");
  return nanoseconds_ <= rhs.nanoseconds_;
}
bool Time::operator>(const Time& rhs) const {
  RequireSameClock(rhs, "compare");
  return nanoseconds_ > rhs.nanoseconds_;
}
bool Time::operator>=(const Time& rhs) const {
  RequireSameClock(rhs, "compare");
  return nanoseconds_ >= rhs.nanoseconds_;
}

Time Time::operator+(const Duration& rhs) const {
  return Time(CheckedAdd(nanoseconds_, rhs.nanoseconds()), clock_type_);
}

Duration Time::operator-(const Time& rhs) const {
  RequireSameClock(rhs, "subtract");
  return Duration::from_nanoseconds(CheckedSubtract(nanoseconds_, rhs.nanoseconds_));
}

Time Time::operator-(const Duration& rhs) const {
  return Time(CheckedSubtract(nanoseconds_, rhs.nanoseconds()), clock_type_);
}

Time operator+(const Duration& lhs, const Time& rhs) { return rhs + lhs; }

Clock::Clock(rcl_clock_type_t clock_type) : clock_type_(clock_type) {
  if (clock_type == RCL_CLOCK_UNINITIALIZED) {
    throw std::invalid_argument("a clock needs a clock type");
  }
}

Time Clock::now() const {
  // Every type but steady time reads the system clock. The cast below evens out the tick length,
  // which may differ between platforms.
  const auto since_epoch = clock_type_ == RCL_STEADY_TIME
                               ? std::chrono::steady_clock::now().time_since_epoch()
                               : std::chrono::system_clock::now().time_since_epoch();
  return Time(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count(),
              clock_type_);
}

}  // namespace rclcpp
