#include "model/calc_replies.h"

#include "kelmon_sdk/error_code.h"
#include "utils/json_convert.h"

namespace tarvo::internal {
namespace {

// The "data" member of an object reply, or null.
const Json::Value& replyData(const Json::Value& reply) {
  const Json::Value* data = reply.isObject() ? reply.find("data", "data" + 4) : nullptr;
  return data != nullptr ? *data : Json::Value::nullSingleton();
}

}  // namespace

std::error_code calcReplyError(const Json::Value& reply) {
  if (reply.isObject() && reply.isMember("error")) {
    return make_error_code(ApiErrorCode::ikError);
  }
  if (reply.isInt()) return make_error_code(reply.asInt());
  return {};
}

std::error_code readIkReply(const Json::Value& reply, double* joints, std::size_t count) {
  if (const std::error_code error = calcReplyError(reply)) return error;
  if (jsonToDoubles(replyData(reply), joints, count) != 0) {
    return make_error_code(ApiErrorCode::axisMismatch);
  }
  return {};
}

std::error_code readFkReply(const Json::Value& reply, CartesianPosition& posture) {
  if (const std::error_code error = calcReplyError(reply)) return error;
  const Json::Value& data = replyData(reply);
  std::array<double, 6> pose{};
  if (jsonToFrameArray(data, pose) != 0) return make_error_code(ApiErrorCode::axisMismatch);
  posture = jsonToCartesianPosition(data);
  return {};
}

}  // namespace tarvo::internal
