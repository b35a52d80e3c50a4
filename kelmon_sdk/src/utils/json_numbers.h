// The strict reading of numbers in the controller's replies: integers and reals are numbers;
// null, booleans and every other kind are not, whatever the JSON reader would make of them.
#pragma once

#include <json/value.h>

#include <cstddef>

namespace tarvo::internal {

inline bool isNumber(const Json::Value& value) {
  return value.type() == Json::intValue || value.type() == Json::uintValue ||
         value.type() == Json::realValue;
}

// The first n elements of an array of at least n numbers into out[0..n); false, and nothing
// written, for anything else.
inline bool readNumbers(const Json::Value& value, double* out, std::size_t n) {
  if (!value.isArray() || value.size() < n) return false;
  for (Json::ArrayIndex i = 0; i < n; ++i) {
    if (!isNumber(value[i])) return false;
  }
  for (Json::ArrayIndex i = 0; i < n; ++i) out[i] = value[i].asDouble();
  return true;
}

}  // namespace tarvo::internal
