/*
 * Checks that a failed creation of the global logger is not final: once the directory can be used,
 * the next line creates the log. The test needs a process in which that logger does not exist yet.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/working_directory.h"
#include "utils/global_logger.h"

namespace {

using tarvo::internal::GlobalLogger;
namespace fs = std::filesystem;

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kelmon_test::TemporaryWorkingDirectory);

TEST(SdkGlobalLoggerRetryTest, AnUnusableDirectoryDropsLinesUntilItCanBeUsed) {
  // A plain file of this name keeps a directory from being created there. traceLine then swallows
  // the failure, while get_logger passes it on.
  std::ofstream("logs") << "a file where the log directory belongs\n";
  EXPECT_NO_THROW(tarvo::internal::traceLine(spdlog::level::info, "uid: {} | dropped", 1));
  EXPECT_ANY_THROW(GlobalLogger::get_logger());

  fs::remove("logs");
  tarvo::internal::traceLine(spdlog::level::info, "uid: {} | written", GlobalLogger::uid);
  GlobalLogger::get_logger()->flush();

  ASSERT_TRUE(fs::is_directory("logs"));
  int files = 0;
  for (const auto& entry : fs::directory_iterator("logs")) {
    ++files;
    std::ifstream file(entry.path());
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("uid: default_uid | written"), std::string::npos) << text;
    // The early line was dropped for good, not held back for later.
    EXPECT_EQ(text.find("dropped"), std::string::npos);
  }
  EXPECT_EQ(files, 1);
}

}  // namespace
