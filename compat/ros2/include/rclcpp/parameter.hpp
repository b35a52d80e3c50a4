// A named parameter value.
#pragma once

#include <string>
#include <vector>

#include "rclcpp/parameter_value.hpp"

namespace rclcpp {

// Ties a name to a ParameterValue and leaves storage, conversion and type checks to that value.
// The as_ methods all read through get_value, so each throws when another type is held. There are
// no setters: a parameter changes only by assigning a whole new one.
class Parameter {
 public:
  Parameter() = default;
  // The value stays unset, so its type is PARAMETER_NOT_SET and every as_ method throws.
  explicit Parameter(const std::string& name) : name_(name) {}
  Parameter(const std::string& name, const ParameterValue& value) : name_(name), value_(value) {}
  template <typename ValueT>
  Parameter(const std::string& name, ValueT value) : Parameter(name, ParameterValue(value)) {}

  const std::string& get_name() const { return name_; }
  ParameterType get_type() const { return value_.get_type(); }
  std::string get_type_name() const { return to_string(get_type()); }
  const ParameterValue& get_parameter_value() const { return value_; }

  // Throws ParameterTypeException when T is not the type held.
  template <typename T>
  decltype(auto) get_value() const {
    // decltype(auto) passes on the reference that get returns, so the result points into this
    // object and must not outlive it.
    return value_.get<T>();
  }

  bool as_bool() const { return get_value<bool>(); }
  int64_t as_int() const { return get_value<int64_t>(); }
  double as_double() const { return get_value<double>(); }
  const std::string& as_string() const { return get_value<std::string>(); }
  const std::vector<uint8_t>& as_byte_array() const { return get_value<std::vector<uint8_t>>(); }
  const std::vector<bool>& as_bool_array() const { return get_value<std::vector<bool>>(); }
  const std::vector<int64_t>& as_integer_array() const { return get_value<std::vector<int64_t>>(); }
  const std::vector<double>& as_double_array() const { return get_value<std::vector<double>>(); }
  const std::vector<std::string>& as_string_array() const {
    return get_value<std::vector<std::string>>();
  }

  std::string value_to_string() const { return to_string(value_); }

  // The held type counts too: integer 3 and double 3.0 under one name are unequal.
  bool operator==(const Parameter& rhs) const { return name_ == rhs.name_ && value_ == rhs.value_; }
  bool operator!=(const Parameter& rhs) const { return !(*this == rhs); }

 private:
  std::string name_;
  ParameterValue value_;
};

}  // namespace rclcpp
