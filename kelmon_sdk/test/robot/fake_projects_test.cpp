// The fake arm's project, tool and work-object and rail rules that the robot's operations do
// not reach: requests sent as they stand on the robot's link.
#include <gmock/gmock.h>

#include <fstream>

#include "device_fixture.h"
#include "json_test_util.h"

namespace {

using namespace kelmon_test;
using namespace std::chrono_literals;

using SdkFakeProjectsTest = DeviceTest;

// Checks the fake arm's stores for tools, work objects, projects and rail settings with requests
// sent over the robot's link. Refusals answer -1 and must leave the store as it was, a project
// import needs a file transferred before it, and rail settings are merged into those already held.
TEST_F(SdkFakeProjectsTest, StoreRefusalsAsTheRulesSay) {
  // Stored beforehand, so that adding the same name again is refused and the later edit has a tool
  // to rename.
  ask("c", "project.tool", R"({"tools": [{"name": "jaw"}], "operator": "add"})");
  const struct {
    const char* kind;
    const char* name;
    const char* params;
    const char* answer;
  } cases[] = {
      {"c", "project.tool", R"({"tools": [{"name": "jaw"}], "operator": "add"})", "-1"},
      {"c", "project.tool", R"({"tools": [{"name": "cup", "old_name": "cup"}],
                                 "operator": "edit"})",
       "-1"},
      {"c", "project.tool", R"({"tools": [{"name": "cup"}], "operator": "move"})", "-1"},
      {"c", "project.tool", R"({"tools": [3], "operator": "add"})", "-1"},
      {"c", "project.wobj", R"({"wobjs": [{"name": "a"}, {"name": "b"}], "operator": "add"})",
       "-1"},
      {"c", "global.tools.set.one", R"({"id": 16, "name": "g_tool_16"})", "-1"},
      {"c", "global.wobjs.set.one", R"([1])", "-1"},
      {"c", "ix.sdk.remove_project", R"({"name": "none", "remove_all": false})", "-1"},
      {"c", "ix.sdk.import_project", "null", "-1"},
      {"s", "rail_param", "[1]", "-1"},
      {"s", "project.run_param", "0.5", "-1"},
      {"g", "project.tools", "null", R"(["jaw"])"},
      {"c", "project.tool", R"({"tools": [{"name": "cup", "old_name": "jaw"}],
                                 "operator": "edit"})",
       "0"},
      {"g", "project.tools", "null", R"(["cup"])"},
  };
  // The order of the rows matters: the list still reads jaw after the refusals, then the edit
  // renames it and the last row reads cup.
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.name) + " " + row.params);
    EXPECT_EQ(ask(row.kind, row.name, row.params), parseJson(row.answer));
  }
}

TEST_F(SdkFakeProjectsTest, ImportsTakeTheLastTransfer) {
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // sent.
  std::ofstream("p.zip") << "archive";
  Json::Value record;
  record["file_name"] = "cell";
  record["function"] = "import_project_file";
  record["overwrite"] = false;
  std::error_code ec;
  // Goes through the robot's own service, the same one the import requests concern.
  coreOf(*robot_).service_->sendFile("p.zip", 100, record, ec);
  ASSERT_FALSE(ec);
  // The first import uses up the transfer and answers with its result; the second finds none left
  // and gets -1. Neither adds a project.
  EXPECT_EQ(ask("c", "ix.sdk.import_project", "null"),
            parseJson(R"({"data": {"f": "function_error"}})"));
  EXPECT_EQ(ask("c", "ix.sdk.import_project", "null"), Json::Value(-1));
  EXPECT_THAT(arm_.projectNames(), ::testing::IsEmpty());
}

TEST_F(SdkFakeProjectsTest, RailMergesItsSettings) {
  arm_.setRailParameters(parseJson(R"({"max_speed": 1000, "enable": false})"));
  // Overwrites enable, adds name and leaves max_speed, which the request does not mention, at
  // 1000.
  EXPECT_EQ(ask("s", "rail_param", R"({"enable": true, "name": "r1"})"), Json::Value(0));
  EXPECT_EQ(ask("g", "rail_param", "null"),
            parseJson(R"({"max_speed": 1000, "enable": true, "name": "r1"})"));
}

}  // namespace
