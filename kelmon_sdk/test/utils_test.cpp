/*
 * Checks the library's helpers for paths, file existence, rotations and text encodings, mostly
 * with tables of inputs and exact results. Several cases record behaviour that the function names
 * do not suggest, so a change to a helper may break callers even where its result looks more
 * natural.
 */
#include "utils/utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <locale>
#include <stdexcept>
#include <string>

namespace {

using namespace tarvo::internal;

// getFileType ignores directories: "dir.d/readme" gives ".d/readme". getFileName splits at a
// backslash only if the path has no slash, so "a\b/c\d.mod" gives "c\d.mod". getFileNameNoExt
// drops just the last extension.
TEST(SdkPathTest, SplitsPaths) {
  struct Case {
    std::function<std::string(const std::string&)> split;
    const char* name;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {getFileType, "type", "dir/project.zip", ".zip"},
      {getFileType, "type", "dir.d/readme", ".d/readme"},
      {getFileType, "type", "readme", ""},
      {getFileName, "name", "a/b/c.mod", "c.mod"},
      {getFileName, "name", "a\\b\\c.mod", "c.mod"},
      {getFileName, "name", "a\\b/c\\d.mod", "c\\d.mod"},
      {getFileName, "name", "c.mod", "c.mod"},
      {getFileNameNoExt, "stem", "a/b/c.tar.gz", "c.tar"},
      {getFileNameNoExt, "stem", "a/b/c", "c"},
      {getFileNameNoExt, "stem", "a.d/c", "c"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.split(c.path), c.expected) << c.name << " " << c.path;
}

TEST(SdkPathTest, FileExistsForFilesAndDirectories) {
  EXPECT_TRUE(file_exist("/"));
  EXPECT_TRUE(file_exist("/proc/self/status"));
  EXPECT_FALSE(file_exist("/nonexistent/kelmon/file"));
  EXPECT_FALSE(file_exist(""));
}

TEST(SdkEulerToQuaternionTest, ComposesAxisRotationsInOrder) {
  // The quaternion has its scalar part first. A turn of 90 degrees about one axis gives cos 45 and
  // sin 45, both the square root of 0.5.
  const double half = std::sqrt(0.5);
  struct Case {
    std::array<double, 3> angles;
    std::array<double, 4> quaternion;
  };
  const Case cases[] = {
      {{0, 0, 0}, {1, 0, 0, 0}},
      {{M_PI / 2, 0, 0}, {half, half, 0, 0}},
      {{0, 0, M_PI / 2}, {half, 0, 0, half}},
      // Rx then Ry: the reverse order would give a negative z component.
      {{M_PI / 2, M_PI / 2, 0}, {0.5, 0.5, 0.5, 0.5}},
  };
  for (const Case& c : cases) {
    const auto q = eulerToQuaternion(c.angles);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], c.quaternion[i], 1e-12) << i;
  }
}

TEST(SdkEncodingTest, Utf8ToGbkKeepsTheBytes) {
  // The length 7 is given because the text holds a zero byte, where a plain C string would end.
  // The 0xFF byte is not valid UTF-8, so the function must pass bytes on without checking them.
  const std::string bytes("a\xE4\xB8\xAD\xFF\0z", 7);
  EXPECT_EQ(EncodingConverter::Utf8ToGbk(bytes), bytes);
}

TEST(SdkEncodingTest, FromUtf8DecodesAndRejectsInvalidSequences) {
  EXPECT_EQ(EncodingConverter::FromUTF8("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"),
            L"a\u00E9\u4E2D\U0001F600");
  EXPECT_EQ(EncodingConverter::FromUTF8(""), L"");
  // Covers sequences cut short, an overlong form, a surrogate, a value above U+10FFFF, a byte
  // UTF-8 never uses and a lone continuation byte.
  for (const char* invalid :
       {"\xC3", "\xE4\xB8", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "\x80"}) {
    EXPECT_THROW(EncodingConverter::FromUTF8(invalid), std::range_error);
  }
}

// std::locale throws std::runtime_error for a name the system does not know.
bool localeInstalled(const char* name) {
  try {
    std::locale locale(name);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

TEST(SdkEncodingTest, NarrowConversionThroughANamedLocale) {
  EXPECT_EQ(EncodingConverter::ToNarrow(L"a\u4E2D", "C.UTF-8"), "a\xE4\xB8\xAD");
  EXPECT_THROW(EncodingConverter::ToNarrow(L"\u4E2D", "C"), std::range_error);
  EXPECT_THROW(EncodingConverter::ToNarrow(L"a", "xx_NOWHERE.none"), std::runtime_error);
  // The GBK locale is optional on a machine, so the test expects the converted bytes or the
  // exception, whichever fits the system.
  if (localeInstalled(EncodingConverter::GBK_LOCALE_NAME)) {
    EXPECT_EQ(EncodingConverter::ToGBK(L"\u4E2D"), "\xD6\xD0");
  } else {
    EXPECT_THROW(EncodingConverter::ToGBK(L"\u4E2D"), std::runtime_error);
  }
}

}  // namespace
