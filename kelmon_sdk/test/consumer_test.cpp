// Uses the library as an application does: public headers only, linked with libkelmonSDK.so.
#include <gtest/gtest.h>

#include "kelmon_sdk/base.h"
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/format.h"
#include "kelmon_sdk/types.h"

namespace {

class Service : public tarvo::Base<Service> {};

TEST(SdkConsumerTest, PublicInterfaceWorksThroughTheSharedLibrary) {
  const Service service;
  (void)service;

  std::error_code code = tarvo::internal::ApiErrorCode::parameterExceedLimit;
  EXPECT_EQ(code.category().name(), std::string("kelmon-SDK"));
  EXPECT_EQ(code.message(), "参数错误,数值超出范围");
  EXPECT_EQ(fmt::format("{}", code), "258");

  tarvo::CartesianPosition position{1, 2, 3, 0, 0, 0};
  position.conf = {1, 0, 2};
  EXPECT_EQ(fmt::format("{}", position), "trans:[1, 2, 3], rpy:[0, 0, 0], conf:[1, 0, 2]");
  EXPECT_EQ(fmt::format("{}", tarvo::StopLevel::stop2), "stop2");

  EXPECT_THROW(tarvo::Frame({1.0, 2.0}), tarvo::ArgumentException);
  try {
    throw tarvo::RealtimeStateException("x");
  } catch (const tarvo::RealtimeControlException& error) {
    EXPECT_STREQ(error.what(), "实时模式异常: 状态错误: x");
  }
}

}  // namespace
