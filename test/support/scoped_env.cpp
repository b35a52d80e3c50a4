/*
 * Saves a variable, changes it and puts it back on destruction. The old value is copied before the
 * change, as setenv may invalidate getenv's pointer; a variable that was unset is removed again.
 */
#include "scoped_env.h"

#include <cstdlib>
#include <utility>

namespace test_support {

namespace {

void assign(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  if (const char* current = std::getenv(name_.c_str())) saved_ = current;
  assign(name_, value);
}

ScopedEnv::~ScopedEnv() { assign(name_, saved_); }

}  // namespace test_support
