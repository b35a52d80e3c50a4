// Project and file transfer: the destination rules, both imports through the fake's transfer
// port (length and digest checked there), the import answers, and the removals.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "device_fixture.h"
#include "json_test_util.h"
#include "robot/project_destination.h"

namespace {

using namespace kelmon_test;
using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A file holding `bytes`, its directories made.
void makeFile(const std::string& path, const std::string& bytes) {
  // The stream would not make missing directories, and the write would fail without a word. The
  // tests pass relative paths, so the files land under the working directory.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream is closed at the end of this statement, so the file is complete when the
  // function returns. Binary mode keeps its size equal to that of `bytes`, and an existing file is
  // replaced.
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file of `size` bytes without data blocks.
void makeSparseFile(const std::string& path, std::uintmax_t size) {
  // Writing an empty file first cuts an older one to zero, so resize_file grows it from nothing
  // and it reads as `size` zero bytes; sizes around ten mebibytes can be tested without writing
  // them out.
  makeFile(path, "");
  std::filesystem::resize_file(path, size);
}

// One separator at the end adds no part, but an empty part between separators is kept:
// "project/p1/" gives two parts and "project//t" gives three. Dropping the empty one would make
// "project//t" look like a valid path to a project "t".
TEST(ProjectDestination, SplitsOnBothSeparators) {
  const struct {
    const char* text;
    std::vector<std::string> parts;
  } cases[] = {
      {"project/p1/main", {"project", "p1", "main"}},
      {R"(project\p1\main)", {"project", "p1", "main"}},
      {R"(project/p1\a.mod)", {"project", "p1", "a.mod"}},
      {"project/p1/", {"project", "p1"}},
      {"project//t", {"project", "", "t"}},
      {"/", {""}},
      {"", {}},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(tarvo::internal::splitDestination(row.text), row.parts) << row.text;
  }
}

// Two parts name a project and four a file inside a task. Three can be either:
// "project/p1/cfg.json" is a project file renamed to cfg, "project/p1/main" a task in which the
// file keeps its local name. The endings of both sides must agree, or the code is -281; a missing
// ending in "project/p1/main/b" is taken from the local file. Empty, "." and ".." parts give 259.
TEST(ProjectDestination, ClassifiesImports) {
  const struct {
    const char* local;
    const char* dest;
    int code;
    bool taskFile;
    const char* fileName;
    const char* params;
  } cases[] = {
      {"/data/io.json", "project/p1", 0, false, "io",
       R"({"project_name": "p1", "extension": ".json"})"},
      {"/data/io.xml", "project/p1/", 0, false, "io",
       R"({"project_name": "p1", "extension": ".xml"})"},
      {"/data/io.json", "project/p1/cfg.json", 0, false, "cfg",
       R"({"project_name": "p1", "extension": ".json"})"},
      {"/data/sys.sys", "project/p1/a.b.sys", 0, false, "a.b",
       R"({"project_name": "p1", "extension": ".sys"})"},
      {"/data/io.json", "project/p1/cfg.xml", -281, false, "", ""},
      {"/data/io.txt", "project/p1", -281, false, "", ""},
      {"/data/a.mod", R"(project\p1\main)", 0, true, "a",
       R"({"project_name": "p1", "task_name": "main", "extension": ".mod"})"},
      {"/data/a.mod", "project/p1/main/b", 0, true, "b",
       R"({"project_name": "p1", "task_name": "main", "extension": ".mod"})"},
      {"/data/a.mod", "project/p1/main/b.mod", 0, true, "b",
       R"({"project_name": "p1", "task_name": "main", "extension": ".mod"})"},
      {"/data/a.mod", "project/p1/main/b.json", -281, true, "", ""},
      {"/data/a.json", "project/p1/main", -281, true, "", ""},
      {"/data/io.json", "proj/p1", 259, false, "", ""},
      {"/data/io.json", "project", 259, false, "", ""},
      {"/data/a.mod", "project/p1/t/f.mod/extra", 259, false, "", ""},
      {"/data/a.mod", "project//t", 259, false, "", ""},
      {"/data/a.mod", "project/../t", 259, false, "", ""},
      {"/data/a.mod", "project/p1/./a.mod", 259, false, "", ""},
      {"/data/io.json", "project/.", 259, false, "", ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.local) + " " + row.dest);
    const tarvo::internal::ImportTarget target =
        tarvo::internal::planImportFile(row.local, row.dest);
    EXPECT_EQ(target.code, row.code);
    // A refused destination has no kind to check, and the false in those rows is a filler. With
    // -281 the kind is known already, because it decides which endings were allowed.
    if (row.code == 259) continue;
    EXPECT_EQ(target.taskFile, row.taskFile);
    if (row.code != 0) continue;
    EXPECT_EQ(target.fileName, row.fileName);
    EXPECT_EQ(target.params, parseJson(row.params));
  }
}

// Both helpers read the fake's list afresh at each call, so a count taken before an import can be
// compared with one taken after it.
class SdkProjectFileTest : public DeviceTest {
 protected:
  // What the fake's transfer port kept last: its announcement, with length and digest checked.
  Json::Value lastTransfer() {
    const std::vector<ReceivedFile> files = fake_.receivedFiles();
    // Calling back() on an empty vector is undefined; a null value makes the caller's comparisons
    // fail in plain sight instead.
    if (files.empty()) return Json::Value();
    // EXPECT and not ASSERT, which gtest allows only in functions returning void; a mismatch is
    // noted and the announcement is still returned.
    EXPECT_TRUE(files.back().lengthMatched);
    EXPECT_TRUE(files.back().md5Matched);
    return files.back().announcement;
  }
  std::size_t transfers() const { return fake_.receivedFiles().size(); }
};

// The project's name is the file name up to its first ".zip", so cell.zip.bak imports as "cell"
// just as cell.zip does. A name without ".zip" gives -281, an absent path -279.
TEST_F(SdkProjectFileTest, ImportProjectSendsTheArchiveUpToItsFirstZip) {
  makeFile("data/cell.zip", "archive");
  makeFile("data/cell.zip.bak", "backup");
  makeFile("data/cell.tar", "tar");
  // A directory passes the name and the existence test and fails when the file is to be sent,
  // hence -280 and the "send file error" line in the log.
  std::filesystem::create_directories("data/folder.zip");
  const struct {
    const char* path;
    bool overwrite;
    const char* project;  // the transfer's "file_name" and the result
    int code;
  } cases[] = {
      {"data/cell.zip", true, "cell", 0},  {"data/cell.zip.bak", false, "cell", 0},
      {"data/cell.tar", true, "", -281},   {"data/missing.zip", true, "", -279},
      {"data/folder.zip", true, "", -280},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.path);
    const std::size_t before = transfers();
    const std::size_t requests = fake_.requests().size();
    std::error_code ec;
    EXPECT_EQ(robot_->importProject(row.path, row.overwrite, ec), row.project);
    EXPECT_EQ(ec, code(row.code));
    if (row.code == 0) {
      // Stops here because without a new transfer lastTransfer would return the previous row's
      // announcement, and the checks below would judge old data.
      ASSERT_EQ(transfers(), before + 1);
      const Json::Value announcement = lastTransfer();
      EXPECT_EQ(announcement["name"], row.project);
      EXPECT_EQ(announcement["function"], "import_project");
      EXPECT_EQ(announcement["overwrite"], row.overwrite);
      // The name and the overwrite flag travel in the transfer's announcement; the command itself
      // carries null.
      EXPECT_EQ(sent("ix.sdk.import_project"), Json::Value());
      EXPECT_TRUE(log_.contains(std::string("importProject ") + row.path + " " +
                                (row.overwrite ? "true" : "false") + " (0)"));
    } else {
      // The local tests come before any traffic: not even the transfer's opening request goes out
      // for a refused path.
      EXPECT_THAT(requestNames(fake_, requests), IsEmpty());
    }
  }
  EXPECT_THAT(arm_.projectNames(), ElementsAreArray({"cell"}));
  EXPECT_TRUE(log_.contains("importProject data/cell.tar not zip"));
  EXPECT_TRUE(log_.contains("importProject data/missing.zip not exist"));
  EXPECT_TRUE(log_.contains("importProject data/folder.zip send file error (-280)"));
  EXPECT_FALSE(log_.contains("| importProject"));
}

// 10 * 1024 * 1024 = 10485760 bytes is the largest size sent; one byte more, or an empty file,
// gives -283. Both imports keep the same limits, so two of the six calls reach the transfer port.
TEST_F(SdkProjectFileTest, TransfersHoldOneByteToTenMebibytes) {
  const struct {
    std::uintmax_t size;
    int code;
  } cases[] = {{0, -283}, {10485760, 0}, {10485761, -283}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.size);
    makeSparseFile("data/big.zip", row.size);
    makeSparseFile("data/big.json", row.size);
    std::error_code ec;
    robot_->importProject("data/big.zip", true, ec);
    EXPECT_EQ(ec, code(row.code));
    robot_->importFile("data/big.json", "project/p1", true, ec);
    EXPECT_EQ(ec, code(row.code));
  }
  EXPECT_EQ(transfers(), 2u);
  EXPECT_TRUE(log_.contains("importFile data/big.json, project/p1 (-283)"));
}

// The result is the name without its ending, taken from the destination when that names a file and
// otherwise from the local path: data/a.mod sent to "project/p1/main/b" gives "b", and sent to the
// task main alone gives "a".
TEST_F(SdkProjectFileTest, ImportFileSendsItsPlan) {
  makeFile("data/io.json", R"({"io": 1})");
  makeFile("data/a.mod", "MODULE a\nENDMODULE\n");
  makeFile("data/a.json", "{}");
  std::filesystem::create_directories("data/folder.json");
  const struct {
    const char* path;
    const char* dest;
    const char* fileName;
    const char* params;
    int code;
  } cases[] = {
      {"data/io.json", "project/p1", "io", R"({"project_name": "p1", "extension": ".json"})", 0},
      {"data/io.json", "project/p1/cfg.json", "cfg",
       R"({"project_name": "p1", "extension": ".json"})", 0},
      {"data/a.mod", R"(project\p1\main)", "a",
       R"({"project_name": "p1", "task_name": "main", "extension": ".mod"})", 0},
      {"data/a.mod", "project/p1/main/b", "b",
       R"({"project_name": "p1", "task_name": "main", "extension": ".mod"})", 0},
      {"data/io.json", "project/p1/cfg.xml", "", "", -281},
      {"data/a.json", "project/p1/main", "", "", -281},
      {"data/io.json", "proj/p1", "", "", 259},
      {"data/io.json", "project", "", "", 259},
      {"data/a.mod", "project/p1/t/f.mod/extra", "", "", 259},
      {"data/a.mod", "project/../main", "", "", 259},
      {"data/none.json", "project/p1", "", "", -279},
      {"data/folder.json", "project/p1", "", "", -280},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.path) + " " + row.dest);
    const std::size_t requests = fake_.requests().size();
    std::error_code ec;
    EXPECT_EQ(robot_->importFile(row.path, row.dest, false, ec), row.fileName);
    EXPECT_EQ(ec, code(row.code));
    if (row.code == 0) {
      const Json::Value announcement = lastTransfer();
      EXPECT_EQ(announcement["name"], row.fileName);
      EXPECT_EQ(announcement["function"], "import_project_file");
      EXPECT_EQ(announcement["overwrite"], false);
      EXPECT_EQ(arm_.importedFileParameters(), parseJson(row.params));
    } else {
      EXPECT_THAT(requestNames(fake_, requests), IsEmpty());
    }
  }
  EXPECT_TRUE(log_.contains("importFile data/io.json project/p1 (0)"));
  // Both wrong endings share the code -281, and the log text tells them apart: json/xml for a
  // project file, mod for a task file. An invalid destination is logged without the local path.
  EXPECT_TRUE(
      log_.contains("importFile data/io.json, project/p1/cfg.xml json/xml file extension error"));
  EXPECT_TRUE(log_.contains("importFile data/a.json, project/p1/main mod file extension error"));
  EXPECT_TRUE(log_.contains("importFile proj/p1 invalid dest"));
  EXPECT_TRUE(log_.contains("importFile project/../main invalid dest"));
  EXPECT_TRUE(log_.contains("importFile data/none.json doesn't exist"));
}

// Both commands get the same answer but know different words: "false_project_zip" fails the
// project import alone, while "empty_data" and "wrong_file_type" fail the file import alone. A
// word that an import does not know ends in 0 with an empty name. A bare integer passes as the
// code; 1.5, null, or an object without a "data" object gives 257.
TEST_F(SdkProjectFileTest, ImportAnswersGiveTheirCodes) {
  makeFile("data/cell.zip", "archive");
  makeFile("data/io.json", "{}");
  const struct {
    const char* answer;
    int projectCode;
    int fileCode;
    const char* name;  // the result of a successful import
  } cases[] = {
      {R"({"data": {"f": "function_error"}})", -277, -277, ""},
      {R"({"data": {"f": "false_project_zip"}})", -278, 0, ""},
      {R"({"data": {"f": "empty_data"}})", 0, -284, ""},
      {R"({"data": {"f": "wrong_file_type"}})", 0, -281, ""},
      {R"({"data": {"f": "non-exist task"}})", 0, -60005, ""},
      {R"({"data": {"f": "open_file_error"}})", 0, -280, ""},
      {R"({"data": {"f": "done", "project_name": "cell", "file_name": "io"}})", 0, 0, "*"},
      {R"({"data": {"f": 3, "project_name": 7, "file_name": []}})", 0, 0, ""},
      {"0", 0, 0, ""},
      {"-9", -9, -9, ""},
      {R"("ok")", 257, 257, ""},
      {"1.5", 257, 257, ""},
      {"[]", 257, 257, ""},
      {R"({"data": 3})", 257, 257, ""},
      {"{}", 257, 257, ""},
      {"null", 257, 257, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.answer);
    fake_.script("c", "ix.sdk.import_project", Script::value(parseJson(row.answer)));
    fake_.script("c", "eci.file_transfer.import_project_file",
                 Script::value(parseJson(row.answer)));
    // The star marks the one row in which the imports return a name, "cell" and "io"; in the other
    // rows the result is empty whether the code is 0 or not.
    const bool named = std::string(row.name) == "*";
    std::error_code ec;
    EXPECT_EQ(robot_->importProject("data/cell.zip", true, ec), named                  ? "cell"
                                                                : row.projectCode == 0 ? row.name
                                                                                       : "");
    EXPECT_EQ(ec, code(row.projectCode));
    EXPECT_EQ(robot_->importFile("data/io.json", "project/p1", true, ec), named ? "io"
                                                                          : row.fileCode == 0
                                                                              ? row.name
                                                                              : "");
    EXPECT_EQ(ec, code(row.fileCode));
  }
}

TEST_F(SdkProjectFileTest, TransferFailuresKeepTheirCodes) {
  makeFile("data/cell.zip", "archive");
  fake_.setTransferVerdict(Verdict::error);
  std::error_code ec;
  EXPECT_EQ(robot_->importProject("data/cell.zip", true, ec), "");
  EXPECT_EQ(ec, code(-284));
  // A refused opening request reports the controller's own -1, ahead of the verdict, which is
  // still set to error.
  fake_.script("c", "ix.sdk.transferInit", Script::value(-1));
  robot_->importProject("data/cell.zip", true, ec);
  EXPECT_EQ(ec, code(-1));
  // Neither failure may lead on to the import command, which would ask for an archive that did not
  // arrive properly.
  EXPECT_EQ(sentCount("ix.sdk.import_project"), 0u);
  EXPECT_TRUE(log_.contains("importProject data/cell.zip send file error (-284)"));
}

TEST_F(SdkProjectFileTest, SilentVerdictTimesOut) {
  // The wait for the verdict has a limit of its own, transferAnswer, apart from the request limit;
  // when it runs out the code is -285, not the 263 of an unanswered request.
  ScopedLinkTimeouts shortened(testTimeouts(&LinkTimeouts::transferAnswer, 200ms));
  makeFile("data/cell.zip", "archive");
  fake_.setTransferVerdict(Verdict::silent);
  std::error_code ec;
  EXPECT_EQ(robot_->importProject("data/cell.zip", true, ec), "");
  EXPECT_EQ(ec, code(-285));
  EXPECT_EQ(sentCount("ix.sdk.import_project"), 0u);
}

TEST_F(SdkProjectFileTest, RemoveProject) {
  arm_.addProject("cell", {"t1"});
  std::error_code ec;
  robot_->removeProject("cell", ec, true);
  EXPECT_FALSE(ec);
  EXPECT_EQ(sent("ix.sdk.remove_project"), parseJson(R"({"name": "cell", "remove_all": true})"));
  EXPECT_THAT(arm_.projectNames(), IsEmpty());
  // Without the third argument the flag is false, as the log line shows. The project was removed
  // above, so this second removal gets -60005.
  robot_->removeProject("cell", ec);
  EXPECT_EQ(ec, code(-60005));
  EXPECT_TRUE(log_.contains("removeProject cell, all false (-60005)"));
  // A number in "error" beside a message object is passed on, while -1 with a plain text as "data"
  // turns into -60005. An "error" that is no number, or a reply that is a bare text, counts as
  // success.
  const struct {
    const char* answer;
    int code;
  } cases[] = {{R"({"error": -5, "data": {"msg": "busy"}})", -5},
               {R"({"error": -1, "data": "gone"})", -60005},
               {R"({"error": "x"})", 0},
               {R"("text")", 0}};
  for (const auto& row : cases) {
    fake_.script("c", "ix.sdk.remove_project", Script::value(parseJson(row.answer)));
    robot_->removeProject("cell", ec);
    EXPECT_EQ(ec.value(), row.code) << row.answer;
  }
}

// One bad entry refuses the whole list before anything is sent: "project/p1/main" is not removed
// when "project/p1" stands beside it. Three parts name a task and four a file in it, which must
// end in .mod or the code is -281. A whole project cannot be removed this way and gives 259.
TEST_F(SdkProjectFileTest, RemoveFilesAllOrNothing) {
  const struct {
    std::vector<std::string> files;
    const char* list;  // sent; empty when nothing may be sent
    int code;
  } cases[] = {
      {{"project/p1/main/a.mod", R"(project\p1\t2)"},
       R"([{"project": "p1", "task": "main", "file": "a.mod"}, {"project": "p1", "task": "t2"}])",
       0},
      {{"project/p1/main/a"}, "", -281},
      {{"project/p1/main/a.json"}, "", -281},
      {{"project/p1/main", "project/p1"}, "", 259},
      {{"project/p1/main", "proj/p1/t"}, "", 259},
      {{"project/p1/main/a.mod/x"}, "", 259},
      {{"project/../main"}, "", 259},
      {{"project/p1/."}, "", 259},
      {{"project//main"}, "", 259},
      {{}, "", 259},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(::testing::PrintToString(row.files));
    const std::size_t requests = fake_.requests().size();
    std::error_code ec;
    robot_->removeFiles(row.files, ec);
    EXPECT_EQ(ec, code(row.code));
    if (row.code == 0) {
      EXPECT_EQ(arm_.removedFiles(), parseJson(row.list));
    } else {
      EXPECT_THAT(requestNames(fake_, requests), IsEmpty());
    }
  }
  EXPECT_TRUE(log_.contains("removeFiles empty list"));
  EXPECT_TRUE(log_.contains(R"(removeFiles ["project/p1/main", "project/p1"] : invalid list)"));
  EXPECT_TRUE(log_.contains(R"(removeFiles ["project/p1/main/a"] file type wrong)"));
  fake_.script("c", "project.remove_files", Script::value(-60005));
  std::error_code ec;
  robot_->removeFiles({"project/p1/main"}, ec);
  EXPECT_EQ(ec, code(-60005));
}

}  // namespace
