// Errors raised by the client library.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace rclcpp {

// init() on a context that is already initialised.
class ContextAlreadyInitialized : public std::runtime_error {
 public:
  ContextAlreadyInitialized() : std::runtime_error("context is already initialized") {}
};

namespace exceptions {

// A node, namespace, topic or service name that breaks the naming rules.
class NameValidationError : public std::invalid_argument {
 public:
  NameValidationError(const char* name_type, const char* name, const char* error_msg,
                      std::size_t invalid_index)
      : std::invalid_argument(FormatMessage(name_type, name, error_msg, invalid_index)),
        name_type(name_type),
        name(name),
        error_msg(error_msg),
        invalid_index(invalid_index) {}

  static std::string FormatMessage(const char* name_type, const char* name, const char* error_msg,
                                   std::size_t invalid_index) {
    return std::string("Invalid ") + name_type + ": " + error_msg + ":\n  '" + name + "'\n   " +
           std::string(invalid_index, ' ') + "^";
  }

  const std::string name_type;
  const std::string name;
  const std::string error_msg;
  const std::size_t invalid_index;
};

class InvalidNodeNameError : public NameValidationError {
 public:
  InvalidNodeNameError(const char* node_name, const char* error_msg, std::size_t invalid_index)
      : NameValidationError("node name", node_name, error_msg, invalid_index) {}
};

class InvalidNamespaceError : public NameValidationError {
 public:
  InvalidNamespaceError(const char* namespace_, const char* error_msg, std::size_t invalid_index)
      : NameValidationError("namespace", namespace_, error_msg, invalid_index) {}
};

class InvalidTopicNameError : public NameValidationError {
 public:
  InvalidTopicNameError(const char* topic_name, const char* error_msg, std::size_t invalid_index)
      : NameValidationError("topic name", topic_name, error_msg, invalid_index) {}
};

class InvalidServiceNameError : public NameValidationError {
 public:
  InvalidServiceNameError(const char* service_name, const char* error_msg,
                          std::size_t invalid_index)
      : NameValidationError("service name", service_name, error_msg, invalid_index) {}
};

// Command-line arguments after --ros-args that are not ROS arguments.
class UnknownROSArgsError : public std::runtime_error {
 public:
  explicit UnknownROSArgsError(const std::string& arguments)
      : std::runtime_error("found unknown ROS arguments: " + arguments) {}
};

// A ROS argument that cannot be parsed (a bad remap or parameter, an unreadable file).
class RCLInvalidROSArgsError : public std::runtime_error {
 public:
  explicit RCLInvalidROSArgsError(const std::string& message) : std::runtime_error(message) {}
};

class InvalidParametersException : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class InvalidParameterValueException : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class InvalidParameterTypeException : public std::runtime_error {
 public:
  InvalidParameterTypeException(const std::string& name, const std::string& message)
      : std::runtime_error("parameter '" + name + "' has invalid type: " + message) {}
};

class ParameterAlreadyDeclaredException : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ParameterNotDeclaredException : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ParameterImmutableException : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A call refused by the layer below the client library, such as an invalid goal transition.
class RCLError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace exceptions
}  // namespace rclcpp
