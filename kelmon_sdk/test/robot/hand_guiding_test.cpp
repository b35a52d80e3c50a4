// Hand guiding and path recording against the fake arm: the drag switches and their topic, the
// recording commands, the queued replay and the path list.
#include <gmock/gmock.h>

#include <any>
#include <cmath>
#include <limits>

#include "json_test_util.h"
#include "utilities_fixture.h"

namespace {

using namespace kelmon_test;
using tarvo::DragParameter;
using tarvo::MotionControlMode;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The tests switch dragging, record paths and replay them through the robot's public calls, then
// compare the error codes, the log lines and the JSON that reached the fake arm. Drag switches are
// looked up by topic, as the controller's state decides which of two topics carries them. A path
// has to be recorded, stopped and saved before a replay can succeed. The replay call just queues
// it: the outcome arrives later in the queue's execute info, so a test waits for the request,
// takes its id and polls until the info names that id.
class SdkHandGuidingTest : public UtilitiesTest {
 protected:
  // The parameters of the fake's last drag switch on `topic`; null when there was none.
  Json::Value lastSwitch(const std::string& topic) const {
    // One snapshot is kept so that rbegin and rend belong to the same vector. Searching from the
    // back finds the newest switch of the topic even if the other topic was used after it.
    const std::vector<FakeArm::DragSwitch> switches = arm_.dragSwitches();
    for (auto each = switches.rbegin(); each != switches.rend(); ++each) {
      if (each->topic == topic) return each->params;
    }
    return Json::Value();
  }

  // Switches as an application does; real-time control needs the power on.
  void setMotionControlMode(MotionControlMode mode) {
    // A failed ASSERT leaves just this helper, not the test that called it; a caller that must
    // stop too wraps the call in ASSERT_NO_FATAL_FAILURE.
    std::error_code ec;
    robot_->setPowerState(true, ec);
    ASSERT_FALSE(ec) << ec.message();
    robot_->setMotionControlMode(mode, ec);
    ASSERT_FALSE(ec) << ec.message();
  }

  // Records, stops and saves a path under `name`.
  void savePath(const std::string& name) {
    // The order matters: a save with nothing recorded since the last one is refused with -352, as
    // the recording test below shows.
    std::error_code ec;
    robot_->startRecordPath(5, ec);
    ASSERT_FALSE(ec) << ec.message();
    robot_->stopRecordPath(ec);
    ASSERT_FALSE(ec) << ec.message();
    robot_->saveRecordPath(name, ec);
    ASSERT_FALSE(ec) << ec.message();
  }

  // Reaches into the robot's core for the queue the replay uses. The pointer is not checked, so
  // the queue must exist by the time this is called.
  tarvo::MotionControl<MotionControlMode::NrtCommand>& queue() {
    return *coreOf(*robot_).nrtControl_;
  }

  // The queue's execute info once it names `id`.
  tarvo::MotionControl<MotionControlMode::NrtCommand>::ExecuteInfo executeInfoOf(
      const std::string& id) {
    // Each poll overwrites info, so after a success it holds the very info that matched, and after
    // a timeout the last one seen. at() and any_cast throw if "cmdID" is missing or is not a
    // std::string.
    tarvo::MotionControl<MotionControlMode::NrtCommand>::ExecuteInfo info;
    const bool reached = eventually([&] {
      info = queue().getExecuteInfo();
      return std::any_cast<std::string>(info.at("cmdID")) == id;
    });
    // EXPECT is used because a fatal ASSERT needs a function that returns void.
    EXPECT_TRUE(reached) << "no execute info of " << id;
    return info;
  }
};

TEST_F(SdkHandGuidingTest, EnableDragChecksJointSpaceAndSendsAllFourKeys) {
  // Joint space appears with freely alone; the translation and rotation types belong to Cartesian
  // space. The quick flag varies so that a constant value would be noticed.
  const struct {
    DragParameter::Space space;
    DragParameter::Type type;
    bool quick;
  } accepted[] = {
      {DragParameter::cartesianSpace, DragParameter::translationOnly, false},
      {DragParameter::cartesianSpace, DragParameter::rotationOnly, true},
      {DragParameter::cartesianSpace, DragParameter::freely, false},
      {DragParameter::jointSpace, DragParameter::freely, true},
  };
  for (const auto& row : accepted) {
    SCOPED_TRACE(std::to_string(row.space) + "/" + std::to_string(row.type));
    std::error_code ec = code(1);
    robot_->enableDrag(row.space, row.type, ec, row.quick);
    EXPECT_FALSE(ec) << ec.message();
    // Comparing the whole object also catches a key too many, not just a wrong value.
    Json::Value expected;
    expected["enable"] = true;
    expected["type"] = static_cast<int>(row.type);
    expected["space"] = static_cast<int>(row.space);
    expected["quick"] = row.quick;
    EXPECT_EQ(lastSwitch("sys.drag"), expected);
  }
  EXPECT_TRUE(log_.contains(line("enableDrag end, rt:false (0)")));
  EXPECT_THAT(globalLogText(), HasSubstr(line("enableDrag cartesianSpace, rotationOnly")));

  // Refused in joint space: nothing sent, the last parameters kept for disableDrag.
  robot_->enableDrag(DragParameter::cartesianSpace, DragParameter::rotationOnly, ec_);
  // The count is taken after an accepted switch, Cartesian with rotationOnly, whose values differ
  // from those of the refused calls in space. That makes it visible below which parameters were
  // kept.
  const std::size_t switches = arm_.dragSwitches().size();
  for (const DragParameter::Type type :
       {DragParameter::translationOnly, DragParameter::rotationOnly}) {
    std::error_code ec;
    robot_->enableDrag(DragParameter::jointSpace, type, ec);
    EXPECT_EQ(ec, code(259));
  }
  EXPECT_EQ(arm_.dragSwitches().size(), switches);
  EXPECT_EQ(log_.count(line("enableDrag not freely in joint space (259)")), 2u);
  robot_->disableDrag(ec_);
  EXPECT_FALSE(ec_) << ec_.message();
  // Type 1 is rotationOnly and space 1 is cartesianSpace, the last accepted pair. Had a refused
  // call been stored, the space would be 0. Unlike the enabling message, this one has no "quick"
  // key.
  EXPECT_EQ(lastSwitch("sys.drag"), parseJson(R"({"enable": false, "type": 1, "space": 1})"));
  EXPECT_TRUE(log_.contains(line("disableDrag end, rt:false (0)")));
}

TEST_F(SdkHandGuidingTest, DisableDragBeforeAnyEnableSendsJointSpaceFree) {
  robot_->disableDrag(ec_);
  EXPECT_FALSE(ec_) << ec_.message();
  // Type 2 is freely and space 0 is jointSpace, the one pairing that enableDrag accepts in joint
  // space.
  EXPECT_EQ(lastSwitch("sys.drag"), parseJson(R"({"enable": false, "type": 2, "space": 0})"));
}

TEST_F(SdkHandGuidingTest, RealTimeControlStateSwitchesOnTheRealTimeTopic) {
  // The state is what selects the topic: in this one both switches go to "eci.drag" and "sys.drag"
  // stays unused.
  arm_.setState("zfk");
  robot_->enableDrag(DragParameter::cartesianSpace, DragParameter::freely, ec_);
  EXPECT_FALSE(ec_) << ec_.message();
  robot_->disableDrag(ec_);
  EXPECT_FALSE(ec_) << ec_.message();
  EXPECT_TRUE(lastSwitch("sys.drag").isNull());
  EXPECT_EQ(lastSwitch("eci.drag"), parseJson(R"({"enable": false, "type": 2, "space": 1})"));
  EXPECT_TRUE(log_.contains(line("enableDrag end, rt:true (0)")));
  EXPECT_TRUE(log_.contains(line("disableDrag end, rt:true (0)")));
}

TEST_F(SdkHandGuidingTest, FailedStateReadStillSwitchesOnTheCommonTopic) {
  // One state reply has no value and the other is a number. In both cases the switch has to go out
  // on "sys.drag" as if the arm were not under real-time control.
  for (const Script& state : {Script::missingKey(), Script::value(3)}) {
    fake_.script("g", "sys.state", state);
    std::error_code ec = code(1);
    robot_->enableDrag(DragParameter::jointSpace, DragParameter::freely, ec);
    EXPECT_FALSE(ec) << ec.message();  // the command's code replaces the read's
  }
  // One switch for each of the two failed reads; a null from lastSwitch shows that the real-time
  // topic was not touched.
  EXPECT_EQ(arm_.dragSwitches().size(), 2u);
  EXPECT_TRUE(lastSwitch("eci.drag").isNull());
}

TEST_F(SdkHandGuidingTest, RecordingSavingListingAndRemovingPaths) {
  robot_->startRecordPath(30, ec_);
  EXPECT_FALSE(ec_) << ec_.message();
  EXPECT_EQ(sent("move.record.start"),
            parseJson(R"({"type": "time", "duration": 30, "signals": []})"));
  EXPECT_TRUE(log_.contains(line("startRecordPath end, duration: 30s (0)")));
  robot_->stopRecordPath(ec_);
  EXPECT_TRUE(log_.contains(line("stopRecordPath end (0)")));
  robot_->saveRecordPath("first", ec_);
  EXPECT_FALSE(ec_) << ec_.message();
  // Without a second name the "as" key is left out altogether, while the log still prints its
  // empty field.
  EXPECT_EQ(sent("move.record.save"), parseJson(R"({"name": "first"})"));
  EXPECT_TRUE(log_.contains(line("saveRecordPath end, name: first, saveAs:  (0)")));

  // Nothing recorded since: the controller's cache is empty.
  robot_->saveRecordPath("second", ec_);
  EXPECT_EQ(ec_, code(-352));
  // A cancelled recording leaves nothing to save, so the result is the same as with no recording
  // at all.
  robot_->startRecordPath(30, ec_);
  robot_->cancelRecordPath(ec_);
  EXPECT_FALSE(ec_) << ec_.message();
  robot_->saveRecordPath("second", ec_);
  EXPECT_EQ(ec_, code(-352));
  robot_->startRecordPath(30, ec_);
  robot_->stopRecordPath(ec_);
  robot_->saveRecordPath("second", ec_, "kept");
  EXPECT_EQ(lastSent("move.record.save"), parseJson(R"({"name": "second", "as": "kept"})"));
  // The second path is listed as "kept", the name given last, and not as "second".
  EXPECT_THAT(robot_->queryPathLists(ec_), ElementsAre("first", "kept"));
  EXPECT_FALSE(ec_) << ec_.message();

  robot_->removePath("first", ec_);
  EXPECT_FALSE(ec_) << ec_.message();
  // Removing one path sends the bare name as the parameter, not an object with a "name" key as
  // saving does.
  EXPECT_EQ(sent("move.record.remove"), Json::Value("first"));
  robot_->removePath("first", ec_);
  EXPECT_EQ(ec_, code(-60511));
  EXPECT_TRUE(log_.contains(line("removePath end, name: first, removeAll: false (-60511)")));
  // With the last argument true the name plays no part: another command goes out with null
  // parameters, and so a name that was never saved raises no error.
  robot_->removePath("ignored", ec_, true);
  EXPECT_FALSE(ec_) << ec_.message();
  const std::optional<LoggedRequest> all = fake_.waitForRequest("move.record.remove.all", 5s);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->params["move.record.remove.all"].isNull());
  EXPECT_THAT(arm_.savedPaths(), IsEmpty());
}

// The controller's answer of a command is its code; an answer that is no integer is not one.
TEST_F(SdkHandGuidingTest, CommandAnswersOfEveryKind) {
  // A real number is cut to its whole part, so 2.9 gives 2, but 1e300 does not fit an int and
  // gives 257. Null, booleans, strings and containers give 257 as well, even "0" and [0], which
  // hold a zero.
  const struct {
    const char* reply;
    int code;
  } cases[] = {{"0", 0},        {"-337", -337}, {"null", 257}, {"false", 257}, {"2.9", 2},
               {R"("0")", 257}, {"[0]", 257},   {"{}", 257},   {"1e300", 257}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reply);
    fake_.script("c", "move.record.stop", Script::value(parseJson(row.reply)));
    std::error_code ec;
    robot_->stopRecordPath(ec);
    EXPECT_TRUE(hasCode(ec, row.code));
  }
  fake_.script("c", "move.record.cancel", Script::missingKey());
  robot_->cancelRecordPath(ec_);
  EXPECT_EQ(ec_, code(257));
}

TEST_F(SdkHandGuidingTest, ReplayQueuesAPathWhoseFinishReachesTheExecuteInfo) {
  // Without the wrapper the test would go on after a failed save and fail later on the replay,
  // hiding the cause.
  ASSERT_NO_FATAL_FAILURE(savePath("loop"));
  robot_->replayPath("loop", 0.5, ec_);
  EXPECT_FALSE(ec_) << ec_.message();
  const std::optional<LoggedRequest> replay = fake_.waitForRequest("move.replay", 5s);
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->params["move.replay"], parseJson(R"({"name": "loop", "rate": 0.5})"));
  ASSERT_TRUE(replay->id.isString());
  // The id sent with the request is the link to its outcome: the finish is reported in the execute
  // info under the same id.
  const std::string id = replay->id.asString();
  EXPECT_THAT(id, ::testing::StartsWith("path#"));
  EXPECT_TRUE(log_.contains(line("replayPath end, name: loop, rate: 0.5 (0)")));
  auto info = executeInfoOf(id);
  EXPECT_TRUE(std::any_cast<bool>(info.at("reachTarget")));
  EXPECT_FALSE(std::any_cast<std::error_code>(info.at("error")));

  // In NrtCommand too; the fake knows no such path.
  setMotionControlMode(MotionControlMode::NrtCommand);
  robot_->replayPath("unknown", 1.0, ec_);
  // Queuing succeeds although the path does not exist. The controller's refusal, -60511, comes
  // later as the "error" of the execute info, so a caller who looks at ec alone misses it.
  EXPECT_FALSE(ec_) << ec_.message();
  const std::optional<LoggedRequest> second = fake_.waitForRequest("move.replay", 5s);
  ASSERT_TRUE(second && second->id.isString());
  info = executeInfoOf(second->id.asString());
  EXPECT_EQ(std::any_cast<std::error_code>(info.at("error")), code(-60511));
}

TEST_F(SdkHandGuidingTest, ReplayRefusals) {
  // A rate that is not finite gives 258, checked here before a control mode has been set.
  for (const double rate : {std::nan(""), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()}) {
    robot_->replayPath("loop", rate, ec_);
    EXPECT_EQ(ec_, code(258));
  }
  // The mode is really switched for each row, and the log names the one that refused the replay.
  for (const MotionControlMode mode :
       {MotionControlMode::RtCommand, MotionControlMode::NrtRLTask}) {
    setMotionControlMode(mode);
    robot_->replayPath("loop", 1.0, ec_);
    EXPECT_EQ(ec_, code(262));
  }
  EXPECT_TRUE(log_.contains(line("replayPath control mode error RtCommand (262)")));
  EXPECT_TRUE(log_.contains(line("replayPath control mode error NrtRLTask (262)")));
  // A wait of zero seconds just looks at what has arrived: none of the refused calls may have sent
  // a replay.
  EXPECT_FALSE(fake_.waitForRequest("move.replay", 0s).has_value());
}

TEST_F(SdkHandGuidingTest, ReplayBeforeConnectingAndWithTheLinkDown) {
  // Without a connection the call ends with 255 and leaves no closing log line, unlike the lost
  // link below, which gives 256 and is logged.
  tarvo::pavlinRobot unconnected;
  unconnected.replayPath("before", 1.0, ec_);
  EXPECT_EQ(ec_, code(255));
  EXPECT_THAT(globalLogText(), Not(HasSubstr("replayPath end, name: before")));

  fake_.stopListening();
  // The loss of the link is noticed some time after the fake stops, so the test polls for it;
  // calling at once could still find the link up.
  ASSERT_TRUE(eventually([&] { return !coreOf(*robot_).service_->isConnected(); }));
  robot_->replayPath("loop", 1.0, ec_);
  EXPECT_EQ(ec_, code(256));
  EXPECT_TRUE(log_.contains(line("replayPath end, name: loop, rate: 1 (256)")));
}

TEST_F(SdkHandGuidingTest, PathListReplies) {
  // One element that is no string discards the whole list: ["a", 1] gives no names at all, not
  // just "a". A bare -1 gives 257 here and is not passed on as the controller's code.
  const struct {
    const char* reply;
    std::vector<std::string> names;
    int code;
  } cases[] = {
      {"[]", {}, 0},
      {R"(["a", "b"])", {"a", "b"}, 0},
      {R"({"a": "b"})", {}, 257},
      {R"(["a", 1])", {}, 257},
      {R"("a")", {}, 257},
      {"-1", {}, 257},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reply);
    fake_.script("g", "move.record.paths", Script::value(parseJson(row.reply)));
    std::error_code ec;
    EXPECT_EQ(robot_->queryPathLists(ec), row.names);
    EXPECT_TRUE(hasCode(ec, row.code));
  }
  fake_.script("g", "move.record.paths", Script::missingKey());
  EXPECT_THAT(robot_->queryPathLists(ec_), IsEmpty());
  EXPECT_EQ(ec_, code(257));
}

}  // namespace
