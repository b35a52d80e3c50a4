// The non-real-time queue's handling of the controller's motion messages: replies to queued
// commands and "move.last_error_with_setting" notifications. A member of the wrong kind counts
// as missing.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/format.h"
#include "motion_control/nrt_queue.h"
#include "network/json_wire.h"
#include "utils/global_logger.h"

namespace tarvo {
namespace {

using internal::findMember;
using internal::NrtQueue;

// The general status errors: emergency stop, wrong mode, motor power, task space, control
// mode, robot moving.
constexpr int kFirstStatusError = -20;
// Both ends belong to the range: -20 and -3 count as status errors, -2 and 0 do not.
constexpr int kLastStatusError = -3;

// These two codes make handleNotification empty the queue without turning them into an error code.
constexpr int kProtocolParsingError = -257;
constexpr int kGeneralFailure = -1;
// An "ik" message reports its error this far below the IK error codes' base.
constexpr int kIkOffset = 32;

// A missing value and one that is not a string both give an empty text.
std::string textOf(const Json::Value* value) {
  return value && value->isString() ? value->asString() : std::string();
}

std::optional<int> intOf(const Json::Value* value) {
  if (value && value->isInt()) return value->asInt();
  return std::nullopt;
}

// The decimal integer at the start of `text` (after blanks); none when there is none or it
// does not fit an int.
std::optional<int> leadingInteger(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but never resets it, so an old ERANGE would otherwise reject a
  // good number. The comparison with the int limits matters where long is wider than int.
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

// Only an object under "c" makes the message a reply; with "c" missing or of another kind it is
// handled as a notification.
void NrtQueue::handleMotionMessage(const Json::Value& message) {
  const Json::Value* replies = findMember(message, "c");
  if (replies && replies->isObject()) {
    handleReply(message, *replies);
  } else {
    handleNotification(message);
  }
}

// Each code in the status range empties the queue and is reported under the message's own id, so
// two such codes give two updates with the same id. Other values are skipped.
void NrtQueue::handleReply(const Json::Value& message, const Json::Value& replies) {
  for (const Json::Value& reply : replies) {
    const std::optional<int> code = intOf(&reply);
    if (!code || *code < kFirstStatusError || *code > kLastStatusError) continue;
    clearCmdQueue();
    std::string id = textOf(findMember(message, "id"));
    std::string custom;
    truncCmdId(id, custom);
    updateExecuteInfo({{"cmdID", id},
                       {"error", internal::make_error_code(*code)},
                       {"wayPointIndex", 0},
                       {"reachTarget", false},
                       {"remark", std::string()},
                       {"customInfo", custom}},
                      true);
  }
}

void NrtQueue::handleNotification(const Json::Value& message) {
  const Json::Value* found = findMember(message, "n", "move.last_error_with_setting");
  // A shared null value stands in for a missing event or missing data, so the lookups below fall
  // back to their defaults: empty text, point 0 and no error.
  const Json::Value& event = found ? *found : Json::Value::nullSingleton();
  const Json::Value* data = findMember(event, "data");
  const Json::Value& details = data ? *data : Json::Value::nullSingleton();

  const std::optional<int> error = intOf(findMember(event, "error"));
  std::error_code code;
  bool abort = false;
  if (error) {
    abort = *error == kProtocolParsingError || *error == kGeneralFailure;
    if (!abort) code = internal::make_error_code(*error);
  }

  std::string id = textOf(findMember(details, "id"));
  // Looked up before truncCmdId receives the id, since that call may alter it.
  const bool hasHash = id.find('#') != std::string::npos;
  std::string custom;
  truncCmdId(id, custom);
  const int point = intOf(findMember(details, "point")).value_or(0);
  const std::string text = textOf(findMember(details, "msg"));
  const bool finish = text.find("finish") != std::string::npos;
  std::string remark;
  // The remark comes from the number after the first colon: a text of "finish:-10" yields the
  // message of error -10. Without a number there the remark stays empty.
  if (const std::size_t colon = text.find(':'); finish && colon != std::string::npos) {
    if (const std::optional<int> reported = leadingInteger(text.substr(colon + 1))) {
      remark = internal::make_error_code(*reported).message();
    }
  }
  if (text.find("ik") != std::string::npos) {
    // An error of -10 becomes -42, and a missing one counts as 0 and becomes -32. The wider type
    // keeps the subtraction from overflowing near INT_MIN, and the next line limits the result.
    // This code replaces the one set above.
    const long long ikCode = static_cast<long long>(error.value_or(0)) - kIkOffset;
    code = internal::make_error_code(static_cast<int>(std::max<long long>(ikCode, INT_MIN)));
  }

  internal::traceLine(service_->logger(), spdlog::level::info,
                      "uid: {} | Notified {} [{}] finish:{} ({})", internal::GlobalLogger::uid, id,
                      point, finish, code.value());
  // An error outranks a finish: it empties the whole queue, whereas a finished command takes just
  // one off the in-flight count, and only if its id had a '#'.
  if (code || abort) {
    clearCmdQueue();
  } else if (finish && hasHash) {
    subtractInFlight(1);
  }
  // Comes after the queue and the count have changed, so the woken sender finds the new state.
  wakeSender();
  // The last argument is true for a finish, an error code or a remark. A message that merely
  // reports a way point passes false, while handleReply passes true each time.
  updateExecuteInfo({{"cmdID", id},
                     {"error", code},
                     {"wayPointIndex", point},
                     {"reachTarget", finish},
                     {"remark", remark},
                     {"customInfo", custom}},
                    finish || code || !remark.empty());
}

}  // namespace tarvo
