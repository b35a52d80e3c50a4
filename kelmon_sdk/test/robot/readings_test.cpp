// Joint and pose readings, soft limits and the state list, over arms of 3, 6 and 7 axes.
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "json_test_util.h"
#include "robot_fixture.h"

namespace {

using namespace kelmon_test;
using tarvo::CoordinateType;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using SdkRobotReadingsTest = RobotTest;

// The two topics hold different numbers, so the pose itself shows which one was read: type 0 gives
// the flange pose, while types 1 and 7 both give the pose from `sys.posture`.
TEST_F(SdkRobotReadingsTest, PoseTopicFollowsTheFrame) {
  arm_.setPosture(parseJson(R"({"trans": [1, 2, 3], "rot": [4, 5, 6]})"));
  arm_.setFlangePosture(parseJson(R"({"trans": [7, 8, 9], "rot": [0.1, 0.2, 0.3]})"));
  const struct {
    int type;
    std::array<double, 6> pose;
  } cases[] = {{0, {7, 8, 9, 0.1, 0.2, 0.3}}, {1, {1, 2, 3, 4, 5, 6}}, {7, {1, 2, 3, 4, 5, 6}}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.type);
    // The code starts as an error, so the check below holds only if a successful read clears it.
    std::error_code ec = code(1);
    EXPECT_EQ(robot_->posture(static_cast<CoordinateType>(row.type), ec), row.pose);
    EXPECT_FALSE(ec) << ec.message();
    const tarvo::CartesianPosition position =
        robot_->cartPosture(static_cast<CoordinateType>(row.type), ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(position.trans[0], row.pose[0]);
    EXPECT_EQ(position.rpy[2], row.pose[5]);
  }
  // Three rows with two reads each make the last six requests; starting at size() - 6 skips
  // whatever the connection asked for before them.
  EXPECT_THAT(requestNames(fake_, fake_.requests().size() - 6),
              ElementsAre("g sys.posture.flan_in_base", "g sys.posture.flan_in_base",
                          "g sys.posture", "g sys.posture", "g sys.posture", "g sys.posture"));
}

// The translation and the rotation are each taken whole or left at zero. A rotation of two numbers
// still leaves {1, 2, 3, 0, 0, 0}, but without a good translation the rotation is dropped too,
// even when it is a sound [4, 5, 6].
TEST_F(SdkRobotReadingsTest, MalformedPosesAreFailures) {
  const struct {
    const char* reply;
    std::array<double, 6> pose;
  } cases[] = {
      {R"({"trans": [1, 2, 3], "rot": [4, 5]})", {1, 2, 3, 0, 0, 0}},
      {R"({"trans": [1, null, 3], "rot": [4, 5, 6]})", {0, 0, 0, 0, 0, 0}},
      {R"({"trans": [1, 2, 3], "rot": [true, 5, 6]})", {1, 2, 3, 0, 0, 0}},
      {R"({"rot": [4, 5, 6]})", {0, 0, 0, 0, 0, 0}},
      {"[1, 2, 3, 4, 5, 6]", {0, 0, 0, 0, 0, 0}},
      {R"("pose")", {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reply);
    arm_.setPosture(parseJson(row.reply));
    std::error_code ec;
    EXPECT_EQ(robot_->posture(CoordinateType::plain, ec), row.pose);
    EXPECT_EQ(ec, code(257));
    const tarvo::CartesianPosition position = robot_->cartPosture(CoordinateType::plain, ec);
    EXPECT_EQ(ec, code(257));
    EXPECT_EQ(position.trans[0], row.pose[0]);
  }
  // The request wait is cut to 300 ms because the silent script below makes the read run into it.
  // No answer gives 263, apart from the 257 of a malformed one, and the pose is zero.
  const ScopedLinkTimeouts shortWait(testTimeouts(&tarvo::internal::LinkTimeouts::request, 300ms));
  fake_.script("g", "sys.posture", Script::silent());
  std::error_code ec;
  EXPECT_EQ(robot_->cartPosture(CoordinateType::plain, ec).trans[0], 0.0);
  EXPECT_EQ(ec, code(263));
}

// One table of reply shapes for the array reads of every axis count and the vector reads.
template <typename Robot>
void checkJointShapes(FakeController& fake, Robot& robot) {
  // The axis count is the size of the std::array that this robot's jointPos returns, so one
  // template serves each robot type.
  constexpr std::size_t dof = std::tuple_size_v<decltype(robot.jointPos(std::declval<std::error_code&>()))>;
  std::vector<double> longer(dof + 1);
  // The values rise from 0.5 in steps of 0.5, one more than there are axes. With 6 axes they end
  // at 3.5, which an array read has to leave out; as no two are equal, a shifted or reordered
  // result would show.
  for (std::size_t i = 0; i < longer.size(); ++i) longer[i] = 0.5 * double(i + 1);
  Json::Value longReply(Json::arrayValue);
  for (double value : longer) longReply.append(value);
  Json::Value shortReply(Json::arrayValue);
  // The bound i + 1 < dof leaves the reply one value short of the axis count, five for 6 axes.
  for (std::size_t i = 0; i + 1 < dof; ++i) shortReply.append(1.0);
  Json::Value withText = longReply;
  // The copy keeps the long reply's length, so the text in its first element is the only reason
  // for this row to fail.
  withText[0] = "1";
  const struct {
    const char* what;
    Json::Value reply;
    bool arrayOk;
    bool vectorOk;
  } cases[] = {
      {"long", longReply, true, true},
      {"short", shortReply, false, true},
      {"number", Json::Value(3), false, false},
      {"null", Json::Value(), false, false},
      {"text element", withText, false, false},
      {"object", parseJson(R"({"q": [1, 2, 3, 4, 5, 6, 7]})"), false, false},
  };
  // Through the base type the same names resolve to the reads that return a vector; called on
  // `robot` itself they return the fixed array.
  tarvo::BaseRobot& base = robot;
  for (const char* topic : {"sys.rt.jnt_pos", "sys.rt.jnt_vel", "sys.rt.jnt_trq"}) {
    for (const auto& row : cases) {
      SCOPED_TRACE(std::string(topic) + " " + row.what + " dof " + std::to_string(dof));
      fake.script("g", topic, Script::value(row.reply));
      std::error_code ec;
      const std::string name = topic;
      const auto values = name == "sys.rt.jnt_pos"   ? robot.jointPos(ec)
                          : name == "sys.rt.jnt_vel" ? robot.jointVel(ec)
                                                     : robot.jointTorque(ec);
      if (row.arrayOk) {
        EXPECT_FALSE(ec) << ec.message();
        // Only the first dof values of the long list are compared, since an array read accepts a
        // longer reply and ignores the rest.
        EXPECT_THAT(values, ElementsAreArray(longer.data(), dof));
      } else {
        EXPECT_EQ(ec, code(261));
        // A failed array read gives zeros throughout, even for the short reply whose elements are
        // all good numbers.
        EXPECT_EQ(values, decltype(values){});
      }
      // Torque is checked through the array read only; the vector half below covers position and
      // velocity.
      if (name == "sys.rt.jnt_trq") continue;
      const std::vector<double> list =
          name == "sys.rt.jnt_pos" ? base.jointPos(ec) : base.jointVel(ec);
      // In the "short" row `ec` still holds 261 from the array read, so the check below also shows
      // that the vector read clears it.
      if (row.vectorOk) {
        EXPECT_FALSE(ec) << ec.message();
        // A vector takes the reply's own length: for 6 axes the long row gives 7 values and the
        // short one 5.
        EXPECT_EQ(list.size(), row.reply.size());
      } else {
        EXPECT_EQ(ec, code(257));
        EXPECT_TRUE(list.empty());
      }
    }
  }
}

TEST_F(SdkRobotReadingsTest, JointReplyShapesForEachAxisCount) {
  checkJointShapes(fake_, *robot_);
  robot_.reset();  // one robot object per controller at a time
  {
    // The block ends this robot's life before the three-axis one is built for the same controller.
    tarvo::pavlinOvikRobot seven;
    ASSERT_NO_THROW(seven.connectToRobot(fake_.address(), fake_.libraryAddress()));
    checkJointShapes(fake_, seven);
  }
  tarvo::LMB3Robot three(fake_.address());
  checkJointShapes(fake_, three);
}

TEST_F(SdkRobotReadingsTest, JointReadsFollowTheArmsJointState) {
  arm_.setJointState({{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, {1, 2, 3, 4, 5, 6}, {-1, -2, -3, -4, -5, -6}});
  std::error_code ec;
  EXPECT_THAT(robot_->jointPos(ec), ElementsAre(0.1, 0.2, 0.3, 0.4, 0.5, 0.6));
  EXPECT_THAT(robot_->jointVel(ec), ElementsAre(1, 2, 3, 4, 5, 6));
  EXPECT_THAT(robot_->jointTorque(ec), ElementsAre(-1, -2, -3, -4, -5, -6));
  EXPECT_FALSE(ec) << ec.message();
  std::error_code dropped;
  // The disconnect reports into a code of its own, so `ec` is still clear and the 256 below can
  // come only from the read made without a connection.
  robot_->disconnectFromRobot(dropped);
  EXPECT_EQ(robot_->jointPos(ec), (std::array<double, 6>{}));
  EXPECT_EQ(ec, code(256));
}

}  // namespace
