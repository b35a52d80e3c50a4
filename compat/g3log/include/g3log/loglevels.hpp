// Log levels and their run-time switches. A level is known by its value; every level is
// enabled until it is disabled.
#pragma once

#include <string>

struct LEVELS {
  LEVELS(int id, const std::string& idtext) : value(id), text(idtext) {}

  bool operator==(const LEVELS& rhs) const { return value == rhs.value && text == rhs.text; }
  bool operator!=(const LEVELS& rhs) const { return !(*this == rhs); }

  int value;
  std::string text;
};

namespace g3 {

// True while lines of this level are written.
bool logLevel(const LEVELS& level);

namespace log_levels {

void enable(LEVELS level);
void disable(LEVELS level);

}  // namespace log_levels
}  // namespace g3
