// The state list: one request, its members read into one record.
#include <gmock/gmock.h>

#include "json_test_util.h"
#include "robot_fixture.h"

namespace {

using namespace kelmon_test;
using tarvo::OperateMode;
using tarvo::StateList;
using ::testing::ElementsAre;
using ::testing::Pair;

using SdkRobotStateListTest = RobotTest;

// Three digital and two analog entries. The list merges inputs and outputs into one digital and
// one analog record, so a full read yields three digital entries.
constexpr const char* kIo = R"({"DI": {"DI0_1": true, "DI0_0": false}, "DO": {"DO0_0": true},
                                "AI": {"AI0_0": 1.5}, "AO": {"AO0_0": 2.5}})";

TEST_F(SdkRobotStateListTest, ReadsEveryMemberOfOneRequest) {
  // Eight positions are set, but the robot has six axes: the first six are read and the surplus is
  // ignored without an error.
  arm_.setJointPositions({1, 2, 3, 4, 5, 6, 7, 8});
  arm_.setPosture(parseJson(R"({"trans": [0.1, 0.2, 0.3], "rot": [1, 2, 3]})"));
  fake_.script("g", "device.io", Script::value(parseJson(kIo)));
  fake_.script("g", "project.run_param", Script::value(parseJson(R"({"override": 0.25})")));
  std::error_code ec = code(1);
  const StateList list = robot_->getStateList(ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_THAT(list.jointPositions, ElementsAre(1, 2, 3, 4, 5, 6));
  EXPECT_EQ(list.cartesianPose.trans[2], 0.3);
  EXPECT_THAT(list.digitalIo, ElementsAre(Pair("DI0_0", false), Pair("DI0_1", true),
                                          Pair("DO0_0", true)));
  EXPECT_THAT(list.analogIo, ElementsAre(Pair("AI0_0", 1.5), Pair("AO0_0", 2.5)));
  EXPECT_EQ(list.operatingMode, OperateMode::manual);
  EXPECT_EQ(list.speedOverride, 0.25);

  // The five topics must arrive together in the last request and not as five separate reads, so
  // that the record comes from one reply.
  const std::vector<LoggedRequest> requests = fake_.requests();
  const LoggedRequest& sent = requests.back();
  EXPECT_EQ(sent.kind, "g");
  EXPECT_THAT(sent.names, ElementsAre("device.io", "project.run_param", "sys.mode",
                                      "sys.posture", "sys.rt.jnt_pos"));
  // The override is asked for by naming it as a null member inside the parameter topic.
  EXPECT_EQ(sent.params["project.run_param"], parseJson(R"({"override": null})"));
}

TEST_F(SdkRobotStateListTest, ShapesAndFailures) {
  // The expected sizes show how far a read gets before it fails. The joints come first, then the
  // IO, the mode and the override, and what was read before the failing member stays in the list.
  // For the IO group {"a": true, "b": "on"} the entry "a" is kept and "b" gives 257, hence one
  // digital entry. A missing mode is no error and reads as manual, whereas a mode of the wrong
  // type is one. Without a reply the list has no joints at all.
  const struct {
    const char* what;
    std::function<void()> arrange;
    int code;
    std::size_t joints;
    std::size_t digital;
    OperateMode mode;
  } cases[] = {
      {"five joints", [&] { arm_.setJointPositions({1, 2, 3, 4, 5}); }, 261, 6, 0,
       OperateMode::manual},
      {"auto", [&] { fake_.script("g", "sys.mode", Script::value("auto")); }, 0, 6, 3,
       OperateMode::automatic},
      {"mode missing", [&] { fake_.script("g", "sys.mode", Script::missingKey()); }, 0, 6, 3,
       OperateMode::manual},
      {"mode a number", [&] { fake_.script("g", "sys.mode", Script::value(1)); }, 257, 6, 3,
       OperateMode::manual},
      {"IO group a list",
       [&] { fake_.script("g", "device.io", Script::value(parseJson(R"({"DI": [true]})"))); },
       257, 6, 0, OperateMode::manual},
      {"IO value a text",
       [&] {
         fake_.script("g", "device.io",
                      Script::value(parseJson(R"({"DI": {"a": true, "b": "on"}})")));
       },
       257, 6, 1, OperateMode::manual},
      {"override a text",
       [&] {
         fake_.script("g", "project.run_param", Script::value(parseJson(R"({"override": "1"})")));
       },
       257, 6, 3, OperateMode::manual},
      {"transport failure", [&] { fake_.script("g", "sys.rt.jnt_pos", Script::silent()); }, 263,
       0, 0, OperateMode::manual},
  };
  // The last row leaves the controller silent, and the shortened timeout makes it end after 300
  // ms.
  const ScopedLinkTimeouts shortWait(testTimeouts(&tarvo::internal::LinkTimeouts::request, 300ms));
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    // The joints are computed from the arm at the moment of the request. A fixed value would hide
    // the five-joint row, which changes the arm and not the script.
    fake_.script("g", "sys.rt.jnt_pos", Script::compute([this](const Json::Value&) {
                   Json::Value joints(Json::arrayValue);
                   for (double value : arm_.jointState().positions) joints.append(value);
                   return joints;
                 }));
    // The full set of good answers is put back for each row, so that what an earlier row scripted
    // does not leak into this one.
    fake_.script("g", "device.io", Script::value(parseJson(kIo)));
    fake_.script("g", "sys.mode", Script::value("manual"));
    fake_.script("g", "project.run_param", Script::value(parseJson(R"({"override": 0.5})")));
    arm_.setJointPositions({0, 0, 0, 0, 0, 0});
    arm_.setPosture(parseJson(R"({"trans": [0.1, 0.2, 0.3], "rot": [1, 2, 3]})"));
    // The row's own change has to come last, as the defaults above would overwrite it.
    row.arrange();
    std::error_code ec;
    const StateList list = robot_->getStateList(ec);
    EXPECT_EQ(ec.value(), row.code);
    // With five joints in the reply the record still has six entries; 261 is what marks them as
    // unusable.
    EXPECT_EQ(list.jointPositions.size(), row.joints);
    EXPECT_EQ(list.digitalIo.size(), row.digital);
    EXPECT_EQ(list.operatingMode, row.mode);
    if (row.code == 261) {  // nothing after the joints is read
      EXPECT_TRUE(list.digitalIo.empty());
      EXPECT_TRUE(list.analogIo.empty());
      EXPECT_EQ(list.cartesianPose.trans, tarvo::CartesianPosition().trans);
      EXPECT_EQ(list.speedOverride, 0.0);
    }
  }
}

}  // namespace
