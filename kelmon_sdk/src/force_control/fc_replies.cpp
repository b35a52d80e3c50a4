/*
 * Interprets the controller's JSON answers, giving a std::error_code for plain commands and also
 * filling the caller's arrays for torque reads. Malformed answers become error codes too.
 */
#include "force_control/fc_replies.h"

#include <cstring>

#include "kelmon_sdk/error_code.h"
#include "utils/json_numbers.h"

namespace tarvo::internal {
namespace {

// A non-object or an absent key gives the shared null value, so lookups can be chained without
// checks between them, as readEndTorque does with "cart". The object test must come first, since
// find does not accept other types such as numbers.
const Json::Value& fcMember(const Json::Value& value, const char* key) {
  const Json::Value* found = value.isObject() ? value.find(key, key + std::strlen(key)) : nullptr;
  return found != nullptr ? *found : Json::Value::nullSingleton();
}

}  // namespace

void replyToErrorCode(const Json::Value& reply, std::error_code& ec) {
  if (ec) return;
  if (reply.isInt()) {
    ec = make_error_code(reply.asInt());
    return;
  }
  // An integer no code can be: not a success.
  if (reply.type() == Json::intValue || reply.type() == Json::uintValue) {
    ec = make_error_code(ApiErrorCode::protocolMismatch);
    return;
  }
  if (!reply.isObject() || !reply.isMember("error")) return;
  const Json::Value& error = reply["error"];
  // The convertibility test guards asInt, which throws on numbers outside int. A real such as 2.7
  // passes and is cut to 2, and true becomes 1.
  if ((error.isNumeric() || error.isBool()) && error.isConvertibleTo(Json::intValue)) {
    ec = make_error_code(error.asInt());
  } else {
    ec = make_error_code(ApiErrorCode::protocolMismatch);
  }
}

std::error_code readEndTorque(const Json::Value& reply, double* joint, double* external,
                              std::size_t axes, std::array<double, 3>& cartTorque,
                              std::array<double, 3>& cartForce) {
  const std::error_code mismatch = make_error_code(ApiErrorCode::axisMismatch);
  // A 0 would mean success for a plain command, but here it brings no torques, so it counts as a
  // mismatch.
  if (reply.isInt()) return reply.asInt() == 0 ? mismatch : make_error_code(reply.asInt());
  const Json::Value& cart = fcMember(reply, "cart");
  const bool complete = readNumbers(fcMember(reply, "joint"), joint, axes) &&
                        readNumbers(fcMember(reply, "external"), external, axes) &&
                        readNumbers(fcMember(cart, "force"), cartForce.data(), 3) &&
                        readNumbers(fcMember(cart, "torque"), cartTorque.data(), 3);
  return complete ? std::error_code() : mismatch;
}

}  // namespace tarvo::internal
