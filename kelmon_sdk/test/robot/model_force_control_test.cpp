// The robot's model objects, force-control objects and force-sensor calibration.
#include <gmock/gmock.h>

#include <kdl/chainfksolverpos_recursive.hpp>

#include <algorithm>
#include <type_traits>

#include "json_test_util.h"
#include "kelmon_sdk/exception.h"
#include "robot_fixture.h"
#include "support/arm_description.h"

namespace model_force_control_test {

using namespace kelmon_test;
using ::testing::HasSubstr;

long countOf(const std::vector<std::string>& names, const std::string& name) {
  return std::count(names.begin(), names.end(), name);
}

class SdkRobotModelTest : public RobotTest {
 protected:
  void SetUp() override {
    scriptArmDescription(fake_, description_);
    RobotTest::SetUp();
  }

  const DescribedArm description_ = makeArmDescription(FixtureArm::sixAxis);
};

TEST_F(SdkRobotModelTest, TheCobotBuildsTheLocalModelAndItsRobotTPartTheControllerModel) {
  static_assert(std::is_same_v<decltype(robot_->model()), tarvo::pavlinModel<6>>);
  tarvo::Robot_T<tarvo::WorkType::collaborative, 6>& base = *robot_;
  static_assert(std::is_same_v<decltype(base.model()), tarvo::Model_T<6>>);

  const std::size_t before = fake_.requests().size();
  tarvo::pavlinModel<6> local = robot_->model();
  EXPECT_EQ(requestNames(fake_, before), std::vector<std::string>{"g eci.robot_model"});

  // The local model computes the arm the controller described.
  const std::array<double, 6> joints{0.1, -0.4, 0.7, 0.2, -0.3, 0.5};
  KDL::JntArray kdlJoints(6);
  for (unsigned i = 0; i < 6; ++i) kdlJoints(i) = joints[i];
  KDL::Frame expected;
  ASSERT_GE(KDL::ChainFkSolverPos_recursive(description_.chain).JntToCart(kdlJoints, expected), 0);
  const std::array<double, 16> pose = local.getCartPose(joints, tarvo::SegmentFrame::flange);
  for (int row = 0; row < 3; ++row) {
    EXPECT_NEAR(pose[row * 4 + 3], expected.p(row), 1e-9);
    for (int column = 0; column < 3; ++column) {
      EXPECT_NEAR(pose[row * 4 + column], expected.M(row, column), 1e-9);
    }
  }

  const std::size_t beforeControllerModel = fake_.requests().size();
  tarvo::Model_T<6> remote = base.model();
  EXPECT_EQ(fake_.requests().size(), beforeControllerModel);  // nothing is sent
  fake_.script("c", "sys.calc.fk",
               Script::value(parseJson(R"({"data": {"trans": [1, 2, 3], "rot": [0, 0, 0]}})")));
  std::error_code ec;
  const tarvo::CartesianPosition fk = remote.calcFk(joints, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(fk.trans, (std::array<double, 3>{1, 2, 3}));
}

TEST_F(SdkRobotModelTest, TheLocalModelThrowsWithoutAConnectionOrForAnUnknownType) {
  tarvo::pavlinRobot unconnected;
  EXPECT_THROW(unconnected.model(), tarvo::ExecutionException);

  robot_.reset();
  arm_.setInfo(parseJson(R"({"id": "ABCDEFGHIJKLMNOP", "type": "QX9-unknown", "joint_num": 6,
                             "work_type": "cobot"})"));
  tarvo::pavlinRobot robot;
  ASSERT_NO_FATAL_FAILURE(connect(robot));
  try {
    robot.model();
    ADD_FAILURE() << "no exception";
  } catch (const tarvo::ExecutionException& e) {
    EXPECT_THAT(e.what(), HasSubstr("QX9-unknown"));
  }
}

}  // namespace model_force_control_test
