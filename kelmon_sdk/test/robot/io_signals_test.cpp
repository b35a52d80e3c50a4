// Digital and analogue IO against the fake arm's signals, and replies of other shapes.
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "device_fixture.h"
#include "json_test_util.h"

namespace {

using namespace kelmon_test;
using ::testing::HasSubstr;

using SdkIoTest = DeviceTest;

// The tests address a signal by its kind and two numbers and check both the JSON sent and the
// value or code returned. A read puts the signal in the key, so getDO(1, 12) asks for "DO.DO1_12"
// with a null value. A write uses a topic for each kind and sends the bare name "DO1_12" with its
// value. Inputs can be written just while the arm's input simulation is on, which has to be set
// first. The later tests script replies of odd shapes to pin down how each kind is decoded.
TEST_F(SdkIoTest, SignalKeysAndNames) {
  std::error_code ec;
  robot_->getDO(1, 12, ec);
  EXPECT_EQ(sent("device.io"), parseJson(R"({"DO.DO1_12": null})"));
  robot_->getDI(0, 3, ec);
  EXPECT_EQ(sent("device.io"), parseJson(R"({"DI.DI0_3": null})"));
  robot_->getAI(1, 2, ec);
  EXPECT_EQ(sent("device.io"), parseJson(R"({"AI.AI1_2": null})"));
  robot_->setDO(1, 12, true, ec);
  EXPECT_EQ(sent("device.io.out.do"), parseJson(R"({"name": "DO1_12", "value": true})"));
  robot_->setAO(0, 1, 2.5, ec);
  EXPECT_EQ(sent("device.io.out.ao"), parseJson(R"({"name": "AO0_1", "value": 2.5})"));
  arm_.setInputSimulation(true);
  robot_->setDI(0, 2, true, ec);
  EXPECT_EQ(sent("device.io.simu.di"), parseJson(R"({"name": "DI0_2", "value": true})"));
}

TEST_F(SdkIoTest, OutputsSetAreReadBack) {
  // The code set beforehand has to be cleared by the successful write.
  std::error_code ec = code(1);
  robot_->setDO(1, 12, true, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(robot_->getDO(1, 12, ec));
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(log_.contains(line("setDO end, set DO1_12 to true (0)")));
  EXPECT_THAT(globalLogText(), HasSubstr(line("setDO 1, 12, true")));

  robot_->setAO(0, 1, 2.5, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(arm_.signal("AO0_1"), 2.5);
  EXPECT_TRUE(log_.contains(line("setAO end, set AO0_1 to 2.5 (0)")));

  arm_.setSignal("DI1_15", true);
  // The signal is stored as the integer 3 and has to come back from getAI as 3.0.
  arm_.setSignal("AI0_1", 3);
  EXPECT_TRUE(robot_->getDI(1, 15, ec));
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(robot_->getAI(0, 1, ec), 3.0);
  EXPECT_FALSE(ec) << ec.message();
}

TEST_F(SdkIoTest, UnknownOutputsAndANonFiniteValue) {
  std::error_code ec;
  // Writing an unknown output returns the code of the write command, -14501, whereas reading it
  // below gives false and -1. Callers have to expect both.
  robot_->setDO(5, 0, true, ec);
  EXPECT_EQ(ec, code(-14501));
  robot_->setAO(0, 9, 1.0, ec);
  EXPECT_EQ(ec, code(-14501));
  EXPECT_TRUE(log_.contains(line("setAO end, set AO0_9 to 1 (-14501)")));
  EXPECT_FALSE(robot_->getDO(5, 0, ec));
  EXPECT_EQ(ec, code(-1));

  // NaN and infinity are refused with 259 before sending, so the count stays as it was and the
  // output keeps its 0.0.
  const std::size_t before = sentCount("device.io.out.ao");
  for (const double value : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    robot_->setAO(0, 1, value, ec);
    EXPECT_EQ(ec, code(259));
  }
  EXPECT_EQ(sentCount("device.io.out.ao"), before);
  EXPECT_EQ(arm_.signal("AO0_1"), 0.0);
}

// Forcing an input needs the controller's input simulation; a reply other than -1 is its code.
TEST_F(SdkIoTest, ForcingAnInput) {
  std::error_code ec;
  robot_->setDI(0, 2, true, ec);
  EXPECT_EQ(ec, code(-10030));
  EXPECT_TRUE(log_.contains(line("setDI end, set DI0_2 to true (-10030)")));
  // The refused write must not have changed the input.
  EXPECT_EQ(arm_.signal("DI0_2"), false);

  arm_.setInputSimulation(true);
  robot_->setDI(0, 2, true, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(robot_->getDI(0, 2, ec));

  // Replies that are no number count as success here, so "done" and null give 0, unlike the path
  // recording commands, which answer 257 to null. Since ec is shared by the rows, the 0 after -5
  // also shows that an old code is cleared.
  const struct {
    const char* reply;
    int code;
  } cases[] = {{"-5", -5}, {"0", 0}, {R"("done")", 0}, {"null", 0}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reply);
    fake_.script("c", "device.io.simu.di", Script::value(parseJson(row.reply)));
    robot_->setDI(0, 2, false, ec);
    EXPECT_EQ(ec, code(row.code));
  }
}

TEST_F(SdkIoTest, DigitalReplies) {
  // A number is read as a switch, so 2 is true and 0 is false. A missing or null signal is false
  // without an error, which a caller cannot tell from a real false. A bare integer is the code,
  // while a string, an array or a bare true gives 257.
  const struct {
    const char* reply;
    bool state;
    int code;
  } cases[] = {
      {R"({"DO.DO1_12": true})", true, 0},
      {R"({"DO.DO1_12": 2})", true, 0},
      {R"({"DO.DO1_12": 0})", false, 0},
      {R"({})", false, 0},
      {R"({"DO.DO1_12": null})", false, 0},
      {"-1", false, -1},
      {"0", false, 0},
      {R"({"DO.DO1_12": "1"})", false, 257},
      {R"({"DO.DO1_12": [true]})", false, 257},
      {R"({"DO.DO1_12": {"v": true}})", false, 257},
      {R"("on")", false, 257},
      {"[true]", false, 257},
      {"true", false, 257},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reply);
    fake_.script("g", "device.io", Script::value(parseJson(row.reply)));
    std::error_code ec;
    EXPECT_EQ(robot_->getDO(1, 12, ec), row.state);
    EXPECT_EQ(ec, code(row.code));
  }
}

TEST_F(SdkIoTest, AnalogueReplies) {
  // This is stricter than the digital read: an absent signal is an error, 257, and not a quiet
  // zero, and true is not accepted as a number. A bare integer is again the code.
  const struct {
    const char* reply;
    double value;
    int code;
  } cases[] = {
      {R"({"AI.AI0_1": 3})", 3.0, 0},
      {R"({"AI.AI0_1": -0.25})", -0.25, 0},
      {R"({"AI.AI0_1": "3"})", 0.0, 257},
      {R"({"AI.AI0_1": true})", 0.0, 257},
      {R"({})", 0.0, 257},
      {"[3]", 0.0, 257},
      {"-1", 0.0, -1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reply);
    fake_.script("g", "device.io", Script::value(parseJson(row.reply)));
    std::error_code ec;
    EXPECT_EQ(robot_->getAI(0, 1, ec), row.value);
    EXPECT_EQ(ec, code(row.code));
  }
}

}  // namespace
