// Conversions between the transform library's types and geometry_msgs, and the transform of
// poses by a stamped transform.
#pragma once

#include "geometry_msgs/msg/point.hpp"
#include "geometry_msgs/msg/pose.hpp"
#include "geometry_msgs/msg/pose_stamped.hpp"
#include "geometry_msgs/msg/quaternion.hpp"
#include "geometry_msgs/msg/transform.hpp"
#include "geometry_msgs/msg/transform_stamped.hpp"
#include "geometry_msgs/msg/vector3.hpp"
#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Transform.h"
#include "tf2/LinearMath/Vector3.h"
#include "tf2/convert.h"

namespace tf2 {

inline geometry_msgs::msg::Vector3 toMsg(const tf2::Vector3& in) {
  geometry_msgs::msg::Vector3 out;
  out.x = in.x();
  out.y = in.y();
  out.z = in.z();
  return out;
}
inline void fromMsg(const geometry_msgs::msg::Vector3& in, tf2::Vector3& out) {
  out.setValue(in.x, in.y, in.z);
}

// The output is an argument here because an overload that differed from the Vector3 form only in
// its return type would not compile.
inline geometry_msgs::msg::Point& toMsg(const tf2::Vector3& in, geometry_msgs::msg::Point& out) {
  out.x = in.x();
  out.y = in.y();
  out.z = in.z();
  return out;
}
inline void fromMsg(const geometry_msgs::msg::Point& in, tf2::Vector3& out) {
  out.setValue(in.x, in.y, in.z);
}

inline geometry_msgs::msg::Quaternion toMsg(const tf2::Quaternion& in) {
  geometry_msgs::msg::Quaternion out;
  out.x = in.x();
  out.y = in.y();
  out.z = in.z();
  out.w = in.w();
  return out;
}
// setValue takes w last. The components are copied as they are, with no normalisation.
inline void fromMsg(const geometry_msgs::msg::Quaternion& in, tf2::Quaternion& out) {
  out.setValue(in.x, in.y, in.z, in.w);
}

// The rotation is worked out from the transform's 3x3 matrix, so a quaternion that went in as q
// may come out as −q, which is the same rotation.
inline geometry_msgs::msg::Transform toMsg(const tf2::Transform& in) {
  geometry_msgs::msg::Transform out;
  out.translation = toMsg(in.getOrigin());
  out.rotation = toMsg(in.getRotation());
  return out;
}
inline void fromMsg(const geometry_msgs::msg::Transform& in, tf2::Transform& out) {
  tf2::Vector3 origin;
  tf2::Quaternion rotation;
  fromMsg(in.translation, origin);
  fromMsg(in.rotation, rotation);
  // Building the matrix divides by the quaternion's squared length, so one of length 2 gives the
  // same rotation as its unit form. The quaternion must not be zero.
  out = tf2::Transform(rotation, origin);
}

inline geometry_msgs::msg::Pose& toMsg(const tf2::Transform& in, geometry_msgs::msg::Pose& out) {
  toMsg(in.getOrigin(), out.position);
  out.orientation = toMsg(in.getRotation());
  return out;
}
inline void fromMsg(const geometry_msgs::msg::Pose& in, tf2::Transform& out) {
  tf2::Vector3 position;
  tf2::Quaternion orientation;
  fromMsg(in.position, position);
  fromMsg(in.orientation, orientation);
  out = tf2::Transform(orientation, position);
}

// The pose moved by the transform; the orientation comes out of unit length.
template <>
inline void doTransform(const geometry_msgs::msg::Pose& data_in, geometry_msgs::msg::Pose& data_out,
                        const geometry_msgs::msg::TransformStamped& transform) {
  tf2::Transform motion;
  tf2::Transform pose;
  fromMsg(transform.transform, motion);
  fromMsg(data_in, pose);
  // The order matters: the transform acts on the pose from the left. With a motion of 90° about z
  // plus a shift of (1, 0, 0), a pose at (1, 0, 0) lands at (1, 1, 0). Both inputs are already
  // copied into locals, so `data_in` and `data_out` may be the same object.
  toMsg(motion * pose, data_out);
}

// As for a pose; the header becomes the transform's. The frame of `data_in` is not checked
// against the transform's child frame.
template <>
inline void doTransform(const geometry_msgs::msg::PoseStamped& data_in,
                        geometry_msgs::msg::PoseStamped& data_out,
                        const geometry_msgs::msg::TransformStamped& transform) {
  doTransform(data_in.pose, data_out.pose, transform);
  // The stamp is replaced along with the frame: a pose stamped 5 s, moved by a transform stamped 4
  // s, leaves stamped 4 s.
  data_out.header = transform.header;
}

}  // namespace tf2
