/*
 * Plugs the library's codes into std::error_code, with message texts taken from the catalogue.
 */
#include "errors/error_catalogue.h"
#include "kelmon_sdk/error_code.h"

namespace tarvo::internal {

ApiErrorCategory::~ApiErrorCategory() = default;

const char* ApiErrorCategory::name() const noexcept { return "kelmon-SDK"; }

std::string ApiErrorCategory::message(int code) const { return errorMessage(code); }

const ApiErrorCategory& apiErrorCategory() {
  // One shared instance, because std::error_category objects compare equal by address.
  static const ApiErrorCategory category;
  return category;
}

std::error_code make_error_code(ApiErrorCode code) {
  // The cast selects the int overload; without it the call would resolve to this function again.
  return make_error_code(static_cast<int>(code));
}

std::error_code make_error_code(int code) { return {code, apiErrorCategory()}; }

}  // namespace tarvo::internal
