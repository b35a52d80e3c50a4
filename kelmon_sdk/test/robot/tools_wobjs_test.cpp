// Tools and work objects: the slot rule, the description, the writes through the fake's store
// and the listings.
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "device_fixture.h"
#include "json_test_util.h"
#include "robot_impl/tool_wobj_description.h"

namespace {

using namespace kelmon_test;
using namespace std::chrono_literals;
using tarvo::Frame;
using tarvo::Load;
using tarvo::WorkToolInfo;

TEST(ToolWobjSlot, NamesGlobalSlotsAndNumbers) {
  // A slot is global when the name is "g_", the kind and "_" followed by nothing but a number from
  // 0 to 15; a leading plus or space is accepted. The id survives even when the slot is not
  // global: 16, -1, and 3 from "3a". It is 0 when there is no number, the prefix belongs to the
  // other kind, or the number is too large, as 99999999999 is.
  const struct {
    const char* name;
    const char* kind;
    bool global;
    int id;
  } cases[] = {
      {"g_tool_3", "tool", true, 3},
      {"g_wobj_0", "wobj", true, 0},
      {"g_tool_15", "tool", true, 15},
      {"g_tool_+3", "tool", true, 3},
      {"g_tool_ 3", "tool", true, 3},
      {"g_tool_16", "tool", false, 16},
      {"g_tool_3a", "tool", false, 3},
      {"g_tool_-1", "tool", false, -1},
      {"g_tool_abc", "tool", false, 0},
      {"g_tool_", "tool", false, 0},
      {"gripper", "tool", false, 0},
      {"g_wobj_3", "tool", false, 0},
      {"g_tool_99999999999", "tool", false, 0},
  };
  for (const auto& row : cases) {
    const tarvo::internal::ToolWobjSlot slot = tarvo::internal::toolWobjSlot(row.name, row.kind);
    EXPECT_EQ(slot.global, row.global) << row.name;
    EXPECT_EQ(slot.id, row.id) << row.name;
  }
}

// Builds the sample entry for tools and work objects alike, with lengths, angles and inertia
// before scaling: 0.1 becomes 100 in the description, a turn of pi/2 becomes 90, and an inertia of
// 0.001 becomes 1000.
WorkToolInfo quarterTurnTool(const std::string& name, bool held) {
  WorkToolInfo info(name, held, Frame({0.1, 0.0, 0.25}, {0.0, 0.0, M_PI / 2}),
                    Load(2.0, {0.01, 0.02, 0.03}, {0.001, 0.002, 0.003}));
  info.description = "gripper jaw";
  return info;
}

// Every number of `actual` near the one of `expected`, and the same members.
void expectJsonNear(const Json::Value& actual, const Json::Value& expected,
                    const std::string& path = "") {
  SCOPED_TRACE(path);
  // Whole numbers come through here too, so a 100 in the expected text can match a computed value
  // that is off by rounding. The type is asserted first because asDouble() throws on text or
  // containers.
  if (expected.isDouble() || (expected.isNumeric() && actual.isDouble())) {
    ASSERT_TRUE(actual.isNumeric());
    EXPECT_NEAR(actual.asDouble(), expected.asDouble(), 1e-9);
  } else if (expected.isObject()) {
    ASSERT_TRUE(actual.isObject());
    // Member names come back sorted, so insertion order plays no part. A mismatch is recorded but
    // does not stop the comparison; the isMember check below then skips absent members, which
    // would only fail a second time.
    EXPECT_EQ(actual.getMemberNames(), expected.getMemberNames());
    for (const std::string& name : expected.getMemberNames()) {
      if (actual.isMember(name)) expectJsonNear(actual[name], expected[name], path + "." + name);
    }
  } else if (expected.isArray()) {
    ASSERT_TRUE(actual.isArray());
    // Must be an assertion that returns, because the loop below indexes both arrays by the
    // expected size.
    ASSERT_EQ(actual.size(), expected.size());
    for (Json::ArrayIndex i = 0; i < expected.size(); ++i) {
      expectJsonNear(actual[i], expected[i], path + "[" + std::to_string(i) + "]");
    }
  } else {
    EXPECT_EQ(actual, expected);
  }
}

TEST(ToolWobjDescription, ScalesTheFrameAndAddsTheHeldLoad) {
  // A quarter turn about z has the quaternion (cos 45°, 0, 0, sin 45°), so q1, the scalar part,
  // and q4 are both about 0.7071. The JSON text holds zeros in their place until they are filled
  // in below.
  const double half = std::sqrt(2.0) / 2;
  Json::Value expected = parseJson(R"({
    "id": 0, "name": "gripper", "identified": true, "calibrated": true,
    "description": "gripper jaw",
    "frame": {"pos": {"x": 100, "y": 0, "z": 250},
              "ori": {"euler": {"a": 0, "b": 0, "c": 90},
                      "quaternion": {"q1": 0, "q2": 0, "q3": 0, "q4": 0}}},
    "method": 3, "pers": false, "robhold": true,
    "load": {"mass": 2, "moment": [1000, 2000, 3000],
             "pose": {"pos": {"x": 10, "y": 20, "z": 30},
                      "ori": {"euler": {"a": 0, "b": 0, "c": 0},
                              "quaternion": {"q1": 1, "q2": 0, "q3": 0, "q4": 0}}}},
    "envelope": {"shape": 0, "box_envelope": [0, 0, 0], "sphere_envelope": 0}})");
  expected["frame"]["ori"]["quaternion"]["q1"] = half;
  expected["frame"]["ori"]["quaternion"]["q4"] = half;
  const Json::Value held = tarvo::internal::toolWobjDescription(
      quarterTurnTool("gripper", true), "tool", tarvo::internal::ToolWobjSlot{false, 0});
  expectJsonNear(held, expected);
  // The comparison above tolerates differences up to 1e-9; these two checks demand whole numbers.
  EXPECT_TRUE(held["load"]["pose"]["ori"]["quaternion"]["q1"].isInt());
  EXPECT_TRUE(held["envelope"]["shape"].isInt());

  // The same entry, not held: the load is left out altogether rather than written as zeros, and
  // "identified" turns false along with "robhold".
  const Json::Value free = tarvo::internal::toolWobjDescription(
      quarterTurnTool("gripper", false), "tool", tarvo::internal::ToolWobjSlot{false, 0});
  EXPECT_FALSE(free.isMember("load"));
  EXPECT_EQ(free["identified"], false);
  EXPECT_EQ(free["robhold"], false);

  // The kind argument, not the entry, decides the layout: a work object loses the envelope and
  // gains the frame members checked here.
  const Json::Value wobj = tarvo::internal::toolWobjDescription(
      quarterTurnTool("table", false), "wobj", tarvo::internal::ToolWobjSlot{false, 0});
  EXPECT_FALSE(wobj.isMember("envelope"));
  EXPECT_EQ(wobj["mechanic"], "robot");
  EXPECT_EQ(wobj["movable"], true);
  EXPECT_EQ(wobj["related_frame"], "userframe0");
  EXPECT_EQ(wobj["uf_id"], -100);
}

using SdkToolWobjTest = DeviceTest;

TEST_F(SdkToolWobjTest, GlobalSlotsAreWrittenWhole) {
  std::error_code ec;
  robot_->setToolInfo(quarterTurnTool("g_tool_3", true), ec);
  EXPECT_FALSE(ec);
  // A global entry is read back from its numbered slot. It carries no "operator", and the
  // project's name list is never asked for, because there is no choice between adding and editing.
  const Json::Value tool = arm_.globalToolWobj("tool", 3);
  EXPECT_EQ(tool["id"], 3);
  EXPECT_EQ(tool["name"], "g_tool_3");
  EXPECT_FALSE(tool.isMember("operator"));
  EXPECT_EQ(sentCount("project.tools"), 0u);
  robot_->setWobjInfo(quarterTurnTool("g_wobj_0", false), ec);
  EXPECT_FALSE(ec);
  // A global work object refers to "g_user_0", whereas one stored in the project refers to
  // "userframe0".
  EXPECT_EQ(arm_.globalToolWobj("wobj", 0)["related_frame"], "g_user_0");
  EXPECT_TRUE(log_.contains("setWobjInfo name g_wobj_0 trans:["));
  EXPECT_TRUE(log_.contains("setToolInfo name g_tool_3 "));
}

TEST_F(SdkToolWobjTest, ProjectEntriesAreAddedThenEdited) {
  std::error_code ec;
  // 16 lies just past the last global slot, so despite its prefix this name goes to the project,
  // keeping 16 as its id.
  WorkToolInfo info = quarterTurnTool("g_tool_16", false);
  robot_->setToolInfo(info, ec);
  EXPECT_FALSE(ec);
  Json::Value params = sent("project.tool");
  EXPECT_EQ(params["operator"], "add");
  EXPECT_FALSE(params["tools"][0].isMember("old_name"));
  EXPECT_EQ(params["tools"][0]["id"], 16);

  // The first write put the name into the fake's store, so the second finds it and becomes an edit
  // carrying "old_name". The stored x must then be 0.2 * 1000 = 200 instead of the earlier 100.
  info.coord = Frame({0.2, 0.0, 0.0}, {0.0, 0.0, 0.0});
  robot_->setToolInfo(info, ec);
  EXPECT_FALSE(ec);
  params = sent("project.tool");
  EXPECT_EQ(params["operator"], "edit");
  EXPECT_EQ(params["tools"][0]["old_name"], "g_tool_16");
  EXPECT_NEAR(arm_.projectToolWobj("tool", "g_tool_16")["frame"]["pos"]["x"].asDouble(), 200, 1e-9);

  robot_->setWobjInfo(quarterTurnTool("table", false), ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(arm_.projectToolWobj("wobj", "table")["related_frame"], "userframe0");
  // Tools and work objects are kept apart, so writing the work object "table" must not create a
  // tool of that name.
  EXPECT_TRUE(arm_.projectToolWobj("tool", "table").isNull());
}

TEST_F(SdkToolWobjTest, NameListsOfOtherShapes) {
  // Only a text element of an array counts as an existing name. The first list puts a number, an
  // object and a nested array before the match, so the search has to pass over them. Every other
  // shape means "add", even a failed listing, which is not reported to the caller.
  const struct {
    Script names;
    const char* op;
  } cases[] = {
      {Script::value(parseJson(R"([1, {"gripper": 1}, ["gripper"], "gripper"])")), "edit"},
      {Script::value(parseJson(R"([1, {"gripper": 1}])")), "add"},
      {Script::value(parseJson(R"("gripper")")), "add"},
      {Script::value(-1), "add"},
      {Script::missingKey(), "add"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.op);
    fake_.script("g", "project.tools", row.names);
    // The write is answered with a fixed 0, so the outcome does not depend on whether the fake's
    // store knows the tool.
    fake_.script("c", "project.tool", Script::value(0));
    std::error_code ec;
    robot_->setToolInfo(quarterTurnTool("gripper", true), ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(sent("project.tool")["operator"], row.op);
  }
}

TEST_F(SdkToolWobjTest, WriteAnswersAndUnsendableValues) {
  // For writes, -1 is translated to -50501 while other negative numbers pass through unchanged.
  // Answers that are not numbers count as success, unlike in the listings below. Each row runs
  // through both the project write and the global one.
  const struct {
    const char* answer;
    int code;
  } cases[] = {{"-1", -50501}, {"-7", -7}, {"0", 0}, {R"("done")", 0}, {"{}", 0}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.answer);
    fake_.script("c", "project.tool", Script::value(parseJson(row.answer)));
    fake_.script("c", "global.wobjs.set.one", Script::value(parseJson(row.answer)));
    std::error_code ec;
    robot_->setToolInfo(quarterTurnTool("gripper", false), ec);
    EXPECT_EQ(ec, code(row.code));
    robot_->setWobjInfo(quarterTurnTool("g_wobj_2", false), ec);
    EXPECT_EQ(ec, code(row.code));
  }
  // Marks the end of the requests so far. Non-finite values must be refused with 259 before
  // anything is sent, including the request for the project's name list.
  const std::size_t before = fake_.requests().size();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  WorkToolInfo bad = quarterTurnTool("gripper", true);
  bad.coord.rpy[1] = nan;
  std::error_code ec;
  robot_->setToolInfo(bad, ec);
  EXPECT_EQ(ec, code(259));
  // Starts from a fresh entry so that the infinity is its only bad value; the NaN set above would
  // otherwise cause the refusal by itself.
  bad = quarterTurnTool("g_wobj_1", true);
  bad.load.inertia[2] = std::numeric_limits<double>::infinity();
  robot_->setWobjInfo(bad, ec);
  EXPECT_EQ(ec, code(259));
  EXPECT_THAT(requestNames(fake_, before), ::testing::IsEmpty());
}

TEST_F(SdkToolWobjTest, ListingsInNameOrder) {
  // The names are given out of order, and "a" is malformed nearly throughout. A field that does
  // not fit falls back to its default as a whole: an inertia of [1, "x", 3] becomes three zeros,
  // not [1, 0, 3]. The entry "ab" is not even an object but is still listed by name.
  arm_.setToolWobjListing("tool", parseJson(R"({"tool": {
      "b": {"held": true, "coord": {"trans": [0.1, 0.2, 0.3], "rot": [0, 0, 1.5]},
            "load": {"mass": 2.5, "cog": [0.01, 0, 0], "inertia": [1, 2, 3]}},
      "a": {"held": "yes", "coord": {"trans": [1, 2], "rot": [0, "x", 0]},
            "load": {"mass": "2", "cog": [1, 2], "inertia": [1, "x", 3]}},
      "ab": 3}})"));
  std::error_code ec;
  const std::vector<WorkToolInfo> tools = robot_->toolsInfo(ec);
  ASSERT_FALSE(ec);
  // Stops the test on a wrong count, since the checks below index up to 2.
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0].name, "a");
  EXPECT_FALSE(tools[0].held);
  EXPECT_EQ(tools[0].coord.trans, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(tools[0].load.mass, 0.0);
  EXPECT_EQ(tools[0].load.inertia, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(tools[1].name, "ab");
  EXPECT_EQ(tools[2].name, "b");
  EXPECT_TRUE(tools[2].held);
  // Listed values are taken over unscaled, so exact comparison works here, in contrast to the
  // written description with its factor of 1000.
  EXPECT_EQ(tools[2].coord.trans, (std::array<double, 3>{0.1, 0.2, 0.3}));
  EXPECT_EQ(tools[2].coord.rpy, (std::array<double, 3>{0, 0, 1.5}));
  EXPECT_EQ(tools[2].load.mass, 2.5);
  EXPECT_EQ(tools[2].load.cog, (std::array<double, 3>{0.01, 0, 0}));
  EXPECT_EQ(tools[2].load.inertia, (std::array<double, 3>{1, 2, 3}));
  EXPECT_TRUE(tools[2].description.empty());
  EXPECT_EQ(sent("project.tool.info"), Json::Value());
}

TEST_F(SdkToolWobjTest, ListingAnswersOfOtherShapes) {
  // An empty "wobj" object and a bare 0 both mean success with no entries, and a negative integer
  // is the code itself. Anything without an object under "wobj" gives 257, including a listing
  // under "tool" and the non-integer 1.5.
  const struct {
    const char* answer;
    std::size_t entries;
    int code;
  } cases[] = {
      {R"({"wobj": {}})", 0, 0},
      {R"({"wobj": {"t": {}}})", 1, 0},
      {"-3", 0, -3},
      {"0", 0, 0},
      {"{}", 0, 257},
      {R"({"wobj": 3})", 0, 257},
      {R"({"tool": {"t": {}}})", 0, 257},
      {R"("wobj")", 0, 257},
      {"[]", 0, 257},
      {"1.5", 0, 257},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.answer);
    arm_.setToolWobjListing("wobj", parseJson(row.answer));
    std::error_code ec;
    EXPECT_EQ(robot_->wobjsInfo(ec).size(), row.entries);
    EXPECT_EQ(ec, code(row.code));
  }
  // Shortened only for the unanswered request below, which has to run into its time limit before
  // it returns an empty list and code 263.
  ScopedLinkTimeouts shortened(testTimeouts(&LinkTimeouts::request, 200ms));
  fake_.script("g", "project.wobj.info", Script::silent());
  std::error_code ec;
  EXPECT_TRUE(robot_->wobjsInfo(ec).empty());
  EXPECT_EQ(ec, code(263));
}

}  // namespace
