// Compile-time facts about generated interface types.
#pragma once

#include <type_traits>

namespace rosidl_generator_traits {

// "pkg::msg::Name", specialised for every generated type.
template <typename T>
inline const char* data_type();

// "pkg/msg/Name", specialised for every generated type.
template <typename T>
inline const char* name();

template <typename T>
struct is_message : std::false_type {};

template <typename T>
struct is_service : std::false_type {};

template <typename T>
struct is_service_request : std::false_type {};

template <typename T>
struct is_service_response : std::false_type {};

template <typename T>
struct is_action : std::false_type {};

}  // namespace rosidl_generator_traits
