// Type-erased access to the fields of any generated message, in declaration order. This is
// the hook through which messages are written out (YAML, serialisation for a wire transport)
// and read back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "rosidl_runtime_cpp/bounded_vector.hpp"
#include "rosidl_runtime_cpp/traits.hpp"

namespace ros2_compat {

enum class SequenceKind { kDynamic, kBounded, kFixed };

// Receives the fields of a message one at a time. Nested messages are bracketed by
// BeginMessage/EndMessage, sequences by BeginSequence/EndSequence; elements of a sequence
// come with an empty name. A visitor that reads values in (a deserialiser) writes them into
// the references it gets; one that writes values out must leave them unchanged, since it is
// also handed const messages.
class FieldVisitor {
 public:
  virtual ~FieldVisitor() = default;

  virtual void Value(const char* name, bool& value) = 0;
  virtual void Value(const char* name, int8_t& value) = 0;
  virtual void Value(const char* name, uint8_t& value) = 0;
  virtual void Value(const char* name, int16_t& value) = 0;
  virtual void Value(const char* name, uint16_t& value) = 0;
  virtual void Value(const char* name, int32_t& value) = 0;
  virtual void Value(const char* name, uint32_t& value) = 0;
  virtual void Value(const char* name, int64_t& value) = 0;
  virtual void Value(const char* name, uint64_t& value) = 0;
  virtual void Value(const char* name, float& value) = 0;
  virtual void Value(const char* name, double& value) = 0;
  virtual void Value(const char* name, std::string& value) = 0;
  virtual void Value(const char* name, std::u16string& value) = 0;

  // `type_name` is the nested message's "pkg/msg/Name".
  virtual void BeginMessage(const char* name, const char* type_name) = 0;
  virtual void EndMessage() = 0;

  // A sequence that holds `size` elements begins. Returns how many elements follow: a
  // writer returns `size`, a reader the count it read. Dynamic and bounded sequences are
  // resized to it; a fixed array or a bounded sequence rejects a count beyond `capacity`.
  virtual std::size_t BeginSequence(const char* name, std::size_t size, SequenceKind kind,
                                    std::size_t capacity) = 0;
  virtual void EndSequence() = 0;
};

namespace detail {

template <typename T>
struct Sequence : std::false_type {};

template <typename T, typename A>
struct Sequence<std::vector<T, A>> : std::true_type {
  static constexpr SequenceKind kKind = SequenceKind::kDynamic;
  static constexpr std::size_t kCapacity = 0;
};

template <typename T, std::size_t N, typename A>
struct Sequence<rosidl_runtime_cpp::BoundedVector<T, N, A>> : std::true_type {
  static constexpr SequenceKind kKind = SequenceKind::kBounded;
  static constexpr std::size_t kCapacity = N;
};

template <typename T, std::size_t N>
struct Sequence<std::array<T, N>> : std::true_type {
  static constexpr SequenceKind kKind = SequenceKind::kFixed;
  static constexpr std::size_t kCapacity = N;
};

template <typename T>
void VisitField(const char* name, T& field, FieldVisitor& visitor);

template <typename SequenceT>
void VisitSequence(const char* name, SequenceT& sequence, FieldVisitor& visitor) {
  using Traits = Sequence<SequenceT>;
  const std::size_t count =
      visitor.BeginSequence(name, sequence.size(), Traits::kKind, Traits::kCapacity);
  if constexpr (Traits::kKind == SequenceKind::kFixed) {
    if (count != sequence.size()) {
      throw std::length_error(std::string("fixed array '") + name + "' needs " +
                              std::to_string(sequence.size()) + " elements");
    }
  } else if (count != sequence.size()) {
    sequence.resize(count);  // a bounded sequence throws past its bound
  }
  for (std::size_t i = 0; i < count; ++i) {
    if constexpr (std::is_same_v<typename SequenceT::value_type, bool>) {
      bool element = sequence[i];  // std::vector<bool> hands out proxies
      visitor.Value("", element);
      sequence[i] = element;
    } else {
      VisitField("", sequence[i], visitor);
    }
  }
  visitor.EndSequence();
}

}  // namespace detail

// Hands every field of `message` to `visitor`, recursing into nested messages.
template <typename MessageT>
void VisitFields(MessageT& message, FieldVisitor& visitor) {
  visit_fields(message, [&visitor](const char* name, auto& field) {
    detail::VisitField(name, field, visitor);
  });
}

// For visitors that only write values out.
template <typename MessageT>
void VisitFields(const MessageT& message, FieldVisitor& visitor) {
  VisitFields(const_cast<MessageT&>(message), visitor);
}

template <typename T>
void detail::VisitField(const char* name, T& field, FieldVisitor& visitor) {
  if constexpr (rosidl_generator_traits::is_message<T>::value) {
    visitor.BeginMessage(name, rosidl_generator_traits::name<T>());
    VisitFields(field, visitor);
    visitor.EndMessage();
  } else if constexpr (Sequence<T>::value) {
    VisitSequence(name, field, visitor);
  } else {
    visitor.Value(name, field);
  }
}

}  // namespace ros2_compat
