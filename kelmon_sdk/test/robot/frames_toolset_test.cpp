// The base frame and the tool set against the fake arm: replies of every shape, the values set
// and the activation of a named tool and work object.
#include <gmock/gmock.h>

#include <array>
#include <cmath>
#include <limits>

#include "json_test_util.h"
#include "utilities_fixture.h"

namespace {

using namespace kelmon_test;
using tarvo::Frame;
using tarvo::Load;
using tarvo::Toolset;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using SdkFramesTest = UtilitiesTest;

// The tests script the controller's replies or let the fake arm keep what it is sent, then check
// three results of a frame or tool set call: the value returned, the error code and the requests
// that went out. This object is the input most tool set tests share. All its numbers differ, so a
// swapped part or axis shows in the checks. Its old names and "extra" are there for the activation
// by name, which must send the object back whole with just the two names replaced.
constexpr const char* kToolsetObject = R"({
  "load": {"mass": 1.5, "cog": [0.1, 0.2, 0.3], "inertia": [0.01, 0.02, 0.03]},
  "end": {"trans": [1, 2, 3], "rot": [0.4, 0.5, 0.6], "name": "old tool"},
  "ref": {"trans": [4, 5, 6], "rot": [0.7, 0.8, 0.9], "name": "old wobj"},
  "extra": {"kept": true}})";

// The comparisons are exact, so each number has to pass through the JSON without rounding or a
// change of unit. The names and "extra" are not looked at here.
void expectToolsetOfObject(const Toolset& toolset) {
  EXPECT_EQ(toolset.load.mass, 1.5);
  EXPECT_THAT(toolset.load.cog, ElementsAre(0.1, 0.2, 0.3));
  EXPECT_THAT(toolset.load.inertia, ElementsAre(0.01, 0.02, 0.03));
  EXPECT_THAT(toolset.end.trans, ElementsAre(1, 2, 3));
  EXPECT_THAT(toolset.end.rpy, ElementsAre(0.4, 0.5, 0.6));
  EXPECT_THAT(toolset.ref.trans, ElementsAre(4, 5, 6));
  EXPECT_THAT(toolset.ref.rpy, ElementsAre(0.7, 0.8, 0.9));
}

// A failed read has to give zeros rather than a half-filled tool set: with a cog of [1, "x", 3]
// the leading 1 must not show up.
void expectZeroToolset(const Toolset& toolset) {
  EXPECT_EQ(toolset.load.mass, 0.0);
  EXPECT_THAT(toolset.load.cog, ElementsAre(0, 0, 0));
  EXPECT_THAT(toolset.end.trans, ElementsAre(0, 0, 0));
  EXPECT_THAT(toolset.ref.rpy, ElementsAre(0, 0, 0));
}

TEST_F(SdkFramesTest, BaseFrameReplies) {
  using Six = std::array<double, 6>;
  // The translation is read first and kept even if the rotation then fails, but a bad translation
  // zeroes both. A fourth element is dropped, while one element too few or a null among three
  // spoils its whole vector: a rot of [4, null, 6] gives 0, 0, 0 and code 257. A bare -5 also
  // gives 257 here, where toolset() would hand on the number.
  const struct {
    const char* reply;
    Six frame;
    int code;
  } cases[] = {
      {R"({"trans": [1, 2, 3], "rot": [0.1, 0.2, 0.3]})", {1, 2, 3, 0.1, 0.2, 0.3}, 0},
      {R"({"trans": [1, 2, 3, 4], "rot": [0, 0, 0]})", {1, 2, 3, 0, 0, 0}, 0},
      {R"({"trans": [1, 2, 3], "rot": [0.1]})", {1, 2, 3, 0, 0, 0}, 257},
      {R"({"trans": [1, 2, 3], "rot": [4, null, 6]})", {1, 2, 3, 0, 0, 0}, 257},
      {R"({"trans": [1, "2", 3], "rot": [4, 5, 6]})", {}, 257},
      {R"({"rot": [4, 5, 6]})", {}, 257},
      {"-5", {}, 257},
      {R"("frame")", {}, 257},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reply);
    fake_.script("g", "ix.coord.base_in_world", Script::value(parseJson(row.reply)));
    std::error_code ec;
    EXPECT_THAT(robot_->baseFrame(ec), ElementsAreArray(row.frame));
    EXPECT_TRUE(hasCode(ec, row.code));
  }
  // With no value to decode, the result is the same as for a value of the wrong type: six zeros
  // and 257.
  fake_.script("g", "ix.coord.base_in_world", Script::missingKey());
  std::error_code ec;
  EXPECT_THAT(robot_->baseFrame(ec), ElementsAreArray(Six{}));
  EXPECT_EQ(ec, code(257));
}

TEST_F(SdkFramesTest, BaseFrameSetIsReadBack) {
  const Frame frame(std::array<double, 3>{1, 2, 3}, std::array<double, 3>{0.25, 0.5, 0.75});
  // Starting from a code that is not zero shows that a successful call clears it.
  std::error_code ec = code(1);
  robot_->setBaseFrame(frame, ec);
  EXPECT_FALSE(ec) << ec.message();
  // Json::Value also compares the kind of number, so the expected values are written 1.0 and not 1
  // to match the doubles sent.
  EXPECT_EQ(arm_.baseFrame(), parseJson(R"({"trans": [1.0, 2.0, 3.0], "rot": [0.25, 0.5, 0.75]})"));
  EXPECT_THAT(robot_->baseFrame(ec), ElementsAre(1, 2, 3, 0.25, 0.5, 0.75));
  EXPECT_TRUE(log_.contains(
      line("setBaseFrame end, Set base frame to trans:[1, 2, 3], rpy:[0.25, 0.5, 0.75] (0)")));

  // Non-finite numbers are refused with 259 before anything is sent, which the unchanged request
  // count shows. The loop puts the bad value in the translation and then in the rotation, as both
  // have to be checked.
  const std::size_t before = sentCount("ix.coord.base_in_world");
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    robot_->setBaseFrame(Frame(std::array<double, 3>{0, bad, 0}, std::array<double, 3>{}), ec);
    EXPECT_EQ(ec, code(259));
    robot_->setBaseFrame(Frame(std::array<double, 3>{}, std::array<double, 3>{bad, 0, 0}), ec);
    EXPECT_EQ(ec, code(259));
  }
  EXPECT_EQ(sentCount("ix.coord.base_in_world"), before);
}

TEST_F(SdkFramesTest, ToolsetReplies) {
  fake_.script("g", "ix.coord.toolset", Script::value(parseJson(kToolsetObject)));
  std::error_code ec;
  expectToolsetOfObject(robot_->toolset(ec));
  EXPECT_FALSE(ec) << ec.message();

  // A bare integer is taken as the controller's code, so -7 arrives unchanged and 0 gives zeros
  // without an error. An object needs all three parts: each may be empty, but a missing or null
  // "ref" fails. A single member of the wrong type fails the whole reply.
  const struct {
    const char* reply;
    int code;
  } failures[] = {
      {"-7", -7},
      {"0", 0},
      {R"({"load": {}, "end": {}})", 257},
      {R"({"load": {}, "end": {}, "ref": null})", 257},
      {R"({"load": {"cog": [1, "x", 3]}, "end": {}, "ref": {}})", 257},
      {R"({"load": {"mass": "1"}, "end": {}, "ref": {}})", 257},
      {R"({"load": {}, "end": {"rot": [true, 0, 0]}, "ref": {}})", 257},
      {"[1, 2, 3]", 257},
  };
  for (const auto& row : failures) {
    SCOPED_TRACE(row.reply);
    fake_.script("g", "ix.coord.toolset", Script::value(parseJson(row.reply)));
    expectZeroToolset(robot_->toolset(ec));
    EXPECT_TRUE(hasCode(ec, row.code));
  }
  // Missing or short parts read as zeros.
  fake_.script(
      "g", "ix.coord.toolset",
      Script::value(parseJson(R"({"load": {"mass": 2}, "end": {"trans": [1]}, "ref": {}})")));
  // A short vector counts as absent as a whole: the trans of [1] gives 0, 0, 0 and not 1, 0, 0,
  // while the mass of 2 survives. This is milder than the base frame, where a short rot is an
  // error.
  const Toolset partial = robot_->toolset(ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(partial.load.mass, 2.0);
  EXPECT_THAT(partial.end.trans, ElementsAre(0, 0, 0));
}

TEST_F(SdkFramesTest, ToolsetSetIsReadBackWithEmptyNames) {
  // These are the numbers of kToolsetObject, because the read-back is checked with
  // expectToolsetOfObject; change both together.
  const Toolset toolset(
      Load(1.5, {0.1, 0.2, 0.3}, {0.01, 0.02, 0.03}),
      Frame(std::array<double, 3>{1, 2, 3}, std::array<double, 3>{0.4, 0.5, 0.6}),
      Frame(std::array<double, 3>{4, 5, 6}, std::array<double, 3>{0.7, 0.8, 0.9}));
  std::error_code ec = code(1);
  robot_->setToolset(toolset, ec);
  EXPECT_FALSE(ec) << ec.message();
  // Exactly three members may arrive, listed in sorted order by getMemberNames. The names have to
  // be present as empty strings, since a missing one would read as null and not equal "".
  const Json::Value active = arm_.activeToolset();
  EXPECT_EQ(active.getMemberNames(), (std::vector<std::string>{"end", "load", "ref"}));
  EXPECT_EQ(active["end"]["name"], "");
  EXPECT_EQ(active["ref"]["name"], "");
  expectToolsetOfObject(robot_->toolset(ec));
  EXPECT_TRUE(log_.contains(line("setToolset end, Set toolset to ")));

  const std::size_t before = sentCount("ix.coord.toolset");
  Toolset bad = toolset;
  bad.load.inertia[2] = std::nan("");
  robot_->setToolset(bad, ec);
  EXPECT_EQ(ec, code(259));
  // Starting again from the good copy leaves the infinity as the one bad value; with the NaN still
  // in the inertia, the refusal would say nothing about rpy.
  bad = toolset;
  bad.ref.rpy[0] = -std::numeric_limits<double>::infinity();
  robot_->setToolset(bad, ec);
  EXPECT_EQ(ec, code(259));
  EXPECT_EQ(sentCount("ix.coord.toolset"), before);
}

TEST_F(SdkFramesTest, NamedToolAndWorkObjectSendBackTheControllersObject) {
  arm_.defineToolset("gripper", "table", parseJson(kToolsetObject));
  std::error_code ec = code(1);
  const Toolset toolset = robot_->setToolset("gripper", "table", ec);
  EXPECT_FALSE(ec) << ec.message();
  expectToolsetOfObject(toolset);
  EXPECT_EQ(sent("sys.toolset.query"), parseJson(R"({"tool": "gripper", "wobj": "table"})"));
  // The expectation starts from the controller's own object, so "extra" has to survive, and "old
  // tool" and "old wobj" give way to the names asked for.
  Json::Value expected = parseJson(kToolsetObject);
  expected["end"]["name"] = "gripper";
  expected["ref"]["name"] = "table";
  EXPECT_EQ(sent("ix.coord.toolset"), expected);
  EXPECT_EQ(arm_.activeToolset(), expected);
  EXPECT_TRUE(log_.contains(line("setToolset end, Set toolset to gripper, table, (0)")));

  // The decoded tool set is returned even when activating it fails.
  fake_.script("s", "ix.coord.toolset", Script::value(-3));
  expectToolsetOfObject(robot_->setToolset("gripper", "table", ec));
  EXPECT_EQ(ec, code(-3));
}

TEST_F(SdkFramesTest, NamedToolsetQueryFailuresActivateNothing) {
  const std::string object = kToolsetObject;
  // An "error" member of whatever value, even null, gives -50501 if "data" is usable, and the
  // decoded data is then not returned. Without a complete tool set in "data" the code is -260,
  // even when the reply carries an error number of its own.
  const struct {
    std::string reply;
    int code;
  } cases[] = {
      {R"({"data": )" + object + R"(, "error": 1})", -50501},
      {R"({"data": )" + object + R"(, "error": null})", -50501},
      {R"({"error": -50501})", -260},
      {R"({"data": {"load": {}, "end": {}}})", -260},
      {R"({"data": null})", -260},
      {R"({"data": {"load": {"cog": ["x"]}, "end": {}, "ref": {}}})", -260},
      {"5", -260},
      {R"("data")", -260},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reply);
    fake_.script("c", "sys.toolset.query", Script::value(parseJson(row.reply)));
    std::error_code ec;
    expectZeroToolset(robot_->setToolset("gripper", "table", ec));
    EXPECT_TRUE(hasCode(ec, row.code));
    EXPECT_TRUE(log_.contains(
        line("setToolset end, setToolset query failed (" + std::to_string(row.code) + ")")));
  }
  // A transport failure keeps its code.
  fake_.script("c", "sys.toolset.query", Script::missingKey());
  std::error_code ec;
  robot_->setToolset("gripper", "table", ec);
  EXPECT_EQ(ec, code(257));
  // The count covers the whole test, so neither a row above nor the transport failure may have led
  // to an activation.
  EXPECT_EQ(sentCount("ix.coord.toolset"), 0u);
}

// The fake answers a pair it does not know with an "error" but no "data".
TEST_F(SdkFramesTest, UnknownPairIsAProtocolMismatch) {
  // This takes the same way as the row above whose reply holds just an "error": the result is -260
  // and not the controller's number.
  std::error_code ec;
  expectZeroToolset(robot_->setToolset("gripper", "nowhere", ec));
  EXPECT_EQ(ec, code(-260));
  EXPECT_EQ(sentCount("ix.coord.toolset"), 0u);
}

}  // namespace
