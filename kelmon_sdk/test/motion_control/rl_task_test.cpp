/*
 * Checks how the lists of tools and work objects are read from a controller's answer. A test
 * scripts the fake controller's reply, calls the query through a started service, and compares the
 * error code and the returned entries. Errors in the outer shape of a reply fail the whole query,
 * while wrong fields inside an entry only fall back to defaults.
 */
#include <gmock/gmock.h>

#include "json_test_util.h"
#include "kelmon_sdk/rl_task_motion_control.h"
#include "network/link_fixture.h"

namespace kelmon_test {
namespace {

using RlTask = tarvo::MotionControl<tarvo::MotionControlMode::NrtRLTask>;

class SdkRlTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    service_->start(ec);
    ASSERT_FALSE(ec) << ec.message();
  }

  // Declared first so that the shortened timeouts already hold when the service is built and still
  // hold when it is destroyed.
  ScopedLinkTimeouts timeouts_{testTimeouts()};
  FakeController fake_;
  std::shared_ptr<tarvo::KService> service_ =
      std::make_shared<tarvo::KService>(fake_.address(), FakeController::kMainPort);
  RlTask task_{service_};
};

// A negative integer is passed on as the error and null means an empty list, but a reply without a
// "tool" object gives 257. Names come back sorted, "t0" before "t1".
TEST_F(SdkRlTaskTest, ToolAndWorkObjectQueries) {
  std::error_code ec;

  const struct {
    const char* reply;
    int code;
    std::vector<std::string> names;
  } cases[] = {
      {R"({"tool": {}})", 0, {}},
      {R"({"tool": {"t1": {"held": true}, "t0": {}}})", 0, {"t0", "t1"}},
      {"-60005", -60005, {}},
      {"null", 0, {}},
      {R"({"wobj": {"w0": {}}})", 257, {}},
      {R"({"tool": 3})", 257, {}},
      {R"("text")", 257, {}},
      {"[1]", 257, {}},
  };
  for (const auto& c : cases) {
    fake_.script("g", "project.tool.info", Script::value(parseJson(c.reply)));
    const std::vector<tarvo::WorkToolInfo> tools = task_.getToolsInfo(ec);
    EXPECT_EQ(ec.value(), c.code) << c.reply;
    std::vector<std::string> names;
    for (const auto& tool : tools) names.push_back(tool.name);
    EXPECT_EQ(names, c.names) << c.reply;
  }
  const auto request = fake_.waitForRequest("project.tool.info", 5s);
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->params["project.tool.info"].isNull());
}

TEST_F(SdkRlTaskTest, EntryValues) {
  fake_.script("g", "project.wobj.info", Script::value(parseJson(R"({"wobj": {
      "full": {"held": true, "coord": {"trans": [1.0, 2.0, 3.0], "rot": [0.1, 0.2, 0.3]},
               "load": {"mass": 2.5, "cog": [0.1, 0.2, 0.3], "inertia": [1.0, 2.0, 3.0]}},
      "odd": {"held": "yes", "coord": 5, "load": {"mass": "heavy", "cog": [1.0]}},
      "plain": 7}})")));
  std::error_code ec;
  const std::vector<tarvo::WorkToolInfo> wobjs = task_.getWobjsInfo(ec);
  ASSERT_FALSE(ec);
  ASSERT_EQ(wobjs.size(), 3u);
  const tarvo::WorkToolInfo& full = wobjs[0];
  EXPECT_EQ(full.name, "full");
  EXPECT_TRUE(full.held);
  EXPECT_EQ(full.coord.trans, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(full.coord.rpy, (std::array<double, 3>{0.1, 0.2, 0.3}));
  EXPECT_EQ(full.load.mass, 2.5);
  EXPECT_EQ(full.load.cog, (std::array<double, 3>{0.1, 0.2, 0.3}));
  EXPECT_EQ(full.load.inertia, (std::array<double, 3>{1, 2, 3}));
  // A wrong kind leaves the default, and a "cog" of one number is dropped whole, not filled in
  // part. Even "plain", which is no object, keeps its entry.
  for (const tarvo::WorkToolInfo& odd : {wobjs[1], wobjs[2]}) {
    EXPECT_FALSE(odd.held) << odd.name;
    EXPECT_EQ(odd.load.mass, 0.0) << odd.name;
    EXPECT_EQ(odd.load.cog, (std::array<double, 3>{})) << odd.name;
    EXPECT_EQ(odd.coord.trans, (std::array<double, 3>{})) << odd.name;
  }
}

}  // namespace
}  // namespace kelmon_test
