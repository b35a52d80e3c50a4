// Sets or removes an environment variable while the object lives, then restores it.
#pragma once

#include <optional>
#include <string>

namespace test_support {

class ScopedEnv {
 public:
  // std::nullopt removes the variable.
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace test_support
