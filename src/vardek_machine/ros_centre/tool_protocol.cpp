/*
 * Builds the request frames for the tool servo and checks and decodes its replies, without doing
 * any bus transfer itself. The builders return frames without a CRC; WithCrc adds one, and
 * IsCompleteReply uses the same function to recompute a reply's CRC, so both directions share one
 * byte order. RegisterAt does not check the frame, so IsCompleteReply has to come first.
 */
#include "vardek_machine/ros_centre/tool_protocol.h"

#include "vardek_machine/machine_centre/machine_detail.h"

namespace orvis::arm_control::ros_centre::tool_protocol {

namespace {

constexpr uint8_t kSlave = 0xEA;
constexpr uint16_t kStatusRegister = 0x0065;
constexpr uint16_t kTypeRegister = 0x0061;

uint8_t High(uint16_t value) { return static_cast<uint8_t>(value >> 8); }
uint8_t Low(uint16_t value) { return static_cast<uint8_t>(value & 0xFF); }

}  // namespace

std::vector<uint8_t> StatusRead() {
  return {kSlave, 0x04, High(kStatusRegister), Low(kStatusRegister), 0x00, kStatusRegisters};
}

std::vector<uint8_t> TypeRead() {
  return {kSlave, 0x03, High(kTypeRegister), Low(kTypeRegister), 0x00, 0x01};
}

std::vector<uint8_t> SpeedWrite(uint16_t speed) {
  return {kSlave, 0x06, High(kStatusRegister), Low(kStatusRegister), High(speed), Low(speed)};
}

std::vector<uint8_t> AngleWrite(uint16_t count, uint16_t speed, uint16_t torque) {
  // After the start register come the register count (0x0003) and the number of data bytes (0x06),
  // which must stay twice the count if registers are added.
  return {kSlave,
          0x10,
          High(kStatusRegister),
          Low(kStatusRegister),
          0x00,
          0x03,
          0x06,
          High(count),
          Low(count),
          High(speed),
          Low(speed),
          High(torque),
          Low(torque)};
}

std::vector<uint8_t> WithCrc(std::vector<uint8_t> frame) {
  const uint16_t crc = machine::detail::ModbusCRC16(frame);
  frame.push_back(Low(crc));
  frame.push_back(High(crc));
  return frame;
}

bool IsCompleteReply(const std::vector<uint8_t>& buffer, std::size_t placeholders) {
  // Fewer than 2 placeholders would put the end of the body before its start. With 7 placeholders
  // the buffer must hold 14 bytes: the body at 7 to 11, the CRC at 12 and 13.
  if (placeholders < 2 || buffer.size() != 2 * placeholders) return false;
  const std::vector<uint8_t> body(buffer.begin() + placeholders, buffer.end() - 2);
  return WithCrc(body) == std::vector<uint8_t>(buffer.begin() + placeholders, buffer.end());
}

uint16_t RegisterAt(const std::vector<uint8_t>& buffer, std::size_t index) {
  // Bytes 0x01 and 0x2C give 300; at() throws std::out_of_range when either index is outside the
  // buffer.
  return static_cast<uint16_t>((buffer.at(index) << 8) | buffer.at(index + 1));
}

std::string DecimalBytes(std::vector<uint8_t>::const_iterator begin,
                         std::vector<uint8_t>::const_iterator end, const std::string& separator) {
  std::string text;
  for (auto byte = begin; byte != end; ++byte) {
    if (byte != begin) text += separator;
    text += std::to_string(*byte);
  }
  return text;
}

}  // namespace orvis::arm_control::ros_centre::tool_protocol
