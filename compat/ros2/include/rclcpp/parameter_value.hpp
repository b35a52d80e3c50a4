// A typed parameter value.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace rclcpp {

// Holds one parameter value in a variant and hands it out by type. The constructors widen int and
// float input to the stored 64-bit integer and double forms, get maps the requested C++ type to
// one stored form, and the private Get checks that form before reading. The enumerators equal the
// variant's alternative indexes, so the two lists must change together.
enum ParameterType : uint8_t {
  PARAMETER_NOT_SET = 0,
  PARAMETER_BOOL = 1,
  PARAMETER_INTEGER = 2,
  PARAMETER_DOUBLE = 3,
  PARAMETER_STRING = 4,
  PARAMETER_BYTE_ARRAY = 5,
  PARAMETER_BOOL_ARRAY = 6,
  PARAMETER_INTEGER_ARRAY = 7,
  PARAMETER_DOUBLE_ARRAY = 8,
  PARAMETER_STRING_ARRAY = 9,
};

std::string to_string(ParameterType type);

// A value read as another type than it holds.
class ParameterTypeException : public std::runtime_error {
 public:
  ParameterTypeException(ParameterType expected, ParameterType actual)
      : std::runtime_error("expected [" + to_string(expected) + "] got [" + to_string(actual) +
                           "]") {}
};

class ParameterValue {
 public:
  // The variant starts at its first alternative, std::monostate, which reads as PARAMETER_NOT_SET.
  ParameterValue() = default;
  explicit ParameterValue(bool value) : value_(value) {}
  explicit ParameterValue(int value) : value_(static_cast<int64_t>(value)) {}
  explicit ParameterValue(int64_t value) : value_(value) {}
  explicit ParameterValue(float value) : value_(static_cast<double>(value)) {}
  explicit ParameterValue(double value) : value_(value) {}
  explicit ParameterValue(const std::string& value) : value_(value) {}
  // Without this overload a string literal would convert to bool, a pointer conversion that wins
  // over building a std::string. The pointer must not be null.
  explicit ParameterValue(const char* value) : value_(std::string(value)) {}
  explicit ParameterValue(const std::vector<uint8_t>& value) : value_(value) {}
  explicit ParameterValue(const std::vector<bool>& value) : value_(value) {}
  // Widens element by element, so {1, 2} is held as an integer array and compares equal to one
  // built from int64_t.
  explicit ParameterValue(const std::vector<int>& value)
      : value_(std::vector<int64_t>(value.begin(), value.end())) {}
  explicit ParameterValue(const std::vector<int64_t>& value) : value_(value) {}
  explicit ParameterValue(const std::vector<float>& value)
      : value_(std::vector<double>(value.begin(), value.end())) {}
  explicit ParameterValue(const std::vector<double>& value) : value_(value) {}
  explicit ParameterValue(const std::vector<std::string>& value) : value_(value) {}

  // The index is the type: a held double is alternative 3, which is PARAMETER_DOUBLE.
  ParameterType get_type() const { return static_cast<ParameterType>(value_.index()); }

  // Integral types read the integer, floating-point types the double; anything else must be
  // the type held. Throws ParameterTypeException.
  template <typename T>
  decltype(auto) get() const {
    using U = std::decay_t<T>;
    // Must come before the integral test, since bool is an integral type as well and would be read
    // as an integer.
    if constexpr (std::is_same_v<U, bool>) {
      return Get<bool, PARAMETER_BOOL>();
    } else if constexpr (std::is_integral_v<U>) {
      // Gives the full int64_t even for get<int>(); narrowing is left to the caller.
      return Get<int64_t, PARAMETER_INTEGER>();
    } else if constexpr (std::is_floating_point_v<U>) {
      return Get<double, PARAMETER_DOUBLE>();
    } else if constexpr (std::is_convertible_v<U, std::string>) {
      // Also serves const char*, which converts to std::string; the result is still the stored
      // string.
      return Get<std::string, PARAMETER_STRING>();
    } else if constexpr (std::is_same_v<U, std::vector<uint8_t>>) {
      return Get<std::vector<uint8_t>, PARAMETER_BYTE_ARRAY>();
    } else if constexpr (std::is_same_v<U, std::vector<bool>>) {
      return Get<std::vector<bool>, PARAMETER_BOOL_ARRAY>();
    } else if constexpr (std::is_same_v<U, std::vector<int64_t>>) {
      return Get<std::vector<int64_t>, PARAMETER_INTEGER_ARRAY>();
    } else if constexpr (std::is_same_v<U, std::vector<double>>) {
      return Get<std::vector<double>, PARAMETER_DOUBLE_ARRAY>();
    } else if constexpr (std::is_same_v<U, std::vector<std::string>>) {
      return Get<std::vector<std::string>, PARAMETER_STRING_ARRAY>();
    } else if constexpr (std::is_same_v<U, ParameterValue>) {
      return static_cast<const ParameterValue&>(*this);
    } else {
      // The condition is false whenever this branch is reached, and it depends on T, so only an
      // unsupported type stops compilation. std::vector<int> and std::vector<float> end here: they
      // can be stored but must be read as int64_t or double vectors.
      static_assert(std::is_same_v<U, bool>, "type not usable as a parameter value");
    }
  }

  bool operator==(const ParameterValue& rhs) const { return value_ == rhs.value_; }
  bool operator!=(const ParameterValue& rhs) const { return value_ != rhs.value_; }

 private:
  template <typename T, ParameterType kType>
  const T& Get() const {
    // Checked before std::get so that a mismatch names both types instead of raising
    // std::bad_variant_access.
    if (get_type() != kType) throw ParameterTypeException(kType, get_type());
    return std::get<T>(value_);
  }

  // Alternatives in the order of ParameterType.
  std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<uint8_t>,
               std::vector<bool>, std::vector<int64_t>, std::vector<double>,
               std::vector<std::string>>
      value_;
};

// The value as text: "true", "3", "3.5", "text", "[1, 2]"; "not set" when unset.
std::string to_string(const ParameterValue& value);

}  // namespace rclcpp
