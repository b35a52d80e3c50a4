/*
 * Turns parameter types and values into text, such as the type names and range reasons in Node's
 * messages. The value overload picks the stored type by its tag and passes arrays to ListText. The
 * output is meant for reading, not parsing: strings are written without quotes, so a list of "a,
 * b" and "c" prints as [a, b, c].
 */
#include <sstream>

#include "rclcpp/parameter_value.hpp"

namespace rclcpp {
namespace {

template <typename T>
std::string ListText(const std::vector<T>& values) {
  std::ostringstream out;
  out << "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out << ", ";
    if constexpr (std::is_same_v<T, bool>) {
      // Streamed directly, a bool would print as 1 or 0.
      out << (values[i] ? "true" : "false");
    } else if constexpr (std::is_same_v<T, uint8_t>) {
      // Streamed directly, a uint8_t would print as a character: 65 would show as A.
      out << static_cast<int>(values[i]);
    } else {
      out << values[i];
    }
  }
  out << "]";
  return out.str();
}

}  // namespace

std::string to_string(ParameterType type) {
  switch (type) {
    case PARAMETER_NOT_SET:
      return "not set";
    case PARAMETER_BOOL:
      return "bool";
    case PARAMETER_INTEGER:
      return "integer";
    case PARAMETER_DOUBLE:
      return "double";
    case PARAMETER_STRING:
      return "string";
    case PARAMETER_BYTE_ARRAY:
      return "byte_array";
    case PARAMETER_BOOL_ARRAY:
      return "bool_array";
    case PARAMETER_INTEGER_ARRAY:
      return "integer_array";
    case PARAMETER_DOUBLE_ARRAY:
      return "double_array";
    case PARAMETER_STRING_ARRAY:
      return "string_array";
  }
  // Reached when the value matches none of the cases, as an enum made by a cast can.
  return "unknown type";
}

std::string to_string(const ParameterValue& value) {
  std::ostringstream out;
  // Seventeen significant digits are enough to read a double back exactly, at the price of 0.1
  // showing as 0.10000000000000001. Only the scalar double case writes to this stream.
  out.precision(17);
  switch (value.get_type()) {
    case PARAMETER_NOT_SET:
      return "not set";
    case PARAMETER_BOOL:
      return value.get<bool>() ? "true" : "false";
    case PARAMETER_INTEGER:
      return std::to_string(value.get<int64_t>());
    case PARAMETER_DOUBLE:
      out << value.get<double>();
      return out.str();
    case PARAMETER_STRING:
      return value.get<std::string>();
    case PARAMETER_BYTE_ARRAY:
      return ListText(value.get<std::vector<uint8_t>>());
    case PARAMETER_BOOL_ARRAY:
      return ListText(value.get<std::vector<bool>>());
    case PARAMETER_INTEGER_ARRAY:
      return ListText(value.get<std::vector<int64_t>>());
    case PARAMETER_DOUBLE_ARRAY:
      return ListText(value.get<std::vector<double>>());
    case PARAMETER_STRING_ARRAY:
      return ListText(value.get<std::vector<std::string>>());
  }
  return "unknown type";
}

}  // namespace rclcpp
