// The panel's supply and port mode, raw RS485 frames, Modbus register and coil transactions and
// the keypad, against the fake arm's panel, device and tables.
#include <gmock/gmock.h>

#include <numeric>

#include "device_fixture.h"
#include "json_test_util.h"

namespace {

using namespace kelmon_test;
using tarvo::dorselOpt;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

using SdkPanelTest = DeviceTest;

// A device answering the bytes `first`, `first` + 1, ... (`count` of them) to any frame, and
// recording the frames it gets.
FakeArm::Rs485Device countingDevice(std::uint8_t first, std::size_t count,
                                    std::shared_ptr<std::vector<Bytes>> frames = nullptr) {
  // Capturing by value copies the shared pointer, so the test and the device append to and read
  // the same list, which lives as long as either holds it. With first 100 and count 15 the answer
  // is 100 to 114, whatever the frame says.
  return [=](const Bytes& frame) {
    if (frames) frames->push_back(frame);
    Bytes answer(count);
    std::iota(answer.begin(), answer.end(), first);
    return answer;
  };
}

TEST_F(SdkPanelTest, SupplyTextsAndTheEntryLineOfAValueOutsideTheTable) {
  // The value 7 is outside the table but is not refused: "off" is sent and the call succeeds. Only
  // the entry line shows the difference, with "invalid" where the end line says "off".
  const struct {
    int vout;
    const char* text;
    const char* entry;
  } cases[] = {{3, "24v", "setdorselVout 24v"},
               {2, "12v", "setdorselVout 12v"},
               {7, "off", "setdorselVout invalid"}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.vout);
    std::error_code ec = code(1);
    robot_->setdorselVout(static_cast<dorselOpt::Vout>(row.vout), ec);
    EXPECT_FALSE(ec) << ec.message();
    // The supply alone is sent, with no "mode" member, unlike setdorselRS485, which sends both.
    EXPECT_EQ(sent("device.io.dorsel"), parseJson(std::string(R"({"vout": ")") + row.text + "\"}"));
    EXPECT_EQ(arm_.panelVout(), row.text);
    EXPECT_TRUE(log_.contains(line("setdorselVout end, opt: ") + row.text + " (0)"));
    EXPECT_THAT(globalLogText(), HasSubstr(line(row.entry)));
  }
}

// The start-up pair: off with the port as analogue input, then 24 V in RS485 mode; only then
// does a frame reach the device.
TEST_F(SdkPanelTest, TheStartUpPairPowersTheToolOnTheBus) {
  arm_.setRs485Device(countingDevice(1, 2));
  std::error_code ec;
  Bytes answer(2);
  robot_->DRRS485SendData(1, 2, {0x01}, answer, ec);
  // Before the pair of calls the device cannot be reached, and the general failure leaves the two
  // given bytes as the whole list.
  EXPECT_EQ(ec, code(-1));
  EXPECT_EQ(answer.size(), 2u);

  robot_->setdorselRS485(dorselOpt::off, false, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(sent("device.io.dorsel"), parseJson(R"({"vout": "off", "mode": "ai"})"));
  // The log names this operation setdorselRTU, not by its method name, so a search of the log has
  // to use that text.
  EXPECT_TRUE(log_.contains(line("setdorselRTU end, opt: off, ai (0)")));
  robot_->setdorselRS485(dorselOpt::supply24v, true, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(sent("device.io.dorsel"), parseJson(R"({"vout": "24v", "mode": "rs485"})"));
  EXPECT_THAT(globalLogText(), HasSubstr(line("setdorselRTU 24v true")));
  EXPECT_EQ(arm_.panelVout(), "24v");
  EXPECT_EQ(arm_.panelMode(), "rs485");

  robot_->DRRS485SendData(1, 2, {0x01}, answer, ec);
  EXPECT_FALSE(ec) << ec.message();
  // The two zeros were in the list before the call and the device's 1 and 2 come behind them; the
  // list is extended, not overwritten.
  EXPECT_THAT(answer, ElementsAre(0, 0, 1, 2));
}

// Brings the panel to 24 V in RS485 mode before each test, the state in which a frame gets through
// to the device.
class SdkRs485Test : public DeviceTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp would only leave that function; the wrapper stops this one
    // as well, before robot_ is used.
    ASSERT_NO_FATAL_FAILURE(DeviceTest::SetUp());
    std::error_code ec;
    robot_->setdorselRS485(dorselOpt::supply24v, true, ec);
    ASSERT_FALSE(ec) << ec.message();
  }

  // Eight bytes long, and the calls that send it must give 8 as the send count, or they are
  // refused.
  const Bytes frame_{0x01, 0x03, 0x00, 0x10, 0x00, 0x05, 0x85, 0xC9};
};

TEST_F(SdkRs485Test, CountsOutOfRangeOrUnlikeTheListsAreRefused) {
  const struct {
    int sendByte;
    int revByte;
    std::size_t sendSize;
    std::size_t revSize;
    // The range is checked before the sizes: a count of -1 with an empty list matches neither
    // rule, yet the range is the reason given. In the last row the answer list has 14 bytes for a
    // count of 15, so the answer must have its full size before the call.
    const char* reason;
  } cases[] = {
      {17, 0, 17, 0, "send_byte or rev_byte out of range"},
      {0, 17, 0, 17, "send_byte or rev_byte out of range"},
      {-1, 0, 0, 0, "send_byte or rev_byte out of range"},
      {7, 0, 8, 0, "byte len does not match data array size"},
      {8, 15, 8, 14, "byte len does not match data array size"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reason + std::to_string(row.sendByte));
    std::error_code ec;
    // The 0xEE filler differs from the zeros used for padding, so both an overwrite and an
    // extension would show.
    Bytes answer(row.revSize, 0xEE);
    robot_->DRRS485SendData(row.sendByte, row.revByte, Bytes(row.sendSize, 1), answer, ec);
    EXPECT_EQ(ec, code(258));
    EXPECT_EQ(answer, Bytes(row.revSize, 0xEE));
    EXPECT_TRUE(log_.contains(
        line(std::string(" DRRS485SendData error: Parameter ") + row.reason + " | (258)")));
  }
  // Refused calls stop before the wire: not one request may have gone out over all the rows.
  EXPECT_EQ(sentCount("modbusRTU.data.rw"), 0u);
}

// The answer goes behind the caller's bytes: 30 bytes for a 15-byte answer.
TEST_F(SdkRs485Test, TheAnswerFollowsTheCallersBytes) {
  const auto frames = std::make_shared<std::vector<Bytes>>();
  arm_.setRs485Device(countingDevice(100, 15, frames));
  Bytes answer(15, 0);
  std::iota(answer.begin(), answer.end(), 1);
  const Bytes given = answer;
  std::error_code ec = code(1);
  robot_->DRRS485SendData(8, 15, frame_, answer, ec);
  EXPECT_FALSE(ec) << ec.message();
  // 15 given bytes plus 15 received make 30. The caller finds the answer from index 15 on, not at
  // the start.
  ASSERT_EQ(answer.size(), 30u);
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 15), given);
  Bytes expected(15);
  std::iota(expected.begin(), expected.end(), 100);
  EXPECT_EQ(Bytes(answer.begin() + 15, answer.end()), expected);
  ASSERT_EQ(frames->size(), 1u);
  EXPECT_EQ(frames->front(), frame_);
  // Bytes travel as plain JSON numbers, so 0x10 in the frame appears as 16 and 0x85 as 133.
  EXPECT_EQ(sent("modbusRTU.data.rw"), parseJson(R"({"send_len": 8, "rev_len": 15,
                          "send_data": [1, 3, 0, 16, 0, 5, 133, 201]})"));
  EXPECT_TRUE(log_.contains(line(" DRRS485SendData end, ec:0")));
}

TEST_F(SdkRs485Test, AnswersOfOtherLengthsAndWideValues) {
  // What is appended has the requested 15 bytes whatever the reply's length: 10 values are
  // followed by five zeros, and 20 are cut after the 15th. A value wider than a byte keeps its low
  // eight bits, so 300 becomes 300 - 256 = 44. A reply without data counts as success and gives
  // zeros.
  const struct {
    const char* reply;
    Bytes read;
  } cases[] = {
      {R"({"data": {"rev_data": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]}})",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0}},
      {R"({"data": {"rev_data": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                 19, 20]}})",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {R"({"data": {"rev_data": [300]}, "error": null})",
       {44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {R"({})", Bytes(15, 0)},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reply);
    fake_.script("c", "modbusRTU.data.rw", Script::value(parseJson(row.reply)));
    Bytes answer(15, 0xEE);
    std::error_code ec;
    robot_->DRRS485SendData(8, 15, frame_, answer, ec);
    EXPECT_FALSE(ec) << ec.message();
    ASSERT_EQ(answer.size(), 30u);
    EXPECT_EQ(Bytes(answer.begin() + 15, answer.end()), row.read);
  }
}

// Any "error" member but null fails, and a reply not understood is a protocol mismatch;
// neither appends anything. A failed transport appends zeros.
TEST_F(SdkRs485Test, FailedAnswersAppendNothing) {
  // An "error" of 0 or false still means failure, since only null is let through. The -260 rows
  // have values that are negative, fractional or text, or the wrong kind of container. One bad
  // value is enough: [1, -2] does not deliver its 1.
  const struct {
    const char* reply;
    int code;
  } cases[] = {
      {R"({"error": 0, "data": {"rev_data": [1]}})", -1},
      {R"({"error": false})", -1},
      {R"({"data": {"rev_data": [1, -2]}})", -260},
      {R"({"data": {"rev_data": ["1"]}})", -260},
      {R"({"data": {"rev_data": [1.5]}})", -260},
      {R"({"data": {"rev_data": {"0": 1}}})", -260},
      {R"({"data": [1, 2]})", -260},
      {R"([1, 2])", -260},
      {R"(0)", -260},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reply);
    fake_.script("c", "modbusRTU.data.rw", Script::value(parseJson(row.reply)));
    Bytes answer(2, 0xEE);
    std::error_code ec;
    robot_->DRRS485SendData(8, 2, frame_, answer, ec);
    EXPECT_EQ(ec, code(row.code));
    EXPECT_EQ(answer, Bytes(2, 0xEE));
    EXPECT_TRUE(log_.contains(line(" DRRS485SendData end, ec:" + std::to_string(row.code))));
  }
  fake_.script("c", "modbusRTU.data.rw", Script::missingKey());
  Bytes answer(2, 0xEE);
  std::error_code ec;
  robot_->DRRS485SendData(8, 2, frame_, answer, ec);
  EXPECT_EQ(ec, code(257));
  // Here the list does grow although the call fails: two bytes were asked for, so two zeros follow
  // the filler. A caller cannot tell from the size alone whether an answer came; the code has to
  // be checked.
  EXPECT_THAT(answer, ElementsAre(0xEE, 0xEE, 0, 0));
}

TEST_F(SdkPanelTest, PanelOffGivesAGeneralFailure) {
  arm_.setRs485Device(countingDevice(1, 1));
  std::error_code ec;
  // RS485 mode is on but the supply is off, which shows that the mode by itself is not enough to
  // reach the device.
  robot_->setdorselRS485(dorselOpt::off, true, ec);
  ASSERT_FALSE(ec);
  Bytes answer;
  robot_->DRRS485SendData(1, 0, {0x01}, answer, ec);
  EXPECT_EQ(ec, code(-1));
  EXPECT_TRUE(answer.empty());
}

// -2 goes as its low word, then its high word, lands so in the fake's table and reads back.
TEST_F(SdkPanelTest, Int32ValuesAsTwoWordsLowFirst) {
  // As 32 bits, -2 is 0xFFFFFFFE: the low word 0xFFFE is 65534 and the high word 0xFFFF is 65535.
  // One int32 value takes two registers, so a num of 1 goes out as 2.
  std::vector<int> values{-2};
  std::error_code ec = code(1);
  robot_->DRRWModbusRTUReg(7, 16, 10, "int32", 1, values, true, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(sent("modbusRTU.register.rw"),
            parseJson(R"({"slave_addr": 7, "fun_cmd": 16, "reg_addr": 10, "num": 2,
                          "if_crc_reverse": true, "data_array": [65534, 65535]})"));
  EXPECT_EQ(arm_.modbusValue(7, FakeArm::ModbusTable::holdingRegisters, 10), 65534);
  EXPECT_EQ(arm_.modbusValue(7, FakeArm::ModbusTable::holdingRegisters, 11), 65535);
  EXPECT_TRUE(log_.contains(line(" DRRWModbusRTUReg end, ec:0")));

  std::vector<int> read{0};
  // Reading takes the words in the same order: 65535 * 65536 + 65534 is 4294967294, which as a
  // signed 32-bit value is -2 again.
  robot_->DRRWModbusRTUReg(7, 3, 10, "int32", 1, read, false, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_THAT(read, ElementsAre(-2));
}

TEST_F(SdkPanelTest, Int16WordsAreNotSignExtended) {
  // 65535 is also used as the slave address, the highest one accepted; 65536 is refused in the
  // table of bad arguments below.
  arm_.setModbusValue(65535, FakeArm::ModbusTable::inputRegisters, 0, 65535);
  arm_.setModbusValue(65535, FakeArm::ModbusTable::inputRegisters, 1, 3);
  std::vector<int> read{0, 0};
  std::error_code ec;
  robot_->DRRWModbusRTUReg(65535, 4, 0, "int16", 2, read, false, ec);
  EXPECT_FALSE(ec) << ec.message();
  // Despite the type name "int16", the word 65535 arrives as 65535 and not as -1. A caller who
  // wants signed values has to convert them.
  EXPECT_THAT(read, ElementsAre(65535, 3));
}

// Without values no "data_array" goes; the fake, as Modbus does, refuses a count of 0.
TEST_F(SdkPanelTest, NoValuesSendNoDataArray) {
  std::vector<int> none;
  std::error_code ec;
  robot_->DRRWModbusRTUReg(1, 3, 0, "uint16", 0, none, false, ec);
  const Json::Value params = sent("modbusRTU.register.rw");
  // A num of 0 passes the robot's own checks, since the list is empty too, and the request is
  // sent; the -1 is the controller's answer.
  EXPECT_EQ(params["num"], 0);
  EXPECT_FALSE(params.isMember("data_array"));
  EXPECT_EQ(ec, code(-1));
  EXPECT_TRUE(none.empty());
}

TEST_F(SdkPanelTest, RegisterArgumentsOutOfRangeAreRefused) {
  const struct {
    int slave;
    int function;
    int address;
    const char* type;
    int num;
    std::size_t listSize;
    const char* reason;
  } cases[] = {
      {65536, 3, 0, "int16", 1, 1, "slaver_addr out of range |"},
      {-1, 3, 0, "int16", 1, 1, "slaver_addr out of range |"},
      {1, 5, 0, "int16", 1, 1, "fun_cmd out of range |"},
      {1, 3, 65536, "int16", 1, 1, "reg_addr out of range |"},
      {1, 16, 0, "int32", 2, 2, "num does not match data_type  |"},
      {1, 6, 0, "uint32", 1, 1, "num does not match data_type  |"},
      {1, 16, 0, "int16", 4, 4, "num does not match data_type |"},
      {1, 3, 0, "INT16", 1, 1, "data_type out of range  |"},
      {1, 3, 0, "int16", 2, 1, "data_array does not match num |"},
      {1, 6, 0, "int16", 1, 0, "data_array does not match num |"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reason + std::to_string(row.slave) + row.type);
    std::vector<int> values(row.listSize, 9);
    std::error_code ec;
    robot_->DRRWModbusRTUReg(row.slave, row.function, row.address, row.type, row.num, values, false,
                             ec);
    EXPECT_EQ(ec, code(258));
    // The list keeps its 9s, so a refused read cannot be taken for register contents.
    EXPECT_EQ(values, std::vector<int>(row.listSize, 9));
    EXPECT_TRUE(log_.contains(
        line(std::string(" DRRWModbusRTUReg error: Parameter ") + row.reason + " (258)")));
  }
  EXPECT_EQ(sentCount("modbusRTU.register.rw"), 0u);
}

TEST_F(SdkPanelTest, RegisterAnswersNotUnderstoodLeaveTheList) {
  // Register values outside 0 to 65535 are rejected rather than cut down, unlike the raw RS485
  // bytes, where 300 becomes 44. Both entries of the list stay even when the reply has two values.
  for (const char* reply : {R"({"data": {"data_array": [70000, -1]}})",
                            R"({"data": {"data_array": "1"}})", R"("ok")"}) {
    SCOPED_TRACE(reply);
    fake_.script("c", "modbusRTU.register.rw", Script::value(parseJson(reply)));
    std::vector<int> values{5, 6};
    std::error_code ec;
    robot_->DRRWModbusRTUReg(1, 3, 0, "int16", 2, values, false, ec);
    EXPECT_EQ(ec, code(-260));
    EXPECT_THAT(values, ElementsAre(5, 6));
  }
}

TEST_F(SdkPanelTest, CoilsOnTheWireAndInTheTable) {
  std::vector<bool> values{true, false, true};
  std::error_code ec = code(1);
  robot_->DRRWModbusRTUCoil(3, 15, 20, 3, values, false, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(sent("modbusRTU.coil.rw"),
            parseJson(R"({"slave_addr": 3, "fun_cmd": 15, "coil_addr": 20, "num": 3,
                          "if_crc_reverse": false, "data_array": [true, false, true]})"));
  for (int i = 0; i < 3; ++i) {
    // The three values land at 20, 21 and 22, where only the middle one, for i == 1, is 0.
    EXPECT_EQ(arm_.modbusValue(3, FakeArm::ModbusTable::coils, 20 + i), i == 1 ? 0 : 1);
  }
  arm_.setModbusValue(3, FakeArm::ModbusTable::discreteInputs, 1, 1);
  // Filled with true so that the first result proves something: address 0 was not set and must
  // come back false.
  std::vector<bool> read(2, true);
  robot_->DRRWModbusRTUCoil(3, 2, 0, 2, read, false, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_THAT(read, ElementsAre(false, true));
  EXPECT_TRUE(log_.contains(line(" DRRWModbusRTUCoil end, ec:0")));
  // An address past the table is the controller's to refuse.
  std::vector<bool> one{true};
  // kModbusTableSize is the first address past the end. It gets through the robot's range check,
  // so the -1 comes from the fake, and the value given stays true.
  robot_->DRRWModbusRTUCoil(3, 1, FakeArm::kModbusTableSize, 1, one, false, ec);
  EXPECT_EQ(ec, code(-1));
  EXPECT_THAT(one, ElementsAre(true));
}

TEST_F(SdkPanelTest, CoilArgumentsOutOfRangeAreRefused) {
  const struct {
    int slave;
    int function;
    int address;
    int num;
    std::size_t listSize;
    const char* reason;
  } cases[] = {
      {65536, 1, 0, 1, 1, "slaver_addr out of range |"},
      {1, 3, 0, 1, 1, "fun_cmd out of range |"},
      {1, 1, -1, 1, 1, "coi_addr out of range |"},
      {1, 15, 0, 49, 49, "num out of range |"},
      {1, 15, 0, 3, 2, "data_array does not match num  |"},
      {1, 5, 0, 1, 0, "data_array does not match num  |"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reason);
    std::vector<bool> values(row.listSize, true);
    std::error_code ec;
    robot_->DRRWModbusRTUCoil(row.slave, row.function, row.address, row.num, values, false, ec);
    EXPECT_EQ(ec, code(258));
    EXPECT_EQ(values, std::vector<bool>(row.listSize, true));
    EXPECT_TRUE(log_.contains(
        line(std::string(" DRRWModbusRTUCoil error: Parameter ") + row.reason + " (258)")));
  }
  // As with the registers, a refused call must not have put anything on the wire.
  EXPECT_EQ(sentCount("modbusRTU.coil.rw"), 0u);
}

TEST_F(SdkPanelTest, KeypadFromTheFake) {
  // Key numbers start at 0: key 4 is the fifth of the seven entries.
  arm_.setKey(4, true);
  std::error_code ec = code(1);
  EXPECT_THAT(robot_->getKeypadState(ec),
              ElementsAre(false, false, false, false, true, false, false));
  EXPECT_FALSE(ec) << ec.message();
}

TEST_F(SdkPanelTest, KeypadRepliesOfOtherShapes) {
  const struct {
    const char* reply;
    int code;
    tarvo::KeypadState keys;
  } cases[] = {
      {"[true, true, true, true, true, true]", 0, {}},
      {"[true, true, true, true, true, true, true, true]", 0, {}},
      {"-1", -1, {}},
      {"0", 0, {}},
      {R"({"keys": 1})", 0, {}},
      {R"([true, true, true, true, "x", true, true])", 257, {}},
      {"[0, 2, 0.5, false, null, 0, 0]", 257, {}},
      {"[0, 2, 0.5, false, true, 0, 0]", 0, {false, true, true, false, true, false, false}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reply);
    fake_.script("g", "device.io.keypad", Script::value(parseJson(row.reply)));
    std::error_code ec;
    EXPECT_EQ(robot_->getKeypadState(ec), row.keys);
    EXPECT_EQ(ec, code(row.code));
  }
  // A reply without the expected key is told apart from an odd one such as 0: the keys are
  // released in both, but here the code is 257.
  fake_.script("g", "device.io.keypad", Script::missingKey());
  std::error_code ec;
  EXPECT_EQ(robot_->getKeypadState(ec), tarvo::KeypadState{});
  EXPECT_EQ(ec, code(257));
}

}  // namespace
