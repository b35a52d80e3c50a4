// The library's exception tree. Each class puts its tag, in the library's current language,
// and ": " in front of the text it is given; a subclass's tag follows its base's.
#pragma once

#include <exception>
#include <string>

namespace tarvo {

// Roots the tree in std::exception, so one handler for either type covers the whole library.
// Handlers should catch by reference: a copy taken as a base type loses the derived class.
class Exception : public std::exception {
 public:
  explicit Exception(const std::string& message);
  ~Exception() override;

  const char* what() const noexcept override;

 private:
  // Private, so a subclass can shape the text only through what it passes to its base's
  // constructor.
  std::string message_;
};

class NetworkException : public Exception {
 public:
  explicit NetworkException(const std::string& text);
  ~NetworkException() override;
};

// Its handler also takes ProtocolException and InvalidOperationException, so handlers for those
// two must come first.
class ExecutionException : public Exception {
 public:
  explicit ExecutionException(const std::string& text);
  ~ExecutionException() override;
};

class ProtocolException : public ExecutionException {
 public:
  explicit ProtocolException(const std::string& text);
  ~ProtocolException() override;
};

class InvalidOperationException : public ExecutionException {
 public:
  explicit InvalidOperationException(const std::string& text);
  ~InvalidOperationException() override;
};

class ArgumentException : public Exception {
 public:
  explicit ArgumentException(const std::string& text);
  ~ArgumentException() override;
};

// Base of the three real-time classes below; FollowPosition::start throws this type itself as well
// as RealtimeStateException, so catch the narrower one first.
class RealtimeControlException : public Exception {
 public:
  explicit RealtimeControlException(const std::string& text);
  ~RealtimeControlException() override;
};

class RealtimeMotionException : public RealtimeControlException {
 public:
  explicit RealtimeMotionException(const std::string& text);
  ~RealtimeMotionException() override;
};

class RealtimeStateException : public RealtimeControlException {
 public:
  explicit RealtimeStateException(const std::string& text);
  ~RealtimeStateException() override;
};

// Not an ArgumentException: a handler for that type does not catch this one.
class RealtimeParameterException : public RealtimeControlException {
 public:
  explicit RealtimeParameterException(const std::string& text);
  ~RealtimeParameterException() override;
};

}  // namespace tarvo
