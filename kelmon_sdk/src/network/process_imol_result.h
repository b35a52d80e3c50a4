// Reading an operation result in the controller's result convention.
#pragma once

#include <json/value.h>

#include <string>
#include <system_error>

namespace tarvo::internal {

// Leaves an `ec` that is already set. Otherwise an integer result becomes `ec`; an object's
// integer "error" becomes `ec`, and its text "data", or the text "msg" of an object "data",
// becomes `text`. Anything else changes nothing.
void process_imol_result(const Json::Value& result, std::error_code& ec, std::string& text);

}  // namespace tarvo::internal
