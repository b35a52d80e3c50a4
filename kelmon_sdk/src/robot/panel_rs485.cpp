// BaseCobot: the panel's supply and port mode, raw RS485 frames, Modbus-RTU register and coil
// transactions that the controller frames, and the panel's keys.
#include <cstdint>
#include <string>
#include <vector>

#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/format.h"
#include "network/link_timeouts.h"
#include "robot/reply_readers.h"
#include "robot_impl/robot_impl.h"
#include "utils/global_logger.h"

namespace tarvo {
namespace {

using internal::ApiErrorCode;
using internal::GlobalLogger;
using internal::traceLine;

// The same bound, 65535, is applied to slave addresses and to register and coil addresses.
constexpr int kMaxModbusAddress = 0xFFFF;
// Applies separately to the bytes sent and the bytes expected back, so 16 in each direction
// passes.
constexpr int kMaxRs485Bytes = 16;
constexpr int kMaxCoils = 48;
// Counts 16-bit values. A transaction with 32-bit values is held to a single one, which takes two
// words.
constexpr int kMaxModbus16BitValues = 3;

// The supply text on the wire: "off" for a value outside the table.
const char* voutText(dorselOpt::Vout vout) {
  // The result is the text for the wire and also for the closing log lines, so a value that falls
  // back to "off" is logged as "off" too.
  switch (vout) {
    case dorselOpt::reserve:
      return "reserve";
    case dorselOpt::supply12v:
      return "12v";
    case dorselOpt::supply24v:
      return "24v";
    default:
      return "off";
  }
}

bool inModbusAddressRange(int value) { return value >= 0 && value <= kMaxModbusAddress; }

// These two decide which type names are accepted, and the match is exact, including case. The
// 32-bit test also chooses between one and two words per value when the request is built and when
// the answer is read.
bool isModbus32BitType(const std::string& type) { return type == "int32" || type == "uint32"; }
bool isModbus16BitType(const std::string& type) { return type == "int16" || type == "uint16"; }

// The reason a register transaction is refused, as its error line words it (with the blanks
// the line puts before its bar); null when the arguments pass.
const char* registerRefusal(int slaveAddr, int funCmd, int regAddr, const std::string& dataType,
                            int num, std::size_t listSize) {
  // The checks run in order and the first failure gives the reason. The later ones rely on the
  // earlier: num is known to be non-negative before it is turned into a size.
  if (!inModbusAddressRange(slaveAddr)) return "slaver_addr out of range ";
  // In Modbus 3 and 4 read registers, 6 writes one register and 16 writes several.
  if (funCmd != 3 && funCmd != 4 && funCmd != 6 && funCmd != 16) return "fun_cmd out of range ";
  if (!inModbusAddressRange(regAddr)) return "reg_addr out of range ";
  if (isModbus32BitType(dataType)) {
    // Function 6 writes a single 16-bit register, so it cannot carry a 32-bit value. For the other
    // functions num is 0 or 1.
    if (num < 0 || num > 1 || funCmd == 6) return "num does not match data_type  ";
  } else if (isModbus16BitType(dataType)) {
    if (num < 0 || num > kMaxModbus16BitValues) return "num does not match data_type ";
  } else {
    return "data_type out of range  ";
  }
  // Function 6 sends the first value: the list must hold it.
  const auto count = static_cast<std::size_t>(num);
  // The length is checked for reads as well, so a caller has to size the list to num beforehand.
  // Function 16 with num 2 needs exactly two values; function 6 with num 1 also accepts a list of
  // three.
  if (funCmd == 6 ? listSize < count : listSize != count) return "data_array does not match num ";
  return nullptr;
}

// The coil counterpart of registerRefusal, with the same order of checks but no data type, as a
// coil is a single flag. In Modbus 1 and 2 read, 5 writes one coil and 15 several.
const char* coilRefusal(int slaveAddr, int funCmd, int coilAddr, int num, std::size_t listSize) {
  if (!inModbusAddressRange(slaveAddr)) return "slaver_addr out of range ";
  if (funCmd != 1 && funCmd != 2 && funCmd != 5 && funCmd != 15) return "fun_cmd out of range ";
  if (!inModbusAddressRange(coilAddr)) return "coi_addr out of range ";
  if (num < 0 || num > kMaxCoils) return "num out of range ";
  const auto count = static_cast<std::size_t>(num);
  // Function 5 may be given a longer list than num; the other functions need an exact match, reads
  // included.
  if (funCmd == 5 ? listSize < count : listSize != count) {
    return "data_array does not match num  ";
  }
  return nullptr;
}

// The 16-bit words of the values: two per 32-bit value (low first), one per 16-bit value.
std::vector<std::uint16_t> toModbusWords(const std::vector<int>& values, std::size_t count,
                                         bool wide) {
  std::vector<std::uint16_t> words;
  for (std::size_t i = 0; i < count; ++i) {
    // Going through an unsigned type keeps the bit pattern of negative values and makes the shift
    // below well defined. A wide -2 is 0xFFFFFFFE and gives the words 0xFFFE, then 0xFFFF.
    const auto bits = static_cast<std::uint32_t>(values[i]);
    words.push_back(static_cast<std::uint16_t>(bits & 0xFFFFu));
    if (wide) words.push_back(static_cast<std::uint16_t>(bits >> 16));
  }
  return words;
}

// The values of the words: one 32-bit value per pair (low first), or each word as it is.
std::vector<int> fromModbusWords(const std::vector<std::uint16_t>& words, bool wide) {
  std::vector<int> values;
  if (!wide) return std::vector<int>(words.begin(), words.end());
  // Stops before a last word without a partner, so an odd count could not read past the end.
  for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
    // The high word is widened to 32 unsigned bits before the shift; as a plain int, a word of
    // 0x8000 or more would overflow. The words 0x2345 and 0x0001 give 0x00012345.
    const std::uint32_t bits = (std::uint32_t{words[i + 1]} << 16) | words[i];
    values.push_back(static_cast<int>(bits));
  }
  return values;
}

// A pass-through command; `ec` holds the transport's outcome and `result` its answer.
Json::Value passThroughCommand(BaseRobot::Impl& core, const std::string& name,
                               const Json::Value& params, std::error_code& ec) {
  Json::Value result;
  core.service_->command(name, params, result, ec, internal::LinkTimeouts::current().request);
  return result;
}

}  // namespace

// Sends the supply alone. The request has no "mode" member, whereas setdorselRS485 sends both.
void BaseCobot::setdorselVout(dorselOpt::Vout vout, std::error_code& ec) noexcept {
  traceLine(spdlog::level::debug, "uid: {} | setdorselVout {}", GlobalLogger::uid, vout);
  const char* text = voutText(vout);
  Json::Value params;
  params["vout"] = text;
  impl_->service_->set("device.io.dorsel", params, ec);
  traceLine(impl_->logger(), spdlog::level::info, "uid: {} | setdorselVout end, opt: {} ({})",
            GlobalLogger::uid, text, ec.value());
}

void BaseCobot::setdorselRS485(dorselOpt::Vout vout, bool enable, std::error_code& ec) noexcept {
  traceLine(spdlog::level::debug, "uid: {} | setdorselRTU {} {}", GlobalLogger::uid, vout, enable);
  const char* text = voutText(vout);
  // Switching RS485 off means selecting the "ai" mode, so the request names a mode in either case.
  const char* mode = enable ? "rs485" : "ai";
  Json::Value params;
  params["vout"] = text;
  params["mode"] = mode;
  impl_->service_->set("device.io.dorsel", params, ec);
  traceLine(impl_->logger(), spdlog::level::info, "uid: {} | setdorselRTU end, opt: {}, {} ({})",
            GlobalLogger::uid, text, mode, ec.value());
}

// Checks the arguments, turns the values into 16-bit words, lets the controller carry out the
// transaction and turns the answer back. data_array is both input and output: its length must fit
// num on entry, also for a read, and it is replaced by the values read.
void BaseCobot::DRRWModbusRTUReg(int slave_addr, int fun_cmd, int reg_addr, std::string data_type,
                                 int num, std::vector<int>& data_array, bool if_crc_reverse,
                                 std::error_code& ec) noexcept {
  traceLine(spdlog::level::debug,
            "uid: {} | DRRWModbusRTUReg slave_addr: {} fun_cmd: {} reg_addr: {} data_type: {} "
            "num: {} ec:{} if_crc_reverse:{}",
            GlobalLogger::uid, slave_addr, fun_cmd, reg_addr, data_type, num, ec.value(),
            if_crc_reverse);
  if (const char* refusal =
          registerRefusal(slave_addr, fun_cmd, reg_addr, data_type, num, data_array.size())) {
    ec = ApiErrorCode::parameterExceedLimit;
    traceLine(impl_->logger(), spdlog::level::info,
              "uid: {} |  DRRWModbusRTUReg error: Parameter {}| ({})", GlobalLogger::uid, refusal,
              ec.value());
    return;
  }
  const bool wide = isModbus32BitType(data_type);
  const std::vector<std::uint16_t> words =
      toModbusWords(data_array, static_cast<std::size_t>(num), wide);
  Json::Value params;
  params["slave_addr"] = slave_addr;
  params["fun_cmd"] = fun_cmd;
  params["reg_addr"] = reg_addr;
  // The controller is told the number of words, not of values: one int32 with num 1 goes out as
  // num 2 with two entries in "data_array".
  params["num"] = static_cast<int>(words.size());
  params["if_crc_reverse"] = if_crc_reverse;
  // With num 0 nothing is appended, and the request has no "data_array" member at all.
  for (const std::uint16_t word : words) params["data_array"].append(word);

  const Json::Value result = passThroughCommand(*impl_, "modbusRTU.register.rw", params, ec);
  // Sized before the answer is read, because the answer must bring back as many words as were
  // sent.
  std::vector<std::uint16_t> read(words.size(), 0);  // a failed transport reads zeros
  if (!ec) {
    ec = internal::make_error_code(internal::readPassThrough(result, "data_array", words.size(),
                                                             internal::readWordEntry, read));
  }
  // After a failed transport (the library's own codes) the list is refilled with zeros.
  if (!ec || ec.value() > 0) data_array = fromModbusWords(read, wide);
  traceLine(impl_->logger(), spdlog::level::info, "uid: {} |  DRRWModbusRTUReg end, ec:{}",
            GlobalLogger::uid, ec.value());
}

// Runs like the register transaction but needs no conversion to words, so num goes out as given.
// The flags are sent under "data_array", while the answer is read from "rev_data".
void BaseCobot::DRRWModbusRTUCoil(int slave_addr, int fun_cmd, int coil_addr, int num,
                                  std::vector<bool>& data_array, bool if_crc_reverse,
                                  std::error_code& ec) noexcept {
  traceLine(spdlog::level::debug,
            "uid: {} | DRRWModbusRTUCoil slave_addr: {} fun_cmd: {} coil_addr: {} num: {} ec: {} "
            "if_crc_reverse: {} ",
            GlobalLogger::uid, slave_addr, fun_cmd, coil_addr, num, ec.value(), if_crc_reverse);
  if (const char* refusal = coilRefusal(slave_addr, fun_cmd, coil_addr, num, data_array.size())) {
    ec = ApiErrorCode::parameterExceedLimit;
    traceLine(impl_->logger(), spdlog::level::info,
              "uid: {} |  DRRWModbusRTUCoil error: Parameter {}| ({})", GlobalLogger::uid, refusal,
              ec.value());
    return;
  }
  const auto count = static_cast<std::size_t>(num);
  Json::Value params;
  params["slave_addr"] = slave_addr;
  params["fun_cmd"] = fun_cmd;
  params["coil_addr"] = coil_addr;
  params["num"] = num;
  params["if_crc_reverse"] = if_crc_reverse;
  // Indexing a vector of bool gives a proxy object, so the conversion to bool is needed before the
  // flag can become a JSON value.
  for (std::size_t i = 0; i < count; ++i) params["data_array"].append(bool(data_array[i]));

  const Json::Value result = passThroughCommand(*impl_, "modbusRTU.coil.rw", params, ec);
  std::vector<bool> read(count, false);  // a failed transport reads false
  if (!ec) {
    ec = internal::make_error_code(
        internal::readPassThrough(result, "rev_data", count, internal::readFlag, read));
  }
  // A negative code leaves the caller's list alone. Otherwise it is replaced and has num entries
  // afterwards: function 5 with num 1 and a list of three leaves one.
  if (!ec || ec.value() > 0) data_array = read;
  traceLine(impl_->logger(), spdlog::level::info, "uid: {} |  DRRWModbusRTUCoil end, ec:{}",
            GlobalLogger::uid, ec.value());
}

// Sends raw bytes and collects the answer. Both lists must have exactly the announced lengths on
// entry, so rev_data has to be sized to rev_byte even though its contents are not sent.
void BaseCobot::DRRS485SendData(int send_byte, int rev_byte,
                                const std::vector<std::uint8_t>& send_data,
                                std::vector<std::uint8_t>& rev_data, std::error_code& ec) noexcept {
  traceLine(spdlog::level::debug, "uid: {} | DRRS485SendData send_byte: {} rev_byte: {} ec: {}",
            GlobalLogger::uid, send_byte, rev_byte, ec.value());
  const auto inByteRange = [](int count) { return count >= 0 && count <= kMaxRs485Bytes; };
  const char* refusal = nullptr;
  // The range test comes first, so a negative count is refused before the casts below would turn
  // it into a huge size.
  if (!inByteRange(send_byte) || !inByteRange(rev_byte)) {
    refusal = "send_byte or rev_byte out of range";
  } else if (send_data.size() != static_cast<std::size_t>(send_byte) ||
             rev_data.size() != static_cast<std::size_t>(rev_byte)) {
    refusal = "byte len does not match data array size";
  }
  if (refusal != nullptr) {
    ec = ApiErrorCode::parameterExceedLimit;
    traceLine(impl_->logger(), spdlog::level::info,
              "uid: {} |  DRRS485SendData error: Parameter {} | ({})", GlobalLogger::uid, refusal,
              ec.value());
    return;
  }
  const auto count = static_cast<std::size_t>(rev_byte);
  Json::Value params;
  params["send_len"] = send_byte;
  params["rev_len"] = rev_byte;
  // With send_byte 0 the request has no "send_data" member, just the two lengths.
  for (const std::uint8_t byte : send_data) params["send_data"].append(byte);

  const Json::Value result = passThroughCommand(*impl_, "modbusRTU.data.rw", params, ec);
  std::vector<std::uint8_t> read(count, 0);  // a failed transport reads zeros
  if (!ec) {
    ec = internal::make_error_code(
        internal::readPassThrough(result, "rev_data", count, internal::readByteEntry, read));
  }
  // The answer goes behind the bytes the caller's list holds.
  if (!ec || ec.value() > 0) rev_data.insert(rev_data.end(), read.begin(), read.end());
  traceLine(impl_->logger(), spdlog::level::info, "uid: {} |  DRRS485SendData end, ec:{}",
            GlobalLogger::uid, ec.value());
}

KeypadState BaseCobot::getKeypadState(std::error_code& ec) noexcept {
  Json::Value reply;
  impl_->service_->get("device.io.keypad", reply, ec);
  // The braces clear every key, so a failed request returns a state with nothing pressed; ec tells
  // that from a panel at rest.
  KeypadState keys{};
  if (ec) return keys;
  ec = internal::make_error_code(internal::readKeypad(reply, keys));
  return keys;
}

}  // namespace tarvo
