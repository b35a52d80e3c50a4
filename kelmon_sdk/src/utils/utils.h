// Small helpers shared by the library's sources: path splitting, file existence, Euler angles
// to quaternion, text encoding, and two deliberate no-ops.
#pragma once

#include <array>
#include <locale>
#include <string>
#include <utility>

namespace tarvo::internal {

// The divisor between the interface's speeds and zones and the values the controller is sent.
inline constexpr double sm = 1000.0;

// True when the file system reports status for `path` (a file or a directory).
bool file_exist(const std::string& path);

// From the last "." of the whole path to its end, dot included; empty without a ".".
std::string getFileType(const std::string& path);

// After the last "/"; without one, after the last backslash; else the whole path.
std::string getFileName(const std::string& path);

// getFileName cut before its last "."; unchanged when the name has no ".".
std::string getFileNameNoExt(const std::string& path);

// The unit quaternion (w, x, y, z) of Rx(angles[0]) * Ry(angles[1]) * Rz(angles[2]).
std::array<double, 4> eulerToQuaternion(const std::array<double, 3>& angles);

// A conversion facet that a converter can own and delete.
template <typename Facet>
class deletable_facet : public Facet {
 public:
  template <typename... Args>
  explicit deletable_facet(Args&&... args) : Facet(std::forward<Args>(args)..., 0) {}
  ~deletable_facet() override = default;
};

class EncodingConverter {
 public:
  static constexpr const char* GBK_LOCALE_NAME = "zh_CN.GBK";

  // The text unchanged.
  static std::string Utf8ToGbk(const std::string& text);
  // The text in the narrow encoding of GBK_LOCALE_NAME. Throws std::runtime_error when the
  // system lacks that locale and std::range_error for a character it cannot encode.
  static std::string ToGBK(const std::wstring& text);
  // The text in the narrow encoding of the named locale; throws as ToGBK.
  static std::string ToNarrow(const std::wstring& text, const char* localeName);
  // The UTF-8 text decoded; throws std::range_error on invalid UTF-8.
  static std::wstring FromUTF8(const std::string& text);
};

// The hook for messages about out-of-range query counts; it prints nothing.
template <typename Text>
void printError(const Text&) {}

// Marks a value as used.
template <typename T>
void ignore_unused(const T&) {}

}  // namespace tarvo::internal
