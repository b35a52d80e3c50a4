// Modbus-RTU frames of the tool servo (slave 0xEA) and the checks of its replies. A reply is
// appended behind the placeholder bytes that sized the receive buffer, so a complete reply of
// n bytes leaves 2·n bytes in the buffer, reply byte k at index n + k.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvis::arm_control::ros_centre::tool_protocol {

inline constexpr std::size_t kStatusReplySize = 15;  // 5 input registers
inline constexpr std::size_t kTypeReplySize = 7;     // 1 holding register
inline constexpr std::size_t kWriteReplySize = 8;    // echo of a write
inline constexpr std::size_t kStatusRegisters = 5;
inline constexpr std::size_t kStatusFirstRegister = kStatusReplySize + 3;  // buffer index
inline constexpr std::size_t kTypeByte = kTypeReplySize + 4;               // low byte of the type

// Function 4: five input registers from 0x0065.
std::vector<uint8_t> StatusRead();
// Function 3: holding register 0x0061, the tool type.
std::vector<uint8_t> TypeRead();
// Function 6: register 0x0065 holds the speed.
std::vector<uint8_t> SpeedWrite(uint16_t speed);
// Function 16: position count, speed and torque into the three registers from 0x0065.
std::vector<uint8_t> AngleWrite(uint16_t count, uint16_t speed, uint16_t torque);
// `frame` followed by its Modbus CRC-16, low byte first.
std::vector<uint8_t> WithCrc(std::vector<uint8_t> frame);

// True when `buffer` holds `placeholders` bytes and a reply of as many behind them whose last
// two bytes are the CRC of the rest.
bool IsCompleteReply(const std::vector<uint8_t>& buffer, std::size_t placeholders);
// The big-endian register at `index` of the buffer.
uint16_t RegisterAt(const std::vector<uint8_t>& buffer, std::size_t index);
// The bytes in decimal, separated by `separator`.
std::string DecimalBytes(std::vector<uint8_t>::const_iterator begin,
                         std::vector<uint8_t>::const_iterator end, const std::string& separator);

}  // namespace orvis::arm_control::ros_centre::tool_protocol
