#include "network/json_wire.h"

#include <json/reader.h>
#include <json/writer.h>

#include <charconv>
#include <cstring>
#include <exception>

namespace tarvo::internal {
namespace {

// Printable ASCII but the quote and the backslash: the text stands in JSON as it is.
bool needsNoEscape(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  }
  return true;
}

void appendQuoted(std::string_view text, FrameBuffer& out) {
  out.append("\"");
  out.append(text);
  out.append("\"");
}

template <typename Integer>
void appendInteger(Integer value, FrameBuffer& out) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  out.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// `value` as toFrame writes it inside a message.
void appendValue(const Json::Value& value, FrameBuffer& out) {
  switch (value.type()) {
    case Json::nullValue:
      out.append("null");
      return;
    case Json::booleanValue:
      out.append(value.asBool() ? "true" : "false");
      return;
    case Json::intValue:
      appendInteger(value.asLargestInt(), out);
      return;
    case Json::uintValue:
      appendInteger(value.asLargestUInt(), out);
      return;
    default: {
      const std::string frame = toFrame(value);
      out.append(std::string_view(frame).substr(0, frame.size() - 1));
    }
  }
}

void appendId(std::uint64_t id, FrameBuffer& out) {
  out.append("\"id\":");
  appendInteger(id, out);
}

}  // namespace

void FrameBuffer::append(std::string_view text) {
  if (!on_heap_ && text.size() <= kInlineSize - inline_size_) {
    std::memcpy(inline_.data() + inline_size_, text.data(), text.size());
    inline_size_ += text.size();
    return;
  }
  if (!on_heap_) {
    heap_.assign(inline_.data(), inline_size_);
    on_heap_ = true;
  }
  heap_.append(text);
}

std::string_view FrameBuffer::view() const {
  return on_heap_ ? std::string_view(heap_) : std::string_view(inline_.data(), inline_size_);
}

void writeNamedRequest(const std::string& kind, const std::string& name, const Json::Value& params,
                       std::uint64_t id, FrameBuffer& out) {
  if (!needsNoEscape(kind) || !needsNoEscape(name)) {
    Json::Value message;
    message[kind][name] = params;
    message["id"] = Json::UInt64(id);
    out.append(toFrame(message));
    return;
  }
  // Members in ascending byte order of their names, as the writer puts them.
  const bool idFirst = std::string_view("id") < kind;
  out.append("{");
  if (idFirst) {
    appendId(id, out);
    out.append(",");
  }
  appendQuoted(kind, out);
  out.append(":{");
  appendQuoted(name, out);
  out.append(":");
  appendValue(params, out);
  out.append("}");
  if (!idFirst) {
    out.append(",");
    appendId(id, out);
  }
  out.append("}\r");
}

std::string toFrame(const Json::Value& message) {
  // One per call: a thread's own writer is gone while objects that send from their
  // destructors at exit (a motion queue ending its subscription) still run.
  Json::FastWriter writer;
  std::string text = writer.write(message);
  text.back() = kFrameDelimiter;  // the writer ends its text with one line feed
  return text;
}

bool parseFrame(std::string_view frame, Json::Value& out) {
  const std::size_t end = frame.rfind(kFrameDelimiter);
  if (end != std::string_view::npos) frame = frame.substr(0, end);
  thread_local Json::Reader reader(Json::Features::all());
  try {
    return reader.parse(frame.data(), frame.data() + frame.size(), out, true);
  } catch (const std::exception&) {  // the reader's nesting limit, or memory
    return false;
  }
}

const Json::Value* findMember(const Json::Value& value, const std::string& name) {
  if (!value.isObject()) return nullptr;
  return value.find(name.data(), name.data() + name.size());
}

const Json::Value* findMember(const Json::Value& value, const std::string& outer,
                              const std::string& inner) {
  const Json::Value* object = findMember(value, outer);
  return object ? findMember(*object, inner) : nullptr;
}

}  // namespace tarvo::internal
