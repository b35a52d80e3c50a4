// The first requests of a process, byte for byte. This program holds this one test only, so
// that the process-wide request ids start at 1 here.
#include <gtest/gtest.h>

#include "link_fixture.h"

namespace {

using namespace kelmon_test;

TEST(SdkFirstRequestTest, TheFirstRequestIsTheExactFrameAndIdsAreSharedByServices) {
  ScopedLinkTimeouts scope(testTimeouts());
  FakeController controller;
  tarvo::KService first(controller.address(), FakeController::kMainPort);
  tarvo::KService second(controller.address(), FakeController::kMainPort);
  std::error_code ec;
  first.start(ec);
  ASSERT_FALSE(ec);
  second.start(ec);
  ASSERT_FALSE(ec);

  Json::Value reply;
  first.get("sys.info", reply, ec);  // unscripted: answered without the key
  second.get("sys.info", reply, ec);
  first.get("sys.info", reply, ec);
  const auto requests = controller.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The fake logs each frame up to its carriage return. That the next frame of the same link
  // is exactly the next request shows that nothing but the one carriage return followed.
  EXPECT_EQ(requests[0].raw, R"({"g":{"sys.info":null},"id":1})");
  EXPECT_EQ(requests[0].raw.size(), 30u);
  EXPECT_EQ(requests[1].raw, R"({"g":{"sys.info":null},"id":2})");
  EXPECT_EQ(requests[2].raw, R"({"g":{"sys.info":null},"id":3})");
}

}  // namespace
