// Fuzz target: bytes split into frames at carriage returns, as the link receives them, and each
// frame parsed and routed by the service, whose callbacks read what they are given. Nothing may
// throw or read out of bounds.
#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "network/kservice.h"

namespace {

// Touches every member, as a callback reading a message would.
void readAll(const Json::Value& value) {
  if (value.isObject() || value.isArray()) {
    for (const Json::Value& member : value) readAll(member);
  }
}

tarvo::KService& service() {
  static const std::unique_ptr<tarvo::KService> instance = [] {
    auto created = std::make_unique<tarvo::KService>();
    created->setMotionCallback(readAll);
    created->setNotificationCallback(readAll);
    return created;
  }();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t begin = 0;
  for (std::size_t end = input.find('\r'); end != std::string_view::npos;
       end = input.find('\r', begin)) {
    service().handleFrame(input.substr(begin, end - begin));
    begin = end + 1;
  }
  service().handleFrame(input.substr(begin));
  return 0;
}
