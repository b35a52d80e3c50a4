// The six arm classes: what their connecting constructors send, deletion through BaseRobot, and
// a controller that does not listen.
#include <gmock/gmock.h>

#include <memory>

#include "json_test_util.h"
#include "kelmon_sdk/exception.h"
#include "robot_fixture.h"

namespace {

using namespace kelmon_test;

// How a test builds a connected object of each class.
template <typename Robot>
struct ArmClass {
  static std::unique_ptr<tarvo::BaseRobot> connected(const FakeController& fake) {
    return std::make_unique<Robot>(fake.address(), fake.libraryAddress());
  }
  static constexpr bool kSendsLocalIp = true;
  static constexpr tarvo::WorkType kWorkType = tarvo::WorkType::collaborative;
};

template <typename Robot>
struct LocalOnlyArmClass {
  static std::unique_ptr<tarvo::BaseRobot> connected(const FakeController& fake) {
    return std::make_unique<Robot>(fake.address());
  }
  static constexpr bool kSendsLocalIp = false;
  static constexpr tarvo::WorkType kWorkType = tarvo::WorkType::industrial;
};

struct StandardArmClass : ArmClass<tarvo::StandardRobot> {
  static constexpr tarvo::WorkType kWorkType = tarvo::WorkType::industrial;
};

template <typename Class>
class SdkRobotClassTreeTest : public ArmTest {};

using ArmClasses =
    ::testing::Types<ArmClass<tarvo::pavlinRobot>, ArmClass<tarvo::pavlinKq5Robot>,
                     ArmClass<tarvo::pavlinOvikRobot>, StandardArmClass,
                     LocalOnlyArmClass<tarvo::LMB3Robot>, LocalOnlyArmClass<tarvo::LMB4Robot>>;
TYPED_TEST_SUITE(SdkRobotClassTreeTest, ArmClasses);

TYPED_TEST(SdkRobotClassTreeTest, ConnectingConstructorSendsTheLocalAddressAsItsClassDoes) {
  this->arm_.setInfo(parseJson(R"({"id": "ABCDEFGHIJKLMNOP"})"));  // no work type of its own
  const std::unique_ptr<tarvo::BaseRobot> robot = TypeParam::connected(this->fake_);
  const std::vector<std::string> names = requestNames(this->fake_);
  const bool sent = std::find(names.begin(), names.end(), "s eci.ip") != names.end();
  EXPECT_EQ(sent, TypeParam::kSendsLocalIp);
  EXPECT_EQ(this->arm_.localAddress(),
            TypeParam::kSendsLocalIp ? this->fake_.libraryAddress() : "");
  EXPECT_EQ(coreOf(*robot).info_.workType, TypeParam::kWorkType);
  EXPECT_TRUE(coreOf(*robot).service_->isConnected());
}

// Deleted through the virtual base: the whole chain runs once (the sanitizers would report a
// leak or a second destruction), reading the operation state on its way.
TYPED_TEST(SdkRobotClassTreeTest, DeletesThroughBaseRobot) {
  tarvo::BaseRobot* robot = TypeParam::connected(this->fake_).release();
  const std::size_t before = this->fake_.requests().size();
  delete robot;
  EXPECT_THAT(requestNames(this->fake_, before), ::testing::Contains("g sys.state"));
}

TYPED_TEST(SdkRobotClassTreeTest, AControllerNotListeningThrowsNetworkException) {
  this->fake_.stopListening();
  EXPECT_THROW(TypeParam::connected(this->fake_), tarvo::NetworkException);
  EXPECT_TRUE(this->fake_.requests().empty());
}

using SdkRobotLocalAddressTest = ArmTest;

TEST_F(SdkRobotLocalAddressTest, AnEmptyOneIsNotSent) {
  tarvo::pavlinRobot robot(fake_.address(), "");
  EXPECT_THAT(requestNames(fake_), ::testing::Not(::testing::Contains("s eci.ip")));
  EXPECT_EQ(coreOf(robot).localIp_, "");
}

}  // namespace
