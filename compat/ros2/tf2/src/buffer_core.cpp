/*
 * Stores coordinate frames as numbered nodes linked to their parents, and answers a lookup by
 * climbing from both frames to their nearest shared ancestor and composing the motions on the way.
 * setTransform stores a sample through Frames::Add under the buffer's mutex and then wakes the
 * waiting lookups. Lookups and availability checks both go through Resolve, which repeats
 * Frames::Lookup under the same mutex until it succeeds, cannot succeed or runs out of time. The
 * methods of Frames take no lock themselves, so the caller must hold it. A failure travels as an
 * Attempt and becomes an exception only in LookupTransformWithin.
 */
#include "tf2/buffer_core.h"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "edge_history.h"
#include "rcutils/logging_macros.h"
#include "tf2/exceptions.h"

namespace tf2 {
namespace detail {

// Why a lookup failed; a type of the buffer's own attempt, so not file-local.
enum class Failure { kNone, kInvalidArgument, kLookup, kConnectivity, kExtrapolation };

}  // namespace detail

namespace {

using detail::EdgeAt;
using detail::EdgeHistory;
using detail::Failure;
using detail::FrameId;
using detail::Gap;
using detail::Motion;

// The cast comes before the multiplication so that the product is formed in 64 bits; in 32 bits it
// would overflow from 3 seconds on.
int64_t Nanoseconds(const builtin_interfaces::msg::Time& stamp) {
  return static_cast<int64_t>(stamp.sec) * 1000000000 + stamp.nanosec;
}

// The inverse of Nanoseconds. Division truncates toward zero, so a negative time leaves a negative
// rest, which the unsigned nanosec field cannot hold; one second is borrowed instead. For -1 the
// result is sec -1 and nanosec 999999999.
builtin_interfaces::msg::Time Stamp(int64_t nanoseconds) {
  builtin_interfaces::msg::Time stamp;
  int64_t seconds = nanoseconds / 1000000000;
  int64_t rest = nanoseconds % 1000000000;
  if (rest < 0) {
    rest += 1000000000;
    --seconds;
  }
  stamp.sec = static_cast<int32_t>(seconds);
  stamp.nanosec = static_cast<uint32_t>(rest);
  return stamp;
}

// For error texts only: six decimals, so stamps less than a microsecond apart may print alike.
std::string Seconds(int64_t nanoseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", static_cast<double>(nanoseconds) * 1e-9);
  return text;
}

// Removes one slash at most: "/map" becomes "map", and "/" becomes empty, which Add then refuses.
std::string WithoutLeadingSlash(const std::string& frame) {
  return !frame.empty() && frame[0] == '/' ? frame.substr(1) : frame;
}

// One step of a chain: from `child` to the parent its edge gives at the time of the chain.
struct Link {
  FrameId child;
  EdgeAt edge;
};

// The two chains from the frames of a lookup up to their common ancestor.
struct Path {
  // Both lists run upward: the first link starts at the frame of the lookup, and each link's
  // parent is the child of the next. An empty list means that the frame is itself the common
  // ancestor.
  std::vector<Link> from_source;
  std::vector<Link> from_target;
};

}  // namespace

// The outcome of one lookup. The transform is filled in only when failure is kNone; otherwise
// message says what went wrong.
struct BufferCore::Attempt {
  Failure failure = Failure::kNone;
  std::string message;
  geometry_msgs::msg::TransformStamped transform;

  // Returns false so that a bool method can record the error and leave in one statement.
  bool Fail(Failure kind, std::string text) {
    failure = kind;
    message = std::move(text);
    return false;
  }
};

// The frames, their edges, and the lock and wake-up of the buffer.
class BufferCore::Frames {
 public:
  // Guards all the containers below; public so that BufferCore can hold it across a whole
  // operation and wait on `changed` with it.
  std::mutex mutex;
  std::condition_variable changed;

  // With the lock held. False with `error` set when the sample is refused.
  bool Add(const geometry_msgs::msg::TransformStamped& message, bool is_static, int64_t cache_time,
           std::string& error);
  Attempt Lookup(const std::string& target, const std::string& source, int64_t time) const;
  // The three containers are emptied together because an id is an index into names_ and edges_;
  // ids handed out earlier lose their meaning.
  void Clear() {
    ids_.clear();
    names_.clear();
    edges_.clear();
  }

 private:
  FrameId Intern(const std::string& name);
  bool Find(const std::string& name, const char* argument, FrameId& id, Attempt& attempt) const;
  // The links from `frame` to the root of its tree at `time`.
  bool Chain(FrameId frame, int64_t time, std::vector<Link>& chain, Attempt& attempt) const;
  bool Join(FrameId target, FrameId source, int64_t time, Path& path, Attempt& attempt) const;
  // The latest time every dynamic edge of the path knows; 0 for a path of static edges.
  static int64_t LatestCommonTime(const Path& path);
  bool Covered(const std::vector<Link>& links, int64_t time, Attempt& attempt) const;
  static Motion Collapse(const std::vector<Link>& links);

  // From name to id, where the id is the position of the frame in both names_ and edges_.
  std::unordered_map<std::string, FrameId> ids_;
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<EdgeHistory>> edges_;  // by child frame; null for a root
};

bool BufferCore::Frames::Add(const geometry_msgs::msg::TransformStamped& message, bool is_static,
                             int64_t cache_time, std::string& error) {
  const std::string parent = WithoutLeadingSlash(message.header.frame_id);
  const std::string child = WithoutLeadingSlash(message.child_frame_id);
  const auto& t = message.transform.translation;
  const auto& r = message.transform.rotation;
  if (parent.empty() || child.empty()) {
    error = "a frame id is empty";
    return false;
  }
  if (parent == child) {
    error = "frame \"" + child + "\" cannot be its own parent";
    return false;
  }
  // This has to precede the length check: a NaN length compares false with the tolerance and would
  // pass it.
  for (double value : {t.x, t.y, t.z, r.x, r.y, r.z, r.w}) {
    if (!std::isfinite(value)) {
      error = "the transform from \"" + parent + "\" to \"" + child + "\" is not finite";
      return false;
    }
  }
  Quaternion rotation(r.x, r.y, r.z, r.w);
  // Small rounding errors are accepted and scaled away by normalize below: a length of 1.005
  // passes, 1.02 does not.
  if (std::abs(rotation.length() - 1) > 0.01) {
    error = "the rotation from \"" + parent + "\" to \"" + child + "\" is not of unit length";
    return false;
  }
  detail::Sample sample;
  sample.stamp = Nanoseconds(message.header.stamp);
  // Names get ids only after the checks above, so a message refused by them adds no frame.
  sample.parent = Intern(parent);
  sample.motion = {rotation.normalize(), Vector3(t.x, t.y, t.z)};
  const FrameId child_id = Intern(child);
  // The first transform of a child decides whether its edge is static; is_static is not consulted
  // again while the edge exists. An empty history takes its first sample whatever its stamp, so,
  // with a cache time that is not negative, an edge that exists has the sample At relies on.
  if (!edges_[child_id]) edges_[child_id] = std::make_unique<EdgeHistory>(is_static);
  if (!edges_[child_id]->Insert(sample, cache_time)) {
    error = "the transform from \"" + parent + "\" to \"" + child + "\" at " +
            Seconds(sample.stamp) + " is older than the buffer keeps";
    return false;
  }
  return true;
}

FrameId BufferCore::Frames::Intern(const std::string& name) {
  // The size of names_ is the next free id. For a known name emplace changes nothing and `found`
  // points to the id it already has.
  auto [found, added] = ids_.emplace(name, static_cast<FrameId>(names_.size()));
  if (added) {
    names_.push_back(name);
    // The null edge keeps both vectors equally long and makes the new frame a root until a
    // transform gives it a parent.
    edges_.emplace_back();
  }
  return found->second;
}

bool BufferCore::Frames::Find(const std::string& name, const char* argument, FrameId& id,
                              Attempt& attempt) const {
  // Malformed names are told apart from unknown ones because Resolve gives up at once on the
  // former but may wait for the latter to appear.
  if (name.empty() || name[0] == '/') {
    return attempt.Fail(Failure::kInvalidArgument,
                        std::string("invalid frame id \"") + name + "\" passed as " + argument +
                            ": frame ids are not empty and do not start with '/'");
  }
  auto found = ids_.find(name);
  if (found == ids_.end()) {
    return attempt.Fail(Failure::kLookup, "\"" + name + "\" passed to lookupTransform argument " +
                                              argument + " does not exist");
  }
  id = found->second;
  return true;
}

bool BufferCore::Frames::Chain(FrameId frame, int64_t time, std::vector<Link>& chain,
                               Attempt& attempt) const {
  chain.clear();
  while (edges_[frame]) {
    // Without a loop, n frames allow a chain of at most n - 1 links. With 3 frames, an edge still
    // to follow after 3 links means that some frame came up twice.
    if (chain.size() >= names_.size()) {
      return attempt.Fail(Failure::kLookup, "the transform tree contains a loop");
    }
    // The parent can change over time, so each step asks the edge for its parent at `time`.
    // Outside the known samples the edge still names the nearest sample's parent, so the climb
    // goes on and Covered judges the gap later.
    chain.push_back({frame, edges_[frame]->At(time)});
    frame = chain.back().edge.parent;
  }
  return true;
}

bool BufferCore::Frames::Join(FrameId target, FrameId source, int64_t time, Path& path,
                              Attempt& attempt) const {
  if (!Chain(source, time, path.from_source, attempt) ||
      !Chain(target, time, path.from_target, attempt)) {
    return false;
  }
  // The frames above `source`, nearest first, are the parents of its links.
  auto source_frame = [&](std::size_t i) {
    return i == 0 ? source : path.from_source[i - 1].edge.parent;
  };
  // Walks up from the target and stops at the first frame that is also on the source's chain,
  // which is the nearest common ancestor. Index 0 is the frame itself, so equal frames, or one
  // above the other, need no special case. With source chain laser, base, odom, map and target
  // odom, j is 0 and i is 2.
  for (std::size_t j = 0; j <= path.from_target.size(); ++j) {
    const FrameId frame = j == 0 ? target : path.from_target[j - 1].edge.parent;
    for (std::size_t i = 0; i <= path.from_source.size(); ++i) {
      if (source_frame(i) == frame) {
        // Cuts the links above the ancestor. They cancel out of the result, and keeping them would
        // let their gaps fail the lookup or hold back the common time.
        path.from_source.resize(i);
        path.from_target.resize(j);
        return true;
      }
    }
  }
  return attempt.Fail(Failure::kConnectivity, "could not find a connection between \"" +
                                                  names_[target] + "\" and \"" + names_[source] +
                                                  "\": they are not part of the same tree");
}

int64_t BufferCore::Frames::LatestCommonTime(const Path& path) {
  int64_t common = 0;
  for (const auto* links : {&path.from_source, &path.from_target}) {
    for (const Link& link : *links) {
      // A newest stamp of 0 marks a static edge, which sets no limit. Of the others the smallest
      // wins: 0, 500 and 300 give 300.
      if (link.edge.newest != 0 && (common == 0 || link.edge.newest < common)) {
        common = link.edge.newest;
      }
    }
  }
  return common;
}

bool BufferCore::Frames::Covered(const std::vector<Link>& links, int64_t time,
                                 Attempt& attempt) const {
  // Reports the first gap found and ignores later ones.
  for (const Link& link : links) {
    if (link.edge.gap == Gap::kNone) continue;
    const bool future = link.edge.gap == Gap::kFuture;
    return attempt.Fail(Failure::kExtrapolation,
                        std::string("lookup would require extrapolation into the ") +
                            (future ? "future" : "past") + ": requested time " + Seconds(time) +
                            " but the " + (future ? "latest" : "earliest") + " data is at time " +
                            Seconds(future ? link.edge.newest : link.edge.oldest) +
                            ", when looking up transform from frame [" + names_[link.child] +
                            "] to frame [" + names_[link.edge.parent] + "]");
  }
  return true;
}

Motion BufferCore::Frames::Collapse(const std::vector<Link>& links) {
  Motion motion;
  // Links run from child to parent, so each later link is applied after what has been gathered so
  // far and goes in as the outer motion.
  for (const Link& link : links) motion = Compose(link.edge.motion, motion);
  return motion;
}

BufferCore::Attempt BufferCore::Frames::Lookup(const std::string& target, const std::string& source,
                                               int64_t time) const {
  Attempt attempt;
  FrameId target_id = 0;
  FrameId source_id = 0;
  if (!Find(target, "target_frame", target_id, attempt) ||
      !Find(source, "source_frame", source_id, attempt)) {
    return attempt;
  }
  Path path;
  if (!Join(target_id, source_id, time, path, attempt)) return attempt;
  // With time 0 the first Join saw the newest sample of each edge, and those may differ in age.
  // The smallest of their stamps is a time that none of these edges has yet to reach.
  if (time == 0) time = LatestCommonTime(path);
  // The path is built again at the chosen time, since motions and even parents may differ from
  // those of the newest samples. If edges end at 500 and 300, the first is now evaluated at 300. A
  // time still 0 means that no edge set a limit, and the first path stands.
  if (time != 0 && !Join(target_id, source_id, time, path, attempt)) return attempt;
  // Needed for a common time too: it may lie before the oldest sample of another edge.
  if (!Covered(path.from_source, time, attempt) || !Covered(path.from_target, time, attempt)) {
    return attempt;
  }
  // Source up to the ancestor, then down to the target by inverting the target's own climb.
  const Motion motion = Compose(Invert(Collapse(path.from_target)), Collapse(path.from_source));
  auto& transform = attempt.transform;
  transform.header.stamp = Stamp(time);
  transform.header.frame_id = target;
  transform.child_frame_id = source;
  transform.transform.translation.x = motion.translation.x();
  transform.transform.translation.y = motion.translation.y();
  transform.transform.translation.z = motion.translation.z();
  transform.transform.rotation.x = motion.rotation.x();
  transform.transform.rotation.y = motion.rotation.y();
  transform.transform.rotation.z = motion.rotation.z();
  transform.transform.rotation.w = motion.rotation.w();
  return attempt;
}

BufferCore::BufferCore(Duration cache_time)
    : cache_time_(cache_time), frames_(std::make_unique<Frames>()) {}

// Defined here, where Frames is complete, because the unique_ptr must be able to delete it.
BufferCore::~BufferCore() = default;

bool BufferCore::setTransform(const geometry_msgs::msg::TransformStamped& transform,
                              const std::string& authority, bool is_static) {
  std::string error;
  {
    // The lock ends with this block, before the notification, so that a woken lookup does not at
    // once block on the mutex.
    std::lock_guard<std::mutex> lock(frames_->mutex);
    if (!frames_->Add(transform, is_static, cache_time_.count(), error)) {
      RCUTILS_LOG_WARN_NAMED("tf2", "ignoring a transform from \"%s\": %s", authority.c_str(),
                             error.c_str());
      return false;
    }
  }
  // Wakes all waiters, since they may be waiting for different frames; each one repeats its own
  // lookup.
  frames_->changed.notify_all();
  return true;
}

BufferCore::Attempt BufferCore::Resolve(const std::string& target_frame,
                                        const std::string& source_frame, const TimePoint& time,
                                        Duration timeout) const {
  // The steady clock keeps the wait independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const int64_t nanoseconds = time.time_since_epoch().count();
  std::unique_lock<std::mutex> lock(frames_->mutex);
  for (;;) {
    // Runs before the deadline is looked at, so even a zero timeout gets one attempt.
    Attempt attempt = frames_->Lookup(target_frame, source_frame, nanoseconds);
    // More data cannot repair an invalid name, so that failure returns at once. An unknown frame,
    // a missing connection or a gap may be resolved by a later setTransform.
    if (attempt.failure == Failure::kNone || attempt.failure == Failure::kInvalidArgument ||
        std::chrono::steady_clock::now() >= deadline) {
      return attempt;
    }
    // Releases the mutex only while waiting, so no update can slip in unnoticed between the failed
    // attempt and the wait. A wake-up without cause merely repeats the lookup.
    frames_->changed.wait_until(lock, deadline);
  }
}

geometry_msgs::msg::TransformStamped BufferCore::lookupTransform(const std::string& target_frame,
                                                                 const std::string& source_frame,
                                                                 const TimePoint& time) const {
  return LookupTransformWithin(target_frame, source_frame, time, Duration::zero());
}

bool BufferCore::canTransform(const std::string& target_frame, const std::string& source_frame,
                              const TimePoint& time, std::string* error_msg) const {
  return CanTransformWithin(target_frame, source_frame, time, Duration::zero(), error_msg);
}

geometry_msgs::msg::TransformStamped BufferCore::LookupTransformWithin(
    const std::string& target_frame, const std::string& source_frame, const TimePoint& time,
    Duration timeout) const {
  Attempt attempt = Resolve(target_frame, source_frame, time, timeout);
  switch (attempt.failure) {
    case Failure::kNone:
      // A member of a local is not moved implicitly, so the explicit move spares copying the
      // strings.
      return std::move(attempt.transform);
    case Failure::kInvalidArgument:
      throw InvalidArgumentException(attempt.message);
    case Failure::kLookup:
      throw LookupException(attempt.message);
    case Failure::kConnectivity:
      throw ConnectivityException(attempt.message);
    case Failure::kExtrapolation:
      break;
  }
  throw ExtrapolationException(attempt.message);
}

bool BufferCore::CanTransformWithin(const std::string& target_frame,
                                    const std::string& source_frame, const TimePoint& time,
                                    Duration timeout, std::string* error_msg) const {
  const Attempt attempt = Resolve(target_frame, source_frame, time, timeout);
  // The caller's text is written only on failure and otherwise keeps its old content.
  if (attempt.failure != Failure::kNone && error_msg != nullptr) *error_msg = attempt.message;
  return attempt.failure == Failure::kNone;
}

// Forgets all frames, static edges included. Waiting lookups are not woken by this; they see it at
// their next attempt.
void BufferCore::clear() {
  std::lock_guard<std::mutex> lock(frames_->mutex);
  frames_->Clear();
}

}  // namespace tf2
