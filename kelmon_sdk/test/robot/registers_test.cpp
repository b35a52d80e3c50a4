// Registers: element and whole reads and writes against the fake arm's registers, and replies
// of other shapes.
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "device_fixture.h"
#include "json_test_util.h"

namespace {

using namespace kelmon_test;
using ::testing::ElementsAre;
using Type = FakeArm::RegisterType;

using SdkRegisterTest = DeviceTest;

// An element read of the reply member `member`: the value it leaves and its code.
template <typename T>
struct ElementCase {
  // JSON text, parsed before it is put into the reply.
  const char* member;
  // For a row with an error code this equals the initial value, as a failed element read leaves
  // the caller's variable alone.
  T expected;
  int code;
};

// Each row scripts the reply {"cnt.#3": member} and reads element 3 of `cnt` into a variable that
// starts at `initial`. The overload of readRegister, and with it the conversion under test,
// follows from T.
template <typename T>
void checkElementReads(FakeController& fake, tarvo::BaseRobot& robot,
                       const std::vector<ElementCase<T>>& cases, T initial) {
  for (const auto& row : cases) {
    SCOPED_TRACE(row.member);
    Json::Value reply;
    reply["cnt.#3"] = parseJson(row.member);
    fake.script("g", "register.values", Script::value(reply));
    T value = initial;
    std::error_code ec;
    robot.readRegister("cnt", 3, value, ec);
    EXPECT_EQ(ec, code(row.code));
    EXPECT_EQ(value, row.expected);
  }
}

TEST_F(SdkRegisterTest, ElementConversions) {
  // A real with no fraction converts, so -7.0 reads as -7, but 42.5 is refused, not rounded.
  // 4294967296 is 2^32, beyond a 32-bit int, and neither a boolean nor digits in quotes count as a
  // number.
  checkElementReads<int>(fake_, *robot_,
                         {{"42", 42, 0},
                          {"-7.0", -7, 0},
                          {"42.5", 1, 259},
                          {"true", 1, 259},
                          {"4294967296", 1, 259},
                          {R"("42")", 1, 259}},
                         1);
  // A bool accepts numbers as well, with zero as false and 2 as true; text and arrays are refused
  // and leave the initial true.
  checkElementReads<bool>(fake_, *robot_,
                          {{"2", true, 0},
                           {"0.0", false, 0},
                           {"false", false, 0},
                           {R"("x")", true, 259},
                           {"[true]", true, 259}},
                          true);
  // 1e300 is a valid double but lies above the largest float, about 3.4e38, so it is refused and
  // 9.0 stays.
  checkElementReads<float>(
      fake_, *robot_,
      {{"0.5", 0.5f, 0}, {"3", 3.0f, 0}, {"1e300", 9.0f, 259}, {"false", 9.0f, 259}}, 9.0f);
  // The index is part of the key asked for, and the key's value in the request is null.
  EXPECT_EQ(sent("register.values"), parseJson(R"({"cnt.#3": null})"));
}

// A failed array read empties the caller's vector, unlike an element read, which keeps the old
// value. One bad element fails the whole array, and an empty array counts as a failure.
TEST_F(SdkRegisterTest, ArrayReads) {
  const struct {
    const char* member;
    std::vector<float> values;
    int code;
  } cases[] = {
      {"[1, 2.5]", {1.0f, 2.5f}, 0}, {"[]", {}, 259},        {"3", {}, 259},
      {R"([1, "x"])", {}, 259},      {"[1, true]", {}, 259},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.member);
    Json::Value reply;
    reply["speeds"] = parseJson(row.member);
    fake_.script("g", "register.values", Script::value(reply));
    // The old content shows both outcomes: a good reply replaces the 7 and does not append to it,
    // and a bad one removes it.
    std::vector<float> values{7.0f};
    std::error_code ec;
    robot_->readRegister("speeds", 7, values, ec);
    EXPECT_EQ(ec, code(row.code));
    EXPECT_EQ(values, row.values);
    // The index 7 given above does not appear in the request: a vector read asks for the whole
    // register under its plain name.
    EXPECT_EQ(sent("register.values"), parseJson(R"({"speeds": null})"));
  }
}

// The controller's -1 gives a code of its own for each request; other codes pass as they are.
TEST_F(SdkRegisterTest, ReplyCodes) {
  // A reply of 0 is success for a write but gives a read 259, since it brings no value. Replies
  // that are no number give -260 for reads and element writes, while an array write accepts them
  // as success.
  const struct {
    const char* reply;
    int read;
    int elementWrite;
    int arrayWrite;
  } cases[] = {
      {"-1", -17001, -1, -17002},
      {"-5", -5, -5, -5},
      {"0", 259, 0, 0},
      {"null", -260, -260, 0},
      {R"({"other": 1})", -260, -260, 0},
      {R"("fine")", -260, -260, 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reply);
    // One reply is scripted for both request kinds: "g" serves the read and "c" the two writes
    // below.
    fake_.script("g", "register.values", Script::value(parseJson(row.reply)));
    fake_.script("c", "register.write", Script::value(parseJson(row.reply)));
    std::error_code ec;
    int value = 4;
    robot_->readRegister("cnt", 0, value, ec);
    EXPECT_EQ(ec, code(row.read));
    EXPECT_EQ(value, 4);
    robot_->writeRegister("cnt", 0, 1, ec);
    EXPECT_EQ(ec, code(row.elementWrite));
    robot_->writeRegister("cnt", 0, std::vector<int>{1, 2}, ec);
    EXPECT_EQ(ec, code(row.arrayWrite));
  }
  // A read answered without the key asked for.
  Json::Value reply;
  // The reply holds element 1 while element 0 is asked for, so a well-formed value under another
  // key still counts as missing.
  reply["cnt.#1"] = 3;
  fake_.script("g", "register.values", Script::value(reply));
  std::error_code ec;
  int value = 4;
  robot_->readRegister("cnt", 0, value, ec);
  EXPECT_EQ(ec, code(-260));
}

TEST_F(SdkRegisterTest, WritesReadBackThroughTheFake) {
  arm_.defineRegister("gain", Type::real, parseJson("[0, 0, 0]"));
  arm_.defineRegister("flags", Type::boolean, parseJson("[false, false]"));
  arm_.defineRegister("cnt", Type::integer, 0);

  // The error set here must be gone after the first write for the check to pass.
  std::error_code ec = code(1);
  robot_->writeRegister("gain", 1, 0.5f, ec);
  EXPECT_FALSE(ec) << ec.message();
  // An element write carries its index as "bias".
  EXPECT_EQ(sent("register.write"), parseJson(R"({"name": "gain", "bias": 1, "value": 0.5})"));
  EXPECT_TRUE(log_.contains(line("writeRegister gain, 1, 0.5 (0)")));
  float gain = 0.0f;
  robot_->readRegister("gain", 1, gain, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(gain, 0.5f);

  // The index 3 lies outside this register of two elements but has no effect: an array write sends
  // "type": "array" and no bias, and its log line leaves the index out as well.
  robot_->writeRegister("flags", 3, std::vector<bool>{true, false}, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(sent("register.write"),
            parseJson(R"({"name": "flags", "value": [true, false], "type": "array"})"));
  EXPECT_TRUE(log_.contains(line("writeRegister flags, [true, false] (0)")));
  std::vector<bool> flags;
  robot_->readRegister("flags", 0, flags, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_THAT(flags, ElementsAre(true, false));

  robot_->writeRegister("cnt", 0, -42, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(arm_.registerValue("cnt"), -42);

  // A missing register, and a value of the wrong type.
  robot_->writeRegister("missing", 0, 1, ec);
  EXPECT_EQ(ec, code(-1));
  // The literal `true` selects the bool overload, and the fake refuses it for an integer register.
  // An element write passes that -1 on as it is.
  robot_->writeRegister("cnt", 0, true, ec);
  EXPECT_EQ(ec, code(-1));
  // The length fits the register and only the type is wrong. The refusal comes back as -17002
  // because this is an array write, and the log line ends with that same code.
  robot_->writeRegister("gain", 0, std::vector<bool>{true, true, true}, ec);
  EXPECT_EQ(ec, code(-17002));
  EXPECT_TRUE(log_.contains(line("writeRegister gain, [true, true, true] (-17002)")));
  int missing = 5;
  robot_->readRegister("missing", 0, missing, ec);
  EXPECT_EQ(ec, code(-17001));
  EXPECT_EQ(missing, 5);
}

// JSON has no form for NaN or infinity, so the write fails with 259 before any request goes out.
// One infinite element stops the whole vector: the 1.0 before it is not written either, and the
// register keeps its zeros.
TEST_F(SdkRegisterTest, NonFiniteFloatsAreNotSent) {
  arm_.defineRegister("gain", Type::real, parseJson("[0, 0]"));
  std::error_code ec;
  robot_->writeRegister("gain", 0, std::numeric_limits<float>::quiet_NaN(), ec);
  EXPECT_EQ(ec, code(259));
  robot_->writeRegister("gain", 0, std::vector<float>{1.0f, std::numeric_limits<float>::infinity()},
                        ec);
  EXPECT_EQ(ec, code(259));
  EXPECT_EQ(sentCount("register.write"), 0u);
  EXPECT_EQ(arm_.registerValue("gain"), parseJson("[0, 0]"));
}

}  // namespace
