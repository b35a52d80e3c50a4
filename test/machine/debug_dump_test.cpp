/*
 * Tests where debug dumps go and how a dump file is written. The directory tests change an
 * environment variable through a scoped guard that puts the old value back, so the cases do not
 * affect one another. The write tests work in a temporary directory and check both the result and
 * what is left on disk.
 */
#include "vardek_machine/utility/debug_dump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "machine_fixtures.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvis::arm_control::machine::utility::get_debug_dir;
using orvis::arm_control::machine::utility::write_file_no_follow;

// Sets or unsets an environment variable for the scope, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string, because setenv below may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Just the pointer is kept, so the name must outlive the guard; a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DebugDir, EnvironmentOverridesTheDefaultUnlessEmpty) {
  const struct {
    const char* value;
    std::string expected;
  } cases[] = {{nullptr, "/home/vardek/traj"}, {"", "/home/vardek/traj"}, {"/tmp/x", "/tmp/x"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    ScopedEnv env("VARDEK_TRAJ_DIR", c.value);
    EXPECT_EQ(get_debug_dir(), c.expected);
  }
}

TEST(WriteFileNoFollow, CreatesAndReplacesARegularFile) {
  test_support::TempDir dir;
  const fs::path path = dir / "dump.yaml";
  // The first text is longer, so leftovers of it would show if the second write did not truncate
  // the file.
  ASSERT_TRUE(write_file_no_follow(path, "a much longer first text\n"));
  ASSERT_TRUE(write_file_no_follow(path, "short\n"));
  EXPECT_EQ(machine_test::ReadText(path), "short\n");
}

TEST(WriteFileNoFollow, RefusesASymbolicLinkAndAMissingDirectory) {
  test_support::TempDir dir;
  const fs::path target = dir / "target.txt";
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the link is used.
  std::ofstream(target) << "keep";
  const fs::path link = dir / "dump.yaml";
  fs::create_symlink(target, link);
  EXPECT_FALSE(write_file_no_follow(link, "planted"));
  EXPECT_EQ(machine_test::ReadText(target), "keep");
  // The link itself must also survive, not be replaced by a regular file.
  EXPECT_TRUE(fs::is_symlink(link));

  const fs::path missing = dir / "missing" / "dump.yaml";
  EXPECT_FALSE(write_file_no_follow(missing, "x"));
  EXPECT_FALSE(fs::exists(missing.parent_path()));
}

}  // namespace
