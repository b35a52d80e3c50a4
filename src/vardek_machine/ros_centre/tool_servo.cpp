/*
 * Drives the tool servo over the arm's RS485 link and answers the services and topics that command
 * it. ToolStatusTimerCallBack reads the servo, publishes the status and pushes it into
 * tool_status_queue_; GetToolCurStatus takes it from there, so waiting for an angle works only
 * while that callback keeps running. MotorSpeed and MotorAngle each send one write and check its
 * reply, and MotorAngleReach repeats the angle write until the queued statuses show the target.
 * The service and topic handlers translate their messages into these calls, except
 * CtrlToolServiceCall, which talks to the bus directly.
 */
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vardek_machine/logger.h"
#include "vardek_machine/ros_centre/ros_centre.h"
#include "vardek_machine/ros_centre/tool_protocol.h"
#include "vardek_machine/ros_centre/yaml_input_guard.h"

namespace orvis::arm_control::ros_centre {

namespace tp = tool_protocol;

namespace {

constexpr int kMinToolType = 0;
constexpr int kMaxToolType = 10;
constexpr int kRawFrameCmd = 0;
constexpr int kTypeQueryCmd = 1;
constexpr int32_t kMaxRawFrameBytes = 16;  // what the arm passes each way
// Serves both as the compared length and as the index where a write reply starts, so it must equal
// tp::kWriteReplySize.
constexpr std::size_t kEchoBytes = 8;
constexpr auto kStatusPoll = std::chrono::milliseconds(10);
// Keeps the poll count in GetToolCurStatus well within an int: 3600 s makes 360000 polls.
constexpr double kMaxStatusWait = 3600.0;  // seconds
constexpr auto kReachRetryPause = std::chrono::seconds(1);
constexpr double kReachPause = 0.1;  // seconds between tool-angle checks
constexpr int kMotorAngleTorque = 2000;
constexpr int kMotorAngleSpeed = 200;
constexpr int kDefaultCtrlTorque = 4000;
constexpr int kDefaultCtrlSpeed = 600;
constexpr unsigned kMaxPlainAngleTorque = 9;

// INFO "send: <sent>, rec: <reply>" of a write whose echo differs.
void LogEchoMismatch(const std::vector<uint8_t>& sent, const std::vector<uint8_t>& rec_data) {
  const std::size_t count = std::min(sent.size(), kEchoBytes);
  VARDEK_INFO("send: {}, rec: {}", tp::DecimalBytes(sent.begin(), sent.begin() + count, " "),
              tp::DecimalBytes(rec_data.begin() + kEchoBytes, rec_data.end(), " "));
}

// The first min(8, size) bytes of the reply equal those sent.
bool EchoesFrame(const std::vector<uint8_t>& sent, const std::vector<uint8_t>& rec_data) {
  // A frame shorter than 8 bytes is compared over its own length only. The reply is read from
  // index 8 without a size check, so callers first make sure that the buffer holds 16 bytes.
  const std::size_t count = std::min(sent.size(), kEchoBytes);
  return std::equal(sent.begin(), sent.begin() + count, rec_data.begin() + kEchoBytes);
}

// Each byte in decimal, each followed by a space.
std::string SpacedBytes(const std::vector<uint8_t>& bytes) {
  const std::string text = tp::DecimalBytes(bytes.begin(), bytes.end(), " ");
  return bytes.empty() ? text : text + " ";
}

}  // namespace

// Reads the measurements and then the tool type in two exchanges. Outside simulation, status is
// written only after both replies have passed their check, so a damaged reply leaves the caller's
// values as they were.
bool RosCommunication::GetToolStatus(ToolStatus& status) {
  if (use_sim_) {
    status.type = 0;
    status.angle = 0.0;
    status.value_2 = 0.0;
    return true;
  }
  std::vector<uint8_t> send_data = tp::StatusRead();
  std::vector<uint8_t> rec_data(tp::kStatusReplySize, 0);
  VARDEK_CHECK(machine_->RS485Reader(send_data, rec_data, true));
  if (!tp::IsCompleteReply(rec_data, tp::kStatusReplySize)) {
    VARDEK_ERROR("get Tool Info Error, 16");
    return false;
  }
  std::array<double, tp::kStatusRegisters> registers{};
  for (std::size_t i = 0; i < registers.size(); ++i) {
    // The registers start at buffer indices 18, 20, 22, 24 and 26, behind 15 placeholders and the
    // reply's slave, function and byte count.
    registers[i] = tp::RegisterAt(rec_data, tp::kStatusFirstRegister + 2 * i);
  }
  send_data = tp::TypeRead();
  // The buffer still holds the 30 bytes of the first exchange; it must shrink to 7 placeholders,
  // since their number sizes the next reply.
  rec_data.assign(tp::kTypeReplySize, 0);
  VARDEK_CHECK(machine_->RS485Reader(send_data, rec_data, true));
  if (!tp::IsCompleteReply(rec_data, tp::kTypeReplySize)) {
    VARDEK_ERROR("get Tool Info Error, 14");
    return false;
  }
  ToolStatus tool_status = status;
  tool_status.type = rec_data[tp::kTypeByte];
  VARDEK_CHECK(machine_->set_tool_id(tool_status.type));
  status.type = tool_status.type;
  // Reverses the division in MotorAngle: with angle_res 0.5 a count of 20 reads as 10.0.
  status.angle = registers[0] * param_.angle_res;
  status.value_1 = registers[1] / 10.0;
  status.value_2 = registers[2];
  status.value_3 = registers[3] / 1000.0;
  status.value_4 = registers[4] / 10.0;
  return true;
}

// A failed read neither publishes nor queues anything, so a waiting GetToolCurStatus runs into its
// time-out instead of receiving a half-filled status.
void RosCommunication::ToolStatusTimerCallBack() {
  ToolStatus status;
  if (!GetToolStatus(status)) return;
  tool_status_pub_->publish(status);
  tool_status_queue_->Push(status);
}

void RosCommunication::CtrlToolServiceCall(
    const std::shared_ptr<vardek_protocol::srv::CtrlTool::Request>& request,
    const std::shared_ptr<vardek_protocol::srv::CtrlTool::Response>& response) {
  if (request->type < kMinToolType || request->type > kMaxToolType) {
    VARDEK_INFO("failed");
    response->result = -1;
    response->message = "failed";
    return;
  }
  std::vector<uint8_t> send_data(kEchoBytes, 0);
  std::vector<uint8_t> rec_data(tp::kWriteReplySize, 0);
  if (request->cmd == kRawFrameCmd) {
    const int32_t size = request->size;
    // An empty frame sends nothing, and any reply would count as its echo.
    if (size < 1 || size > kMaxRawFrameBytes ||
        static_cast<std::size_t>(size) > request->datas.size()) {
      VARDEK_INFO("failed: frame size {} with {} bytes given, 1 to {} sent", size,
                  request->datas.size(), kMaxRawFrameBytes);
      response->result = -1;
      response->message = "failed";
      return;
    }
    machine_->set_tool_id(request->type);
    // No CRC is appended to the request's bytes here, unlike in the type query below.
    send_data.assign(request->datas.begin(), request->datas.begin() + size);
    machine_->RS485Reader(send_data, rec_data, false);
    // This is 8 placeholders plus an 8-byte reply. Any other length skips the echo comparison and
    // falls through to the error answer at the end.
    if (rec_data.size() == 2 * tp::kWriteReplySize) {
      if (EchoesFrame(send_data, rec_data)) {
        VARDEK_INFO("tool control success!");
        response->result = 0;
        response->message = "success";
      } else {
        VARDEK_INFO("tool control fail!");
        LogEchoMismatch(send_data, rec_data);
        response->result = -1;
        response->message = "failed";
      }
      return;
    }
  } else if (request->cmd == kTypeQueryCmd && request->type == 0) {
    // The CRC is added here because the frame is sent with false as the last argument; the frames
    // sent with true are passed without one.
    send_data = tp::WithCrc(tp::TypeRead());
    rec_data.assign(tp::kTypeReplySize, 0);
    machine_->RS485Reader(send_data, rec_data, false);
    if (tp::IsCompleteReply(rec_data, tp::kTypeReplySize)) {
      VARDEK_INFO("tool control success!");
      YAML::Node answer;
      answer["tool_type"] = static_cast<int>(rec_data[tp::kTypeByte]);
      response->result = 0;
      response->message = YAML::Dump(answer);
      return;
    }
  }
  // Reached by an unknown command, by a type query whose type is not 0, by a raw frame's reply of
  // the wrong length and by a type reply that fails its length or CRC check.
  response->result = -1;
  response->message = "error datas failed";
  VARDEK_INFO("type:{} cmd: {}, {}", request->type, request->cmd, rec_data.size());
}

bool RosCommunication::MotorSpeed(int speed) {
  const std::vector<uint8_t> send_data = tp::SpeedWrite(static_cast<uint16_t>(speed));
  std::vector<uint8_t> rec_data(tp::kWriteReplySize, 0);
  VARDEK_CHECK(machine_->RS485Reader(send_data, rec_data, true));
  if (!tp::IsCompleteReply(rec_data, tp::kWriteReplySize)) {
    VARDEK_INFO("tool control fail!");
    return false;
  }
  // Function 6 is answered with a copy of the whole request, CRC included, so the 6-byte frame is
  // completed to 8 bytes before the comparison.
  const std::vector<uint8_t> sent = tp::WithCrc(send_data);
  if (!EchoesFrame(sent, rec_data)) {
    VARDEK_INFO("tool control fail!");
    LogEchoMismatch(sent, rec_data);
    return false;
  }
  VARDEK_INFO("tool control success!");
  return true;
}

bool RosCommunication::MotorAngle(int torque, int speed, double angle) {
  // The count is cut toward zero: with angle_res 0.5 an angle of 10.3 gives 20.6 and is sent as
  // 20. An angle_res of 0 gives infinity or NaN here, which the next test refuses.
  const double count = std::trunc(angle / param_.angle_res);
  if (!std::isfinite(angle) || !(param_.angle_res > 0.0) || !std::isfinite(count) ||
      count < std::numeric_limits<int16_t>::min() || count > std::numeric_limits<int16_t>::max()) {
    VARDEK_ERROR("motor angle {} refused: with angle_res {} the count must lie in -32768..32767",
                 angle, param_.angle_res);
    return false;
  }
  // The range test above must come first, since converting a double that does not fit is
  // undefined. Negative counts pass through int16_t for the same reason; -1 is sent as 65535, its
  // two's complement.
  const std::vector<uint8_t> send_data =
      tp::AngleWrite(static_cast<uint16_t>(static_cast<int16_t>(count)),
                     static_cast<uint16_t>(speed), static_cast<uint16_t>(torque));
  // Outside simulation this read also hands the current tool type to machine_ through set_tool_id
  // before the angle is written.
  ToolStatus tool_status_pre;
  VARDEK_CHECK(GetToolStatus(tool_status_pre));
  std::vector<uint8_t> rec_data(tp::kWriteReplySize, 0);
  VARDEK_CHECK(machine_->RS485Reader(send_data, rec_data, true));
  // A reply to function 16 repeats the start register and the register count but not the data.
  // Only slave, function and the register's high byte are compared, so success does not confirm
  // the written values.
  if (tp::IsCompleteReply(rec_data, tp::kWriteReplySize) &&
      std::equal(send_data.begin(), send_data.begin() + 3,
                 rec_data.begin() + tp::kWriteReplySize)) {
    VARDEK_INFO("tool control success!");
    return true;
  }
  VARDEK_ERROR("motor angle failed, rev is {}",
               "rvec data: " + SpacedBytes(rec_data) + "\n  send_data:" + SpacedBytes(send_data));
  return false;
}

bool RosCommunication::GetToolCurStatus(ToolStatus& status, double timeout_s) {
  // A negative or NaN timeout becomes 0.
  const double bounded = timeout_s > 0.0 ? std::min(timeout_s, kMaxStatusWait) : 0.0;
  const int waits = static_cast<int>(1000.0 * bounded / 10.0);
  // Timeouts under 10 ms use a single TimedPop with the whole timeout. Longer ones poll: 0.1 s
  // makes 11 checks with 10 pauses of 10 ms between them.
  if (waits <= 0) {
    if (tool_status_queue_->TimedPop(status, bounded)) return true;
  } else {
    for (int check = 0; check <= waits; ++check) {
      if (tool_status_queue_->TimedPop(status, 0.0)) return true;
      if (check < waits) std::this_thread::sleep_for(kStatusPoll);
    }
  }
  VARDEK_ERROR("ros centre get tool status failed");
  return false;
}

bool RosCommunication::WaitToolsReachAngle(int tries, double target, double tolerance,
                                           double pause_s) {
  // The tolerance applies around the target cut down to one decimal: 1.57 becomes 1.5 and -1.57
  // becomes -1.6.
  const double cut_target = std::floor(target * 10.0) / 10.0;
  const auto pause = std::chrono::milliseconds(static_cast<int64_t>(1000.0 * pause_s));
  // The first check is not counted in tries, so 0 still checks once. An attempt can use the pause
  // twice, waiting for a status and then sleeping: 20 tries with 0.1 s can last about 4.2 s.
  for (int attempt = 0; attempt <= tries; ++attempt) {
    ToolStatus status;
    if (GetToolCurStatus(status, pause_s) &&
        std::abs(status.angle - cut_target) < std::abs(tolerance)) {
      VARDEK_INFO("reach angle {}, tool angle {}", cut_target, status.angle);
      return true;
    }
    std::this_thread::sleep_for(pause);
  }
  return false;
}

bool RosCommunication::MotorAngleReach(int torque, int speed, double angle) {
  // Each attempt sends the angle again, and a refused or failed write counts as an attempt too.
  // With reach_angle_try_num 2 there are up to 3 writes, each failure followed by the 1 s pause,
  // even the last.
  for (int attempt = 0; attempt <= param_.reach_angle_try_num; ++attempt) {
    if (MotorAngle(torque, speed, angle) &&
        WaitToolsReachAngle(param_.get_angle_try_num, angle, param_.angle_delta_deg, kReachPause)) {
      return true;
    }
    std::this_thread::sleep_for(kReachRetryPause);
  }
  VARDEK_ERROR("motor angle reach failed");
  return false;
}

void RosCommunication::MotorCtrlServiceCall(
    const std::shared_ptr<vardek_arm_perception_srvs::srv::ArmPerceptionCommon::Request>& request,
    const std::shared_ptr<vardek_arm_perception_srvs::srv::ArmPerceptionCommon::Response>&
        response) {
  YAML::Node answer;
  answer["success"] = false;
  answer["message"] = "internal error";
  std::string reason;
  if (!CheckYamlInput(request->request_text, &reason)) {
    answer["message"] = reason;
  } else {
    try {
      const YAML::Node command = YAML::Load(request->request_text);
      // The request gives degrees, so 90 becomes about 1.5708. A missing angle becomes NaN, which
      // marks the request as a speed command below.
      const double angle = command["angle"] ? command["angle"].as<double>() / 180.0 * M_PI
                                            : std::numeric_limits<double>::quiet_NaN();
      const int torque = command["torque"] ? command["torque"].as<int>() : kDefaultCtrlTorque;
      const int speed = command["speed"] ? command["speed"].as<int>() : kDefaultCtrlSpeed;
      if (std::isnan(angle)) {
        const bool done = MotorSpeed(speed);
        answer["success"] = done;
        answer["message"] = done ? "set speed success." : "set speed failed.";
      } else {
        // Torques 0 to 9 write the angle once and report on the reply alone; others wait until the
        // tool arrives. Negative torques take the waiting path too, as the cast turns -1 into
        // 4294967295.
        const bool done = static_cast<unsigned>(torque) > kMaxPlainAngleTorque
                              ? MotorAngleReach(torque, speed, angle)
                              : MotorAngle(torque, speed, angle);
        answer["success"] = done;
        answer["message"] = done ? "set angle success." : "set angle failed.";
      }
    } catch (const YAML::Exception& error) {
      // Text that does not parse or convert, such as a torque of abc, ends here with the parser's
      // message. All three values are converted before a frame is sent, so a bad one moves
      // nothing.
      answer["message"] = error.what();
    }
  }
  response->response_text = YAML::Dump(answer);
}

// A topic has no reply, so a failed write shows only in the log.
void RosCommunication::MotorSpeedCallBack(const std::shared_ptr<std_msgs::msg::UInt16>& message) {
  if (!MotorSpeed(message->data)) VARDEK_ERROR("set motor speed failed");
}

void RosCommunication::MotorAngleCallBack(const std::shared_ptr<std_msgs::msg::Float32>& message) {
  // The angle is written without waiting for arrival, and the value is passed on as received,
  // without the service's conversion from degrees.
  if (!MotorAngle(kMotorAngleTorque, kMotorAngleSpeed, static_cast<double>(message->data))) {
    VARDEK_ERROR("set motor angle failed");
  }
}

}  // namespace orvis::arm_control::ros_centre
