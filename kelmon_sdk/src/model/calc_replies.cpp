/*
 * Checks and decodes the controller's kinematics replies. Both readers first let calcReplyError
 * look for a reported error, then validate the "data" member, and touch the caller's output only
 * when that succeeded.
 */
#include "model/calc_replies.h"

#include <string>

#include "kelmon_sdk/error_code.h"
#include "network/json_wire.h"
#include "utils/json_convert.h"
#include "utils/json_numbers.h"

namespace tarvo::internal {
namespace {

// The member `key` of an object, or null.
const Json::Value& memberOf(const Json::Value& value, const std::string& key) {
  const Json::Value* found = findMember(value, key);
  // The null singleton has static lifetime, so the returned reference stays valid when the member
  // is absent.
  return found != nullptr ? *found : Json::Value::nullSingleton();
}

}  // namespace

std::error_code calcReplyError(const Json::Value& reply) {
  // The object test must come first, since isMember may only be asked of an object or null.
  if (reply.isObject() && reply.isMember("error")) {
    return make_error_code(ApiErrorCode::ikError);
  }
  if (reply.isInt()) return make_error_code(reply.asInt());
  return {};
}

std::error_code readIkReply(const Json::Value& reply, double* joints, std::size_t count) {
  if (const std::error_code error = calcReplyError(reply)) return error;
  if (!readNumbers(memberOf(reply, "data"), joints, count)) {
    return make_error_code(ApiErrorCode::axisMismatch);
  }
  return {};
}

std::error_code readFkReply(const Json::Value& reply, CartesianPosition& posture) {
  if (const std::error_code error = calcReplyError(reply)) return error;
  const Json::Value& data = memberOf(reply, "data");
  // `pose` is scratch space that only proves the numbers are there; the conversion below reads
  // `data` afresh.
  std::array<double, 6> pose{};
  const Json::Value* elbow = findMember(data, "elb");
  if (!readNumbers(memberOf(data, "trans"), pose.data(), 3) ||
      !readNumbers(memberOf(data, "rot"), pose.data() + 3, 3) ||
      (elbow != nullptr && !isNumber(*elbow))) {
    return make_error_code(ApiErrorCode::axisMismatch);
  }
  posture = jsonToCartesianPosition(data);
  return {};
}

}  // namespace tarvo::internal
