/*
 * Pins down the conversions between JSON values and the SDK's arrays, frames, postures, joints,
 * loads, toolsets and robot information. Writers are compared with parsed JSON text, and readers
 * are run on both well-formed and malformed input. Readers that return a code give 0 for success
 * and 1 for failure, and prefilled targets show what a failed call leaves alone. Readers that
 * return an object have no code, so unusable members show up as default values.
 */
#include "utils/json_convert.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "json_test_util.h"

namespace {

using kelmon_test::parseJson;
using namespace tarvo;
using namespace tarvo::internal;

// No input in the tables contains this value, so an element that still holds it was not written.
constexpr double kUntouched = -7.0;

// Expected JSON is compared by kind as well as value: "1.0" is a real, "1" an integer.
void expectJson(const Json::Value& actual, const std::string& expected) {
  // Objects keep their members sorted by key, so the member order in the expected text does not
  // matter.
  EXPECT_EQ(actual, parseJson(expected)) << actual.toStyledString();
}

TEST(SdkDoublesToJsonTest, SizesCountsScalesAndNullPadding) {
  const double values[] = {1.5, 2.5, 3.5};
  struct Case {
    std::size_t count, size;
    double scale;
    const char* expected;
  };
  // The size is a minimum length: three values with size 7 gain four nulls, but size 2 does not
  // cut them. The scale multiplies each value, so 1.5 with 1000 gives 1500.
  const Case cases[] = {
      {3, 0, 1.0, "[1.5, 2.5, 3.5]"},     {3, 7, 1.0, "[1.5, 2.5, 3.5, null, null, null, null]"},
      {3, 2, 1.0, "[1.5, 2.5, 3.5]"},     {0, 0, 1.0, "[]"},
      {2, 0, 1000.0, "[1500.0, 2500.0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    expectJson(doublesToJson(values, c.count, c.size, c.scale), c.expected);
  }
}

TEST(SdkDoublesToJsonTest, IntegersAndVectorsBecomeReals) {
  const std::vector<int> ints = {1, 2};
  expectJson(doublesToJson(ints.cbegin(), ints.size()), "[1.0, 2.0]");
  // The iterator form pads in the same way: two values with size 3 gain one null.
  const std::vector<double> doubles = {3, 4};
  expectJson(doublesToJson(doubles.cbegin(), doubles.size(), 3), "[3.0, 4.0, null]");
}

TEST(SdkJsonToDoublesTest, AtLeastNElementsAreRead) {
  struct Case {
    const char* json;
    std::size_t n;
    int result;
    std::array<double, 3> written;
  };
  // A failure writes nothing, not even the 1 that stands before a bad element. Null and false read
  // as 0 and true as 1. Elements beyond n are not judged, so the object in "[1, 2, {}]" does no
  // harm with n = 2. A JSON null fails even with n = 0, because it is not an array.
  const Case cases[] = {
      {"[1, 2, 3, 4]", 3, 0, {1, 2, 3}},
      {"[1, 2]", 3, 1, {kUntouched, kUntouched, kUntouched}},
      {"[null, false, true]", 3, 0, {0, 0, 1}},
      {"[1, \"2\", 3]", 3, 1, {kUntouched, kUntouched, kUntouched}},
      {"[[1], 2, 3]", 3, 1, {kUntouched, kUntouched, kUntouched}},
      {"[1, 2, {}]", 2, 0, {1, 2, kUntouched}},
      {"4", 1, 1, {kUntouched, kUntouched, kUntouched}},
      {"{\"a\": 1}", 1, 1, {kUntouched, kUntouched, kUntouched}},
      {"null", 0, 1, {kUntouched, kUntouched, kUntouched}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::array<double, 3> out;
    out.fill(kUntouched);
    EXPECT_EQ(jsonToDoubles(parseJson(c.json), out.data(), c.n), c.result);
    EXPECT_EQ(out, c.written);
  }
  // The same rules hold through a vector iterator: the third element is ignored and the vector
  // keeps its two places.
  std::vector<double> out(2, kUntouched);
  EXPECT_EQ(jsonToDoubles(parseJson("[5, 6, 7]"), out.begin(), 2), 0);
  EXPECT_EQ(out, (std::vector<double>{5, 6}));
}

TEST(SdkJsonToDoublesTest, VectorFormReplacesWithEveryElement) {
  struct Case {
    const char* json;
    int result;
    std::vector<double> out;
  };
  const std::vector<double> before = {kUntouched};
  // The JSON sets the length here, so an empty array succeeds and empties the vector, while an
  // empty object fails and leaves the old content.
  const Case cases[] = {
      {"[1, 2.5, true]", 0, {1, 2.5, 1}}, {"[]", 0, {}}, {"{}", 1, before}, {"3", 1, before},
      {"[1, \"a\"]", 1, before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::vector<double> out = before;
    EXPECT_EQ(jsonToDoubles(parseJson(c.json), out), c.result);
    EXPECT_EQ(out, c.out);
  }
}

TEST(SdkJsonToIntsTest, ExactlyNElementsTruncatedTowardZero) {
  struct Case {
    const char* json;
    std::size_t n;
    int result;
    std::vector<int> written;
  };
  const std::vector<int> untouched = {-9, -9};
  // The count must match exactly, and null and booleans are refused, unlike in jsonToDoubles.
  // Fractions are cut toward zero, so -1.9 gives -1. Both limits of int pass, while 4294967295
  // fails instead of wrapping to -1. A bad second element must leave the first untouched too.
  const Case cases[] = {
      {"[1.9, -1.9]", 2, 0, {1, -1}},
      {"[2147483647, -2147483648]", 2, 0, {2147483647, -2147483648}},
      {"[true, null]", 2, 1, untouched},
      {"[1, false]", 2, 1, untouched},
      {"[1, 2, 3]", 2, 1, untouched},
      {"[1]", 2, 1, untouched},
      {"[\"1\", 2]", 2, 1, untouched},
      {"[3e10, 1]", 2, 1, untouched},
      {"[4294967295, 1]", 2, 1, untouched},
      {"{\"a\": 1, \"b\": 2}", 2, 1, untouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::vector<int> out = untouched;
    EXPECT_EQ(jsonToInts(parseJson(c.json), out.begin(), c.n), c.result);
    EXPECT_EQ(out, c.written);
  }
  std::vector<int> eight(8);
  EXPECT_EQ(jsonToInts(parseJson("[1, 2, 3, 4, 5, 6, 7]"), eight.begin(), 8), 1);
}

TEST(SdkFrameJsonTest, WritesTransAndRotInPlace) {
  // The frame's second triple is its rpy member, which the JSON calls "rot".
  const Frame frame({1, 2, 3}, {0.5, 0.25, 0.125});
  Json::Value out = parseJson("{\"keep\": 1}");
  // This form adds to the object it is given, so members already there must survive.
  frameToJson(frame, out);
  expectJson(out, R"({"keep": 1, "trans": [1.0, 2.0, 3.0], "rot": [0.5, 0.25, 0.125]})");
  expectJson(frameToJson(Frame()), R"({"trans": [0.0, 0.0, 0.0], "rot": [0.0, 0.0, 0.0]})");
}

TEST(SdkFrameJsonTest, ReadersKeepWhatTheyCouldRead) {
  std::array<double, 6> out{};
  // The call fails for lack of "rot", yet the translation read before it stays, so after a 1 the
  // array may be half filled.
  EXPECT_EQ(jsonToFrameArray(parseJson(R"({"trans": [1, 2, 3]})"), out), 1);
  EXPECT_EQ(out, (std::array<double, 6>{1, 2, 3, 0, 0, 0}));

  out.fill(kUntouched);
  EXPECT_EQ(jsonToFrameArray(parseJson(R"({"trans": [1, 2], "rot": [4, 5, 6]})"), out), 1);
  EXPECT_EQ(out[3], kUntouched) << "rot is not read after trans failed";

  // Each part needs at least three numbers, so the extra 7 is ignored and the call succeeds.
  EXPECT_EQ(jsonToFrameArray(parseJson(R"({"trans": [1, 2, 3], "rot": [4, 5, 6, 7]})"), out), 0);
  EXPECT_EQ(out, (std::array<double, 6>{1, 2, 3, 4, 5, 6}));

  const Frame frame = jsonToFrame(parseJson(R"({"trans": [1, 2, 3]})"));
  EXPECT_EQ(frame.trans, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(frame.rpy, (std::array<double, 3>{}));
  // Looking up a name in a Json::Value that is an array, text or number throws, so the reader has
  // to check the kind first. These cases must give a zero translation without an exception.
  for (const char* wrongKind : {"[1, 2, 3]", "\"frame\"", "7", R"({"trans": {"x": 1}})"}) {
    SCOPED_TRACE(wrongKind);
    EXPECT_EQ(jsonToFrame(parseJson(wrongKind)).trans, (std::array<double, 3>{}));
  }
}

TEST(SdkPostureJsonTest, ElbowFormsConfAndExternal) {
  CartesianPosition position{1, 2, 3, 0, 0, 0};
  position.elbow = 0.5;
  // The flag picks the elbow's form: true writes a one-element "redundant" array, false a plain
  // "elb" number.
  expectJson(postureToJson(position, true),
             R"({"trans": [1.0, 2.0, 3.0], "rot": [0.0, 0.0, 0.0], "redundant": [0.5]})");
  expectJson(postureToJson(CartesianPosition(), false),
             R"({"trans": [0.0, 0.0, 0.0], "rot": [0.0, 0.0, 0.0], "elb": 0.0})");

  struct Case {
    std::vector<int> conf;
    const char* expected;
  };
  // A non-empty conf goes out as eight reals: five entries gain three zeros, and ten lose their
  // last two.
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, "[1.0, 2.0, 3.0, 4.0, 5.0, 0.0, 0.0, 0.0]"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "[1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0]"},
  };
  for (const Case& c : cases) {
    position.conf = c.conf;
    expectJson(postureToJson(position, false)["conf"], c.expected);
  }
  // An empty conf leaves its key out instead of sending eight zeros. The external list is left out
  // in the same way, but it is written at its own length without padding.
  position.conf.clear();
  EXPECT_FALSE(postureToJson(position, false).isMember("conf"));
  EXPECT_FALSE(postureToJson(position, false).isMember("external"));
  position.external = {7, 8};
  expectJson(postureToJson(position, false)["external"], "[7.0, 8.0]");
}

TEST(SdkPostureJsonTest, OffsetTypes) {
  const Frame shift({0.1, 0, 0}, {0, 0, 0.2});
  const CartesianPosition position;
  using Offset = CartesianPosition::Offset;
  struct Case {
    Offset::Type type;
    const char* typeName;
  };
  // The value 5 must behave like none: no "offset" member is written, and the rest of the posture
  // still is.
  const Case cases[] = {
      {Offset::offs, "offs"},
      {Offset::relTool, "reltool"},
      {Offset::none, nullptr},
      {static_cast<Offset::Type>(5), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const Json::Value out = postureToJson(position, Offset(c.type, shift));
    EXPECT_TRUE(out.isMember("elb"));
    if (c.typeName == nullptr) {
      EXPECT_FALSE(out.isMember("offset"));
    } else {
      expectJson(out["offset"], std::string(R"({"type": ")") + c.typeName +
                                    R"(", "trans": [0.1, 0.0, 0.0], "rot": [0.0, 0.0, 0.2]})");
    }
  }
}

TEST(SdkPostureJsonTest, ReadsPoseConfElbowAndExternal) {
  // The elbow comes from "elb", so the 9 in "redundant" has no effect. The three conf entries stay
  // three, without the padding used for writing, and -2.7 is cut to -2.
  const CartesianPosition position = jsonToCartesianPosition(parseJson(
      R"({"trans": [1, 2, 3], "rot": [4, 5, 6], "conf": [1, -2.7, 3], "elb": 0.5,
          "redundant": [9], "external": [7, 8]})"));
  EXPECT_EQ(position.trans, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(position.rpy, (std::array<double, 3>{4, 5, 6}));
  EXPECT_EQ(position.conf, (std::vector<int>{1, -2, 3}));
  EXPECT_EQ(position.elbow, 0.5);
  // Reading an elbow value does not raise this flag, so it cannot tell whether "elb" was present.
  EXPECT_FALSE(position.hasElbow);
  EXPECT_EQ(position.external, (std::vector<double>{7, 8}));
  EXPECT_EQ(position.isFinished(), 0);
}

TEST(SdkPostureJsonTest, WrongKindsKeepDefaults) {
  // One bad element discards its whole list, so the 1 before "x" is not kept. Null and booleans
  // count as bad in conf and external, and a boolean does for the elbow as well.
  for (const char* json :
       {R"({"trans": [1, "2", 3], "conf": [1, "x"], "elb": "high", "external": ["a"]})",
        R"({"trans": {}, "conf": {"a": 1}, "elb": [1], "external": 3})",
        R"({"conf": [1, null], "elb": true, "external": [null, 1]})",
        R"({"conf": [false, 2], "elb": false, "external": [2, true]})", "[1, 2, 3]", "\"p\"",
        "null"}) {
    SCOPED_TRACE(json);
    const CartesianPosition position = jsonToCartesianPosition(parseJson(json));
    EXPECT_EQ(position.trans, (std::array<double, 3>{}));
    EXPECT_TRUE(position.conf.empty());
    EXPECT_EQ(position.elbow, 0.0);
    EXPECT_TRUE(position.external.empty());
  }
}

TEST(SdkJointJsonTest, JointsThenExternalAsReals) {
  JointPosition position{1, 2};
  // External axes follow the joints in one flat array, and nothing in it marks where they begin.
  position.external = {3};
  expectJson(jointToJson(position), "[1.0, 2.0, 3.0]");
  expectJson(jointToJson(JointPosition()), "[]");
}

TEST(SdkLoadJsonTest, WritesAndReads) {
  const Load load(2.5, {0.1, 0.2, 0.3}, {1, 2, 3});
  expectJson(loadToJson(load),
             R"({"mass": 2.5, "cog": [0.1, 0.2, 0.3], "inertia": [1.0, 2.0, 3.0]})");
  // The round trip passes a Json::Value and no text, so values such as 0.1 can be compared
  // exactly.
  const Load read = jsonToLoad(loadToJson(load));
  EXPECT_EQ(read.mass, 2.5);
  EXPECT_EQ(read.cog, load.cog);
  EXPECT_EQ(read.inertia, load.inertia);

  // Lists that are too short, wrong kinds and missing members all read as zero, and none of them
  // may throw.
  for (const char* json : {R"({"mass": "heavy", "cog": [1, 2], "inertia": ["x", 1, 2]})",
                           R"({"mass": [1], "cog": {}})", "[]", "{}"}) {
    SCOPED_TRACE(json);
    const Load empty = jsonToLoad(parseJson(json));
    EXPECT_EQ(empty.mass, 0.0);
    EXPECT_EQ(empty.cog, (std::array<double, 3>{}));
    EXPECT_EQ(empty.inertia, (std::array<double, 3>{}));
  }
}

TEST(SdkToolsetJsonTest, NeedsLoadEndAndRefObjects) {
  Toolset toolset;
  ASSERT_EQ(jsonToToolset(parseJson(R"({"load": {"mass": 1.5, "cog": [1, 2, 3]},
                                        "end": {"trans": [0, 0, 0.1], "rot": [0, 0, 1]},
                                        "ref": {"trans": [1, 0, 0], "rot": [0, 0, 0]}})"),
                          toolset),
            0);
  EXPECT_EQ(toolset.load.mass, 1.5);
  EXPECT_EQ(toolset.end.trans[2], 0.1);
  EXPECT_EQ(toolset.end.rpy[2], 1.0);
  EXPECT_EQ(toolset.ref.trans[0], 1.0);

  // In the first two rows "load" is a valid, empty object that would read as mass 0. The 9
  // survives only if the kinds of all three members are checked before the target is written.
  for (const char* json :
       {R"({"load": {}, "end": {}})", R"({"load": {}, "end": [1, 2], "ref": {}})",
        R"({"load": "none", "end": {}, "ref": {}})", "[{}, {}, {}]", "null"}) {
    SCOPED_TRACE(json);
    Toolset target;
    target.load.mass = 9;
    EXPECT_EQ(jsonToToolset(parseJson(json), target), 1);
    EXPECT_EQ(target.load.mass, 9);
  }
}

TEST(SdkInfoJsonTest, VersionPrecedenceAndEmptyId) {
  // "version_3.0" wins when both version keys are present, and "version" is used when it stands
  // alone. An empty id is replaced by "default".
  const Info info = jsonToInfo(parseJson(R"({"id": "", "mac": "00:11", "version": "2.0",
                                             "version_3.0": "3.1", "type": "xr7",
                                             "joint_num": 7})"));
  EXPECT_EQ(info.id, "default");
  EXPECT_EQ(info.mac, "00:11");
  EXPECT_EQ(info.version, "3.1");
  EXPECT_EQ(info.type, "xr7");
  EXPECT_EQ(info.jointNum, 7);
  EXPECT_EQ(jsonToInfo(parseJson(R"({"id": "r1", "version": "2.0"})")).version, "2.0");
}

TEST(SdkInfoJsonTest, WrongKindsGiveEmptyTextsAndZero) {
  // An id of the wrong kind ends up as "default", just like an empty one. The text "7" is not
  // parsed as a number, and 1e20 does not fit an int, so it must give 0 where a plain asInt would
  // throw.
  for (const char* json : {R"({"id": [1], "mac": {}, "version_3.0": [], "joint_num": "7"})",
                           R"({"joint_num": 1e20})", "[1]", "\"info\""}) {
    SCOPED_TRACE(json);
    const Info info = jsonToInfo(parseJson(json));
    EXPECT_EQ(info.id, "default");
    EXPECT_EQ(info.mac, "");
    EXPECT_EQ(info.version, "");
    EXPECT_EQ(info.jointNum, 0);
  }
}

}  // namespace
