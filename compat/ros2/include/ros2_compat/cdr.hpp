// Plain CDR (XCDR version 1) of any generated message, through its field visitor: the layout
// DDS peers put on the wire for ROS 2 types. A sample is a 4-byte encapsulation header and
// then the fields in declaration order, each primitive aligned to its size counted from the
// first byte after the header; strings are a uint32 length that counts the terminating NUL,
// the bytes and the NUL; dynamic and bounded sequences are a uint32 count and the elements;
// fixed arrays are the elements alone; nested messages are inline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ros2_compat/field_visitor.hpp"
#include "ros2_compat/type_support.hpp"

namespace ros2_compat {

using CdrBytes = std::vector<uint8_t>;

// A sample that does not fit its type: short, a length past the end, an unknown encoding.
class CdrError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes little-endian CDR, the encapsulation header first.
class CdrWriter : public FieldVisitor {
 public:
  explicit CdrWriter(std::size_t reserve = 256);
  // Writes into `buffer`, whatever it held dropped and its room kept, with room for at least
  // `reserve` bytes.
  explicit CdrWriter(CdrBytes buffer, std::size_t reserve = 256);
  const CdrBytes& Bytes() const { return bytes_; }
  CdrBytes Release() { return std::move(bytes_); }

  void Value(const char* name, bool& value) override;
  void Value(const char* name, int8_t& value) override;
  void Value(const char* name, uint8_t& value) override;
  void Value(const char* name, int16_t& value) override;
  void Value(const char* name, uint16_t& value) override;
  void Value(const char* name, int32_t& value) override;
  void Value(const char* name, uint32_t& value) override;
  void Value(const char* name, int64_t& value) override;
  void Value(const char* name, uint64_t& value) override;
  void Value(const char* name, float& value) override;
  void Value(const char* name, double& value) override;
  void Value(const char* name, std::string& value) override;
  void Value(const char* name, std::u16string& value) override;
  void BeginMessage(const char*, const char*) override {}
  void EndMessage() override {}
  std::size_t BeginSequence(const char* name, std::size_t size, SequenceKind kind,
                            std::size_t capacity) override;
  void EndSequence() override {}

 private:
  template <typename T>
  void Primitive(T value);
  void Count(std::size_t count);

  CdrBytes bytes_;
};

// Reads CDR of either byte order. Every length is checked against the bytes left before
// anything is allocated for it; a sample that does not fit throws CdrError.
class CdrReader : public FieldVisitor {
 public:
  CdrReader(const uint8_t* data, std::size_t size);

  void Value(const char* name, bool& value) override;
  void Value(const char* name, int8_t& value) override;
  void Value(const char* name, uint8_t& value) override;
  void Value(const char* name, int16_t& value) override;
  void Value(const char* name, uint16_t& value) override;
  void Value(const char* name, int32_t& value) override;
  void Value(const char* name, uint32_t& value) override;
  void Value(const char* name, int64_t& value) override;
  void Value(const char* name, uint64_t& value) override;
  void Value(const char* name, float& value) override;
  void Value(const char* name, double& value) override;
  void Value(const char* name, std::string& value) override;
  void Value(const char* name, std::u16string& value) override;
  void BeginMessage(const char*, const char*) override {}
  void EndMessage() override {}
  std::size_t BeginSequence(const char* name, std::size_t size, SequenceKind kind,
                            std::size_t capacity) override;
  void EndSequence() override {}

 private:
  template <typename T>
  T Primitive();
  uint32_t Count(const char* name, std::size_t element_size);
  const uint8_t* Consume(std::size_t size, const char* name);

  const uint8_t* const data_;
  const std::size_t size_;
  std::size_t at_;
  bool swap_ = false;
};

// A whole message to bytes.
CdrBytes SerializeCdr(const TypeSupport& type, const void* message);
// The fields of a message, after what `writer` holds already.
void SerializeCdr(const TypeSupport& type, const void* message, CdrWriter& writer);
// A fresh message of `type` read from a whole sample; throws CdrError.
std::shared_ptr<void> DeserializeCdr(const TypeSupport& type, const uint8_t* data,
                                     std::size_t size);

}  // namespace ros2_compat
