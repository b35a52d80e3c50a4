// The controller's answers to the force-control commands and to the end-torque gets.
#pragma once

#include <json/value.h>

#include <array>
#include <cstddef>
#include <system_error>

namespace tarvo::internal {

// Unless `ec` already holds an error: an integer reply becomes the code (0 holds none), one
// beyond int gives -260; so does the "error" member of an object reply when it is a number or
// a boolean that fits an int; any other "error" gives -260. Other replies leave `ec` clear.
void replyToErrorCode(const Json::Value& reply, std::error_code& ec);

// Reads "joint" and "external" (`axes` numbers each), then "cart" "force" and "cart" "torque"
// (3 each), stopping at the first that is missing, short or holds a non-number (null and
// booleans included): 261, the arrays read before it keeping their new values. An integer
// reply is the controller's code, and 261 when it is 0.
std::error_code readEndTorque(const Json::Value& reply, double* joint, double* external,
                              std::size_t axes, std::array<double, 3>& cartTorque,
                              std::array<double, 3>& cartForce);

}  // namespace tarvo::internal
