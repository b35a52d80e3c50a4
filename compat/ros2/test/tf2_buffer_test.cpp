// The transform buffer: interpolation along a chain, its errors, pruning by stamps, lookups
// that wait for data, and lookups from several threads while another writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rclcpp/clock.hpp"
#include "rcutils/logging.h"
#include "tf2/exceptions.h"
#include "tf2/utils.h"
#include "tf2_geometry_msgs/tf2_geometry_msgs.hpp"
#include "tf2_ros/buffer.h"

namespace {

using namespace std::chrono_literals;

constexpr double kPi = 3.141592653589793;

// Builds the pose of `child` in `parent` at a stamp given in seconds. The rotation is about z
// alone, and setRPY() yields a unit quaternion, which the buffer insists on.
geometry_msgs::msg::TransformStamped Edge(const char* parent, const char* child, double seconds,
                                          double x, double z = 0, double yaw = 0) {
  geometry_msgs::msg::TransformStamped transform;
  transform.header.frame_id = parent;
  transform.header.stamp = tf2_ros::toRclcpp(tf2::timeFromSec(seconds));
  transform.child_frame_id = child;
  transform.transform.translation.x = x;
  transform.transform.translation.z = z;
  tf2::Quaternion rotation;
  rotation.setRPY(0, 0, yaw);
  transform.transform.rotation = tf2::toMsg(rotation);
  return transform;
}

// The messages of the logging output, as "<severity> <name>: <message>".
std::mutex reported_mutex;
// Guarded by `reported_mutex`. It is global because the logging handler is a plain function that
// cannot capture a test's variables.
std::vector<std::string> reported;

// Expands the printf-style format into a fixed buffer, where vsnprintf cuts a text longer than 511
// characters. The lock is taken just for the append.
void KeepReported(const rcutils_log_location_t*, int severity, const char* name,
                  rcutils_time_point_value_t, const char* format, va_list* args) {
  char message[512];
  std::vsnprintf(message, sizeof message, format, *args);
  std::lock_guard<std::mutex> lock(reported_mutex);
  reported.push_back(std::to_string(severity) + " " + name + ": " + message);
}

class TransformBuffer : public ::testing::Test {
 protected:
  void Set(const geometry_msgs::msg::TransformStamped& transform, bool is_static = false) {
    // A failing ASSERT returns from this helper alone: the test is marked as failed but goes on
    // running.
    ASSERT_TRUE(buffer_.setTransform(transform, "test", is_static));
  }
  geometry_msgs::msg::TransformStamped At(const char* target, const char* source, double seconds) {
    return buffer_.lookupTransform(target, source, tf2::timeFromSec(seconds));
  }

  // Each test gets a fixture of its own, so the buffer starts out empty.
  tf2_ros::Buffer buffer_{std::make_shared<rclcpp::Clock>()};
};

TEST_F(TransformBuffer, InterpolatesBetweenTheSamplesAroundTheTime) {
  Set(Edge("map", "base_footprint", 1.0, 0.0, 0, 0));
  Set(Edge("map", "base_footprint", 2.0, 2.0, 0, kPi / 2));
  // 1.5 s lies halfway between the samples, so x is halfway from 0 to 2, that is 1.0, and the yaw
  // is half of 90°.
  const auto transform = At("map", "base_footprint", 1.5);
  EXPECT_EQ(transform.header.frame_id, "map");
  EXPECT_EQ(transform.child_frame_id, "base_footprint");
  // The answer bears the time asked for, 1 s and 500000000 ns, and not the stamp of a sample.
  EXPECT_EQ(transform.header.stamp.sec, 1);
  EXPECT_EQ(transform.header.stamp.nanosec, 500000000u);
  EXPECT_NEAR(transform.transform.translation.x, 1.0, 1e-12);
  EXPECT_NEAR(tf2::getYaw(transform.transform.rotation), kPi / 4, 1e-12);
  // Exactly at a sample, and the inverse direction.
  EXPECT_NEAR(At("map", "base_footprint", 2.0).transform.translation.x, 2.0, 1e-12);
  EXPECT_NEAR(At("base_footprint", "map", 1.0).transform.translation.x, 0.0, 1e-12);
}

TEST_F(TransformBuffer, StaticAndDynamicChainThroughTheCommonAncestor) {
  Set(Edge("base_footprint", "arm_base_link", 0.0, 0.0, 0.5), true);
  Set(Edge("map", "base_footprint", 1.0, 0.0));
  Set(Edge("map", "base_footprint", 2.0, 2.0, 0, kPi / 2));
  // The camera sits at z = 3 and the arm at z = 0.5 over the map, so from the camera the arm is at
  // 0.5 - 3.0 = -2.5.
  Set(Edge("map", "camera", 1.0, 0.0, 3.0), true);

  auto forward = At("map", "arm_base_link", 1.5);
  // The base has moved 1.0 along x by then. Its yaw leaves the arm's offset unchanged because that
  // offset lies along the axis of rotation.
  EXPECT_NEAR(forward.transform.translation.x, 1.0, 1e-12);
  EXPECT_NEAR(forward.transform.translation.z, 0.5, 1e-12);
  // From the map into the arm's frame: the inverse, rotated by the base's yaw of 45°.
  auto backward = At("arm_base_link", "map", 1.5);
  // The offset (1, 0, 0.5) turned back by 45° is (0.707, -0.707, 0.5), and the inverse negates it.
  EXPECT_NEAR(backward.transform.translation.x, -1.0 / std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(backward.transform.translation.y, 1.0 / std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(backward.transform.translation.z, -0.5, 1e-12);
  // Across the tree: up to the map from one branch, down the other.
  EXPECT_NEAR(At("camera", "arm_base_link", 1.0).transform.translation.z, -2.5, 1e-12);
  // The static edge holds for every time.
  EXPECT_NEAR(At("base_footprint", "arm_base_link", 1000.0).transform.translation.z, 0.5, 1e-12);

  // Time zero: the latest time every dynamic edge of the chain knows.
  auto latest = buffer_.lookupTransform("map", "arm_base_link", tf2::TimePointZero);
  // The newest sample of the moving edge is at 2 s. The static edge was stamped 0 s but does not
  // hold the time back.
  EXPECT_EQ(latest.header.stamp.sec, 2);
  EXPECT_NEAR(latest.transform.translation.x, 2.0, 1e-12);
}

// EXPECT_THROW needs its exception type at compile time, so a row of the table names the type by a
// value that the test's switch turns into the matching check.
enum class Error { kLookup, kConnectivity, kExtrapolation, kInvalidArgument };

struct ErrorCase {
  const char* name;
  const char* target;
  const char* source;
  double seconds;
  Error error;
};

// Joins the buffer fixture with the table, so that each row runs against a fresh buffer.
class LookupErrors : public TransformBuffer, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(LookupErrors, RaiseTheSpecificException) {
  // Sets up two separate trees: map with base_footprint, known from 1 s to 2 s, and odom with
  // wheel.
  Set(Edge("map", "base_footprint", 1.0, 0.0));
  Set(Edge("map", "base_footprint", 2.0, 1.0));
  Set(Edge("odom", "wheel", 1.0, 0.0), true);
  const ErrorCase& row = GetParam();
  auto lookup = [&] { At(row.target, row.source, row.seconds); };
  switch (row.error) {
    case Error::kLookup:
      EXPECT_THROW(lookup(), tf2::LookupException);
      break;
    case Error::kConnectivity:
      EXPECT_THROW(lookup(), tf2::ConnectivityException);
      break;
    case Error::kExtrapolation:
      EXPECT_THROW(lookup(), tf2::ExtrapolationException);
      break;
    case Error::kInvalidArgument:
      EXPECT_THROW(lookup(), tf2::InvalidArgumentException);
      break;
  }
  // The same question put to canTransform() is answered with false instead of an exception.
  EXPECT_FALSE(buffer_.canTransform(row.target, row.source, tf2::timeFromSec(row.seconds)));
}

// In "TwoTrees" both frames are known but share no ancestor. The times 2.5 and 0.5 lie half a
// second outside the samples at 1 s and 2 s. The names become part of the test names, so they hold
// letters alone.
INSTANTIATE_TEST_SUITE_P(
    Tf2, LookupErrors,
    ::testing::Values(
        ErrorCase{"UnknownFrame", "map", "gripper", 1.5, Error::kLookup},
        ErrorCase{"TwoTrees", "map", "wheel", 1.5, Error::kConnectivity},
        ErrorCase{"IntoTheFuture", "map", "base_footprint", 2.5, Error::kExtrapolation},
        ErrorCase{"IntoThePast", "base_footprint", "map", 0.5, Error::kExtrapolation},
        ErrorCase{"EmptyFrame", "", "map", 1.5, Error::kInvalidArgument},
        ErrorCase{"LeadingSlash", "/map", "base_footprint", 1.5, Error::kInvalidArgument}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransformBuffer, RefusesInvalidSamples) {
  // Each bad sample starts from this valid edge and changes one thing, so its refusal can be put
  // down to that change.
  auto edge = [] { return Edge("map", "base_footprint", 1.0, 0.0); };
  auto self = edge();
  self.child_frame_id = "map";
  auto unnamed = edge();
  unnamed.header.frame_id = "";
  auto not_finite = edge();
  not_finite.transform.translation.y = std::numeric_limits<double>::quiet_NaN();
  auto not_unit = edge();
  // A yaw of 0 gives the quaternion (0, 0, 0, 1), so w = 2 makes its length 2.
  not_unit.transform.rotation.w = 2.0;
  {
    // The inner block releases the mutex before the buffer logs. KeepReported takes the same
    // mutex, and holding it here would deadlock.
    std::lock_guard<std::mutex> lock(reported_mutex);
    reported.clear();
  }
  // The handler holds for the whole process, so it is set just around the refused samples and
  // reset afterwards.
  rcutils_logging_set_output_handler(KeepReported);
  for (const auto& invalid : {self, unnamed, not_finite, not_unit}) {
    EXPECT_FALSE(buffer_.setTransform(invalid, "test"));
  }
  rcutils_logging_set_output_handler(nullptr);
  // Had one of the samples been stored, base_footprint might be known; the exception shows that
  // the frame still is not.
  EXPECT_THROW(At("map", "base_footprint", 1.0), tf2::LookupException);
  // Each refusal is one warning of the logging output, which a program may take into its log.
  std::lock_guard<std::mutex> lock(reported_mutex);
  ASSERT_EQ(reported.size(), 4u);
  for (const std::string& message : reported) {
    // 30 is the severity of a warning in rcutils. With position 0, rfind() matches at the start
    // alone, so the reason after the prefix is left open.
    EXPECT_EQ(message.rfind("30 tf2: ignoring a transform from \"test\": ", 0), 0u) << message;
  }
}

// With the default 10 s cache: samples at 0 s to 12 s keep 2 s to 12 s.
TEST_F(TransformBuffer, DropsSamplesOlderThanTheCacheTimeByStamp) {
  for (int second = 0; second <= 12; ++second) Set(Edge("map", "base_footprint", second, second));
  // The oldest sample kept is the one at 2 s, so 1.5 s lies before the data, while 2.5 s is
  // interpolated between 2 and 3.
  EXPECT_THROW(At("map", "base_footprint", 1.5), tf2::ExtrapolationException);
  EXPECT_NEAR(At("map", "base_footprint", 2.5).transform.translation.x, 2.5, 1e-12);
  // The newest stamp is 12 s, which puts the limit at 12 - 10 = 2 s; a sample that arrives with 1
  // s is refused.
  EXPECT_FALSE(buffer_.setTransform(Edge("map", "base_footprint", 1.0, 1.0), "test"));
}

TEST_F(TransformBuffer, LookupWaitsForTheSampleOfItsTime) {
  Set(Edge("map", "base_footprint", 1.0, 0.0));
  const auto start = std::chrono::steady_clock::now();
  std::thread writer([&] {
    std::this_thread::sleep_for(30ms);
    buffer_.setTransform(Edge("map", "base_footprint", 1.2, 2.0), "test");
  });
  // 1.1 s is halfway between 1.0 s and 1.2 s, so x is half of 2.0. Until the writer adds the
  // second sample, the time lies beyond the data and the lookup blocks.
  const auto transform =
      buffer_.lookupTransform("map", "base_footprint", tf2::timeFromSec(1.1), 5s);
  const auto waited = std::chrono::steady_clock::now() - start;
  writer.join();
  // Interpolated between the two samples: the lookup waited for the second one.
  EXPECT_NEAR(transform.transform.translation.x, 1.0, 1e-9);
  // The writer sleeps 30 ms from after `start`; the bound leaves a little room below that.
  EXPECT_GE(waited, 25ms);
}

TEST_F(TransformBuffer, LookupWithoutDataThrowsAfterTheTimeout) {
  Set(Edge("map", "base_footprint", 1.0, 0.0));
  const auto start = std::chrono::steady_clock::now();
  // This overload takes rclcpp types, and the time counts nanoseconds: 1100000000 is 1.1 s, past
  // the one sample at 1 s. The error comes once the 100 ms have passed.
  EXPECT_THROW(buffer_.lookupTransform("map", "base_footprint", rclcpp::Time(1100000000),
                                       rclcpp::Duration(100ms)),
               tf2::ExtrapolationException);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 90ms);
}

// Two threads look up the latest transform while a third writes at 1 kHz of stamps; every
// answer is one the writer made (x equals the stamp in seconds).
TEST_F(TransformBuffer, LookupsFromTwoThreadsWhileOneWrites) {
  Set(Edge("base_footprint", "arm_base_link", 0.0, 0.0, 0.5), true);
  // This sample must be there before the readers start: a lookup that throws inside a thread would
  // end the program.
  Set(Edge("map", "base_footprint", 0.0, 0.0));
  std::atomic_bool done{false};
  std::atomic<int> inconsistent{0};
  auto reader = [&] {
    while (!done) {
      const auto transform = buffer_.lookupTransform("arm_base_link", "map", tf2::TimePointZero);
      const double seconds = transform.header.stamp.sec + transform.header.stamp.nanosec * 1e-9;
      // The lookup goes from the map into the arm's frame, so x comes out negated: the sample
      // stamped 1.5 s must give -1.5. A stamp paired with another sample's position would miss by
      // at least 0.001.
      if (std::abs(-transform.transform.translation.x - seconds) > 1e-9) ++inconsistent;
    }
  };
  std::thread first(reader);
  std::thread second(reader);
  // The stamps end at 2 s, well within the 10 s cache, so no sample is dropped during the run.
  for (int step = 1; step <= 2000; ++step) {
    Set(Edge("map", "base_footprint", step * 1e-3, step * 1e-3));
  }
  done = true;
  first.join();
  second.join();
  EXPECT_EQ(inconsistent, 0);
}

}  // namespace
