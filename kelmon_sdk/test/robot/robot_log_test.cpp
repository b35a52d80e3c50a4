// The robot's log: the settings file, the daily file and its directory, ids that are no path
// component, logs of several robots and the registry names they hold.
#include <gmock/gmock.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmon_sdk/console_output.h"
#include "kelmon_sdk/error_code.h"
#include "robot_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace kelmon_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

// Each settings case searches the log for all of these, so the expected text must be there and the
// others must not. A new message has to be added here to be covered.
const char* const kFaultTexts[] = {
    "Failed to open user_log_settings.json",
    "user_log_settings.json does not contain _log_storage_directory_",
    "user_log_settings.json does not contain _retention_days_",
    "_log_storage_directory_ is not a string",
    "_retention_days_ is not an integer",
    "_log_storage_directory_ is empty",
    "Failed to create log storage directory",
    "_retention_days_ is less than or equal to 0",
};

// The lines a program took from the library's console, with their levels.
std::mutex console_mutex;
std::vector<std::pair<int, std::string>> console_lines;

// The view need not outlive the call, so the text is copied. The lock covers the list that the
// test reads later.
void KeepConsoleLine(int level, std::string_view line) {
  std::lock_guard<std::mutex> lock(console_mutex);
  console_lines.emplace_back(level, std::string(line));
}

// Each case in a working directory of its own: the settings file is read from there.
class SdkRobotLogTest : public ArmTest {
 protected:
  // The old directory is stored before the move, since TearDown needs it to go back. Log
  // directories with relative names then land in the temporary directory as well.
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(directory_.Path());
  }
  // This runs before the members are destroyed, so the process has left the temporary directory by
  // the time its TempDir object goes.
  void TearDown() override { fs::current_path(previous_); }

  static void writeSettings(const std::string& text) {
    std::ofstream("user_log_settings.json") << text;
  }

  // The path of the robot's daily file under a directory of the working directory.
  std::string todaysFile(const std::string& directory, const std::string& name = kArmId) const {
    return robotLogPath(directory, name);
  }

  // Lists top-level names only; what lies inside a log directory does not show up.
  static std::set<std::string> workingDirectoryEntries() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::string absolute(const std::string& name) const { return (directory_ / name).string(); }

  // Call this before connecting: the id names the log's directory and its registry entry.
  void setId(const std::string& id) {
    Json::Value info;
    info["id"] = id;
    arm_.setInfo(info);
  }

  test_support::TempDir directory_;
  fs::path previous_;
};

// The connection succeeds in each row. One bad or absent member makes the robot drop both
// settings: directory "d" with 0 days logs to _tarvo_log_, not to "d", and the reason is written
// there as an error. A directory that is absent or no string is reported with the same text as an
// empty one.
TEST_F(SdkRobotLogTest, SettingsFile) {
  const struct {
    const char* settings;   // nullptr: no file
    const char* directory;  // of the daily file, under the working directory
    const char* error;      // nullptr: none
  } cases[] = {
      {nullptr, "_tarvo_log_", nullptr},
      {R"({"_log_storage_directory_": "@/robots", "_retention_days_": 3})", "robots", nullptr},
      {R"({"_log_storage_directory_": "relative/robots", "_retention_days_": 70000})",
       "relative/robots", nullptr},
      {R"({"_retention_days_": 5})", "_tarvo_log_", "_log_storage_directory_ is empty"},
      {R"({"_log_storage_directory_": "d", "_retention_days_": 0})", "_tarvo_log_",
       "_retention_days_ is less than or equal to 0"},
      {R"({"_log_storage_directory_": "d", "_retention_days_": "5"})", "_tarvo_log_",
       "_retention_days_ is not an integer"},
      {R"({"_log_storage_directory_": 5, "_retention_days_": 5})", "_tarvo_log_",
       "_log_storage_directory_ is empty"},
      {R"({"_log_storage_directory_": "d"})", "_tarvo_log_", "_retention_days_ is not an integer"},
      {R"({"_retention_days_": 5, "other": 1})", "_tarvo_log_", "_log_storage_directory_ is empty"},
      {R"({"_log_storage_directory_": "plain/sub", "_retention_days_": 5})", "_tarvo_log_",
       "Failed to create log storage directory"},
  };
  // A regular file with this name makes it impossible to create the directory "plain/sub" in the
  // last row.
  std::ofstream("plain") << "a regular file\n";
  for (const auto& row : cases) {
    SCOPED_TRACE(row.settings ? row.settings : "no file");
    // Rows that fall back share one daily file, so an earlier row's error text would be found
    // again if the directory stayed. The check on newly made entries also needs it to be absent
    // here.
    fs::remove_all("_tarvo_log_");
    fs::remove("user_log_settings.json");
    if (row.settings) {
      std::string text = row.settings;
      // The temporary path is known only at run time, so '@' in a row stands for it and gives the
      // absolute-directory case.
      if (const auto at = text.find('@'); at != std::string::npos) {
        text.replace(at, 1, directory_.Path().string());
      }
      writeSettings(text);
    }
    // Taken after the settings file is written, so that only entries made by the connection count
    // as new.
    const std::set<std::string> before = workingDirectoryEntries();
    tarvo::pavlinRobot robot;
    connect(robot);
    // Only rows whose text lacks the directory key come in here. They may add the default
    // directory and nothing else at the top level.
    if (row.settings &&
        std::string(row.settings).find("_log_storage_directory_") == std::string::npos) {
      std::set<std::string> made = workingDirectoryEntries();
      for (const std::string& entry : before) made.erase(entry);
      made.erase("logs");  // the global log
      EXPECT_THAT(made, ::testing::ElementsAre("_tarvo_log_"));
    }
    const std::string log = robotLogText(robot, row.directory);
    EXPECT_THAT(log, HasSubstr("Connect to")) << todaysFile(row.directory);
    for (const char* fault : kFaultTexts) {
      if (row.error && std::string(fault) == row.error) {
        EXPECT_THAT(log, HasSubstr(std::string("[E|")));
        EXPECT_THAT(log, HasSubstr(fault));
      } else {
        EXPECT_THAT(log, Not(HasSubstr(fault)));
      }
    }
  }
}

TEST_F(SdkRobotLogTest, AValidDirectoryIsMadePrivate) {
  writeSettings(R"({"_log_storage_directory_": "a/b", "_retention_days_": 2})");
  tarvo::pavlinRobot robot;
  connect(robot);
  // Every level that had to be created is checked, the parent "a" included. The mask 0777 drops
  // the file type bits, and 0700 leaves access to the owner alone.
  for (const char* level : {"a", "a/b", "a/b/ABCDEFGHIJKLMNOP"}) {
    struct stat status {};
    ASSERT_EQ(::stat(level, &status), 0) << level;
    EXPECT_EQ(status.st_mode & 0777, 0700u) << level;
  }
}

// Retention goes by the number of files, not by their age: all five are from 2001, yet three of
// them survive. With a limit of 3, days 1 and 2 are deleted and days 3, 4 and 5 stay; today's file
// comes on top of the three.
TEST_F(SdkRobotLogTest, RetentionPrunesOlderDailyFiles) {
  writeSettings(R"({"_log_storage_directory_": "kept", "_retention_days_": 3})");
  // The old files must lie in the directory named after the arm's id before the connection,
  // because pruning has happened by the time connect returns.
  fs::create_directories(std::string("kept/") + kArmId);
  for (int day = 1; day <= 5; ++day) {
    std::ofstream(std::string("kept/") + kArmId + "/kelmonSDK_2001-01-0" + std::to_string(day) +
                  ".log")
        << "old\n";
  }
  tarvo::pavlinRobot robot;
  connect(robot);
  for (int day = 1; day <= 5; ++day) {
    EXPECT_EQ(fs::exists(std::string("kept/") + kArmId + "/kelmonSDK_2001-01-0" +
                         std::to_string(day) + ".log"),
              day > 2)
        << day;
  }
  EXPECT_TRUE(fs::exists(todaysFile("kept")));
}

TEST_F(SdkRobotLogTest, TheSettingsAreReadOnceInARobotsLife) {
  writeSettings(R"({"_log_storage_directory_": "first", "_retention_days_": 3})");
  tarvo::pavlinRobot robot;
  connect(robot);
  std::error_code ec;
  robot.disconnectFromRobot(ec);
  // A fresh robot would fail to connect with this text, so the second connection succeeds only
  // because the file is not read again.
  writeSettings("{ not json");
  connect(robot);
  const std::string log = robotLogText(robot, "first");
  // The first and last match differ only if the text occurs at least twice, so both connections
  // wrote to the same file.
  EXPECT_NE(log.find("Connect to"), log.rfind("Connect to"));  // both connections
  EXPECT_THAT(log, Not(HasSubstr("[E|")));
  EXPECT_FALSE(fs::exists("_tarvo_log_"));
}

// A file that is no JSON object stops the connection with 266, whereas an object with bad members
// only leads to the default directory.
TEST_F(SdkRobotLogTest, ASettingsFileThatIsNoObjectFailsTheConnection) {
  for (const char* text : {"{ not json", "[1, 2]", "\"text\""}) {
    SCOPED_TRACE(text);
    writeSettings(text);
    tarvo::pavlinRobot robot;
    // The overload called below takes only an error code, so the address is put in place directly.
    // It must still be there after the failure.
    coreOf(robot).remoteIp_ = fake_.address();
    std::error_code ec;
    robot.connectToRobot(ec);
    EXPECT_EQ(ec, code(266));
    EXPECT_FALSE(coreOf(robot).service_->isConnected());
    EXPECT_EQ(coreOf(robot).remoteIp_, fake_.address());
  }
}

// Slashes, backslashes and tabs become underscores, so "../x" turns into ".._x". An empty id, "."
// and ".." are replaced by "default".
TEST_F(SdkRobotLogTest, IdsThatAreNoPathComponent) {
  const struct {
    const char* id;
    const char* directory;
  } cases[] = {{"../x", ".._x"}, {"/abs", "_abs"},  {"a\\b\tc", "a_b_c"},
               {"", "default"},  {"..", "default"}, {".", "default"}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.id);
    setId(row.id);
    tarvo::pavlinRobot robot;
    connect(robot);
    EXPECT_THAT(robotLogText(robot, "_tarvo_log_", row.directory), HasSubstr("Connect to"));
    // Only the empty id is replaced in the registry. For ".." the directory is "default", but the
    // logger is still found under "..".
    const std::string id = *row.id == '\0' ? "default" : row.id;
    EXPECT_NE(spdlog::get(id), nullptr);  // registered under the raw id
  }
  // With the raw id "../x" the path _tarvo_log_/../x would end up here, beside the log directory.
  EXPECT_FALSE(fs::exists("x"));
  EXPECT_FALSE(fs::exists("_tarvo_log_/x"));
}

TEST_F(SdkRobotLogTest, APathLongerThan255Characters) {
  // Three names of 100 characters and two slashes make 302 before the working directory is added.
  // Each single name stays below 255, the usual limit for one path component, so only the length
  // of the whole path is tested.
  const std::string deep =
      absolute(std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(100, 'c'));
  ASSERT_GT(deep.size(), 255u);
  writeSettings(R"({"_log_storage_directory_": ")" + deep + R"(", "_retention_days_": 2})");
  tarvo::pavlinRobot robot;
  connect(robot);
  EXPECT_THAT(robotLogText(robot, deep), HasSubstr("Connect to"));
}

// One robot's disconnect leaves the other's log flushing by itself and the default logger alive.
TEST_F(SdkRobotLogTest, ADisconnectLeavesOtherLogsAlone) {
  FakeController otherFake(withRtPort());
  FakeArm otherArm(otherFake);
  Json::Value info;
  // An id of its own gives the second robot a separate log file and registry name next to the
  // first one's.
  info["id"] = "ROBOT-B";
  otherArm.setInfo(info);
  tarvo::pavlinRobot a;
  connect(a);
  tarvo::pavlinRobot b(otherFake.address(), otherFake.libraryAddress());
  const std::string bFile = todaysFile("_tarvo_log_", "ROBOT-B");
  std::error_code ec;
  a.disconnectFromRobot(ec);
  EXPECT_NE(spdlog::default_logger(), nullptr);
  // The file is read without flushing the logger, unlike in robotLogText, so a line counts only
  // once b's log has reached the disk by itself.
  const auto reWatches = [&] {
    const std::string text = fileText(bFile);
    std::size_t count = 0;
    for (auto at = text.find("re-watch event"); at != std::string::npos;
         at = text.find("re-watch event", at + 1)) {
      ++count;
    }
    return count;
  };
  // The first event has to be on disk before the links drop; otherwise a late first one could be
  // taken for the one that follows the drop.
  ASSERT_TRUE(eventually([&] { return reWatches() >= 1; }));
  otherFake.dropLinks();  // b writes "re-watch event" again, and nobody flushes it
  EXPECT_TRUE(eventually([&] { return reWatches() >= 2; }));
}

// Both robots get the same id from the one fake, and so would need the same log name. The refused
// robot is left unconnected but usable: the same object connects after the first has been
// destroyed.
TEST_F(SdkRobotLogTest, ASecondLiveRobotOfOneControllerConnectsOnceTheFirstIsGone) {
  auto first = std::make_unique<tarvo::pavlinRobot>();
  connect(*first);
  tarvo::pavlinRobot second;
  EXPECT_ANY_THROW(second.connectToRobot(fake_.address(), fake_.libraryAddress()));
  EXPECT_FALSE(coreOf(second).service_->isConnected());
  first.reset();
  connect(second);
  EXPECT_THAT(robotLogText(second), HasSubstr("Connect to"));
}

// A program that takes the console's lines gets those of a robot's log before its first
// connection and the logging library's error reports, each one whole line at its level; given
// back, the robot's log writes to standard output again.
TEST_F(SdkRobotLogTest, AProgramTakesTheConsoleLinesInsteadOfTheStandardStreams) {
  tarvo::pavlinRobot robot;
  // The logger can be used before any connection, when its lines go to the console.
  const std::shared_ptr<spdlog::logger> log = coreOf(robot).logger();
  tarvo::setConsoleOutput(KeepConsoleLine);
  // Both streams are captured, because the lines must reach the callback and neither stream may
  // carry a copy.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  log->warn("before the first connection");
  // The format has two placeholders and one argument. fmt::runtime puts off the format check until
  // the call, so that this compiles and fails only when logged.
  log->info(fmt::runtime("{} {}"), 1);  // a format error: the library's handler reports it
  log->flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // A null callback gives the console back, and the line logged next must show up on standard
  // output.
  tarvo::setConsoleOutput(nullptr);
  testing::internal::CaptureStdout();
  log->info("on the console again");
  log->flush();
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("] on the console again\n"));

  std::lock_guard<std::mutex> lock(console_mutex);
  // Exactly two lines are expected: the warning and the report of the format error. The line
  // logged after the callback was removed is not among them.
  ASSERT_EQ(console_lines.size(), 2u);
  EXPECT_EQ(console_lines[0].first, static_cast<int>(spdlog::level::warn));
  // MatchesRegex has to match the whole string, so this also shows that the line is handed over
  // without a newline at its end.
  EXPECT_THAT(console_lines[0].second,
              ::testing::MatchesRegex(R"(\[W[|][-0-9 :.]+ [0-9]+\] before the first connection)"));
  // The failed call was made at info level, but its report arrives as an error.
  EXPECT_EQ(console_lines[1].first, static_cast<int>(spdlog::level::err));
  EXPECT_THAT(console_lines[1].second,
              ::testing::StartsWith("[*** LOG ERROR ***][SDK error handler] "));
}

}  // namespace
