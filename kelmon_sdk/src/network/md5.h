// MD5 digests (RFC 1321) of transferred files.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::internal {

// The digest of `bytes` as 32 lowercase hexadecimal digits. Throws std::runtime_error when the
// crypto library fails.
std::string md5Hex(std::string_view bytes);

}  // namespace tarvo::internal
