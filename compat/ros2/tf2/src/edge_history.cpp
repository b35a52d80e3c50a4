/*
 * Keeps the samples of one edge and evaluates the edge at a given time. Insert keeps the deque
 * sorted by stamp with one sample per stamp, and At depends on that order for its binary search.
 * At also needs a successful Insert before it, as it reads the first sample unchecked. There is no
 * locking here.
 */
#include "edge_history.h"

#include <algorithm>

namespace tf2::detail {
namespace {

EdgeAt FromSample(const Sample& sample) {
  EdgeAt edge;
  edge.parent = sample.parent;
  edge.motion = sample.motion;
  return edge;
}

}  // namespace

bool EdgeHistory::Insert(const Sample& sample, int64_t cache_time) {
  if (static_) {
    // A static edge keeps just the latest transform given, whatever its stamp.
    samples_.assign(1, sample);
    return true;
  }
  // With the newest at 100 s and a cache of 10 s, 90 s is still accepted and 89 s is not.
  if (!samples_.empty() && sample.stamp < samples_.back().stamp - cache_time) return false;
  auto at = std::lower_bound(samples_.begin(), samples_.end(), sample.stamp,
                             [](const Sample& kept, int64_t stamp) { return kept.stamp < stamp; });
  if (at != samples_.end() && at->stamp == sample.stamp) {
    *at = sample;
  } else {
    samples_.insert(at, sample);
  }
  const int64_t keep_from = samples_.back().stamp - cache_time;
  while (samples_.front().stamp < keep_from) samples_.pop_front();
  return true;
}

EdgeAt EdgeHistory::At(int64_t time) const {
  if (static_) return FromSample(samples_.front());
  const Sample& oldest = samples_.front();
  const Sample& newest = samples_.back();
  EdgeAt edge;
  if (time == 0 || time == newest.stamp) {
    edge = FromSample(newest);
  } else if (time < oldest.stamp || time > newest.stamp) {
    edge = FromSample(time < oldest.stamp ? oldest : newest);
    edge.gap = time < oldest.stamp ? Gap::kPast : Gap::kFuture;
  } else {
    // The time is now past or at the oldest stamp and before the newest, so `after` is a real
    // sample; unless it matches exactly, it also has a predecessor.
    auto after =
        std::lower_bound(samples_.begin(), samples_.end(), time,
                         [](const Sample& kept, int64_t stamp) { return kept.stamp < stamp; });
    const Sample& later = *after;
    if (later.stamp == time) {
      edge = FromSample(later);
    } else if (const Sample& earlier = *(after - 1); earlier.parent != later.parent) {
      edge = FromSample(earlier);  // the tree changed in between: no blend of two parents
    } else {
      // Subtracting as integers first keeps nanoseconds that a double would lose on large stamps.
      // For samples at 100 and 300, time 150 gives 0.25.
      const double ratio = static_cast<double>(time - earlier.stamp) /
                           static_cast<double>(later.stamp - earlier.stamp);
      edge.parent = earlier.parent;
      edge.motion.translation = earlier.motion.translation +
                                (later.motion.translation - earlier.motion.translation) * ratio;
      edge.motion.rotation = slerp(earlier.motion.rotation, later.motion.rotation, ratio);
    }
  }
  // Set last, because the assignments from FromSample above replace the whole edge.
  edge.oldest = oldest.stamp;
  edge.newest = newest.stamp;
  return edge;
}

}  // namespace tf2::detail
