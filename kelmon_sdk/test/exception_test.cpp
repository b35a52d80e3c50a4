/*
 * Checks the text and the type hierarchy of the SDK's exceptions. Each class puts its tags in
 * front of the caller's message, with a parent's tag before its own, in the language in force. The
 * helpers wrap a throw in a callable and turn it back into text, so one table can cover all the
 * classes in both languages. The last tests read the numbered texts directly.
 */
#include "kelmon_sdk/exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "errors/exception_texts.h"
#include "support/language_scope.h"

namespace {

using namespace tarvo;
using kelmon_test::LanguageScope;

// The lambda fixes the exception type at compile time, and std::function hides it, so different
// classes fit in one table. Nothing is thrown until the callable runs.
template <typename E>
std::function<void()> thrower() {
  return [] { throw E("(5-EStop)"); };
}

// Returns a copy of the text, because the exception is gone once the handler ends. Anything not
// derived from Exception passes through and fails the test.
std::string messageOf(const std::function<void()>& raise) {
  try {
    raise();
  } catch (const Exception& error) {
    return error.what();
  }
  return "nothing thrown";
}

TEST(SdkExceptionTest, TagChainsInBothLanguages) {
  struct Case {
    std::function<void()> raise;
    const char* english;
    const char* chinese;
  };
  const Case cases[] = {
      {thrower<Exception>(), "(5-EStop)", "(5-EStop)"},
      {thrower<NetworkException>(), "network: (5-EStop)", "网络异常: (5-EStop)"},
      {thrower<ExecutionException>(), "execute: (5-EStop)", "执行异常: (5-EStop)"},
      {thrower<ProtocolException>(), "execute: protocol: (5-EStop)",
       "执行异常: 通信协议错误: (5-EStop)"},
      {thrower<InvalidOperationException>(), "execute: invalidOperaiton: (5-EStop)",
       "执行异常: 非法操作: (5-EStop)"},
      {thrower<ArgumentException>(), "invalidArguments: (5-EStop)", "参数错误: (5-EStop)"},
      {thrower<RealtimeControlException>(), "realtime: (5-EStop)", "实时模式异常: (5-EStop)"},
      {thrower<RealtimeMotionException>(), "realtime: rtMotion: (5-EStop)",
       "实时模式异常: 运动错误: (5-EStop)"},
      {thrower<RealtimeStateException>(), "realtime: rtState: (5-EStop)",
       "实时模式异常: 状态错误: (5-EStop)"},
      {thrower<RealtimeParameterException>(), "realtime: rtParameter: (5-EStop)",
       "实时模式异常: 参数错误: (5-EStop)"},
  };
  for (const Case& c : cases) {
    {
      // The exception is both built and read inside this scope, so a single language applies to
      // the whole text.
      LanguageScope english(kelmon_test::kEnglish);
      EXPECT_EQ(messageOf(c.raise), c.english);
    }
    LanguageScope chinese(kelmon_test::kChinese);
    EXPECT_EQ(messageOf(c.raise), c.chinese);
  }
}

TEST(SdkExceptionTest, EmptyTexts) {
  LanguageScope english(kelmon_test::kEnglish);
  EXPECT_STREQ(Exception("").what(), "");
  // The tag keeps its colon and space even when there is no message after it.
  EXPECT_STREQ(ArgumentException("").what(), "invalidArguments: ");
}

TEST(SdkExceptionTest, HandlersCatchByFamily) {
  EXPECT_THROW(throw RealtimeParameterException("p"), RealtimeControlException);
  EXPECT_THROW(throw ProtocolException("p"), ExecutionException);
  EXPECT_THROW(throw NetworkException("n"), Exception);
  EXPECT_THROW(throw NetworkException("n"), std::exception);
  // Handlers are tried in order. The flag stays false only if ArgumentException lies outside the
  // execution family and falls through to the second handler.
  bool caughtAsExecution = false;
  try {
    throw ArgumentException("a");
  } catch (const ExecutionException&) {
    caughtAsExecution = true;
  } catch (const ArgumentException&) {
  }
  EXPECT_FALSE(caughtAsExecution);
}

TEST(SdkExceptionTextTest, NumberedTextsInBothLanguages) {
  {
    LanguageScope english(kelmon_test::kEnglish);
    EXPECT_STREQ(internal::getExceptionStr(15), "Invalid number of elements, should be 6 or 16");
    EXPECT_STREQ(internal::getExceptionStr(4), "Setup control command failed");
    EXPECT_STREQ(internal::getExceptionStr(33),
                 "lowpass-filter: input value to be filtered is infinite NaN.");
    EXPECT_STREQ(internal::getExceptionStr(34), "Motion aborted");
  }
  LanguageScope chinese(kelmon_test::kChinese);
  EXPECT_STREQ(internal::getExceptionStr(15), "位姿初始化接收6或16个参数");
  EXPECT_STREQ(internal::getExceptionStr(4), "设置控制指令失败 ");
  EXPECT_STREQ(internal::getExceptionStr(34), "运动已中止");
}

TEST(SdkExceptionTextTest, NumbersOutsideTheTableGiveAnEmptyText) {
  // 11 to 13 are gaps between numbers that have texts, and 35 follows 34, which has one. The
  // result is an empty string and not a null pointer, which EXPECT_STREQ would reject.
  for (int number : {11, 12, 13, -1, 35, 1000}) {
    EXPECT_STREQ(internal::getExceptionStr(number), "") << number;
  }
}

}  // namespace
