/*
 * Runs process_imol_result over a table of parsed JSON results and compares the error code and
 * text it leaves. Each case starts from the text "before", so that word in the expected column
 * means the text was not touched.
 */
#include "network/process_imol_result.h"

#include <gtest/gtest.h>

#include "json_test_util.h"
#include "kelmon_sdk/error_code.h"

namespace {

using kelmon_test::parseJson;
using tarvo::internal::make_error_code;

TEST(SdkProcessImolResultTest, CodesAndTextsOfTheResultConvention) {
  struct Case {
    const char* result;
    int codeBefore;  // 0: clear
    int code;
    const char* text;
  };
  // The string "-1" and the real 1.5 set no code. In the last two rows a code is already set: 263
  // outlives an object with its own error, 256 outlives a bare 5, and neither text changes.
  const Case cases[] = {
      {"5", 0, 5, "before"},
      {R"({"error": -1, "data": "ok"})", 0, -1, "ok"},
      {R"({"data": {"msg": "m"}})", 0, 0, "m"},
      {R"({"data": {"msg": 1}})", 0, 0, "before"},
      {R"({"error": "-1", "data": 2})", 0, 0, "before"},
      {R"({"error": 1.5})", 0, 0, "before"},
      {R"({"error": -16, "data": ["x"]})", 0, -16, "before"},
      {R"("text")", 0, 0, "before"},
      {"[1]", 0, 0, "before"},
      {"null", 0, 0, "before"},
      {R"({"error": -1, "data": "ok"})", 263, 263, "before"},
      {"5", 256, 256, "before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.result) + " after " + std::to_string(c.codeBefore));
    std::error_code ec;
    if (c.codeBefore) ec = make_error_code(c.codeBefore);
    std::string text = "before";
    tarvo::internal::process_imol_result(parseJson(c.result), ec, text);
    EXPECT_EQ(ec.value(), c.code);
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
