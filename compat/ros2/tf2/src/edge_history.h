// The history of one frame's edge to its parent: time-ordered samples, or a single static one.
#pragma once

#include <cstdint>
#include <deque>

#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Vector3.h"

namespace tf2::detail {

using FrameId = uint32_t;

// A rigid motion: p ↦ rotation·p + translation, with a unit rotation.
struct Motion {
  Quaternion rotation;
  Vector3 translation;
};

// `outer` after `inner`.
inline Motion Compose(const Motion& outer, const Motion& inner) {
  return {outer.rotation * inner.rotation,
          outer.translation + quatRotate(outer.rotation, inner.translation)};
}

inline Motion Invert(const Motion& motion) {
  const Quaternion inverse = motion.rotation.inverse();
  return {inverse, -quatRotate(inverse, motion.translation)};
}

struct Sample {
  int64_t stamp = 0;  // nanoseconds
  FrameId parent = 0;
  Motion motion;  // parent ← child
};

// Which side of the known samples a time lies on, if it lies outside them.
enum class Gap { kNone, kPast, kFuture };

// An edge as it stands at one time.
struct EdgeAt {
  FrameId parent = 0;  // with a gap: the nearest sample's
  Motion motion;
  Gap gap = Gap::kNone;
  int64_t oldest = 0;  // the stamps of the samples kept; 0 for a static edge
  int64_t newest = 0;
};

class EdgeHistory {
 public:
  explicit EdgeHistory(bool is_static) : static_(is_static) {}

  // Drops the samples older than the newest minus `cache_time`. False, keeping the history as
  // it was, for a sample that would be dropped at once.
  bool Insert(const Sample& sample, int64_t cache_time);
  // The edge at `time`, 0 meaning the newest sample. Between two samples of one parent the
  // translation is interpolated linearly and the rotation by slerp; a static edge holds for
  // every time.
  EdgeAt At(int64_t time) const;

 private:
  const bool static_;
  std::deque<Sample> samples_;
};

}  // namespace tf2::detail
