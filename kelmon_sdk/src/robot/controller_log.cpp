// BaseRobot: the newest entries of the controller's log of user-visible events, by level.
#include <set>
#include <vector>

#include "errors/language.h"
#include "kelmon_sdk/error_code.h"
#include "network/link_timeouts.h"
#include "robot/reply_readers.h"
#include "robot_impl/robot_impl.h"
#include "utils/utils.h"

namespace tarvo {
namespace {

constexpr unsigned int kMostLogEntries = 10;

// The level's name in the filter; null for a value outside the table.
const char* logLevelName(LogInfo::Level level) {
  // There is no default case, so a compiler can warn when an enumerator is added without a name
  // here.
  switch (level) {
    case LogInfo::info:
      return "info";
    case LogInfo::warning:
      return "warning";
    case LogInfo::error:
      return "error";
  }
  return nullptr;
}

}  // namespace

std::vector<LogInfo> BaseRobot::queryControllerLog(unsigned int count,
                                                   const std::set<LogInfo::Level>& levels,
                                                   std::error_code& ec) noexcept {
  // An out-of-range count is corrected, not refused: 25 becomes 10 and 0 becomes 1, with a printed
  // message, and `ec` is not touched for it.
  if (count > kMostLogEntries) {
    internal::printError("Exceed the maximum query number");
    count = kMostLogEntries;
  } else if (count == 0) {
    internal::printError("Exceed the minimum query number");
    count = 1;
  }
  Json::Value params;
  params["limit"] = count;
  params["offset"] = 0;
  // Newest first with offset 0, so the limit cuts off the oldest entries.
  params["order"] = "time DESC";
  // Made an array explicitly, so that an empty set of levels goes out as [] and not as null.
  // `names` refers into `params`, so the appends below fill the request in place.
  Json::Value& names = params["filter"]["level"] = Json::Value(Json::arrayValue);
  for (const LogInfo::Level level : levels) {
    // A level without a name is left out of the filter; the query still runs with the others.
    if (const char* name = logLevelName(level)) names.append(name);
  }
  Json::Value reply;
  impl_->service_->command("user_log.query", params, reply, ec,
                           internal::LinkTimeouts::current().request);
  if (ec) return {};
  std::vector<LogInfo> entries;
  // Entries read before the mismatch was found are discarded with the local vector, so the caller
  // gets an empty list.
  if (!internal::readLogEntries(reply, entries)) {
    ec = internal::ApiErrorCode::protocolMismatch;
    return {};
  }
  // The texts are converted from UTF-8 to GBK only for language index 0; for other indexes they
  // are returned as they were read.
  if (internal::languageIndex() == 0) {
    for (LogInfo& entry : entries) {
      entry.time = internal::EncodingConverter::Utf8ToGbk(entry.time);
      entry.content = internal::EncodingConverter::Utf8ToGbk(entry.content);
      entry.repair = internal::EncodingConverter::Utf8ToGbk(entry.repair);
    }
  }
  return entries;
}

}  // namespace tarvo
