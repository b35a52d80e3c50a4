// Quality-of-service settings of publishers and subscriptions.
#pragma once

#include <cstddef>

#include "rmw/qos_profiles.h"
#include "rmw/types.h"

namespace rclcpp {

// Builds an rmw profile step by step. A history policy and depth come first, from KeepLast,
// KeepAll or an existing profile, and are laid over a base profile; the chained setters of QoS
// then change single policies in place. Later calls override earlier ones.
struct QoSInitialization {
  rmw_qos_history_policy_t history_policy;
  std::size_t depth;

  QoSInitialization(rmw_qos_history_policy_t history_policy, std::size_t depth)
      : history_policy(history_policy), depth(depth) {}
  // Takes only history and depth; the profile's other policies must be passed to QoS as its
  // initial profile.
  static QoSInitialization from_rmw(const rmw_qos_profile_t& profile) {
    return {profile.history, profile.depth};
  }
};

struct KeepLast : QoSInitialization {
  explicit KeepLast(std::size_t depth)
      : QoSInitialization(RMW_QOS_POLICY_HISTORY_KEEP_LAST, depth) {}
};

struct KeepAll : QoSInitialization {
  KeepAll() : QoSInitialization(RMW_QOS_POLICY_HISTORY_KEEP_ALL, 0) {}
};

class QoS {
 public:
  QoS(const QoSInitialization& initialization,
      const rmw_qos_profile_t& initial_profile = rmw_qos_profile_default)
      : profile_(initial_profile) {
    // These two replace what the base profile says: KeepLast(5) over a profile of depth 10 gives
    // depth 5.
    profile_.history = initialization.history_policy;
    profile_.depth = initialization.depth;
  }
  // Keep last `history_depth`, reliable, volatile.
  QoS(std::size_t history_depth)  // NOLINT: implicit as in ROS 2
      : QoS(KeepLast(history_depth)) {}

  QoS& keep_last(std::size_t depth) {
    profile_.history = RMW_QOS_POLICY_HISTORY_KEEP_LAST;
    profile_.depth = depth;
    return *this;
  }
  QoS& keep_all() {
    profile_.history = RMW_QOS_POLICY_HISTORY_KEEP_ALL;
    // Clears the depth left by an earlier keep_last, giving the same pair as KeepAll.
    profile_.depth = 0;
    return *this;
  }
  // Returns this object, so calls chain, as in QoS(10).reliable().transient_local().
  QoS& reliable() { return reliability(RMW_QOS_POLICY_RELIABILITY_RELIABLE); }
  QoS& best_effort() { return reliability(RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT); }
  QoS& reliability(rmw_qos_reliability_policy_t policy) {
    profile_.reliability = policy;
    return *this;
  }
  QoS& transient_local() { return durability(RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL); }
  QoS& durability_volatile() { return durability(RMW_QOS_POLICY_DURABILITY_VOLATILE); }
  QoS& durability(rmw_qos_durability_policy_t policy) {
    profile_.durability = policy;
    return *this;
  }

  // Writes through this reference change the settings directly.
  rmw_qos_profile_t& get_rmw_qos_profile() { return profile_; }
  const rmw_qos_profile_t& get_rmw_qos_profile() const { return profile_; }
  std::size_t depth() const { return profile_.depth; }

 private:
  rmw_qos_profile_t profile_;
};

}  // namespace rclcpp
