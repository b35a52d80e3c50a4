// Conversion between transform-library types and their messages, and the transform of data by
// a stamped transform. The conversions themselves (toMsg, fromMsg) and the doTransform of each
// message type come with the headers of those types, such as tf2_geometry_msgs.
#pragma once

#include <type_traits>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "rosidl_runtime_cpp/traits.hpp"

namespace tf2 {

// `data_out` is `data_in` transformed by `transform`.
template <class T>
void doTransform(const T& data_in, T& data_out,
                 const geometry_msgs::msg::TransformStamped& transform);

namespace impl {

template <class A, class B>
auto ToMessage(const A& a, B& b, int) -> decltype(toMsg(a, b), void()) {
  toMsg(a, b);
}
template <class A, class B>
void ToMessage(const A& a, B& b, long) {
  b = toMsg(a);
}

}  // namespace impl

// From a message to a library type, from a library type to a message, or a plain copy.
template <class A, class B>
void convert(const A& a, B& b) {
  constexpr bool kFromMessage = rosidl_generator_traits::is_message<A>::value;
  constexpr bool kToMessage = rosidl_generator_traits::is_message<B>::value;
  if constexpr (std::is_same_v<A, B>) {
    b = a;
  } else if constexpr (kFromMessage && !kToMessage) {
    fromMsg(a, b);
  } else {
    static_assert(!kFromMessage && kToMessage, "convert needs a message on one side only");
    impl::ToMessage(a, b, 0);
  }
}

}  // namespace tf2
