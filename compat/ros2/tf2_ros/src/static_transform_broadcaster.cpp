/*
 * Merges new transforms into the stored message, then publishes that whole message, all under one
 * mutex.
 */
#include "tf2_ros/static_transform_broadcaster.h"

#include <algorithm>

namespace tf2_ros {

void StaticTransformBroadcaster::sendTransform(
    const geometry_msgs::msg::TransformStamped& transform) {
  sendTransform(std::vector<geometry_msgs::msg::TransformStamped>{transform});
}

void StaticTransformBroadcaster::sendTransform(
    const std::vector<geometry_msgs::msg::TransformStamped>& transforms) {
  // Held through the publish as well: otherwise an older set could go out after a newer one and
  // become the message kept for late listeners.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& transform : transforms) {
    // The entry is looked up anew for each transform, so the last of several with one child frame
    // in a batch wins.
    auto same_child = std::find_if(
        sent_.transforms.begin(), sent_.transforms.end(),
        [&](const auto& kept) { return kept.child_frame_id == transform.child_frame_id; });
    if (same_child != sent_.transforms.end()) {
      *same_child = transform;
    } else {
      sent_.transforms.push_back(transform);
    }
  }
  publisher_->publish(sent_);
}

}  // namespace tf2_ros
