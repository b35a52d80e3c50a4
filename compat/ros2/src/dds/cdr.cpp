/*
 * Converts messages to and from CDR, the binary encoding used by DDS. A type's visit function
 * walks the fields and calls Value or BeginSequence for each, so one walk serves both the writer,
 * which appends to a buffer, and the reader, which moves a position through the sample. Both align
 * values relative to the end of the four-byte header, and must do so identically or the fields
 * would drift apart. The reader checks lengths against the bytes left and reports malformed
 * samples as CdrError.
 */
#include "ros2_compat/cdr.hpp"

#include <cstring>
#include <limits>

namespace ros2_compat {
namespace {

constexpr std::size_t kHeaderSize = 4;
constexpr uint8_t kCdrBigEndian = 0x00;
constexpr uint8_t kCdrLittleEndian = 0x01;

// Bytes needed to reach the next multiple of alignment: offset 5 with alignment 4 gives (4 - 1) %
// 4 = 3. The outer modulo turns a full step into 0 when the offset is already aligned.
std::size_t Padding(std::size_t offset, std::size_t alignment) {
  return (alignment - offset % alignment) % alignment;
}

// Reverses the bytes through a raw copy, which works for floating-point types too; for one-byte
// types the loop does nothing.
template <typename T>
T ByteSwapped(T value) {
  uint8_t raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(raw[i], raw[sizeof(T) - 1 - i]);
  std::memcpy(&value, raw, sizeof(T));
  return value;
}

}  // namespace

// --- writer ---------------------------------------------------------------------------------

CdrWriter::CdrWriter(std::size_t reserve) : CdrWriter(CdrBytes(), reserve) {}

CdrWriter::CdrWriter(CdrBytes buffer, std::size_t reserve) : bytes_(std::move(buffer)) {
  // Storage is reserved first; the assignment then replaces whatever the buffer passed in still
  // held with the four header bytes.
  bytes_.reserve(reserve);
  bytes_ = {0x00, kCdrLittleEndian, 0x00, 0x00};
}

template <typename T>
void CdrWriter::Primitive(T value) {
  static_assert(std::is_arithmetic_v<T>, "primitives only");
  // Alignment does not count the header. After a header and one byte the size is 5 and the offset
  // 1, so a uint32_t gets 3 zero bytes and begins at byte 8.
  bytes_.resize(bytes_.size() + Padding(bytes_.size() - kHeaderSize, sizeof(T)), 0);
  const std::size_t at = bytes_.size();
  bytes_.resize(at + sizeof(T));
  std::memcpy(bytes_.data() + at, &value, sizeof(T));
}

void CdrWriter::Count(std::size_t count) {
  // CDR counts have 32 bits; a larger size would be cut short by the cast.
  if (count > std::numeric_limits<uint32_t>::max()) throw CdrError("sequence too long for CDR");
  Primitive(static_cast<uint32_t>(count));
}

// A bool is written as one byte, 0 or 1, whatever its size in memory.
void CdrWriter::Value(const char*, bool& value) { Primitive<uint8_t>(value ? 1 : 0); }
void CdrWriter::Value(const char*, int8_t& value) { Primitive(value); }
void CdrWriter::Value(const char*, uint8_t& value) { Primitive(value); }
void CdrWriter::Value(const char*, int16_t& value) { Primitive(value); }
void CdrWriter::Value(const char*, uint16_t& value) { Primitive(value); }
void CdrWriter::Value(const char*, int32_t& value) { Primitive(value); }
void CdrWriter::Value(const char*, uint32_t& value) { Primitive(value); }
void CdrWriter::Value(const char*, int64_t& value) { Primitive(value); }
void CdrWriter::Value(const char*, uint64_t& value) { Primitive(value); }
void CdrWriter::Value(const char*, float& value) { Primitive(value); }
void CdrWriter::Value(const char*, double& value) { Primitive(value); }

void CdrWriter::Value(const char*, std::string& value) {
  // The count includes the terminating NUL: "abc" is written as 4, the three letters and a zero
  // byte.
  Count(value.size() + 1);
  bytes_.insert(bytes_.end(), value.begin(), value.end());
  bytes_.push_back(0);
}

// Wide strings carry their count of 16-bit units and no terminator.
void CdrWriter::Value(const char*, std::u16string& value) {
  Count(value.size());
  for (char16_t unit : value) Primitive(static_cast<uint16_t>(unit));
}

std::size_t CdrWriter::BeginSequence(const char*, std::size_t size, SequenceKind kind,
                                     std::size_t) {
  // Fixed arrays have a length both sides know from the type, so no count is written for them.
  if (kind != SequenceKind::kFixed) Count(size);
  return size;
}

// --- reader ---------------------------------------------------------------------------------

CdrReader::CdrReader(const uint8_t* data, std::size_t size)
    : data_(data), size_(size), at_(kHeaderSize) {
  // Must come before data[0] and data[1] are read. It also establishes that at_ does not exceed
  // size_, which Consume relies on.
  if (size < kHeaderSize) throw CdrError("sample shorter than its encapsulation header");
  if (data[0] != 0x00 || (data[1] != kCdrLittleEndian && data[1] != kCdrBigEndian)) {
    throw CdrError("sample is not plain CDR (encapsulation " + std::to_string(data[0]) + " " +
                   std::to_string(data[1]) + ")");
  }
  // Looks at the first byte of a 16-bit 1 in memory: it is 1 on a little-endian host and 0 on a
  // big-endian one.
  const bool little_endian_host = [] {
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
  }();
  // Swapping is needed only when sample and host differ: a little-endian sample on a little-endian
  // host gives true != true, hence false.
  swap_ = (data[1] == kCdrLittleEndian) != little_endian_host;
}

// Every read passes through here. Comparing with the bytes left, and not adding size to at_,
// avoids overflow, and at_ moves only after the check, so it never passes size_. The result points
// into the caller's data, which must outlive the reader.
const uint8_t* CdrReader::Consume(std::size_t size, const char* name) {
  if (size > size_ - at_) {
    throw CdrError(std::string("sample ends inside '") + name + "' at byte " + std::to_string(at_));
  }
  const uint8_t* start = data_ + at_;
  at_ += size;
  return start;
}

template <typename T>
T CdrReader::Primitive() {
  const std::size_t padding = Padding(at_ - kHeaderSize, sizeof(T));
  Consume(padding, "padding");
  T value;
  // memcpy is used because the sample's address need not be aligned for T, even where the offset
  // within the sample is.
  std::memcpy(&value, Consume(sizeof(T), "value"), sizeof(T));
  return swap_ ? ByteSwapped(value) : value;
}

// A count of elements that each take at least `element_size` bytes: more than the bytes left
// can hold is malformed, so nothing is ever sized from a count the sample cannot back.
uint32_t CdrReader::Count(const char* name, std::size_t element_size) {
  const uint32_t count = Primitive<uint32_t>();
  // Dividing avoids the overflow that count * element_size could cause. With 10 bytes left and
  // elements of 2 bytes, 5 is the largest count accepted.
  if (count > (size_ - at_) / element_size) {
    throw CdrError(std::string("'") + name + "' claims " + std::to_string(count) +
                   " elements with " + std::to_string(size_ - at_) + " bytes left");
  }
  return count;
}

// Any non-zero byte reads as true.
void CdrReader::Value(const char*, bool& value) { value = Primitive<uint8_t>() != 0; }
void CdrReader::Value(const char*, int8_t& value) { value = Primitive<int8_t>(); }
void CdrReader::Value(const char*, uint8_t& value) { value = Primitive<uint8_t>(); }
void CdrReader::Value(const char*, int16_t& value) { value = Primitive<int16_t>(); }
void CdrReader::Value(const char*, uint16_t& value) { value = Primitive<uint16_t>(); }
void CdrReader::Value(const char*, int32_t& value) { value = Primitive<int32_t>(); }
void CdrReader::Value(const char*, uint32_t& value) { value = Primitive<uint32_t>(); }
void CdrReader::Value(const char*, int64_t& value) { value = Primitive<int64_t>(); }
void CdrReader::Value(const char*, uint64_t& value) { value = Primitive<uint64_t>(); }
void CdrReader::Value(const char*, float& value) { value = Primitive<float>(); }
void CdrReader::Value(const char*, double& value) { value = Primitive<double>(); }

void CdrReader::Value(const char* name, std::string& value) {
  const uint32_t length = Count(name, 1);
  if (length == 0) {  // some writers send an empty string without its NUL
    value.clear();
    return;
  }
  const auto* text = reinterpret_cast<const char*>(Consume(length, name));
  if (text[length - 1] != '\0') {
    throw CdrError(std::string("string '") + name + "' lacks its terminating NUL");
  }
  // The count covers the NUL, which is not part of the value: a length of 4 yields 3 characters.
  value.assign(text, length - 1);
}

void CdrReader::Value(const char* name, std::u16string& value) {
  // Here the count is in 16-bit units, so each one must be backed by two bytes before the string
  // is resized.
  const uint32_t length = Count(name, sizeof(uint16_t));
  value.resize(length);
  for (char16_t& unit : value) unit = static_cast<char16_t>(Primitive<uint16_t>());
}

std::size_t CdrReader::BeginSequence(const char* name, std::size_t size, SequenceKind kind,
                                     std::size_t capacity) {
  if (kind == SequenceKind::kFixed) return size;
  // The element type is not known here, so the count is checked against the smallest size, one
  // byte each; reading the elements checks the rest.
  const uint32_t count = Count(name, 1);
  if (kind == SequenceKind::kBounded && count > capacity) {
    throw CdrError(std::string("'") + name + "' holds " + std::to_string(count) +
                   " elements, its bound is " + std::to_string(capacity));
  }
  return count;
}

// --- whole messages -------------------------------------------------------------------------

CdrBytes SerializeCdr(const TypeSupport& type, const void* message) {
  CdrWriter writer;
  SerializeCdr(type, message, writer);
  return writer.Release();
}

void SerializeCdr(const TypeSupport& type, const void* message, CdrWriter& writer) {
  // visit takes a mutable message because the reader fills one through the same function. The
  // writer only reads from it, so casting const away changes nothing.
  type.visit(const_cast<void*>(message), writer);
}

std::shared_ptr<void> DeserializeCdr(const TypeSupport& type, const uint8_t* data,
                                     std::size_t size) {
  // The header is checked here, before a message is created.
  CdrReader reader(data, size);
  std::shared_ptr<void> message = type.create();
  try {
    // Fields are filled in wire order; if a read throws, the partly filled message is released and
    // the caller gets none.
    type.visit(message.get(), reader);
  } catch (const std::length_error& error) {  // a fixed array or bound that does not fit
    throw CdrError(error.what());
  }
  return message;
}

}  // namespace ros2_compat
