// Reading a file to transfer.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

namespace tarvo::internal {

// Reads exactly `length` bytes of `in` into `out`. False when fewer can be read or the buffer
// cannot be had; `out` is then unspecified.
bool readExactly(std::istream& in, std::size_t length, std::string& out) noexcept;

}  // namespace tarvo::internal
