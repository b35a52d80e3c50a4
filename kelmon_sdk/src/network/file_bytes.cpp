/*
 * Reads a block of known length from a stream, turning a short read or a failed allocation into
 * false.
 */
#include "network/file_bytes.h"

#include <exception>

namespace tarvo::internal {

bool readExactly(std::istream& in, std::size_t length, std::string& out) noexcept {
  try {
    out.resize(length);
    in.read(out.data(), static_cast<std::streamsize>(length));
    return static_cast<std::size_t>(in.gcount()) == length;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tarvo::internal
