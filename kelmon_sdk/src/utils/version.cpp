/*
 * Parses, formats and compares four-part version numbers and holds the library's own record.
 * Comparisons go through asNumber(), which packs the four fields into one integer; the record is
 * built once at load time and handed out by reference.
 */
#include "utils/version.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>

#ifndef KELMON_SDK_BUILD_HOST
#define KELMON_SDK_BUILD_HOST ""
#endif

namespace tarvo::internal::version {

// Initialised at run time, so static initialisers in other sources have no guaranteed order
// relative to it.
const Version v = makeCurrentVersion();

Version::Version(const std::string& text) {
  // As "%d.%d.%d.%d" reads, field by field (blanks and a sign before each number), except that
  // a number beyond int ends the reading like any other mismatch.
  std::int32_t* const fields[] = {&major, &minor, &patch, &build};
  const char* next = text.c_str();
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    // "3.1x.2" sets 3 and 1, then stops at the "x" and leaves the last two fields 0.
    if (i > 0 && *next++ != '.') return;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success.
    errno = 0;
    const long value = std::strtol(next, &end, 10);
    if (end == next || errno == ERANGE || value < INT_MIN || value > INT_MAX) return;
    *fields[i] = static_cast<std::int32_t>(value);
    next = end;
  }
}

std::int64_t Version::asNumber() const {
  return std::int64_t{major} * 1000000000 + std::int64_t{minor} * 1000000 +
         std::int64_t{patch} * 1000 + std::int64_t{build};
}

std::string Version::asShortStr() const {
  std::string text =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!tag.empty()) text += "." + tag;
  return text;
}

std::string Version::asLongStr() const { return asShortStr() + "." + std::to_string(build); }

Version makeCurrentVersion() {
  Version version;
  version.major = 0;
  version.minor = 6;
  version.patch = 0;
  version.build = 0;
  version.tag = "mirelo_1";
  version.buildTime = __DATE__ " " __TIME__;
  version.buildHost = KELMON_SDK_BUILD_HOST;
  return version;
}

const Version& current() { return v; }

}  // namespace tarvo::internal::version
