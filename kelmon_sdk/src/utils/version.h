// Version numbers: the library's own record and a value class that reads and compares them.
#pragma once

#include <cstdint>
#include <string>

namespace tarvo::internal::version {

class Version {
 public:
  Version() = default;
  // Reads "major.minor.patch.build" as far as the text fits that pattern; the rest stays 0. A
  // number that does not fit an int does not fit the pattern.
  explicit Version(const std::string& text);

  // major * 10^9 + minor * 10^6 + patch * 10^3 + build.
  std::int64_t asNumber() const;
  // "major.minor.patch", then "." and the tag when there is one.
  std::string asShortStr() const;
  // The short text, "." and build.
  std::string asLongStr() const;

  // Compare asNumber(); tag, buildTime and buildHost take no part.
  bool operator<(const Version& other) const { return asNumber() < other.asNumber(); }
  bool operator>(const Version& other) const { return asNumber() > other.asNumber(); }
  bool operator<=(const Version& other) const { return asNumber() <= other.asNumber(); }
  bool operator>=(const Version& other) const { return asNumber() >= other.asNumber(); }
  bool operator==(const Version& other) const { return asNumber() == other.asNumber(); }
  bool operator!=(const Version& other) const { return asNumber() != other.asNumber(); }

  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t patch = 0;
  std::int32_t build = 0;
  std::string tag;
  std::string buildTime;
  std::string buildHost;
};

// The library's own version: 0.6.0.0, tag "mirelo_1", with build time and host.
Version makeCurrentVersion();

// The library's record, made by makeCurrentVersion() when the library is loaded.
extern const Version v;

// v.
const Version& current();

}  // namespace tarvo::internal::version
