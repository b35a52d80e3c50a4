// JSON messages as the controller's TCP channels carry them: one compact JSON text followed by
// one carriage return, with no other framing.
#pragma once

#include <json/value.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::internal {

inline constexpr char kFrameDelimiter = '\r';

// `message` written compactly (no blanks, members in ascending byte order of their names, reals
// with 17 significant digits), followed by one carriage return.
std::string toFrame(const Json::Value& message);

// The bytes of one outgoing frame: in place up to kInlineSize, on the heap beyond.
class FrameBuffer {
 public:
  static constexpr std::size_t kInlineSize = 256;

  void append(std::string_view text);
  std::string_view view() const;

 private:
  std::array<char, kInlineSize> inline_;
  std::size_t inline_size_ = 0;
  bool on_heap_ = false;
  std::string heap_;
};

// Appends the frame of {kind: {name: params}, "id": id} to `out`, byte for byte as toFrame
// writes it. Without allocation while `kind` and `name` need no escape in JSON text and the
// parameters are null, boolean or integer.
void writeNamedRequest(const std::string& kind, const std::string& name, const Json::Value& params,
                       std::uint64_t id, FrameBuffer& out);

// Parses a received frame up to its last carriage return, or whole when it has none; comments
// are allowed. False, with `out` unspecified, when it is not JSON (nesting too deep included).
bool parseFrame(std::string_view frame, Json::Value& out);

// The member `name` of `value`; null when `value` is not an object or lacks it.
const Json::Value* findMember(const Json::Value& value, const std::string& name);
// The member `inner` of the object member `outer` of `value`, as findMember.
const Json::Value* findMember(const Json::Value& value, const std::string& outer,
                              const std::string& inner);

}  // namespace tarvo::internal
