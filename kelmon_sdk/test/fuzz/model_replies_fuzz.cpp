// Fuzz target: bytes parsed as JSON, then the readers of the model's and force control's
// replies run on the value and on each of its members. They must never throw or read out of
// bounds.
#include <array>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "force_control/fc_replies.h"
#include "model/calc_replies.h"
#include "model/description_reader.h"
#include "network/json_wire.h"

namespace {

using namespace tarvo::internal;

void readReply(const Json::Value& value) {
  ArmDescription description;
  readArmDescription(value, description);
  std::array<double, 7> joints{};
  readIkReply(value, joints.data(), joints.size());
  tarvo::CartesianPosition posture;
  readFkReply(value, posture);
  std::error_code ec;
  replyToErrorCode(value, ec);
  std::array<double, 7> external{};
  std::array<double, 3> torque{};
  std::array<double, 3> force{};
  readEndTorque(value, joints.data(), external.data(), joints.size(), torque, force);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json::Value root;
  if (!parseFrame(std::string_view(reinterpret_cast<const char*>(data), size), root)) return 0;
  readReply(root);
  if (root.isArray() || root.isObject()) {
    for (const Json::Value& member : root) readReply(member);
  }
  return 0;
}
