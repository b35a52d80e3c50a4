#include "network/json_wire.h"

#include <json/reader.h>
#include <json/writer.h>

#include <exception>

namespace tarvo::internal {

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
