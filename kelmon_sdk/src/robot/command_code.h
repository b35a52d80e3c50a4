// The robot operations' plain command: one request whose answer is its code.
#pragma once

#include <json/value.h>

#include <chrono>
#include <string>
#include <system_error>

#include "kelmon_sdk/error_code.h"
#include "network/kservice.h"
#include "network/link_timeouts.h"
#include "robot/reply_readers.h"

namespace tarvo::internal {

// Sends command `name` with `params` and waits up to `timeout`: `ec` is the request's failure,
// else the answer's code (257 for an answer that is no integer).
inline void commandForCode(KService& service, const std::string& name, const Json::Value& params,
                           std::error_code& ec, std::chrono::nanoseconds timeout) {
  Json::Value reply;
  service.command(name, params, reply, ec, timeout);
  if (!ec) ec = make_error_code(readCommandCode(reply));
}

// The same with the link's request wait.
inline void commandForCode(KService& service, const std::string& name, const Json::Value& params,
                           std::error_code& ec) {
  commandForCode(service, name, params, ec, LinkTimeouts::current().request);
}

}  // namespace tarvo::internal
