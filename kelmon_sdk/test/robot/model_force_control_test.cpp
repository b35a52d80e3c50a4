// The robot's model objects, force-control objects and force-sensor calibration.
#include <gmock/gmock.h>

#include <kdl/chainfksolverpos_recursive.hpp>

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <utility>

#include "json_test_util.h"
#include "kelmon_sdk/exception.h"
#include "support/arm_description.h"
#include "utilities_fixture.h"

namespace model_force_control_test {

using namespace kelmon_test;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

long countOf(const std::vector<std::string>& names, const std::string& name) {
  return std::count(names.begin(), names.end(), name);
}

// The description is scripted before the base set-up connects the robot, so the fake can give this
// arm whenever it is asked. The same description_ member later supplies the expected pose, which
// ties the model under test and the reference to one chain.
class SdkRobotModelTest : public RobotTest {
 protected:
  void SetUp() override {
    scriptArmDescription(fake_, description_);
    RobotTest::SetUp();
  }

  const DescribedArm description_ = makeArmDescription(FixtureArm::sixAxis);
};

TEST_F(SdkRobotModelTest, TheCobotBuildsTheLocalModelAndItsRobotTPartTheControllerModel) {
  // decltype does not evaluate the call, so these type checks send no request and cannot disturb
  // the counts below.
  static_assert(std::is_same_v<decltype(robot_->model()), tarvo::pavlinModel<6>>);
  // The two model() functions return different types by value, so the static type of the object
  // selects one. Calling through this base reference is what reaches the controller's model
  // instead of the local one.
  tarvo::Robot_T<tarvo::WorkType::collaborative, 6>& base = *robot_;
  static_assert(std::is_same_v<decltype(base.model()), tarvo::Model_T<6>>);

  // Taken just before the call, so that requests made while connecting stay out of the comparison:
  // building the local model costs exactly one read.
  const std::size_t before = fake_.requests().size();
  tarvo::pavlinModel<6> local = robot_->model();
  EXPECT_EQ(requestNames(fake_, before), std::vector<std::string>{"g eci.robot_model"});

  // The local model computes the arm the controller described.
  const std::array<double, 6> joints{0.1, -0.4, 0.7, 0.2, -0.3, 0.5};
  // KDL's own forward solver serves as the reference, run on the chain the fake described.
  // JntToCart returns a negative value on error, hence the check for at least 0.
  KDL::JntArray kdlJoints(6);
  for (unsigned i = 0; i < 6; ++i) kdlJoints(i) = joints[i];
  KDL::Frame expected;
  ASSERT_GE(KDL::ChainFkSolverPos_recursive(description_.chain).JntToCart(kdlJoints, expected), 0);
  // The pose is a 4x4 matrix stored row by row. Translation sits in the last column, at indices 3,
  // 7 and 11, and the rotation entry for row 1, column 2 is at 1 * 4 + 2 = 6.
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
  // The scripted answer bears no relation to the joints, so getting 1, 2, 3 back shows that the
  // result comes from the controller and that the translation is passed on unscaled.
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

  // The fixture's robot goes first, then the arm's identity changes, and a new robot connects to
  // read it. The connection itself has to succeed with the unknown type; only model() refuses it.
  robot_.reset();
  arm_.setInfo(parseJson(R"({"id": "ABCDEFGHIJKLMNOP", "type": "QX9-unknown", "joint_num": 6,
                             "work_type": "cobot"})"));
  tarvo::pavlinRobot robot;
  ASSERT_NO_FATAL_FAILURE(connect(robot));
  // Caught by hand instead of with EXPECT_THROW because the message is checked too: it has to name
  // the type that was not recognized.
  try {
    robot.model();
    ADD_FAILURE() << "no exception";
  } catch (const tarvo::ExecutionException& e) {
    EXPECT_THAT(e.what(), HasSubstr("QX9-unknown"));
  }
}

// Creating an object sends one set-up request and nothing is shared between two objects, so the
// total at the end is 2 set-ups + 1 start + 1 stop = 4.
TEST_F(SdkRobotModelTest, EachForceControlObjectCostsOneRequest) {
  const std::size_t before = fake_.requests().size();
  tarvo::ForceControl_T<6> first = robot_->forceControl();
  tarvo::ForceControl_T<6> second = robot_->forceControl();
  EXPECT_EQ(countOf(requestNames(fake_, before), "c eci.fc.set_callback"), 2);

  // Each object works on the robot's connection on its own.
  std::error_code ec;
  first.fcStart(ec);
  EXPECT_FALSE(ec) << ec.message();
  second.fcStop(ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(requestNames(fake_, before).size(), 4u);
}

TEST_F(SdkRobotModelTest, AnUnansweredForceControlSetUpStillGivesTheObject) {
  fake_.script("c", "eci.fc.set_callback", Script::silent());
  // Only the silent set-up waits briefly; the request after it waits as every other does.
  const auto setUp = [this] {
    // The shortened wait ends with the lambda. The returned object is made before shortWait is
    // destroyed, so the 300 ms limit covers the set-up and not the later fcStart.
    ScopedLinkTimeouts shortWait(testTimeouts(&tarvo::internal::LinkTimeouts::request, 300ms));
    return robot_->forceControl();
  };
  tarvo::ForceControl_T<6> forceControl = setUp();
  std::error_code ec;
  forceControl.fcStart(ec);
  EXPECT_FALSE(ec) << ec.message();
}

using SdkForceSensorCalibrationTest = UtilitiesTest;

// With allAxes true the index is ignored, so even 99 and -1 send "null". With one axis the index
// must be 0 to 5 on this six-axis arm; 6 and -1 give 258 without a request.
TEST_F(SdkForceSensorCalibrationTest, AllAxesOrOneAxisInRange) {
  const struct {
    bool allAxes;
    int index;
    const char* sent;  // null: nothing sent
    int code;
  } rows[] = {
      {true, 99, "null", 0},
      {true, -1, "null", 0},
      {false, 5, R"({"index": 5})", 0},
      {false, 0, R"({"index": 0})", 0},
      {false, 6, nullptr, 258},
      {false, -1, nullptr, 258},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.allAxes << " " << row.index);
    const std::size_t calibrations = arm_.forceSensorCalibrations().size();
    const std::size_t requests = fake_.requests().size();
    // Starts from a non-zero code so that the rows expecting 0 prove that the call clears it.
    ec_ = code(1);
    robot_->calibrateForceSensor(row.allAxes, row.index, ec_);
    EXPECT_TRUE(hasCode(ec_, row.code));
    if (row.sent == nullptr) {
      EXPECT_EQ(fake_.requests().size(), requests);
      EXPECT_TRUE(log_.contains(line(
          fmt::format("calibrateForceSensor index:{} over-range | ({})", row.index, row.code))));
      continue;
    }
    const std::vector<Json::Value> done = arm_.forceSensorCalibrations();
    // Exactly one calibration may be added per accepted row; comparing only the last one would
    // miss a duplicate.
    ASSERT_EQ(done.size(), calibrations + 1);
    EXPECT_EQ(done.back(), parseJson(row.sent));
    EXPECT_TRUE(log_.contains(
        line(fmt::format("calibrateForceSensor end {}, {}, (0)", row.allAxes, row.index))));
  }
  // The call is logged with its arguments even when the index is then refused, as 6 is here.
  EXPECT_THAT(globalLogText(), HasSubstr(line("calibrateForceSensor false, 6")));
}

// An integer answer is handed through as the code, so -1 stays -1. An answer of another type, here
// a string, becomes 257.
TEST_F(SdkForceSensorCalibrationTest, TheAnswerBecomesTheCode) {
  for (const auto& [reply, expected] : {std::pair<Json::Value, int>{-1, -1}, {"calibrated", 257}}) {
    fake_.script("c", "utils.calibrate_force_sensor", Script::value(reply));
    robot_->calibrateForceSensor(true, 0, ec_);
    EXPECT_TRUE(hasCode(ec_, expected)) << reply;
  }
}

// The upper bound follows the robot's axis count: index 5, accepted on six axes, is refused here,
// and 4 is the last one taken. The arm's record holding only index 4 also shows that the refused
// call never reached it.
TEST_F(SdkForceSensorCalibrationTest, FiveAxesEndAtIndexFour) {
  robot_.reset();
  Json::Value info = parseJson(R"({"id": "ABCDEFGHIJKLMNOP", "joint_num": 5})");
  arm_.setInfo(info);
  tarvo::pavlinKq5Robot five;
  ASSERT_NO_THROW(five.connectToRobot(fake_.address(), fake_.libraryAddress()));
  five.calibrateForceSensor(false, 5, ec_);
  EXPECT_TRUE(hasCode(ec_, 258));
  five.calibrateForceSensor(false, 4, ec_);
  EXPECT_TRUE(hasCode(ec_, 0));
  EXPECT_EQ(arm_.forceSensorCalibrations(), std::vector<Json::Value>{parseJson(R"({"index": 4})")});
}

}  // namespace model_force_control_test
