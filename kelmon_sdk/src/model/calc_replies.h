// The controller's answers to "sys.calc.ik" and "sys.calc.fk".
#pragma once

#include <json/value.h>

#include <cstddef>
#include <system_error>

#include "kelmon_sdk/types.h"

namespace tarvo::internal {

// The reply's error: -32 for an object with an "error" member (whatever it holds), the code
// of an integer reply (0 holds none), nothing otherwise.
std::error_code calcReplyError(const Json::Value& reply);

// The "data" array's first `count` numbers into `joints`: the reply's error, else 261 (and
// nothing written) without them. Null and booleans are no numbers.
std::error_code readIkReply(const Json::Value& reply, double* joints, std::size_t count);

// The "data" posture into `posture`: the reply's error, else 261 (and `posture` untouched)
// without three numbers in its "trans" and in its "rot", or with an "elb" that is no number.
std::error_code readFkReply(const Json::Value& reply, CartesianPosition& posture);

}  // namespace tarvo::internal
