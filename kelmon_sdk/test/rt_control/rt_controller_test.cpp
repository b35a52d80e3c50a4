// The real-time controller's start of a motion, its receive time-out file, and its settings.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "motion_control_rt/rt_loop_impl.h"
#include "rt_fixture.h"
#include "support/capture_logger.h"
#include "support/eventually.h"

namespace kelmon_test {
namespace {

using tarvo::RtControllerMode;
using testing::HasSubstr;

const std::array<double, 16> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Requests on both links so far.
std::size_t requestCount(const FakeController& fake) {
  // Adding both links lets a refusal test prove that nothing was sent on either: the counts before
  // and after are equal.
  return fake.requests(Channel::main).size() + fake.requests(Channel::rt).size();
}

// The trailing nulls stand for the axes an arm lacks, as joint settings go out with seven entries:
// a six-axis arm sends six numbers and one null.
Json::Value numberArray(const std::vector<double>& values, std::size_t nulls = 0) {
  Json::Value list(Json::arrayValue);
  for (double value : values) list.append(value);
  for (std::size_t i = 0; i < nulls; ++i) list.append(Json::Value());
  return list;
}

TEST_F(RtControlTest, StartMoveAnnouncesTheFieldsOfEachMode) {
  struct Case {
    RtControllerMode mode;
    std::vector<std::string> fields;
    const char* controller;
    const char* generator;
  };
  const std::vector<std::string> cartesian = {"ts", "pos_c", "psi_valid", "psi_c"};
  // An impedance mode keeps the position generator of its space and changes the controller alone;
  // torque mode runs with the generator idle, and its only command field besides the time stamp is
  // tau_c.
  const std::vector<Case> cases = {
      {RtControllerMode::joint_position, {"ts", "q_c"}, "joint_position", "joint_position"},
      {RtControllerMode::cartesian_position, cartesian, "cartesian_position", "cartesian_position"},
      {RtControllerMode::joint_impedance, {"ts", "q_c"}, "joint_impedance", "joint_position"},
      {RtControllerMode::cartesian_impedance, cartesian, "cartesian_impedance",
       "cartesian_position"},
      {RtControllerMode::torque, {"ts", "tau_c"}, "torque", "idle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.controller);
    ASSERT_NO_THROW(controller_->startMove(c.mode));
    EXPECT_EQ(request("eci.fields.in", Channel::main).params["eci.fields.in"], texts(c.fields));
    const LoggedRequest mode = request("mode");
    EXPECT_EQ(mode.params["mode"]["controller"].asString(), c.controller);
    EXPECT_EQ(mode.params["mode"]["motion_generator"].asString(), c.generator);
    request("start_move");
    EXPECT_TRUE(fake_.inMotion());
    // Without this stop the next case would be refused as a second motion.
    ASSERT_NO_THROW(controller_->stopMove());
    request("stop_move");
  }
}

TEST_F(RtControlTest, StartMoveRefusalsSendNothing) {
  ASSERT_NO_THROW(controller_->startMove(RtControllerMode::joint_position));
  std::size_t before = requestCount(fake_);
  EXPECT_THAT([&] { controller_->startMove(RtControllerMode::joint_position); },
              testing::ThrowsMessage<tarvo::RealtimeStateException>(
                  HasSubstr("Attempted to start multiple motions!")));
  EXPECT_EQ(requestCount(fake_), before);
  controller_->stopMove();

  // Counted afresh, since stopMove has sent a request of its own.
  before = requestCount(fake_);
  // The cast gets a value past the type system that the mode check must turn down before anything
  // is sent.
  EXPECT_THAT(
      [&] { controller_->startMove(static_cast<RtControllerMode>(7)); },
      testing::ThrowsMessage<tarvo::RealtimeParameterException>(HasSubstr("argument invalid")));
  EXPECT_EQ(requestCount(fake_), before);

  const auto industrial = make<tarvo::RtMotionControlIndustrial<6>>();
  for (RtControllerMode mode : {RtControllerMode::joint_impedance,
                                RtControllerMode::cartesian_impedance, RtControllerMode::torque}) {
    before = requestCount(fake_);
    EXPECT_THAT([&] { industrial->startMove(mode); },
                testing::ThrowsMessage<tarvo::RealtimeParameterException>(
                    HasSubstr("Industrial robots only support position control")));
    EXPECT_EQ(requestCount(fake_), before);
  }
  // Position control still starts on an industrial arm after the refusals, so they leave no
  // half-started motion behind.
  EXPECT_NO_THROW(industrial->startMove(RtControllerMode::cartesian_position));
  industrial->stopMove();
}

TEST_F(RtControlTest, RefusedStartStepsCanBeRetried) {
  // The arm refuses a motion outside real-time mode.
  arm_.setState("idle");
  EXPECT_THROW(controller_->startMove(RtControllerMode::joint_position),
               tarvo::RealtimeControlException);
  // A refusal must leave the fake at rest, or the retry would not be a fresh start.
  EXPECT_FALSE(fake_.inMotion());
  arm_.setState("zfk");
  EXPECT_NO_THROW(controller_->startMove(RtControllerMode::joint_position));
  controller_->stopMove();

  Json::Value startRefusal;
  startRefusal["error"] = -5;
  startRefusal["data"] = "x";
  Json::Value textError;
  textError["error"] = "later";
  const Json::Value emptyList(Json::arrayValue);
  struct Case {
    const char* kind;
    const char* name;
    Json::Value answer;
    std::vector<std::string> message;
  };
  // The rows cover the three requests of a start in their order. An answer to start_move that is
  // neither an integer nor an object with an integer error counts as unresolved; a proper refusal
  // shows its data in brackets, so "x" becomes [x], and an object without data gives [].
  const std::vector<Case> cases = {
      {"s", "eci.fields.in", -1, {"Setup control command failed", "General failure"}},
      {"s", "mode", -1, {"Failed start move, set control mode failure ", "General failure"}},
      {"c", "start_move", startRefusal, {"Failed start move ", "[x]"}},
      {"c", "start_move", textError, {"Failed start move ", "response unresolved", "[]"}},
      {"c", "start_move", Json::Value(), {"Failed start move ", "response unresolved"}},
      {"c", "start_move", "0", {"Failed start move ", "response unresolved"}},
      {"c", "start_move", emptyList, {"Failed start move ", "response unresolved"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.script(c.kind, c.name, Script::value(c.answer));
    try {
      controller_->startMove(RtControllerMode::joint_position);
      ADD_FAILURE() << "started";
    } catch (const tarvo::RealtimeControlException& error) {
      for (const std::string& part : c.message) EXPECT_THAT(error.what(), HasSubstr(part));
    }
    // Answering with 0 again restores the step; the retry shows that the failed attempt left no
    // motion marked as running.
    fake_.script(c.kind, c.name, Script::value(0));
    EXPECT_NO_THROW(controller_->startMove(RtControllerMode::joint_position));
    controller_->stopMove();
  }
}

// The controller may have started the motion of a "start_move" that got no answer: it is
// stopped, and the next start runs.
TEST_F(RtControlTest, AStartMoveWithoutAnAnswerIsStopped) {
  const ScopedLinkTimeouts quick(testTimeouts(&LinkTimeouts::request, 300ms));
  fake_.script("c", "start_move", Script::silent());
  EXPECT_THAT(
      [&] { controller_->startMove(RtControllerMode::joint_position); },
      testing::ThrowsMessage<tarvo::RealtimeControlException>(HasSubstr("Failed start move ")));
  // The stop has to go out by itself: the test has not called stopMove at this point.
  request("stop_move");
  fake_.script("c", "start_move", Script::value(0));
  EXPECT_NO_THROW(controller_->startMove(RtControllerMode::joint_position));
  EXPECT_TRUE(fake_.inMotion());
  controller_->stopMove();
}

// What the loop reads stays as it is while the loop runs.
TEST_F(RtControlTest, SettersThatTheLoopReadsWaitForItsEnd) {
  // Atomic because the loop, which runs on while the test continues, raises the count as the test
  // reads it.
  std::atomic<int> cycles{0};
  controller_->setControlLoop<tarvo::JointPosition>(
      [&cycles] {
        ++cycles;
        return tarvo::JointPosition(6, 0.0);
      },
      0, false);
  controller_->startMove(RtControllerMode::joint_position);
  controller_->startLoop(false);
  // Five calls prove the loop is really running before the setters are tried against it.
  ASSERT_TRUE(eventually([&] { return cycles >= 5; }, 30s));
  EXPECT_THAT(
      [&] {
        controller_->setControlLoop<tarvo::JointPosition>(
            [] { return tarvo::JointPosition(6, 1.0); }, 0, false);
      },
      testing::ThrowsMessage<tarvo::RealtimeStateException>(
          HasSubstr("Attempted to start multiple motions!")));
  // The setters refuse in three ways: setControlLoop throws, setFilterLimit returns false, and
  // setEndEffectorFrame fills in 258.
  EXPECT_FALSE(controller_->setFilterLimit(true, 50.0));
  std::error_code ec;
  controller_->setEndEffectorFrame(kIdentity, ec);
  EXPECT_EQ(ec.value(), 258);
  controller_->disconnectNetwork();
  // Taken after the disconnect, so five more cycles show that it did not cut the running loop.
  const int before = cycles;
  EXPECT_TRUE(eventually([&] { return cycles >= before + 5; }, 30s));  // still sending
  EXPECT_NO_THROW(controller_->stopLoop());
  EXPECT_FALSE(controller_->hasMotionError());
  EXPECT_NO_THROW(controller_->stopMove());
  request("stop_move");
  // The refused frame must not have been sent late either, so the whole record of the link is
  // searched.
  for (const LoggedRequest& logged : fake_.requests(Channel::rt)) {
    EXPECT_THAT(logged.names, testing::Not(testing::Contains("coor")));
  }
  EXPECT_TRUE(controller_->setFilterLimit(true, 50.0));
}

TEST(SdkRtTimeoutFileTest, OnlyAnIntegerFromOneToFourCounts) {
  // The process id keeps test processes running side by side from sharing one file.
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("kelmon_rt_timeout_" + std::to_string(::getpid()) + ".json");
  struct Case {
    const char* text;
    int milliseconds;
  };
  // Anything but an integer from 1 to 4 falls back to 1 ms, without clamping: 5 gives 1, not 4. A
  // real such as 2.0 does not count, though its value is whole, and neither does a document of
  // another shape.
  const std::vector<Case> cases = {
      {R"({"rt": {"_timeout_": 4}})", 4},
      {R"({"rt": {"_timeout_": 1}, "x": 2})", 1},
      {R"({"rt": {"_timeout_": 0}})", 1},
      {R"({"rt": {"_timeout_": 5}})", 1},
      {R"({"rt": {"_timeout_": "2"}})", 1},
      {R"({"rt": {"_timeout_": 2.5}})", 1},
      {R"({"rt": {"_timeout_": 2.0}})", 1},
      {R"({"rt": 3})", 1},
      {R"([1, 2])", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // it is read; opening it again empties the file for the next case.
    std::ofstream(path) << c.text;
    EXPECT_EQ(tarvo::internal::readRtTimeout(path.string()).count(), c.milliseconds);
  }
  // Text that is no JSON throws, while an absent file, tried last, gives the default.
  std::ofstream(path) << "{not json";
  EXPECT_THROW(tarvo::internal::readRtTimeout(path.string()), std::runtime_error);
  std::filesystem::remove(path);
  EXPECT_EQ(tarvo::internal::readRtTimeout(path.string()).count(), 1);
}

TEST_F(RtControlTest, TimeoutFileInTheWorkingDirectory) {
  EXPECT_EQ(controller_->getTimeout().count(), 1);
  const std::filesystem::path file = std::filesystem::current_path() / "kelmonsdk_config.json";
  std::ofstream(file) << R"({"rt": {"_timeout_": 4}})";
  std::unique_ptr<tarvo::RtMotionControlCobot<6>> configured;
  // The checks from here on do not end the test when they fail, so the file is still removed; left
  // behind, it would alter the time-out of controllers built later in this directory.
  EXPECT_NO_THROW(configured = make<tarvo::RtMotionControlCobot<6>>());
  if (configured) {
    EXPECT_EQ(configured->getTimeout().count(), 4);
  }
  // The reader's exception passes through the constructor, so a broken file stops construction
  // instead of falling back to the default.
  std::ofstream(file) << "not JSON";
  EXPECT_ANY_THROW(make<tarvo::RtMotionControlCobot<6>>());
  std::filesystem::remove(file);
}

TEST_F(RtControlTest, ConstructionAnnouncesTheCommandPort) {
  EXPECT_TRUE(arm_.announcedPorts()["rt_in"].isInt());
  // A refused announcement is logged with its code and does not make construction fail.
  fake_.script("s", "eci.port", Script::value(-1));
  CaptureLogger log;
  main_->setLogger(log.logger());
  EXPECT_NO_THROW(make<tarvo::RtMotionControlCobot<6>>());
  EXPECT_TRUE(log.contains("set rt local port"));
  EXPECT_TRUE(log.contains("failed -1"));
}

// The settings of collaborative arms for DoF axes, each case's request and payload.
template <unsigned short DoF>
void checkCobotSettings(RtControlTest& test, FakeController& fake,
                        tarvo::RtMotionControlCobot<DoF>& cobot) {
  using Axes = std::array<double, DoF>;
  const std::size_t nulls = 7 - DoF;
  // Waits up to 5 s and reports a missing request as a failure that does not end the test; the
  // null returned then fails the caller's comparison too.
  const auto sentSetting = [&](const std::string& name) {
    const std::optional<LoggedRequest> found = fake.waitForRequest(name, 5s, Channel::rt);
    EXPECT_TRUE(found) << name;
    return found ? found->params[name] : Json::Value();
  };
  // Runs a setter that must fail locally: it fills in the given code and leaves the number of
  // real-time requests as it was.
  const auto refused = [&](const std::function<void(std::error_code&)>& set, int code) {
    const std::size_t before = fake.requests(Channel::rt).size();
    std::error_code ec;
    set(ec);
    EXPECT_EQ(ec.value(), code);
    EXPECT_EQ(fake.requests(Channel::rt).size(), before) << "sent";
  };
  std::error_code ec;

  Axes stiffness{};
  // The largest stiffness each axis takes: 3000 on the first three, or four with seven axes, and
  // 300 on the rest.
  for (std::size_t i = 0; i < DoF; ++i) stiffness[i] = (i < (DoF == 7 ? 4u : 3u)) ? 3000 : 300;
  cobot.setJointImpedance(stiffness, ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(sentSetting("joint_impedance"),
            numberArray(std::vector<double>(stiffness.begin(), stiffness.end()), nulls));
  Axes over = stiffness;
  // Axis 4 is where the arms differ, so half a unit more is tried there: 300.5 on five or six
  // axes, 3000.5 on seven.
  over[3] += 0.5;
  refused([&](std::error_code& e) { cobot.setJointImpedance(over, e); }, 258);
  // NaN fails every ordered comparison, so a check that only looks for values above or below a
  // limit would miss it.
  for (double bad : {-1.0, kNaN}) {
    Axes wrong = stiffness;
    wrong[DoF - 1] = bad;
    refused([&](std::error_code& e) { cobot.setJointImpedance(wrong, e); }, 258);
  }

  Axes collision{};
  // The highest value of each axis passes as it stands; one more on axis 3, 46 or 61, is refused
  // below.
  const std::vector<double> collisionMax = DoF == 5 ? std::vector<double>{75, 75, 45, 30, 20}
                                           : DoF == 6
                                               ? std::vector<double>{75, 75, 45, 30, 30, 20}
                                               : std::vector<double>{75, 75, 60, 45, 30, 30, 20};
  std::copy(collisionMax.begin(), collisionMax.end(), collision.begin());
  cobot.setCollisionBehaviour(collision, ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(sentSetting("collision_behaviour"), numberArray(collisionMax, nulls));
  Axes tooHigh = collision;
  tooHigh[2] += 1;
  refused([&](std::error_code& e) { cobot.setCollisionBehaviour(tooHigh, e); }, 258);

  const std::array<double, 6> cartesianMax = {3000, 3000, 3000, 300, 300, 300};
  cobot.setCartesianImpedance(cartesianMax, ec);
  EXPECT_EQ(sentSetting("cartesian_impedance"), numberArray({3000, 3000, 3000, 300, 300, 300}));
  for (double bad : {300.5, kNaN}) {
    std::array<double, 6> wrong = cartesianMax;
    wrong[4] = bad;
    refused([&](std::error_code& e) { cobot.setCartesianImpedance(wrong, e); }, 258);
  }

  // Exactly 60 in either sign passes, while -60.5 below is refused; the entries left out of that
  // call are zero.
  cobot.setCartesianImpedanceDesiredTorque({-60, 60, 0, -30, 30, 0}, ec);
  EXPECT_EQ(sentSetting("cartesian_impedance_desired_torque"),
            numberArray({-60, 60, 0, -30, 30, 0}));
  refused([&](std::error_code& e) { cobot.setCartesianImpedanceDesiredTorque({-60.5}, e); }, 258);

  cobot.setFilterFrequency(1000, 1000, 1000, ec);
  EXPECT_EQ(sentSetting("filter"), numberArray({1000, 1000, 1000}));
  refused([&](std::error_code& e) { cobot.setFilterFrequency(0, 10, 10, e); }, 258);
  refused([&](std::error_code& e) { cobot.setFilterFrequency(10, kNaN, 10, e); }, 258);

  cobot.setTorqueFilterCutOffFrequency(1000, ec);
  EXPECT_EQ(sentSetting("torque_filter_cutoff_frequency"), Json::Value(1000.0));
  refused([&](std::error_code& e) { cobot.setTorqueFilterCutOffFrequency(0, e); }, 258);

  // The wire numbers are not consecutive: 1 is not used by any of the three frames accepted here.
  // The base and flange frames are refused with 259 before sending.
  for (const auto& [type, wire] :
       {std::pair{tarvo::FrameType::world, 0}, std::pair{tarvo::FrameType::tool, 2},
        std::pair{tarvo::FrameType::path, 3}}) {
    cobot.setFcCoor(kIdentity, type, ec);
    const Json::Value sent = sentSetting("fc_coor");
    EXPECT_EQ(sent["type"], wire);
    EXPECT_EQ(sent["coor"], numberArray(std::vector<double>(kIdentity.begin(), kIdentity.end())));
  }
  for (tarvo::FrameType type : {tarvo::FrameType::base, tarvo::FrameType::flange}) {
    refused([&](std::error_code& e) { cobot.setFcCoor(kIdentity, type, e); }, 259);
  }
  std::array<double, 16> skewed = kIdentity;
  // Stretches the first row to a norm of 1.1, so the frame is no longer homogeneous; that has its
  // own code, 260.
  skewed[0] = 1.1;
  refused([&](std::error_code& e) { cobot.setFcCoor(skewed, tarvo::FrameType::tool, e); }, 260);

  // The controller's own refusal comes back as it is.
  fake.script("s", "filter", Script::value(-7));
  // Valid values still go out; the answer -7 then comes back as the code, unlike the refusals
  // above, which send nothing.
  cobot.setFilterFrequency(10, 10, 10, ec);
  EXPECT_EQ(ec.value(), -7);
  EXPECT_EQ(sentSetting("filter"), numberArray({10, 10, 10}));
  // The fake is shared with the next arm's run of this function, so the refusal must not stay
  // scripted.
  fake.script("s", "filter", Script::value(0));
  (void)test;
}

TEST_F(RtControlTest, CobotSettingsOnFiveSixAndSevenAxes) {
  {
    SCOPED_TRACE("5 axes");
    const auto cobot = make<tarvo::RtMotionControlCobot<5>>();
    // Building a controller stores its axis count in a global, which is checked right after each
    // construction.
    EXPECT_EQ(tarvo::internal::rtDof.load(), 5);
    checkCobotSettings<5>(*this, fake_, *cobot);
  }
  {
    SCOPED_TRACE("7 axes");
    const auto cobot = make<tarvo::RtMotionControlCobot<7>>();
    EXPECT_EQ(tarvo::internal::rtDof.load(), 7);
    checkCobotSettings<7>(*this, fake_, *cobot);  // axis 4 takes 3000 here
  }
  SCOPED_TRACE("6 axes");
  checkCobotSettings<6>(*this, fake_, *controller_);
}

TEST_F(RtControlTest, SettingsLogOneLinePerOutcome) {
  CaptureLogger log;
  main_->setLogger(log.logger());
  std::error_code ec;
  controller_->setJointImpedance({3000, 3000, 3000, 300, 300, 300}, ec);
  controller_->setJointImpedance({3000, 3000, 3000, 300.5, 300, 300}, ec);
  controller_->setFilterFrequency(0, 10, 10, ec);
  // 60 is allowed on axis 3 of a seven-axis arm but exceeds the 45 of six axes; this refusal
  // writes no log line, as the check below expects.
  controller_->setCollisionBehaviour({75, 75, 60, 30, 30, 20}, ec);
  controller_->setFcCoor(kIdentity, tarvo::FrameType::tool, ec);
  const auto has = [&](spdlog::level::level_enum level, const std::string& text) {
    for (const CapturedLine& line : log.lines()) {
      if (line.level == level && line.text.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(
      has(spdlog::level::info, "| setJointImpedance [3000, 3000, 3000, 300, 300, 300] (0)"));
  EXPECT_TRUE(has(spdlog::level::err,
                  "| setJointImpedance [3000, 3000, 3000, 300.5, 300, 300] exceed limit"));
  EXPECT_TRUE(has(spdlog::level::err, "| setFilterFrequency 0 10 10 exceed limit"));
  EXPECT_FALSE(log.contains("setCollisionBehaviour"));
  EXPECT_TRUE(has(spdlog::level::info,
                  "| setFcCoor [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1] tool (0)"));
}

TEST_F(RtControlTest, CartesianLimitFrameAndLoad) {
  std::error_code ec;
  // All four refusals below are measured against this count: bad lengths give 258, bad frames 260,
  // and none of them is sent.
  const std::size_t before = fake_.requests(Channel::rt).size();
  controller_->setCartesianLimit({0.5, 0.0, 0.5}, kIdentity, ec);
  EXPECT_EQ(ec.value(), 258);
  controller_->setCartesianLimit({0.5, kNaN, 0.5}, kIdentity, ec);
  EXPECT_EQ(ec.value(), 258);
  std::array<double, 16> notHomogeneous = kIdentity;
  notHomogeneous[15] = 0.999;
  controller_->setCartesianLimit({0.5, 0.5, 0.5}, notHomogeneous, ec);
  EXPECT_EQ(ec.value(), 260);
  controller_->setEndEffectorFrame(notHomogeneous, ec);
  EXPECT_EQ(ec.value(), 260);
  EXPECT_EQ(fake_.requests(Channel::rt).size(), before);

  controller_->setCartesianLimit({0.5, 0.4, 0.3}, kIdentity, ec);
  EXPECT_FALSE(ec);
  const Json::Value limit = request("cartesian_limit").params["cartesian_limit"];
  EXPECT_EQ(limit["length"], numberArray({0.5, 0.4, 0.3}));
  EXPECT_EQ(limit["centre"], numberArray(std::vector<double>(kIdentity.begin(), kIdentity.end())));
  fake_.script("s", "coor", Script::value(-3));
  controller_->setEndEffectorFrame(kIdentity, ec);
  EXPECT_EQ(ec.value(), -3);
  EXPECT_EQ(request("coor").params["coor"],
            numberArray(std::vector<double>(kIdentity.begin(), kIdentity.end())));

  struct LoadCase {
    const char* name;
    Json::Value info;
    double mass;
    int code;
    bool sent;
  };
  Json::Value rated5;
  rated5["payload"] = 5.0;
  Json::Value rated0;
  rated0["payload"] = 0;
  Json::Value textPayload;
  textPayload["payload"] = "5";
  // The mass must lie between 0 and the rated payload, that bound included: 5.0 passes, 5.01 does
  // not. A rated payload of zero, one that is no number, or a record that is no object lifts the
  // upper bound, so 50 is sent. A NaN mass gets 258 instead of the range code.
  const std::vector<LoadCase> cases = {
      {"the rated payload", rated5, 5.0, 0, true},
      {"above it", rated5, 5.01, -10141, false},
      {"negative", rated5, -0.1, -10141, false},
      {"no rated payload", rated0, 50.0, 0, true},
      {"a payload that is no number", textPayload, 50.0, 0, true},
      {"a record that is no object", Json::Value(3), 50.0, 0, true},
      {"non-finite", rated5, kNaN, 258, false},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the record and gets its own outcome, so setLoad has to read it anew
    // instead of keeping the first one.
    fake_.script("g", "sys.info", Script::value(c.info));
    const std::size_t sentBefore = fake_.requests(Channel::rt).size();
    controller_->setLoad(tarvo::Load(c.mass, {0.1, 0.2, 0.3}, {0.01, 0.02, 0.03}), ec);
    EXPECT_EQ(ec.value(), c.code);
    EXPECT_EQ(fake_.requests(Channel::rt).size(), sentBefore + (c.sent ? 1 : 0));
    if (c.sent) {
      const Json::Value load = request("load").params["load"];
      EXPECT_EQ(load["mass"].asDouble(), c.mass);
      EXPECT_EQ(load["cog"], numberArray({0.1, 0.2, 0.3}));
      EXPECT_EQ(load["inertia"], numberArray({0.01, 0.02, 0.03}));
    }
  }
  const ScopedLinkTimeouts quick(testTimeouts(&LinkTimeouts::request, 200ms));
  // With no answer the rated payload is unknown, and setLoad ends in 263 even for a mass of 1; the
  // shortened time-out keeps the wait to 200 ms.
  fake_.script("g", "sys.info", Script::silent());
  controller_->setLoad(tarvo::Load(1.0, {}, {}), ec);
  EXPECT_EQ(ec.value(), 263);
}

}  // namespace
}  // namespace kelmon_test
