/*
 * Checks how requests become wire text and how received frames become values, with tables of
 * literal cases. Whole messages are compared with exact bytes, while named requests are compared
 * with what toFrame makes of the equivalent message. That second check takes toFrame as its
 * reference, so a mistake common to both writers shows only against the literal frames.
 */
#include "network/json_wire.h"

#include <gtest/gtest.h>

#include "json_test_util.h"

namespace {

using kelmon_test::parseJson;
using namespace tarvo::internal;

TEST(SdkJsonWireTest, FramesAreCompactSortedAndEndInOneCarriageReturn) {
  // Keys sort by byte, so "B" comes before "a". Doubles keep 17 significant digits, which turns
  // 0.1 into 0.10000000000000001, and 1.0 keeps its fraction. A carriage return inside a string
  // leaves as a backslash and an r, so the raw one can only end the frame.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id": 1, "g": {"sys.info": null}})", "{\"g\":{\"sys.info\":null},\"id\":1}\r"},
      {R"({"b": 1.0, "a": 0.1, "B": -2.5e-7})",
       "{\"B\":-2.4999999999999999e-07,\"a\":0.10000000000000001,\"b\":1.0}\r"},
      {R"({"s": {"k": [true, "t\r"]}, "id": 18446744073709551615})",
       "{\"id\":18446744073709551615,\"s\":{\"k\":[true,\"t\\r\"]}}\r"},
  };
  for (const auto& [message, frame] : cases) EXPECT_EQ(toFrame(parseJson(message)), frame);
}

TEST(SdkJsonWireTest, ANamedRequestIsWrittenAsItsMessageWouldBe) {
  struct Case {
    const char* kind;
    std::string name;
    const char* params;
    std::uint64_t id;
  };
  // The numbers include both ends of the 64-bit range, and the names include ones that need JSON
  // escapes. The name with an embedded null passes its length, 4, since a bare literal would stop
  // at "n".
  const Case cases[] = {
      {"g", "sys.info", "null", 1},
      {"s", "move.default_speed", "true", 18446744073709551615u},
      {"c", "ix.sdk.transferInit", "-9223372036854775808", 7},
      {"w", "move.last_error_with_setting", "18446744073709551615", 0},
      {"c", "", R"({"b": [0.1, "t\r"], "a": null})", 12},
      {"g", "k/~ !", "-2.5e-7", 3},
      {"g", std::string(300, 'n'), R"("long enough for the heap")", 42},
      {"g", "a\"b", "null", 5},
      {"s", "a\\b", "1", 6},
      {"c", "tab\t", "null", 7},
      {"g", "caf\xc3\xa9", "null", 8},
      {"w", std::string("n\0ul", 4), "false", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    Json::Value message;
    message[c.kind][c.name] = parseJson(c.params);
    message["id"] = Json::UInt64(c.id);
    FrameBuffer frame;
    writeNamedRequest(c.kind, c.name, parseJson(c.params), c.id, frame);
    EXPECT_EQ(frame.view(), toFrame(message));
  }
}

TEST(SdkJsonWireTest, AFrameIsParsedUpToItsLastCarriageReturn) {
  struct Case {
    std::string frame;
    bool parsed;
    const char* value;
  };
  // The cut is at the last carriage return: "trailing" is dropped, while the earlier one in the
  // fourth case stays as whitespace before the 1. Nesting 2000 deep must give false, though
  // JsonCpp's reader throws beyond its depth limit.
  const Case cases[] = {
      {"{\"a\":1}", true, R"({"a": 1})"},
      {"{\"a\":1}\r", true, R"({"a": 1})"},
      {"{\"a\":1}\rtrailing", true, R"({"a": 1})"},
      {"{\"a\":\r1}\r", true, R"({"a": 1})"},
      {"{\"a\":1 /* note */} // end", true, R"({"a": 1})"},
      {"", false, "null"},
      {std::string(2000, '[') + std::string(2000, ']'), false, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame.substr(0, 40));
    Json::Value value;
    EXPECT_EQ(parseFrame(c.frame, value), c.parsed);
    if (c.parsed) {
      EXPECT_EQ(value, parseJson(c.value));
    }
  }
}

TEST(SdkJsonWireTest, MembersAreFoundInObjectsOnly) {
  const Json::Value message = parseJson(R"({"g": {"k": 0}, "s": 5, "id": null})");
  // The 0 here and the null below are present members: only a null pointer means absent, and a
  // number or an array on the way gives one too.
  EXPECT_EQ(*findMember(message, "g", "k"), 0);
  EXPECT_TRUE(findMember(message, "id")->isNull());
  EXPECT_EQ(findMember(message, "s", "k"), nullptr);
  EXPECT_EQ(findMember(message, "x"), nullptr);
  EXPECT_EQ(findMember(parseJson("[1]"), "0"), nullptr);
}

}  // namespace
