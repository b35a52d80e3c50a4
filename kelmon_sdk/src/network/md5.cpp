/*
 * Computes an MD5 digest with OpenSSL's one-shot EVP call and spells it out as hexadecimal text.
 */
#include "network/md5.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace tarvo::internal {

std::string md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, with leading zeros kept: byte 0x0A becomes "0a".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0F];
  }
  return text;
}

}  // namespace tarvo::internal
