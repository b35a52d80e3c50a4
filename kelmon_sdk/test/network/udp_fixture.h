// Shared pieces of the UDP tests: the wire bytes of state packets and a fake controller.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_controller.h"

namespace kelmon_test {

// The library's preferred local ports; on the library's own address they are free.
inline constexpr int kStatePort = 50100;

inline const std::string kNoErrorFlags(20, '\0');

// A state packet of "ts", no error flags and `fields`, laid out by the test.
inline std::string statePacket(std::uint64_t ts, const std::string& fields) {
  return leU64(ts) + kNoErrorFlags + fields;
}

inline std::string sixDoubles(double value) { return leDoubles(std::vector<double>(6, value)); }

}  // namespace kelmon_test
