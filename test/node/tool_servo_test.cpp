/*
 * Tests how the node talks to a servo tool through the arm's RS485 line. The fake arm answers a
 * request by its first bytes with a scripted reply and records the frames sent, so tests compare
 * both the decoded result and the exact bytes. Most tests call the node's methods directly with
 * the executor idle, which keeps the timer from adding requests of its own. Tests of the timer,
 * the topics and the motor-control text let the executor spin. The last part covers the simulated
 * arm, which echoes frames.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "node_fixtures.h"
#include "service_fixtures.h"
#include "std_msgs/msg/float32.hpp"
#include "std_msgs/msg/u_int16.hpp"
#include "vardek_arm_perception_srvs/srv/arm_perception_common.hpp"
#include "vardek_protocol/msg/tool_status.hpp"
#include "vardek_protocol/srv/ctrl_tool.hpp"

namespace node_test {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using Hook = FakeMachine::Hook;
using ReplyCrc = FakeMachine::ReplyCrc;
using vardek_arm_perception_srvs::srv::ArmPerceptionCommon;
using vardek_protocol::msg::ToolStatus;
using vardek_protocol::srv::CtrlTool;

// These four are the first two bytes of a request and serve as keys for scripted replies. Because
// the rest of the frame is not compared, one script can answer writes of different values.
const Bytes kStatusRead = {0xEA, 0x04};
const Bytes kTypeRead = {0xEA, 0x03};
const Bytes kSpeedWrite = {0xEA, 0x06};
const Bytes kAngleWrite = {0xEA, 0x10};
// Angle register 0x03E8, then 25, 7, 1500 and 33.
const Bytes kStatusReply = {0xEA, 0x04, 0x0A, 0x03, 0xE8, 0x00, 0x19,
                            0x00, 0x07, 0x05, 0xDC, 0x00, 0x21};
// The third byte counts the data bytes that follow: 2 here and 0x0A in the status reply. Scripted
// replies are written without their CRC, which the fake arm adds.
const Bytes kTypeReply = {0xEA, 0x03, 0x02, 0x00, 0x05};
const Bytes kAngleReply = {0xEA, 0x10, 0x00, 0x65, 0x00, 0x03};
// A raw frame with its own CRC: function 6, register 0x0065, value 0x000A.
const Bytes kRawFrame = {0xEA, 0x06, 0x00, 0x65, 0x00, 0x0A, 0x0E, 0xC9};

// Calls the service handler directly, so no client or spinning executor is needed. `size` is
// passed separately from `datas`, which lets a test make the two disagree.
CtrlTool::Response CallTool(ServiceNode& node, const Bytes& datas, int size, int type, int cmd) {
  auto request = std::make_shared<CtrlTool::Request>();
  request->datas = datas;
  request->size = size;
  request->type = type;
  request->cmd = cmd;
  auto response = std::make_shared<CtrlTool::Response>();
  node.CtrlToolServiceCall(request, response);
  return *response;
}

// The tool behind the fake real arm (no use_sim), the executor not spinning: only the test
// talks to the tool.
class ToolServo : public ServiceTest {
 protected:
  // Scripts both replies that a status read needs. Calling it again replaces earlier replies, so
  // it also restores a working tool after a test has broken one.
  void ScriptTool(ReplyCrc status_crc = ReplyCrc::kCorrect,
                  ReplyCrc type_crc = ReplyCrc::kCorrect) {
    devices_.Machine(1)->ScriptRs485Reply(kStatusRead, kStatusReply, status_crc);
    devices_.Machine(1)->ScriptRs485Reply(kTypeRead, kTypeReply, type_crc);
  }
  // The first flag leaves use_sim off and the last one keeps the executor from spinning.
  bool StartTool(std::vector<std::string> arguments = {}) {
    return Start({std::move(arguments), false, false, false});
  }
  // Returns a copy of the frames recorded so far. The record grows over a test, so tests compare
  // its size before and after a call.
  std::vector<Bytes> Requests() const { return Machine()->GetCalls().rs485_requests; }
};

TEST_F(ToolServo, DecodesTheStatusAndTakesTheToolTypeAsToolId) {
  ScriptTool();
  ASSERT_TRUE(StartTool());
  ToolStatus status;
  ASSERT_TRUE(node_->GetToolStatus(status));
  EXPECT_EQ(status.type, 5);
  // Registers are 16 bits with the high byte first: 0x03E8 is 1000 and gives 100.0. The others
  // have scales of their own: 25 gives 2.5, 7 stays 7, 1500 gives 1.5 and 33 gives 3.3.
  EXPECT_DOUBLE_EQ(status.angle, 100.0);
  EXPECT_DOUBLE_EQ(status.value_1, 2.5);
  EXPECT_DOUBLE_EQ(status.value_2, 7.0);
  EXPECT_DOUBLE_EQ(status.value_3, 1.5);
  EXPECT_DOUBLE_EQ(status.value_4, 3.3);
  EXPECT_EQ(Machine()->get_tool_id(), 5);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The status is read before the type: five registers from 0x0065, then one from 0x0061. The last
  // two bytes of each frame are its CRC.
  EXPECT_EQ(requests[0], (Bytes{0xEA, 0x04, 0x00, 0x65, 0x00, 0x05, 0x37, 0x0D}));
  EXPECT_EQ(requests[1], (Bytes{0xEA, 0x03, 0x00, 0x61, 0x00, 0x01, 0xC2, 0xCF}));
}

TEST_F(ToolServo, RefusesStatusRepliesOfTheWrongSizeOrCrc) {
  struct Case {
    const char* name;
    std::function<void(FakeMachine&)> script;
    const char* line;
  };
  // One byte short but given a correct CRC, so the size alone is the reason for the refusal.
  const Bytes short_status(kStatusReply.begin(), kStatusReply.end() - 1);
  const std::vector<Case> cases = {
      {"short status", [&](FakeMachine& m) { m.ScriptRs485Reply(kStatusRead, short_status); },
       "get Tool Info Error, 16"},
      {"status crc",
       [](FakeMachine& m) { m.ScriptRs485Reply(kStatusRead, kStatusReply, ReplyCrc::kBroken); },
       "get Tool Info Error, 16"},
      {"short type",
       [](FakeMachine& m) {
         m.ScriptRs485Reply(kTypeRead, {0xEA, 0x03, 0x02, 0x00});
       },
       "get Tool Info Error, 14"},
      {"type crc",
       [](FakeMachine& m) { m.ScriptRs485Reply(kTypeRead, kTypeReply, ReplyCrc::kBroken); },
       "get Tool Info Error, 14"},
  };
  ScriptTool();
  ASSERT_TRUE(StartTool());
  for (const Case& c : cases) {
    // Restores both good replies, so the case's own script leaves exactly one of them bad.
    ScriptTool();
    c.script(*Machine());
    log_.Clear();
    ToolStatus status;
    EXPECT_FALSE(node_->GetToolStatus(status)) << c.name;
    EXPECT_EQ(CountLines(log_, c.line), 1) << c.name;
    // In the two type cases the status reply itself was good. The angle still stays 0, so the
    // caller's status is not filled until both replies are accepted.
    EXPECT_EQ(status.angle, 0.0) << c.name;
  }
}

TEST_F(ToolServo, TheTimerPublishesEachAcceptedStatus) {
  ScriptTool();
  ASSERT_TRUE(Start({{}, false, false, true}));
  auto statuses = capture_->Capture<ToolStatus>("/robot/tool_status_topic");
  // Three messages show that the timer repeats, since one could come from a single read.
  ASSERT_TRUE(statuses->WaitForCount(3, std::chrono::seconds(10)));
  EXPECT_EQ(statuses->Messages().back().type, 5);
  EXPECT_DOUBLE_EQ(statuses->Messages().back().angle, 100.0);
  ToolStatus queued;
  // An accepted status is also queued inside the node, and this call takes it from there instead
  // of asking the tool.
  EXPECT_TRUE(node_->GetToolCurStatus(queued, 1.0));
  EXPECT_EQ(queued.type, 5);
}

TEST_F(ToolServo, TheToolServiceChecksTypeCommandAndFrameSize) {
  struct Case {
    const char* name;
    Bytes datas;
    int size, type, cmd;
    int result;
    const char* message;
    size_t frames_sent;
  };
  // The refused raw frames must not reach the line, hence 0 frames sent. The 17-byte case has
  // enough data, so it meets a limit other than the length of `datas`.
  const std::vector<Case> cases = {
      {"type 11", kRawFrame, 8, 11, 0, -1, "failed", 0},
      {"type -1", kRawFrame, 8, -1, 0, -1, "failed", 0},
      {"negative size", kRawFrame, -1, 2, 0, -1, "failed", 0},
      {"empty frame", kRawFrame, 0, 2, 0, -1, "failed", 0},
      {"size beyond datas", kRawFrame, 9, 2, 0, -1, "failed", 0},
      {"size beyond the arm", Bytes(17, 0xEA), 17, 2, 0, -1, "failed", 0},
      {"echoed frame", kRawFrame, 8, 2, 0, 0, "success", 1},
      {"echoed first four bytes", kRawFrame, 4, 2, 0, 0, "success", 1},
      {"query of another type", {}, 0, 3, 1, -1, "error datas failed", 0},
      {"unknown command", {}, 0, 0, 2, -1, "error datas failed", 0},
  };
  ScriptTool();
  // The key is the four bytes shared by the full and the shortened frame. The reply is the first
  // six bytes plus the added CRC, which equals the whole of kRawFrame. With size 4 the comparison
  // therefore covers just the bytes that were sent.
  devices_.Machine(1)->ScriptRs485Reply(Bytes(kRawFrame.begin(), kRawFrame.begin() + 4),
                                        Bytes(kRawFrame.begin(), kRawFrame.begin() + 6));
  ASSERT_TRUE(StartTool());
  for (const Case& c : cases) {
    // The record holds the frames of earlier cases too, so the difference is what counts.
    const size_t before = Requests().size();
    const CtrlTool::Response response = CallTool(*node_, c.datas, c.size, c.type, c.cmd);
    EXPECT_EQ(response.result, c.result) << c.name;
    EXPECT_EQ(response.message, c.message) << c.name;
    EXPECT_EQ(Requests().size() - before, c.frames_sent) << c.name;
  }
  EXPECT_EQ(Machine()->get_tool_id(), 2);  // set from `type` before a raw frame
  EXPECT_EQ(CountLines(log_, "type:3 cmd: 1, 8"), 1);
}

TEST_F(ToolServo, ARawFrameWhoseReplyDiffersIsLogged) {
  // Differs from the sent frame in the last value byte, 0x0B instead of 0x0A, and has a valid CRC
  // of its own.
  devices_.Machine(1)->ScriptRs485Reply({0xEA, 0x06}, {0xEA, 0x06, 0x00, 0x65, 0x00, 0x0B});
  ASSERT_TRUE(StartTool());
  const CtrlTool::Response response = CallTool(*node_, kRawFrame, 8, 1, 0);
  EXPECT_EQ(response.result, -1);
  EXPECT_EQ(response.message, "failed");
  EXPECT_EQ(CountLines(log_, "tool control fail!"), 1);
  // The log prints bytes in decimal: 234 is 0xEA, 101 is 0x65, and 14 201 is the CRC 0x0E 0xC9.
  EXPECT_EQ(CountLines(log_, "send: 234 6 0 101 0 10 14 201, rec: 234 6 0 101 0 11 "), 1);
}

TEST_F(ToolServo, TheTypeQueryAnswersTheTypeAsYaml) {
  ScriptTool();
  ASSERT_TRUE(StartTool());
  const CtrlTool::Response response = CallTool(*node_, {}, 0, 0, 1);
  EXPECT_EQ(response.result, 0);
  EXPECT_EQ(YAML::Load(response.message)["tool_type"].as<int>(), 5);
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0], (Bytes{0xEA, 0x03, 0x00, 0x61, 0x00, 0x01, 0xC2, 0xCF}));

  // The same type with a broken CRC must not be reported; the caller gets the general failure text
  // instead of YAML.
  devices_.Machine(1)->ScriptRs485Reply(kTypeRead, kTypeReply, ReplyCrc::kBroken);
  const CtrlTool::Response broken = CallTool(*node_, {}, 0, 0, 1);
  EXPECT_EQ(broken.result, -1);
  EXPECT_EQ(broken.message, "error datas failed");
}

TEST_F(ToolServo, TheSpeedWriteNeedsTheWholeEcho) {
  ASSERT_TRUE(StartTool());
  // The reply echoes 300, which is 0x012C. It stays scripted for the next call too.
  devices_.Machine(1)->ScriptRs485Reply(kSpeedWrite, {0xEA, 0x06, 0x00, 0x65, 0x01, 0x2C});
  EXPECT_TRUE(node_->MotorSpeed(300));
  EXPECT_EQ(Requests().back(), (Bytes{0xEA, 0x06, 0x00, 0x65, 0x01, 0x2C, 0x8E, 0x83}));

  log_.Clear();
  // 301 is 0x012D, so the echo of 300 differs in its last byte and the write counts as failed.
  EXPECT_FALSE(node_->MotorSpeed(301));
  EXPECT_EQ(CountLines(log_, "tool control fail!"), 1);
  EXPECT_EQ(CountLines(log_, "send: 234 6 0 101 1 45 "), 1);  // the sent frame with its CRC

  log_.Clear();
  devices_.Machine(1)->ScriptRs485Reply(kSpeedWrite, {0xEA, 0x06, 0x00, 0x65, 0x01, 0x2C},
                                        ReplyCrc::kBroken);
  EXPECT_FALSE(node_->MotorSpeed(300));
  EXPECT_EQ(CountLines(log_, "tool control fail!"), 1);
  // The six bytes match this time, so the CRC is what fails. That path logs no frames, unlike a
  // differing echo.
  EXPECT_EQ(CountLines(log_, "send: "), 0);
}

TEST_F(ToolServo, TheAngleWriteSendsTheCountTowardZeroOrRefusesIt) {
  struct Case {
    double angle;
    bool sent;
    uint8_t high, low;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {12.5, true, 0x00, 0x7D},   {-0.05, true, 0x00, 0x00},   {-0.25, true, 0xFF, 0xFE},
      {3276.7, true, 0x7F, 0xFE}, {-3276.8, true, 0x80, 0x00}, {std::nan(""), false, 0, 0},
      {inf, false, 0, 0},         {-inf, false, 0, 0},         {4000.0, false, 0, 0},
      {1e300, false, 0, 0},
  };
  ScriptTool();
  // The confirmation repeats the start register and the register count but no angle, so one reply
  // fits all cases.
  devices_.Machine(1)->ScriptRs485Reply(kAngleWrite, kAngleReply);
  ASSERT_TRUE(StartTool());
  for (const Case& c : cases) {
    const size_t before = Requests().size();
    log_.Clear();
    EXPECT_EQ(node_->MotorAngle(2000, 200, c.angle), c.sent) << c.angle;
    const auto requests = Requests();
    if (!c.sent) {
      // A refused angle sends nothing at all, not even the status read that precedes a write.
      EXPECT_EQ(requests.size(), before) << c.angle;
      EXPECT_EQ(CountLines(log_, "refused"), 1) << c.angle;
      continue;
    }
    ASSERT_EQ(requests.size(), before + 3) << c.angle;  // status, type, angle write
    const Bytes& frame = requests.back();
    // Seven header bytes, three registers of two bytes and two CRC bytes make 15.
    ASSERT_EQ(frame.size(), 15u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 7),
              (Bytes{0xEA, 0x10, 0x00, 0x65, 0x00, 0x03, 0x06}));
    EXPECT_EQ(frame[7], c.high) << c.angle;
    EXPECT_EQ(frame[8], c.low) << c.angle;
    // Speed 200 (0x00C8) comes before torque 2000 (0x07D0) in the frame, although MotorAngle takes
    // the torque first.
    EXPECT_EQ(Bytes(frame.begin() + 9, frame.begin() + 13), (Bytes{0x00, 0xC8, 0x07, 0xD0}));
  }
}

TEST_F(ToolServo, TheAngleWriteIsRefusedWithoutAPositiveResolution) {
  ScriptTool();
  // The angle is divided by this value, so with 0 there is no count to send. The refusal comes
  // before the status read, which is why no request is recorded.
  ASSERT_TRUE(StartTool({"-p", "angle_res:=0.0"}));
  EXPECT_FALSE(node_->MotorAngle(2000, 200, 0.0));
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ToolServo, TheAngleWriteNeedsTheStatusAndAConfirmingReply) {
  ASSERT_TRUE(StartTool());
  EXPECT_FALSE(node_->MotorAngle(2000, 200, 1.0));  // no status: nothing written
  EXPECT_EQ(CountLines(log_, "GetToolStatus(tool_status_pre) failed file "), 1);
  // The one request is the unanswered status read; neither the type read nor the write follows it.
  EXPECT_EQ(Requests().size(), 1u);

  ScriptTool();
  devices_.Machine(1)->ScriptRs485Reply(kAngleWrite, kAngleReply, ReplyCrc::kBroken);
  EXPECT_FALSE(node_->MotorAngle(2000, 200, 1.0));
  EXPECT_EQ(CountLines(log_, "motor angle failed, rev is rvec data: 0 0 0 0 0 0 0 0 234 16 "), 1);
  // The angle 1.0 appears as the count 10, followed by speed 0 200 and torque 7 208, the bytes of
  // 2000.
  EXPECT_EQ(CountLines(log_, "\n  send_data:234 16 0 101 0 3 6 0 10 0 200 7 208 "), 1);
}

// ---- Waiting for the tool -------------------------------------------------------------------

TEST_F(ToolServo, TheStatusWaitIsBoundedByItsTimeOut) {
  ASSERT_TRUE(StartTool());
  // Nothing fills the queue while the executor is idle, so the wait must run its full time, even
  // one as short as 5 ms.
  for (const double timeout : {0.1, 0.005}) {
    log_.Clear();
    ToolStatus status;
    const auto start = Clock::now();
    EXPECT_FALSE(node_->GetToolCurStatus(status, timeout)) << timeout;
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::duration<double>(timeout)) << timeout;
    EXPECT_EQ(CountLines(log_, "ros centre get tool status failed"), 1);
  }
  // Pushes a status while the call below is already waiting, to show that it notices a late
  // arrival. The thread uses the fixture and has to be joined before the test ends.
  std::thread late([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ToolStatus status;
    status.type = 7;
    node_->tool_status_queue_->Push(status);
  });
  ToolStatus status;
  EXPECT_TRUE(node_->GetToolCurStatus(status, 2.0));
  late.join();
  EXPECT_EQ(status.type, 7);
}

// The target 1.57 is cut to 1.5, not rounded to 1.6. An angle of 1.565 is 0.065 away and fails,
// while 1.505 is 0.005 away and passes. The second call passes -0.01 as its third argument and
// still succeeds, so the sign makes no difference.
TEST_F(ToolServo, TheReachWaitComparesWithTheTargetCutToOneDecimal) {
  ASSERT_TRUE(StartTool());
  ToolStatus status;
  status.angle = 1.565;  // within 0.01 of 1.57, not of 1.5
  node_->tool_status_queue_->Push(status);
  EXPECT_FALSE(node_->WaitToolsReachAngle(0, 1.57, 0.01, 0.01));
  status.angle = 1.505;
  node_->tool_status_queue_->Push(status);
  EXPECT_TRUE(node_->WaitToolsReachAngle(0, 1.57, -0.01, 0.01));
  EXPECT_EQ(CountLines(log_, "reach angle 1.5, tool angle 1.505"), 1);
}

TEST_F(ToolServo, AReachThatNeverSucceedsTriesFourTimesOneSecondApart) {
  ASSERT_TRUE(Start({{}, true, false, false}));  // use_sim: the status read sends nothing
  const auto start = Clock::now();
  EXPECT_FALSE(node_->MotorAngleReach(2000, 200, 1.0));
  // Four tries with pauses just between them would take three seconds, so a pause follows the last
  // try as well.
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(4));
  // The status read sends nothing under use_sim, so the four calls are the four angle writes.
  EXPECT_EQ(Machine()->Count(Hook::MyRS485Reader), 4);
  EXPECT_EQ(CountLines(log_, "motor angle reach failed"), 1);
}

// ---- The motor-control text and the servo topics --------------------------------------------

TEST_F(ToolServo, TheMotorControlTextChoosesSpeedAngleOrReach) {
  ScriptTool();  // angle register 1000: 100 rad, reached by a target of 100 rad
  devices_.Machine(1)->ScriptRs485Reply(kAngleWrite, kAngleReply);
  // The echo holds 0x0258, which is 600. The empty text therefore succeeds only if the default
  // speed is really written.
  devices_.Machine(1)->ScriptRs485Reply(kSpeedWrite, {0xEA, 0x06, 0x00, 0x65, 0x02, 0x58});
  // The executor spins here because waiting for an angle needs the statuses that the timer
  // supplies.
  ASSERT_TRUE(Start({{}, false, false, true}));
  // The text gives angles in degrees while the tool reports radians; 100 rad is about 5729.58
  // degrees.
  const double reachable_degrees = 100.0 * 180.0 / M_PI;
  // The entry with a torque succeeds although the tool stays at 100 rad, far from 10 degrees, so
  // it does not wait for the angle to be reached. An empty message marks a text that must be
  // refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"speed: 600", "set speed success."},
      {"{}", "set speed success."},  // the default speed 600
      {"angle: " + std::to_string(reachable_degrees), "set angle success."},
      {"angle: 10\ntorque: 5", "set angle success."},
      {"angle: high", ""},
  };
  for (const auto& [text, message] : cases) {
    auto request = std::make_shared<ArmPerceptionCommon::Request>();
    request->request_text = text;
    auto response = std::make_shared<ArmPerceptionCommon::Response>();
    node_->MotorCtrlServiceCall(request, response);
    const YAML::Node answer = YAML::Load(response->response_text);
    if (message.empty()) {
      EXPECT_FALSE(answer["success"].as<bool>()) << text;
      // A value that is not a number must be reported as such and not as an unexpected failure.
      EXPECT_NE(answer["message"].as<std::string>(), "internal error") << text;
    } else {
      EXPECT_TRUE(answer["success"].as<bool>()) << text;
      EXPECT_EQ(answer["message"].as<std::string>(), message) << text;
    }
  }
}

TEST_F(ToolServo, TheServoTopicsWriteSpeedAndAngle) {
  ASSERT_TRUE(Start({{}, true, false, true}));  // use_sim: the timer sends nothing
  auto speed =
      capture_->Node().create_publisher<std_msgs::msg::UInt16>("/robot/servo_motor_ctrl_topic", 1);
  auto angle =
      capture_->Node().create_publisher<std_msgs::msg::Float32>("/robot/servo_ctrl_topic_new", 1);
  std_msgs::msg::UInt16 speed_message;
  speed_message.data = 0x1234;
  std_msgs::msg::Float32 angle_message;
  angle_message.data = 1.0F;
  // Publishes again on each check, because messages sent before the node's subscription has been
  // matched with this new publisher are lost.
  ASSERT_TRUE(WaitUntil([&] {
    speed->publish(speed_message);
    return Machine()->Count(Hook::MyRS485Reader) > 0;
  }));
  ASSERT_TRUE(WaitUntil([&] {
    angle->publish(angle_message);
    return CountLines(log_, "set motor angle failed") > 0;
  }));
  // Taken after both waits. The speed wait ended before an angle was published, so the first frame
  // is certain to be a speed write.
  const auto requests = Requests();
  EXPECT_EQ(Bytes(requests.front().begin(), requests.front().begin() + 6),
            (Bytes{0xEA, 0x06, 0x00, 0x65, 0x12, 0x34}));
  // Searches from the end for function 0x10, since speed messages still under way may add frames
  // between the angle writes.
  const auto angle_frame = std::find_if(requests.rbegin(), requests.rend(),
                                        [](const Bytes& frame) { return frame.at(1) == 0x10; });
  ASSERT_NE(angle_frame, requests.rend());
  EXPECT_EQ(Bytes(angle_frame->begin() + 7, angle_frame->begin() + 13),
            (Bytes{0x00, 0x0A, 0x00, 0xC8, 0x07, 0xD0}));    // count 10, speed 200, torque 2000
  EXPECT_GE(CountLines(log_, "set motor speed failed"), 1);  // the fake tool does not answer
}

// ---- The simulated arm's echo ---------------------------------------------------------------

using SimulatedTool = ServiceTest;

// An echo is exactly the confirmation that a speed write or a raw frame needs, so both succeed. An
// angle write expects a shorter confirmation than the frame it sent, and a type query expects
// data, so the echo makes both fail.
TEST_F(SimulatedTool, EchoesEachFrameTwice) {
  ASSERT_TRUE(Start({{}, true, true, false}));
  EXPECT_TRUE(node_->MotorSpeed(300));
  EXPECT_FALSE(node_->MotorAngle(2000, 200, 1.0));
  EXPECT_EQ(CountLines(log_, "motor angle failed, rev is rvec data: 234 16 0 101 "), 1);
  const CtrlTool::Response raw = CallTool(*node_, kRawFrame, 8, 1, 0);
  EXPECT_EQ(raw.result, 0);
  EXPECT_EQ(raw.message, "success");
  const CtrlTool::Response query = CallTool(*node_, {}, 0, 0, 1);
  EXPECT_EQ(query.result, -1);
  EXPECT_EQ(query.message, "error datas failed");
  EXPECT_EQ(CountLines(log_, "type:0 cmd: 1, 16"), 1);
}

TEST_F(SimulatedTool, TheTimerPublishesAnAllZeroStatus) {
  ASSERT_TRUE(Start({{}, true, false, true}));
  auto statuses = capture_->Capture<ToolStatus>("/robot/tool_status_topic");
  ASSERT_TRUE(statuses->WaitForCount(5, std::chrono::seconds(10)));
  // Compares whole messages with a default one, so a single non-zero field in any status fails the
  // test.
  for (const ToolStatus& status : statuses->Messages()) EXPECT_EQ(status, ToolStatus());
  // The zeros are not read from the arm: under use_sim the timer publishes without using the line.
  EXPECT_EQ(Machine()->Count(Hook::MyRS485Reader), 0);
}

}  // namespace
}  // namespace node_test
