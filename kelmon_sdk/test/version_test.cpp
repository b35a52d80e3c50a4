/*
 * Checks how Version reads dotted text, prints it, turns it into one number and compares. Reading
 * never fails: parts that cannot be read stay 0. The last test looks at the record the library
 * keeps of itself.
 */
#include "utils/version.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using tarvo::internal::version::Version;

TEST(SdkVersionTest, ReadsAsManyNumbersAsTheTextHolds) {
  struct Case {
    const char* text;
    int major, minor, patch, build;
  };
  const Case cases[] = {
      {"1.2.3.4", 1, 2, 3, 4},
      {"1.2", 1, 2, 0, 0},
      {"1.2.3-rc", 1, 2, 3, 0},
      {"abc", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
      {"-1.5", -1, 5, 0, 0},
      // A number beyond int ends the reading there.
      {"2147483647.-2147483648.3", INT_MAX, INT_MIN, 3, 0},
      {"1.99999999999.3.4", 1, 0, 0, 0},
      {"2147483648.1", 0, 0, 0, 0},
      {"1.2.-2147483649", 1, 2, 0, 0},
  };
  for (const Case& c : cases) {
    const Version version(c.text);
    EXPECT_EQ(version.major, c.major) << c.text;
    EXPECT_EQ(version.minor, c.minor) << c.text;
    EXPECT_EQ(version.patch, c.patch) << c.text;
    EXPECT_EQ(version.build, c.build) << c.text;
    EXPECT_TRUE(version.tag.empty());
  }
}

TEST(SdkVersionTest, NumberAndTexts) {
  const Version version("1.2.3.4");
  // Each part weighs a thousand times the next: 1 * 10^9 + 2 * 10^6 + 3 * 10^3 + 4.
  EXPECT_EQ(version.asNumber(), 1002003004);
  EXPECT_EQ(version.asShortStr(), "1.2.3");
  EXPECT_EQ(version.asLongStr(), "1.2.3.4");
  // Beyond 32 bits, so the number needs a wider type.
  EXPECT_EQ(Version("2147.0.0").asNumber(), 2147000000000);
  EXPECT_EQ(Version("-1.2.3").asShortStr(), "-1.2.3");
}

TEST(SdkVersionTest, ComparesNumerically) {
  EXPECT_LT(Version("0.6.0"), Version("0.10.0"));
  EXPECT_GT(Version("0.10.0"), Version("0.6.0"));
  EXPECT_LE(Version("0.6.0"), Version("0.6.0"));
  EXPECT_GE(Version("1.0"), Version("0.999.999.999"));
  // Equal because 1000 * 10^6 is 1 * 10^9: a part above 999 carries into the one before.
  EXPECT_EQ(Version("0.1000.0"), Version("1.0.0.0"));
  EXPECT_NE(Version("0.6.0.1"), Version("0.6.0"));
}

TEST(SdkVersionTest, TheLibrarysOwnRecord) {
  const Version& current = tarvo::internal::version::current();
  EXPECT_EQ(&current, &tarvo::internal::version::v);
  EXPECT_EQ(current.asShortStr(), "0.6.0.mirelo_1");
  EXPECT_EQ(current.asLongStr(), "0.6.0.mirelo_1.0");
  EXPECT_EQ(current.asNumber(), 6000000);
  // The tag shows in the texts but counts neither in the number nor in comparisons.
  EXPECT_EQ(current, Version("0.6.0"));
  EXPECT_FALSE(current.buildHost.empty());
  // "Mmm dd yyyy hh:mm:ss"
  EXPECT_EQ(current.buildTime.size(), 20u);
  // The date takes indexes 0 to 10 and the time the last eight: 11 + 1 + 8 = 20.
  EXPECT_EQ(current.buildTime[11], ' ');
}

}  // namespace
