// Errors of transform lookups.
#pragma once

#include <stdexcept>
#include <string>

namespace tf2 {

class TransformException : public std::runtime_error {
 public:
  explicit TransformException(const std::string& errorDescription)
      : std::runtime_error(errorDescription) {}
};

// No chain of transforms joins the two frames.
class ConnectivityException : public TransformException {
 public:
  using TransformException::TransformException;
};

// A frame that the buffer does not know, or a tree with a loop.
class LookupException : public TransformException {
 public:
  using TransformException::TransformException;
};

// The time asked for lies outside the data of some transform of the chain.
class ExtrapolationException : public TransformException {
 public:
  using TransformException::TransformException;
};

// A frame name that cannot be valid, such as an empty one.
class InvalidArgumentException : public TransformException {
 public:
  using TransformException::TransformException;
};

class TimeoutException : public TransformException {
 public:
  using TransformException::TransformException;
};

}  // namespace tf2
