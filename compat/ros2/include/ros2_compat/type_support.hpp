// What a transport knows of a message type without knowing the type itself.
#pragma once

#include <memory>

#include "ros2_compat/field_visitor.hpp"
#include "rosidl_runtime_cpp/traits.hpp"

namespace ros2_compat {

struct TypeSupport {
  const char* name;                                    // "pkg/msg/Name"
  std::shared_ptr<void> (*create)();                   // a default-constructed message
  std::shared_ptr<void> (*copy)(const void* message);  // a copy of a message
  // Visits the fields of a message: the hook through which a transport serialises and
  // deserialises it (a writer is handed the message as it is, a reader a fresh one).
  void (*visit)(void* message, FieldVisitor& visitor);
};

struct ServiceTypeSupport {
  const char* name;  // "pkg/srv/Name"
  const TypeSupport* request;
  const TypeSupport* response;
};

template <typename MessageT>
const TypeSupport& GetTypeSupport() {
  static const TypeSupport support{
      rosidl_generator_traits::name<MessageT>(),
      [] { return std::static_pointer_cast<void>(std::make_shared<MessageT>()); },
      [](const void* message) {
        return std::static_pointer_cast<void>(
            std::make_shared<MessageT>(*static_cast<const MessageT*>(message)));
      },
      [](void* message, FieldVisitor& visitor) {
        VisitFields(*static_cast<MessageT*>(message), visitor);
      }};
  return support;
}

template <typename ServiceT>
const ServiceTypeSupport& GetServiceTypeSupport() {
  static const ServiceTypeSupport support{rosidl_generator_traits::name<ServiceT>(),
                                          &GetTypeSupport<typename ServiceT::Request>(),
                                          &GetTypeSupport<typename ServiceT::Response>()};
  return support;
}

}  // namespace ros2_compat
