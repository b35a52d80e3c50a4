/*
 * Sorts a controller result into an error code and a message text, going by the JSON types it
 * finds.
 */
#include "network/process_imol_result.h"

#include "kelmon_sdk/error_code.h"
#include "network/json_wire.h"

namespace tarvo::internal {

void process_imol_result(const Json::Value& result, std::error_code& ec, std::string& text) {
  if (ec) return;
  if (result.isInt()) {
    ec = make_error_code(result.asInt());
    return;
  }
  if (!result.isObject()) return;
  // No return here: the text is read as well, with or without an error, so {"error": 5, "data":
  // "x"} gives both.
  if (const Json::Value* error = findMember(result, "error"); error && error->isInt()) {
    ec = make_error_code(error->asInt());
  }
  const Json::Value* data = findMember(result, "data");
  if (!data) return;
  if (data->isString()) {
    text = data->asString();
  } else if (const Json::Value* message = findMember(*data, "msg");
             message && message->isString()) {
    text = message->asString();
  }
}

}  // namespace tarvo::internal
