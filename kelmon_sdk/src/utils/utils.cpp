/*
 * Holds stateless helpers for paths, rotations and text encodings. The path functions work on the
 * text alone, except file_exist, which asks the file system. Quaternions are built from one
 * half-angle rotation for each axis and multiplied together. Text is decoded from UTF-8 by hand
 * into wide characters, while narrowing goes through a conversion facet of a named system locale;
 * both throw on input they cannot convert.
 */
#include "utils/utils.h"

#include <cmath>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace tarvo::internal {
namespace {

using Quaternion = std::array<double, 4>;

// The Hamilton product with the real part first. The order of the factors matters: the result
// rotates by b first, then by a.
Quaternion multiply(const Quaternion& a, const Quaternion& b) {
  return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
          a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
          a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
          a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

// Rotation by `angle` about coordinate axis `axis` (0 x, 1 y, 2 z).
Quaternion axisRotation(int axis, double angle) {
  Quaternion q = {std::cos(angle / 2), 0.0, 0.0, 0.0};
  q[1 + axis] = std::sin(angle / 2);
  return q;
}

// Decodes one UTF-8 sequence at text[i], advancing i; throws std::range_error when it is
// truncated, overlong, a surrogate or beyond U+10FFFF.
wchar_t decodeUtf8(const std::string& text, std::size_t& i) {
  // Through unsigned char because plain char may be signed, and a byte such as 0xE4 would then
  // turn negative.
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return static_cast<wchar_t>(lead);
  int continuation = 0;
  // The smallest code point that needs this many bytes; C0 80 decodes to 0, below 0x80, and is
  // refused as overlong.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    continuation = 1;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    continuation = 2;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    continuation = 3;
    minimum = 0x10000;
  } else {
    throw std::range_error("invalid UTF-8 lead byte");
  }
  // Keeps the payload bits of the lead byte: mask 0x1F, 0x0F or 0x07 for 1, 2 or 3 continuation
  // bytes.
  char32_t code = lead & (0x3Fu >> continuation);
  for (; continuation > 0; --continuation) {
    if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      throw std::range_error("truncated UTF-8 sequence");
    }
    // Six bits are added per byte: E4 BD A0 goes from 0x4 to 0x13D to 0x4F60.
    code = (code << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    throw std::range_error("invalid UTF-8 code point");
  }
  return static_cast<wchar_t>(code);
}

}  // namespace

bool file_exist(const std::string& path) {
  std::error_code error;
  // With an error code, a failed query comes back as a status instead of an exception. Links are
  // followed, so a dangling one does not exist.
  return std::filesystem::exists(std::filesystem::status(path, error));
}

std::string getFileType(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string getFileName(const std::string& path) {
  std::size_t separator = path.rfind('/');
  // Backslashes count only when there is no "/" at all: "a/b\c" gives "b\c".
  if (separator == std::string::npos) separator = path.rfind('\\');
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string getFileNameNoExt(const std::string& path) {
  const std::string name = getFileName(path);
  // Without a dot rfind() gives npos and substr() keeps the whole name; "dir/a.tar.gz" gives
  // "a.tar".
  return name.substr(0, name.rfind('.'));
}

std::array<double, 4> eulerToQuaternion(const std::array<double, 3>& angles) {
  // The angles are in radians, as std::cos and std::sin take them.
  return multiply(multiply(axisRotation(0, angles[0]), axisRotation(1, angles[1])),
                  axisRotation(2, angles[2]));
}

std::string EncodingConverter::Utf8ToGbk(const std::string& text) { return text; }

std::string EncodingConverter::ToGBK(const std::wstring& text) {
  return ToNarrow(text, GBK_LOCALE_NAME);
}

std::string EncodingConverter::ToNarrow(const std::wstring& text, const char* localeName) {
  using Codecvt = std::codecvt_byname<wchar_t, char, std::mbstate_t>;
  // The wrapper is needed because the standard facet's destructor is protected; its constructor
  // throws when the locale is unknown.
  const auto facet = std::make_unique<deletable_facet<Codecvt>>(localeName);
  // Reserves max_length() bytes for each wide character; the text is cut below to what was
  // written.
  std::string out(text.size() * static_cast<std::size_t>(facet->max_length()), '\0');
  std::mbstate_t state{};
  const wchar_t* from_next = nullptr;
  char* to_next = nullptr;
  const auto result = facet->out(state, text.data(), text.data() + text.size(), from_next,
                                 out.data(), out.data() + out.size(), to_next);
  if (result != std::codecvt_base::ok) {
    throw std::range_error("text cannot be converted to " + std::string(localeName));
  }
  out.resize(static_cast<std::size_t>(to_next - out.data()));
  return out;
}

std::wstring EncodingConverter::FromUTF8(const std::string& text) {
  std::wstring out;
  // No increment here: decodeUtf8 moves i past at least one byte or throws.
  for (std::size_t i = 0; i < text.size();) out.push_back(decodeUtf8(text, i));
  return out;
}

}  // namespace tarvo::internal
