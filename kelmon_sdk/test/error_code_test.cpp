/*
 * Checks how error numbers become std::error_code values and texts, and how real-time flags become
 * exceptions. The category tests go from a number to its message, the catalogue test inspects the
 * tables that hold those messages, and the last tests do the same for the flags and the exception
 * they raise. The chosen language is state that these tests share, so each LanguageScope is
 * confined to a block.
 */
#include "kelmon_sdk/error_code.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "errors/error_catalogue.h"
#include "errors/rt_errors.h"
#include "kelmon_sdk/exception.h"
#include "support/language_scope.h"

namespace {

using namespace tarvo::internal;
using kelmon_test::LanguageScope;

TEST(SdkErrorCategoryTest, EnumeratorsConvertToCodesOfTheCategory) {
  std::error_code code = ApiErrorCode::timeout;
  EXPECT_EQ(code.value(), 263);
  // Standard error codes compare categories by address, so there must be a single category object
  // for equality to work.
  EXPECT_EQ(&code.category(), &apiErrorCategory());
  EXPECT_EQ(code, ApiErrorCode::timeout);
  EXPECT_EQ(make_error_code(263), ApiErrorCode::timeout);
  EXPECT_FALSE(make_error_code(0));
  EXPECT_STREQ(apiErrorCategory().name(), "kelmon-SDK");
}

TEST(SdkErrorCategoryTest, MessagesInBothLanguages) {
  struct Case {
    int code;
    const char* english;
    const char* chinese;
  };
  // -1, -2 and 999 share the general text, while neighbours such as -35 and -36 may share a
  // specific one. Texts must match exactly, down to the trailing space of -41449.
  const Case cases[] = {
      {0, "success", "操作成功完成"},
      {-1, "General failure", "发生错误"},
      {-2, "General failure", "发生错误"},
      {999, "General failure", "发生错误"},
      {263, "timeout", "超时前未收到机器人回复, 可能由于网络通信问题"},
      {266, "connection setup failed", "连接建立失败"},
      {-35, "IK error (out of working space)", "目标点超出运动范围"},
      {-36, "IK error (out of working space)", "目标点超出运动范围"},
      {-289, "set data failed (merge json)", "设置数据失败"},
      {-290, "set data failed", "设置数据失败"},
      {-41449, "Failed during initialization", "力控指令尚未执行完毕，初始化失败 "},
      {-277, "funtion not correspond", "文件传输前后功能码不对应"},
      {-279, "file path dose not exist", "文件路径不存在"},
      {-60611, "Is saving diagnosis data, please wait", "正在生成诊断数据不能运动,请等待"},
      {769, "robot is stopping", "机器人停止中或当前状态无法暂停"},
  };
  for (const Case& c : cases) {
    {
      // The inner block ends this scope before the Chinese one starts, so the two never overlap.
      LanguageScope english(kelmon_test::kEnglish);
      EXPECT_EQ(make_error_code(c.code).message(), c.english) << c.code;
    }
    LanguageScope chinese(kelmon_test::kChinese);
    EXPECT_EQ(make_error_code(c.code).message(), c.chinese) << c.code;
  }
}

// No scope is opened here, so this holds only if earlier tests in the same process left the
// language as they found it.
TEST(SdkErrorCategoryTest, TextsAreChineseBeforeAnyLanguageIsChosen) {
  EXPECT_EQ(make_error_code(ApiErrorCode::timeout).message(),
            "超时前未收到机器人回复, 可能由于网络通信问题");
}

TEST(SdkErrorCatalogueTest, TablesHave161EntriesAndCodeToIndexIsABijection) {
  EXPECT_EQ(msg_cn.size(), 161u);
  EXPECT_EQ(msg_en.size(), 161u);
  // Fatal on purpose: begin() and rbegin() are dereferenced below and need a filled set.
  ASSERT_EQ(CodeToIndex.size(), 161u);
  std::set<int> indices;
  // The set drops duplicates. 161 distinct indices with 0 as the lowest and 160 as the highest
  // leave no gap, so each table row belongs to exactly one code.
  for (const auto& [code, index] : CodeToIndex) indices.insert(index);
  EXPECT_EQ(indices.size(), 161u);
  EXPECT_EQ(*indices.begin(), 0);
  EXPECT_EQ(*indices.rbegin(), 160);
  for (std::size_t i = 0; i < msg_cn.size(); ++i) {
    EXPECT_NE(std::string(msg_cn[i]), "") << i;
    EXPECT_NE(std::string(msg_en[i]), "") << i;
  }
  EXPECT_EQ(ErrorMsg[0], &msg_cn);
  EXPECT_EQ(ErrorMsg[1], &msg_en);
}

TEST(SdkRtErrorsTest, FlagTexts) {
  struct Case {
    unsigned int flag;
    const char* english;
    const char* chinese;
  };
  // 19 still has a text and 20 has none. 4000000000 does not fit a signed 32-bit integer and must
  // give the unknown text too.
  const Case cases[] = {
      {0, "(0-kActualJointPositionLimitsViolation)",
       "实际轴角度超限. (0-kActualJointPositionLimitsViolation)"},
      {5, "(5-EStop)", "急停触发 (5-kEstop)"},
      {19,
       "Network is not stable, please increase RT network tolerance. (19-kInstabilityDetection)",
       "指令发送不稳定, 连续多个周期没有收到新指令 (19-kInstabilityDetection)"},
      {20, "unknown error", "未知错误"},
      {4000000000u, "unknown error", "未知错误"},
  };
  for (const Case& c : cases) {
    {
      LanguageScope english(kelmon_test::kEnglish);
      EXPECT_EQ(RtErrors::makeErrorMessage(c.flag), c.english);
    }
    LanguageScope chinese(kelmon_test::kChinese);
    EXPECT_EQ(RtErrors::makeErrorMessage(c.flag), c.chinese);
  }
}

TEST(SdkRtErrorsTest, RaisesForTheLowestSetFlagOnly) {
  LanguageScope english(kelmon_test::kEnglish);
  RtErrors errors;
  EXPECT_NO_THROW(errors.throwOnMotionError());
  // The higher flag is set first, so the expected 5 comes from its position and not from the order
  // of setting.
  errors.flags[15] = true;
  errors.flags[5] = true;
  try {
    errors.throwOnMotionError();
    FAIL() << "no exception";
  } catch (const tarvo::RealtimeMotionException& error) {
    EXPECT_STREQ(error.what(), "realtime: rtMotion: (5-EStop)");
  }
}

}  // namespace
