// Package lookup through the prefixes of AMENT_PREFIX_PATH.
#include <ament_index_cpp/get_package_prefix.hpp>
#include <ament_index_cpp/get_package_share_directory.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "support/package_prefix.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

// The first two values name the prefix that must be returned; the other two select which exception
// is expected.
enum class Outcome { kFirst, kSecond, kNotFound, kNoSearchPath };

struct LookupCase {
  const char* name;
  // "F" and "S" stand for the two prefixes; std::nullopt leaves the variable unset.
  std::optional<std::string> search_path;
  const char* package;
  Outcome outcome;
};

// "alpha" is registered in the first prefix, "beta" in the second, "shared" in both.
const LookupCase kCases[] = {
    {"in the first prefix", "F:S", "alpha", Outcome::kFirst},
    {"in the second prefix", "F:S", "beta", Outcome::kSecond},
    {"first match wins", "F:S", "shared", Outcome::kFirst},
    {"first match wins, reversed", "S:F", "shared", Outcome::kSecond},
    {"empty entries and trailing colon", "::S::F:", "shared", Outcome::kSecond},
    {"missing prefix directory skipped", "/nonexistent/prefix:S", "beta", Outcome::kSecond},
    {"unknown package", "F:S", "gamma", Outcome::kNotFound},
    {"package only outside the search path", "F", "beta", Outcome::kNotFound},
    {"index directory is not a package", "F:S", "", Outcome::kNotFound},
    {"unset variable", std::nullopt, "alpha", Outcome::kNoSearchPath},
    {"empty variable", "", "alpha", Outcome::kNoSearchPath},
};

// Works in one pass over the pattern, so an F or S inside an inserted path is not expanded again:
// "::S::F:" becomes "::<second>::<first>:". Literal paths in a pattern must therefore contain no
// capital F or S.
std::string expand(const std::string& pattern, const std::string& first,
                   const std::string& second) {
  std::string out;
  for (char c : pattern) {
    if (c == 'F') {
      out += first;
    } else if (c == 'S') {
      out += second;
    } else {
      out += c;
    }
  }
  return out;
}

TEST(PackageLookup, FindsPackagesInSearchOrder) {
  const test_support::TempDir dir;
  const std::string first = (dir / "first").string();
  const std::string second = (dir / "second").string();
  test_support::RegisterPackage(first, "alpha");
  test_support::RegisterPackage(second, "beta");
  test_support::RegisterPackage(first, "shared");
  test_support::RegisterPackage(second, "shared");

  for (const LookupCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> value;
    // An absent search path leaves value empty as an optional, which keeps the unset variable
    // distinct from one set to an empty string.
    if (c.search_path) value = expand(*c.search_path, first, second);
    // This has to be a named object: a temporary would be destroyed at the end of the statement,
    // before the lookups below.
    const test_support::ScopedEnv env("AMENT_PREFIX_PATH", value);

    switch (c.outcome) {
      case Outcome::kFirst:
      case Outcome::kSecond: {
        const std::string& prefix = c.outcome == Outcome::kFirst ? first : second;
        // The comparison is of exact strings, so the prefix must come back as it was written in
        // the variable.
        EXPECT_EQ(ament_index_cpp::get_package_prefix(c.package), prefix);
        EXPECT_EQ(ament_index_cpp::get_package_share_directory(c.package),
                  prefix + "/share/" + c.package);
        break;
      }
      case Outcome::kNotFound:
        // A try block instead of EXPECT_THROW, because the members of the exception are examined
        // too. ADD_FAILURE is reached only if the call returns, and an exception of another type
        // passes this handler and fails the test.
        try {
          ament_index_cpp::get_package_share_directory(c.package);
          ADD_FAILURE() << "no exception";
        } catch (const ament_index_cpp::PackageNotFoundError& error) {
          EXPECT_EQ(error.package_name, c.package);
          // The quotes are part of the search, so the message must hold the whole package name
          // between them.
          EXPECT_NE(std::string(error.what()).find(std::string("'") + c.package + "'"),
                    std::string::npos)
              << error.what();
        }
        // Checks that callers who catch the standard base class also see an unknown package.
        EXPECT_THROW(ament_index_cpp::get_package_prefix(c.package), std::out_of_range);
        break;
      case Outcome::kNoSearchPath:
        // std::out_of_range does not derive from std::runtime_error, so a PackageNotFoundError
        // would not satisfy this check and the two failures stay distinguishable.
        EXPECT_THROW(ament_index_cpp::get_package_prefix(c.package), std::runtime_error);
        EXPECT_THROW(ament_index_cpp::get_package_share_directory(c.package), std::runtime_error);
        break;
    }
  }
}

}  // namespace
