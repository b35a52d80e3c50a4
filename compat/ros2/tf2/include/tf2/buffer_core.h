// A buffer of transforms between coordinate frames. Each frame has at most one parent at a
// time; the edge to it keeps a time-ordered history (a static edge holds for all times). A
// lookup goes through the frames' common ancestor and interpolates every edge at the time
// asked for. Safe from any thread.
#pragma once

#include <memory>
#include <string>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "tf2/time.h"

namespace tf2 {

// How long a buffer keeps dynamic transforms by default.
constexpr Duration BUFFER_CORE_DEFAULT_CACHE_TIME = std::chrono::seconds(10);

class BufferCore {
 public:
  // Samples older than the newest sample of their edge minus `cache_time` are dropped.
  explicit BufferCore(Duration cache_time = BUFFER_CORE_DEFAULT_CACHE_TIME);
  virtual ~BufferCore();
  BufferCore(const BufferCore&) = delete;
  BufferCore& operator=(const BufferCore&) = delete;

  // Adds the transform from header.frame_id (the parent) to child_frame_id at its stamp. A
  // sample with the stamp of an earlier one replaces it. Refused, with a line on standard
  // error naming `authority`, when a frame id is empty or both are the same, a value is not
  // finite, the rotation is not of unit length, or the sample is older than the edge keeps.
  bool setTransform(const geometry_msgs::msg::TransformStamped& transform,
                    const std::string& authority, bool is_static = false);

  // The transform that takes data in `source_frame` into `target_frame` at `time`, stamped
  // with that time; TimePointZero means the latest time that every edge of the chain knows.
  // Throws LookupException for an unknown frame, ConnectivityException when no chain joins
  // the frames, ExtrapolationException when an edge has no data at the time, and
  // InvalidArgumentException for an empty frame id or one that starts with '/'.
  geometry_msgs::msg::TransformStamped lookupTransform(const std::string& target_frame,
                                                       const std::string& source_frame,
                                                       const TimePoint& time) const;
  bool canTransform(const std::string& target_frame, const std::string& source_frame,
                    const TimePoint& time, std::string* error_msg = nullptr) const;

  void clear();
  Duration getCacheLength() const { return cache_time_; }

 protected:
  // As above, waiting up to `timeout` for the data; every setTransform wakes the wait. On
  // timeout the lookup throws the error of its last attempt.
  geometry_msgs::msg::TransformStamped LookupTransformWithin(const std::string& target_frame,
                                                             const std::string& source_frame,
                                                             const TimePoint& time,
                                                             Duration timeout) const;
  bool CanTransformWithin(const std::string& target_frame, const std::string& source_frame,
                          const TimePoint& time, Duration timeout, std::string* error_msg) const;

 private:
  class Frames;
  struct Attempt;

  // Tries the lookup until it succeeds, fails for good or `timeout` passes.
  Attempt Resolve(const std::string& target_frame, const std::string& source_frame,
                  const TimePoint& time, Duration timeout) const;

  const Duration cache_time_;
  const std::unique_ptr<Frames> frames_;
};

}  // namespace tf2
