// The force-control commands: what each sends, the argument checks, the reply rule and the
// controller's record of what it was sent.
#include <gmock/gmock.h>

#include <cmath>
#include <functional>
#include <limits>

#include "force_control/force_control_fixture.h"
#include "json_test_util.h"
#include "kelmon_sdk/force_control.h"
#include "support/capture_logger.h"

namespace kelmon_test {
namespace {

using tarvo::FrameType;
using Six = std::array<double, 6>;
using Operation = std::function<void(tarvo::ForceControl_T<6>&, std::error_code&)>;

// Every ordered comparison with NaN is false, so a check that only asks for "below the minimum or
// above the maximum" would let it pass. That is why NaN appears in so many of the refused rows.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using ForceCommandsTest = ForceControlTest;

// Each row runs one operation on the fixture's controller object and compares the newest request
// of that name with the expected parameters. FrameType::rail, 7 and -1 are all sent as "world", so
// a frame that has no name of its own on the wire is not refused. Operations without arguments
// send null.
TEST_F(ForceCommandsTest, EachCommandSendsItsParameters) {
  // Rows that need this frame capture it by value, so their callables do not depend on the local
  // variable.
  const tarvo::Frame boxFrame({0.5, 0, 0.25}, {0, 0, 1.5});
  const struct {
    const char* label;
    Operation operation;
    const char* command;
    const char* params;
  } rows[] = {
      {"fcInit", [](auto& fc, auto& ec) { fc.fcInit(FrameType::tool, ec); }, "eci.fc.init",
       R"({"frame": "tool"})"},
      {"fcInit rail", [](auto& fc, auto& ec) { fc.fcInit(FrameType::rail, ec); }, "eci.fc.init",
       R"({"frame": "world"})"},
      {"fcInit 7", [](auto& fc, auto& ec) { fc.fcInit(static_cast<FrameType>(7), ec); },
       "eci.fc.init", R"({"frame": "world"})"},
      {"fcInit -1", [](auto& fc, auto& ec) { fc.fcInit(static_cast<FrameType>(-1), ec); },
       "eci.fc.init", R"({"frame": "world"})"},
      {"fcStart", [](auto& fc, auto& ec) { fc.fcStart(ec); }, "eci.fc.start", "null"},
      {"fcStop", [](auto& fc, auto& ec) { fc.fcStop(ec); }, "eci.fc.stop", "null"},
      {"setControlType 0", [](auto& fc, auto& ec) { fc.setControlType(0, ec); }, "eci.fc.set",
       R"({"cmd": "control_type", "param": {"type": "joint"}})"},
      {"setControlType 1", [](auto& fc, auto& ec) { fc.setControlType(1, ec); }, "eci.fc.set",
       R"({"cmd": "control_type", "param": {"type": "cart"}})"},
      {"setLoad",
       [](auto& fc, auto& ec) {
         fc.setLoad(tarvo::Load(2.0, {0, 0, 0.1}, {1, 2, 3}), ec);
       },
       "eci.fc.set",
       R"({"cmd": "load", "param": {"load": {"mass": 2.0, "cog": [0.0, 0.0, 0.1],
           "inertia": [1.0, 2.0, 3.0]}}})"},
      {"setCartesianStiffness",
       [](auto& fc, auto& ec) {
         // Stiffness has no sign check: -4 goes out unchanged. Only values that are not finite are
         // turned down.
         fc.setCartesianStiffness({1, 2, 3, -4, 5, 6}, ec);
       },
       "eci.fc.set",
       R"({"cmd": "cart_stiff", "param": {"values": [1.0, 2.0, 3.0, -4.0, 5.0, 6.0]}})"},
      {"setCartesianNullspaceStiffness",
       [](auto& fc, auto& ec) { fc.setCartesianNullspaceStiffness(2.0, ec); }, "eci.fc.set",
       R"({"cmd": "cart_ns_stiff", "param": {"value": 2.0}})"},
      {"setCartesianDesiredForce",
       [](auto& fc, auto& ec) {
         // Negative forces are valid and keep their sign.
         fc.setCartesianDesiredForce({0, 0, -5, 0, 0, 0}, ec);
       },
       "eci.fc.set",
       R"({"cmd": "cart_force", "param": {"values": [0.0, 0.0, -5.0, 0.0, 0.0, 0.0]}})"},
      {"fcMonitor", [](auto& fc, auto& ec) { fc.fcMonitor(true, ec); }, "eci.fc.monitor",
       R"({"cmd": "monitor", "param": {"enable": true}})"},
      {"setCartesianMaxVel",
       [](auto& fc, auto& ec) {
         // There is no upper limit here: even 1e300 is accepted because it is finite. Infinity,
         // NaN and negative values are refused in the next test.
         fc.setCartesianMaxVel({0, 0, 0, 0, 0, 1e300}, ec);
       },
       "eci.fc.monitor",
       R"({"cmd": "cart_vel_max", "param": {"values": [0.0, 0.0, 0.0, 0.0, 0.0, 1e300]}})"},
      {"setCartesianControlMaxVel",
       [](auto& fc, auto& ec) {
         // The limits themselves are accepted: 3 for the first three values and 10 for the last
         // three. The next test shows 3.5 and 10.5 refused in the same places.
         fc.setCartesianControlMaxVel({3, 3, 3, 10, 10, 10}, ec);
       },
       "eci.fc.monitor",
       R"({"cmd": "cart_ctrl_max_vel", "param": {"values": [3.0, 3.0, 3.0, 10.0, 10.0, 10.0]}})"},
      {"setSineOverlay",
       [](auto& fc, auto& ec) { fc.setSineOverlay(2, -100, 1000, 3.141592653589793, 10, ec); },
       "eci.fc.set",
       R"({"cmd": "sine_overlay", "param": {"values": [2, -100.0, 1000.0, 3.141592653589793, 10.0]}})"},
      {"setLissajousOverlay",
       [](auto& fc, auto& ec) { fc.setLissajousOverlay(1, 20, 5, 0, 0.5, 1.5, ec); }, "eci.fc.set",
       R"({"cmd": "lissajous_overlay", "param": {"values": [1, 20.0, 5.0, 0.0, 0.5, 1.5]}})"},
      {"startOverlay", [](auto& fc, auto& ec) { fc.startOverlay(ec); }, "eci.fc.overlay",
       R"({"cmd": "start"})"},
      {"stopOverlay", [](auto& fc, auto& ec) { fc.stopOverlay(ec); }, "eci.fc.overlay",
       R"({"cmd": "stop"})"},
      {"pauseOverlay", [](auto& fc, auto& ec) { fc.pauseOverlay(ec); }, "eci.fc.overlay",
       R"({"cmd": "pause"})"},
      {"restartOverlay", [](auto& fc, auto& ec) { fc.restartOverlay(ec); }, "eci.fc.overlay",
       R"({"cmd": "restart"})"},
      {"setForceCondition",
       [](auto& fc, auto& ec) {
         // A timeout of 1 is still accepted, while 0.5 is refused.
         fc.setForceCondition({-1, 1, -2, 2, -3, 3}, true, 1, ec);
       },
       "eci.fc.set",
       R"({"cmd": "force_cond", "param": {"values": [-1.0, 1.0, -2.0, 2.0, -3.0, 3.0],
           "inside": true, "timeout": 1.0}})"},
      {"setTorqueCondition",
       [](auto& fc, auto& ec) {
         // The other end of the timeout range: 600 is accepted and 600.5 is refused.
         fc.setTorqueCondition({0, 1, 0, 1, 0, 1}, false, 600, ec);
       },
       "eci.fc.set",
       R"({"cmd": "torque_cond", "param": {"values": [0.0, 1.0, 0.0, 1.0, 0.0, 1.0],
           "inside": false, "timeout": 600.0}})"},
      {"setPoseBoxCondition",
       [boxFrame](auto& fc, auto& ec) {
         // The box limits are multiplied by 1000 on the way out, so 0.1 is sent as 100.0 and -0.3
         // as -300.0. The frame is not scaled: its 0.5 stays 0.5.
         fc.setPoseBoxCondition(boxFrame, {0.1, 0.2, -0.3, 0.3, 0.0, 0.5}, true, 2.5, ec);
       },
       "eci.fc.set",
       R"({"cmd": "posbox_cond", "param": {"values": [100.0, 200.0, -300.0, 300.0, 0.0, 500.0],
           "frame": {"trans": [0.5, 0.0, 0.25], "rot": [0.0, 0.0, 1.5]},
           "inside": true, "timeout": 2.5}})"},
      {"waitCondition", [](auto& fc, auto& ec) { fc.waitCondition(ec); }, "eci.fc.cond",
       R"({"cmd": "wait"})"},
      {"setJointStiffness",
       [](auto& fc, auto& ec) {
         // As with the Cartesian stiffness, a negative value is passed on.
         fc.setJointStiffness({-1, 2, 3, 4, 5, 6}, ec);
       },
       "eci.fc.set",
       R"({"cmd": "joint_stiff", "param": {"values": [-1.0, 2.0, 3.0, 4.0, 5.0, 6.0]}})"},
      {"setJointDesiredTorque",
       [](auto& fc, auto& ec) {
         fc.setJointDesiredTorque({0, 0, 0, 0, 0, -7}, ec);
       },
       "eci.fc.set",
       R"({"cmd": "joint_trq", "param": {"values": [0.0, 0.0, 0.0, 0.0, 0.0, -7.0]}})"},
      {"setJointMaxVel",
       [](auto& fc, auto& ec) {
         fc.setJointMaxVel({1, 1, 1, 1, 1, 1}, ec);
       },
       "eci.fc.monitor",
       R"({"cmd": "joint_vel_max", "param": {"values": [1.0, 1.0, 1.0, 1.0, 1.0, 1.0]}})"},
      {"setJointMaxMomentum",
       [](auto& fc, auto& ec) {
         // Zero is a valid limit; -1 is refused.
         fc.setJointMaxMomentum({0, 0, 0, 0, 0, 0}, ec);
       },
       "eci.fc.monitor",
       R"({"cmd": "joint_momentum_max", "param": {"values": [0.0, 0.0, 0.0, 0.0, 0.0, 0.0]}})"},
      {"setJointMaxEnergy",
       [](auto& fc, auto& ec) {
         fc.setJointMaxEnergy({5, 5, 5, 5, 5, 5}, ec);
       },
       "eci.fc.monitor",
       R"({"cmd": "joint_energy_max", "param": {"values": [5.0, 5.0, 5.0, 5.0, 5.0, 5.0]}})"},
      {"setJointControlMaxVel",
       [](auto& fc, auto& ec) {
         // One bound of 10 holds for all six joints, unlike the Cartesian version with its 3 and
         // 10.
         fc.setJointControlMaxVel({10, 10, 10, 10, 10, 10}, ec);
       },
       "eci.fc.monitor",
       R"({"cmd": "jnt_ctrl_max_vel", "param": {"values": [10.0, 10.0, 10.0, 10.0, 10.0, 10.0]}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Many rows share a command such as eci.fc.set, and the requests of earlier rows are still on
    // record, so only the growth by one proves that this row sent something.
    const std::size_t before = received("c", row.command).size();
    // Starts with a foreign code, so a success has to clear it; an operation that left it
    // untouched would fail the next check.
    std::error_code ec = code(99);
    row.operation(*control_, ec);
    EXPECT_FALSE(ec) << ec.message();
    const std::vector<Json::Value> sent = received("c", row.command);
    // Fatal, because back() below needs at least one entry. It also catches an operation that
    // sends its request twice.
    ASSERT_EQ(sent.size(), before + 1);
    // Comparing parsed values makes key order and spacing irrelevant. The number type still
    // counts: jsoncpp treats 2 and 2.0 as different, which is why an axis is written as an integer
    // and the other overlay values as reals.
    EXPECT_EQ(sent.back(), parseJson(row.params));
  }
}

// Refused arguments: 258, nothing sent, the operation's line at error level.
TEST_F(ForceCommandsTest, RefusedArgumentsSendNothing) {
  const tarvo::Frame frame;
  // Valid as condition values, so in the rows that use them the timeout is the only reason for the
  // refusal.
  const Six zeros{};
  const struct {
    Operation operation;
    const char* line;
  } rows[] = {
      {[](auto& fc, auto& ec) { fc.setControlType(2, ec); }, "setControlType type:2 over-range"},
      {[](auto& fc, auto& ec) { fc.setControlType(-1, ec); }, "setControlType type:-1 over-range"},
      {[](auto& fc, auto& ec) {
         // One bad element is enough to refuse the whole array, and the log line shows all six
         // values.
         fc.setCartesianMaxVel({0, 0, -1, 0, 0, 0}, ec);
       },
       "setCartesianMaxVel [0, 0, -1, 0, 0, 0] over-range"},
      {[](auto& fc, auto& ec) {
         fc.setCartesianMaxVel({kInf, 0, 0, 0, 0, 0}, ec);
       },
       "setCartesianMaxVel [inf, 0, 0, 0, 0, 0] over-range"},
      {[](auto& fc, auto& ec) {
         fc.setCartesianMaxVel({0, kNaN, 0, 0, 0, 0}, ec);
       },
       "setCartesianMaxVel [0, nan, 0, 0, 0, 0] over-range"},
      {[](auto& fc, auto& ec) {
         // 3.5 would be fine among the last three values; at this position the bound is 3.
         fc.setCartesianControlMaxVel({0, 3.5, 0, 0, 0, 0}, ec);
       },
       "setCartesianControlMaxVel [0, 3.5, 0, 0, 0, 0] over-range"},
      {[](auto& fc, auto& ec) {
         fc.setCartesianControlMaxVel({0, 0, 0, 0, 10.5, 0}, ec);
       },
       "setCartesianControlMaxVel [0, 0, 0, 0, 10.5, 0] over-range"},
      {[](auto& fc, auto& ec) {
         // Small in size but negative, so the check cannot be on the absolute value alone.
         fc.setCartesianControlMaxVel({0, 0, 0, 0, 0, -0.5}, ec);
       },
       "setCartesianControlMaxVel [0, 0, 0, 0, 0, -0.5] over-range"},
      {[](auto& fc, auto& ec) {
         // The third joint may go up to 10, so it takes 10.01 to be refused.
         fc.setJointControlMaxVel({10, 10, 10.01, 10, 10, 10}, ec);
       },
       "setJointControlMaxVel [10, 10, 10.01, 10, 10, 10] over-range"},
      {[](auto& fc, auto& ec) {
         fc.setJointControlMaxVel({0, 0, 0, 0, 0, -0.01}, ec);
       },
       "setJointControlMaxVel [0, 0, 0, 0, 0, -0.01] over-range"},
      {[](auto& fc, auto& ec) {
         fc.setJointMaxEnergy({0, 0, 0, 0, 0, kInf}, ec);
       },
       "setJointMaxEnergy [0, 0, 0, 0, 0, inf] over-range"},
      {[](auto& fc, auto& ec) {
         fc.setJointMaxMomentum({-1, 0, 0, 0, 0, 0}, ec);
       },
       "setJointMaxMomentum [-1, 0, 0, 0, 0, 0] over-range"},
      {[](auto& fc, auto& ec) {
         fc.setJointMaxVel({0, 0, kNaN, 0, 0, 0}, ec);
       },
       "setJointMaxVel [0, 0, nan, 0, 0, 0] over-range"},
      {[](auto& fc, auto& ec) { fc.setSineOverlay(3, 0, 0, 0, 0, ec); },
       "setSineOverlay axis:3, phase:0, bias:0 over-range"},
      {[](auto& fc, auto& ec) { fc.setSineOverlay(0, 0, 0, 3.2, 0, ec); },
       "setSineOverlay axis:0, phase:3.2, bias:0 over-range"},
      {[](auto& fc, auto& ec) { fc.setSineOverlay(0, 0, 0, 0, -1, ec); },
       "setSineOverlay axis:0, phase:0, bias:-1 over-range"},
      {[](auto& fc, auto& ec) { fc.setSineOverlay(0, kNaN, 0, 0, 1, ec); },
       "setSineOverlay axis:0, phase:0, bias:1 over-range"},
      {[](auto& fc, auto& ec) { fc.setLissajousOverlay(0, 20.5, 0, 0, 0, 0, ec); },
       "setLissajousOverlay 0,20.5,0,0,0,0 over-range"},
      {[](auto& fc, auto& ec) { fc.setLissajousOverlay(0, 0, 0, 0, 5.5, 0, ec); },
       "setLissajousOverlay 0,0,0,0,5.5,0 over-range"},
      {[](auto& fc, auto& ec) { fc.setLissajousOverlay(-1, 0, 0, 0, 0, 0, ec); },
       "setLissajousOverlay -1,0,0,0,0,0 over-range"},
      {[](auto& fc, auto& ec) { fc.setLissajousOverlay(0, 0, 0, 0, 0, kNaN, ec); },
       "setLissajousOverlay 0,0,0,0,0,nan over-range"},
      {[zeros](auto& fc, auto& ec) { fc.setForceCondition(zeros, true, 0.5, ec); },
       "setForceCondition timeout: 0.5 over-range"},
      {[zeros](auto& fc, auto& ec) { fc.setTorqueCondition(zeros, true, 600.5, ec); },
       "setTorqueCondition timeout: 600.5 over-range"},
      {[zeros](auto& fc, auto& ec) { fc.setForceCondition(zeros, true, kNaN, ec); },
       "setForceCondition timeout: nan over-range"},
      {[](auto& fc, auto& ec) {
         // The log line names only the timeout, even when another argument is at fault. Here 5 is
         // within range and the infinite value causes the refusal, so the line alone does not show
         // the reason.
         fc.setTorqueCondition({kInf, 0, 0, 0, 0, 0}, true, 5, ec);
       },
       "setTorqueCondition timeout: 5 over-range"},
      {[frame](auto& fc, auto& ec) {
         // The box condition logs in the same way: the NaN limit is the cause, yet the line shows
         // the valid timeout.
         fc.setPoseBoxCondition(frame, {0, 0, 0, 0, 0, kNaN}, true, 5, ec);
       },
       "setPoseBoxCondition timeout: 5 over-range"},
      {[](auto& fc, auto& ec) { fc.setCartesianNullspaceStiffness(kNaN, ec); },
       "setCartesianNullspaceStiffness nan over-range"},
      {[](auto& fc, auto& ec) {
         fc.setCartesianStiffness({kNaN, 0, 0, 0, 0, 0}, ec);
       },
       "setCartesianStiffness [nan, 0, 0, 0, 0, 0] over-range"},
      {[](auto& fc, auto& ec) {
         // A desired force may be negative but must be finite, so minus infinity is refused where
         // -5 was sent.
         fc.setCartesianDesiredForce({0, 0, -kInf, 0, 0, 0}, ec);
       },
       "setCartesianDesiredForce [0, 0, -inf, 0, 0, 0] over-range"},
      {[](auto& fc, auto& ec) {
         // This line starts with setFcLoad, not with the method's name, and gives mass and centre
         // of gravity but no inertia.
         fc.setLoad(tarvo::Load(kNaN, {0, 0, 0}, {0, 0, 0}), ec);
       },
       "setFcLoad m:nan, cog:[0, 0, 0] over-range"},
      {[](auto& fc, auto& ec) {
         fc.setJointStiffness({0, 0, 0, 0, kNaN, 0}, ec);
       },
       "setJointStiffness [0, 0, 0, 0, nan, 0] over-range"},
      {[](auto& fc, auto& ec) {
         fc.setJointDesiredTorque({kInf, 0, 0, 0, 0, 0}, ec);
       },
       "setJointDesiredTorque [inf, 0, 0, 0, 0, 0] over-range"},
  };
  // Requests sent while the fixture was set up are already counted, so the loop checks that the
  // number stays the same, not that it is zero.
  const std::size_t sentBefore = requestCount();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    std::error_code ec;
    row.operation(*control_, ec);
    EXPECT_EQ(ec, code(258));
    EXPECT_EQ(requestCount(), sentBefore);
    // ElementsAre with a single matcher asks for exactly one such line, and the "[E|" prefix marks
    // it as an error.
    EXPECT_THAT(globalLogLines(std::string("| ") + row.line),
                ::testing::ElementsAre(::testing::StartsWith("[E|")));
  }
}

// Each line goes to the robot's log and to the global log, at its level.
TEST_F(ForceCommandsTest, LinesReachTheRobotsLogAndTheGlobalLog) {
  const CaptureLogger robotLog;
  // The force-control object already exists at this point, so it has to use the service's current
  // logger when it writes, not one remembered from its construction.
  service_->setLogger(robotLog.logger());
  std::error_code ec;
  // One refused and one accepted call, to get a line at each level. The accepted one ends with the
  // resulting code in brackets, here 0.
  control_->setControlType(5, ec);
  control_->setCartesianNullspaceStiffness(0.75, ec);
  const struct {
    const char* line;
    spdlog::level::level_enum level;
    const char* prefix;
  } rows[] = {{"| setControlType type:5 over-range", spdlog::level::err, "[E|"},
              {"| setCartesianNullspaceStiffness 0.75 (0)", spdlog::level::info, "[I|"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_THAT(globalLogLines(row.line),
                ::testing::ElementsAre(::testing::StartsWith(row.prefix)));
    std::vector<CapturedLine> captured;
    // The robot's log may hold other lines as well, so only those that contain the expected text
    // are kept.
    for (const CapturedLine& line : robotLog.lines()) {
      if (line.text.find(row.line) != std::string::npos) captured.push_back(line);
    }
    // Fatal, so that captured[0] below exists.
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].level, row.level);
  }
}

TEST_F(ForceCommandsTest, RepliesBecomeCodes) {
  // A bare integer is the code itself, and an object gives the integer under "error". A string, or
  // an object without that key, counts as success. An error that is not an integer, or a number
  // too large for int, becomes -260. Cut to 32 bits, 4294967296 would turn into 0 and look like
  // success, and 18446744073709551615 would turn into -1.
  const std::pair<Json::Value, int> rows[] = {
      {0, 0},
      {"accepted", 0},
      {parseJson(R"({"state": 1})"), 0},
      {-3, -3},
      {parseJson(R"({"error": -3})"), -3},
      {parseJson(R"({"error": 0})"), 0},
      {parseJson(R"({"error": "x"})"), -260},
      {parseJson(R"({"error": [1]})"), -260},
      {parseJson(R"({"error": 1e300})"), -260},
      {parseJson("4294967296"), -260},
      {parseJson("18446744073709551615"), -260},
  };
  for (const auto& [answer, value] : rows) {
    SCOPED_TRACE(answer.toStyledString());
    controller_.answer("eci.fc.start", answer);
    // Preset again, so that the rows expecting 0 prove the code was written.
    std::error_code ec = code(99);
    control_->fcStart(ec);
    EXPECT_EQ(ec.value(), value);
  }
  // A reply without the expected key differs from an error sent by the controller: it gives 257,
  // and the log line still carries that code.
  fake_.script("c", "eci.fc.stop", Script::missingKey());
  std::error_code ec;
  control_->fcStop(ec);
  EXPECT_EQ(ec, code(257));
  EXPECT_THAT(globalLogLines("fcStop (257)"), ::testing::SizeIs(1));
}

// What the fake keeps of the accepted commands, as the machine's set-up leaves it.
TEST_F(ForceCommandsTest, ControllerRecordsTheSetUp) {
  std::error_code ec;
  control_->fcInit(FrameType::base, ec);
  control_->setJointMaxEnergy({1, 2, 3, 4, 5, 6}, ec);
  control_->fcMonitor(true, ec);
  control_->setControlType(1, ec);
  control_->setLoad(tarvo::Load(1.0, {0, 0, 0.2}, {0, 0, 0}), ec);
  control_->fcStart(ec);
  control_->setSineOverlay(1, 2, 3, 0, 0, ec);
  control_->startOverlay(ec);
  // This answer applies to every eci.fc.set request, so it must come after the control type, load
  // and overlay settings above, which use the same command and have to be accepted.
  controller_.answer("eci.fc.set", -3);
  // Refused with -3, so its values must not appear in the record checked at the end.
  control_->setCartesianStiffness({9, 9, 9, 9, 9, 9}, ec);
  EXPECT_EQ(ec, code(-3));

  const ForceControlRecord record = controller_.record();
  // The one callback comes from the fixture's own object; the test body registers none.
  EXPECT_EQ(record.callbacks, 1);
  EXPECT_EQ(record.frame, "base");
  EXPECT_TRUE(record.started);
  EXPECT_TRUE(record.monitor);
  EXPECT_EQ(record.controlType, "cart");
  EXPECT_EQ(record.load["mass"], 1.0);
  EXPECT_EQ(record.settings.at("joint_energy_max"),
            parseJson(R"({"values": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]})"));
  // The explicit ArrayIndex is needed because a plain 0 could also be taken as a null key pointer,
  // which makes the call ambiguous.
  EXPECT_EQ(record.settings.at("sine_overlay")["values"][Json::ArrayIndex(0)], 1);
  EXPECT_EQ(record.overlay, "start");
  EXPECT_EQ(record.settings.count("cart_stiff"), 0u) << "refused by the controller";
}

TEST_F(ForceCommandsTest, EveryObjectRegistersItsCallback) {
  {
    tarvo::ForceControl_T<6> second(service_);
    // The fixture's object registered first, so this one is the second.
    EXPECT_EQ(controller_.record().callbacks, 2);
  }
  EXPECT_THAT(received("c", "eci.fc.set_callback"), ::testing::ElementsAre(0, 0));
  // Counted after the second object is gone, so any difference below could only come from
  // destroying the fixture's object.
  const std::size_t sent = requestCount();
  control_.reset();
  EXPECT_EQ(requestCount(), sent) << "destroying sends nothing";
}

TEST_F(ForceCommandsTest, ConstructorIgnoresAFailedRegistration) {
  // The controller turns the registration down. The constructor has no error code to report this,
  // and the test expects it not to throw.
  fake_.script("c", "eci.fc.set_callback", Script::value(-1));
  tarvo::ForceControl_T<6> refused(service_);
  // With the service stopped, the next constructor cannot register at all and must still produce a
  // usable object.
  service_->stop();
  tarvo::ForceControl_T<6> unlinked(service_);
  std::error_code ec;
  unlinked.fcStart(ec);
  // The lost link is reported by the first operation, as 256, and not by the constructor.
  EXPECT_EQ(ec, code(256));
}

}  // namespace
}  // namespace kelmon_test
