// Time, Duration and clocks.
#include <gtest/gtest.h>

#include <limits>

#include "rclcpp/rclcpp.hpp"

namespace {

using rclcpp::Duration;
using rclcpp::Time;

// Pins down how time values split into message fields, how they add, subtract and compare, and
// what the clocks return. A Time carries the kind of its clock along with its nanoseconds, and
// mixing kinds is an error, whereas a Duration is a plain signed span.
TEST(Time, ConvertsToAndFromMessages) {
  struct Case {
    int64_t nanoseconds;
    int32_t sec;
    uint32_t nanosec;
  };
  // Seconds round down, not towards zero, so that the unsigned nanosecond part stays below one
  // second: -1.5 s becomes -2 s plus 500000000 ns.
  for (const Case& c : std::vector<Case>{{0, 0, 0},
                                         {12250000000, 12, 250000000},
                                         {-1, -1, 999999999},
                                         {-1500000000, -2, 500000000}}) {
    SCOPED_TRACE(c.nanoseconds);
    const builtin_interfaces::msg::Duration duration = Duration::from_nanoseconds(c.nanoseconds);
    EXPECT_EQ(duration.sec, c.sec);
    EXPECT_EQ(duration.nanosec, c.nanosec);
    EXPECT_EQ(Duration(duration).nanoseconds(), c.nanoseconds);
    // Negative rows apply to durations only, as a Time refuses negative seconds.
    if (c.nanoseconds >= 0) {
      const builtin_interfaces::msg::Time stamp = Time(c.nanoseconds, RCL_ROS_TIME);
      EXPECT_EQ(stamp.sec, c.sec);
      EXPECT_EQ(stamp.nanosec, c.nanosec);
      EXPECT_EQ(Time(stamp).nanoseconds(), c.nanoseconds);
    }
  }
  EXPECT_DOUBLE_EQ(Time(3, 500000000).seconds(), 3.5);
  // The message has no field for the clock kind, so a Time made from one counts as ROS time unless
  // told otherwise.
  EXPECT_EQ(Time(builtin_interfaces::msg::Time()).get_clock_type(), RCL_ROS_TIME);
  EXPECT_THROW(Time(-1, 0), std::runtime_error);
}

TEST(Time, ArithmeticAndClockKinds) {
  const Time start(10, 0, RCL_ROS_TIME);
  const Time later = start + Duration::from_seconds(1.25);
  EXPECT_EQ((later - start).nanoseconds(), 1250000000);
  EXPECT_EQ((later - Duration(std::chrono::milliseconds(250))).seconds(), 11.0);
  EXPECT_TRUE(start < later);
  EXPECT_EQ(Duration(std::chrono::seconds(2)).to_chrono<std::chrono::milliseconds>().count(), 2000);
  EXPECT_EQ((Duration(1, 0) * 0.5).nanoseconds(), 500000000);

  const Time system(10, 0, RCL_SYSTEM_TIME);
  // Both hold 10 s; the clock kind alone makes them incomparable.
  EXPECT_THROW(start - system, std::runtime_error);
  EXPECT_THROW((void)(start < system), std::runtime_error);
  // The sum does not fit into 64 bits and must be reported, not wrapped to a negative time.
  EXPECT_THROW(Time::max() + Duration::from_nanoseconds(std::numeric_limits<int64_t>::max()),
               std::overflow_error);
}

TEST(Time, ClocksTick) {
  for (auto type : {RCL_ROS_TIME, RCL_SYSTEM_TIME, RCL_STEADY_TIME}) {
    rclcpp::Clock clock(type);
    const Time first = clock.now();
    EXPECT_EQ(first.get_clock_type(), type);
    // Equality is allowed, since two quick readings may fall on the same clock tick.
    EXPECT_GE(clock.now().nanoseconds(), first.nanoseconds());
  }
  // ROS time is the system clock.
  const auto system_now = rclcpp::Clock(RCL_SYSTEM_TIME).now().nanoseconds();
  // One second of tolerance covers any ordinary delay between the two readings.
  EXPECT_NEAR(rclcpp::Clock(RCL_ROS_TIME).now().nanoseconds(), system_now, 1e9);
}

}  // namespace
