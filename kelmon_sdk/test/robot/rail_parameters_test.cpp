// Rail parameters: reads and writes of every value type over the key table against the fake's
// "rail_param", answers of other shapes, and the base frame.
#include <gmock/gmock.h>

#include <limits>

#include "device_fixture.h"
#include "json_test_util.h"

namespace {

using namespace kelmon_test;
using tarvo::Frame;

using SdkRailTest = DeviceTest;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// A read of `name` as T from the stored "rail_param": the value it leaves and its code. A
// stored "-" marks a name outside the table, refused before anything is sent.
template <typename T>
struct RailRead {
  const char* name;
  const char* stored;
  // In the rows that fail this equals the initial value, since a failed read must leave the
  // caller's variable alone.
  T expected;
  int code;
};

// `initial` has to differ from what a good read yields, or a read that stored nothing would pass.
template <typename T>
void checkRailReads(FakeArm& arm, FakeController& fake, tarvo::BaseRobot& robot,
                    const std::vector<RailRead<T>>& cases, const T& initial) {
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.name) + " " + row.stored);
    const bool outsideTable = std::string(row.stored) == "-";
    // The marker is not JSON and must not reach parseJson; the arm then keeps the settings of the
    // row before.
    if (!outsideTable) arm.setRailParameters(parseJson(row.stored));
    const std::size_t before = fake.requests().size();
    T value = initial;
    std::error_code ec;
    robot.getRailParameter(row.name, value, ec);
    EXPECT_EQ(ec, code(row.code));
    EXPECT_EQ(value, row.expected);
    // A name in the table costs one request even if the answer proves unusable; a refused name
    // costs none.
    EXPECT_EQ(requestNames(fake, before).size(), outsideTable ? 0u : 1u);
  }
}

// Speed, jerk and range are divided by 1000 on reading: 1500 gives 1.5, 20 gives 0.02 and 2500
// gives 2.5, while the reduction ratio 101 is not scaled. Names match by case, so "maxspeed" is
// refused, and neither a text nor true passes as a number.
TEST_F(SdkRailTest, NumberReads) {
  checkRailReads<double>(arm_, fake_, *robot_,
                         {{"maxSpeed", R"({"max_speed": 1500})", 1.5, 0},
                          {"maxJerk", R"({"max_jerk": 20})", 0.02, 0},
                          {"reductionRatio", R"({"reduction_ratio": 101})", 101, 0},
                          {"range1", R"({"upper": 2500})", 2.5, 0},
                          {"maxSpeed", R"({})", 9, 259},
                          {"maxSpeed", R"({"max_speed": "1500"})", 9, 259},
                          {"maxSpeed", R"({"max_speed": true})", 9, 259},
                          {"speed", R"(-)", 9, 259},
                          {"maxspeed", R"(-)", 9, 259}},
                         9.0);
  // Reals are cut toward zero, 2.9 to 2 and -2.9 to -2. Values beyond int give 259 and leave the
  // 7, and scaling does not rescue them: 1e300 / 1000 is still far too large. The encoder's key is
  // "recolution_ratio", in just this spelling.
  checkRailReads<int>(arm_, fake_, *robot_,
                      {{"encoderResolution", R"({"recolution_ratio": 131072})", 131072, 0},
                       {"encoderResolution", R"({"recolution_ratio": 2.9})", 2, 0},
                       {"encoderResolution", R"({"recolution_ratio": -2.9})", -2, 0},
                       {"motorSpeed", R"({"motor_speed": 3e10})", 7, 259},
                       {"motorSpeed", R"({"motor_speed": -3e10})", 7, 259},
                       {"maxSpeed", R"({"max_speed": 1e300})", 7, 259},
                       {"motorSpeed", R"({})", 7, 259}},
                      7);
}

TEST_F(SdkRailTest, FlagTextPairAndFrameReads) {
  checkRailReads<bool>(arm_, fake_, *robot_,
                       {{"enable", R"({"enable": true})", true, 0},
                        {"enable", R"({"enable": 1})", false, 259},
                        {"enabled", R"(-)", false, 259}},
                       false);
  // The closing "-" is the initial text here; the marker for refused names is looked for in
  // `stored` alone.
  checkRailReads<std::string>(
      arm_, fake_, *robot_,
      {{"name", R"({"name": "rail A"})", "rail A", 0}, {"name", R"({"name": 3})", "-", 259}}, "-");
  // A pair is read as lower then upper, each divided by 1000, and is set whole or not at all: one
  // missing or non-numeric bound leaves {9}. "maxSpeed" is a known name, but for a single number,
  // so reading it as a pair is refused without a request.
  checkRailReads<std::vector<double>>(
      arm_, fake_, *robot_,
      {{"softLimit", R"({"soft_limit_lower": -500, "soft_limit_upper": 1500})", {-0.5, 1.5}, 0},
       {"range", R"({"lower": -200, "upper": 2000, "max_speed": 1})", {-0.2, 2.0}, 0},
       {"softLimit", R"({"soft_limit_lower": -500})", {9}, 259},
       {"range", R"({"lower": "a", "upper": 2000})", {9}, 259},
       {"maxSpeed", R"(-)", {9}, 259}},
      {9});
  // Frames are not scaled: the stored 1, 2, 3 come back as they are.
  const Frame frame({1, 2, 3}, {0.1, 0.2, 0.3});
  const Frame initial({9, 9, 9}, {9, 9, 9});
  // The binding `code` hides the helper of the same name, which is why the helper is called as
  // kelmon_test::code below.
  for (const auto& [stored, code] : std::vector<std::pair<const char*, int>>{
           {R"({"base_frame": {"trans": [1, 2, 3], "rot": [0.1, 0.2, 0.3]}})", 0},
           {R"({"base_frame": {"trans": [1, 2], "rot": [0.1, 0.2, 0.3]}})", 259},
           {R"({"base_frame": {"trans": [1, 2, 3], "rot": ["a", "b", "c"]}})", 259},
           {R"({})", 259}}) {
    SCOPED_TRACE(stored);
    arm_.setRailParameters(parseJson(stored));
    Frame value = initial;
    std::error_code ec;
    robot_->getRailParameter("baseFrame", value, ec);
    EXPECT_EQ(ec, kelmon_test::code(code));
    // A bad rotation must leave the translation untouched too, or the caller would hold half of a
    // new frame.
    EXPECT_EQ(value.trans, code == 0 ? frame.trans : initial.trans);
    EXPECT_EQ(value.rpy, code == 0 ? frame.rpy : initial.rpy);
  }
}

// Here the whole reply is no settings object. A negative integer is passed on as the error, but 0
// becomes 259: a success code without settings has no value to give.
TEST_F(SdkRailTest, AnswersWithoutSettings) {
  const struct {
    const char* answer;
    int code;
  } cases[] = {{"0", 259}, {"-5", -5}, {R"("x")", 259}, {"[]", 259}, {"null", 259}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.answer);
    arm_.setRailParameters(parseJson(row.answer));
    double speed = 4;
    std::vector<double> range{4};
    Frame frame({4, 4, 4}, {4, 4, 4});
    std::error_code ec;
    robot_->getRailParameter("maxSpeed", speed, ec);
    EXPECT_EQ(ec, code(row.code));
    robot_->getRailParameter("range", range, ec);
    EXPECT_EQ(ec, code(row.code));
    robot_->getRailParameter("baseFrame", frame, ec);
    EXPECT_EQ(ec, code(row.code));
    EXPECT_EQ(speed, 4);
    EXPECT_EQ(range, std::vector<double>{4});
    EXPECT_EQ(frame.trans[0], 4);
  }
}

// Writing multiplies by 1000 where reading divides: 0.5 goes out as 500.0 and the int 2 as 2000.0.
// An int is sent as a real even where nothing is scaled, 3000 as 3000.0. "enable" also takes the
// number 1.0 and sends it as a real, but a bool or a text for "maxSpeed" is refused with 259.
TEST_F(SdkRailTest, WritesSendScaledSettings) {
  // Each write and the "rail_param" members it sets; empty when nothing may be sent.
  const struct {
    const char* what;
    std::function<void(tarvo::BaseRobot&, std::error_code&)> write;
    const char* params;
    int code;
  } cases[] = {
      {"maxAcc 0.5", [](auto& r, auto& ec) { r.setRailParameter("maxAcc", 0.5, ec); },
       R"({"max_acc": 500.0})", 0},
      {"enable 1.0", [](auto& r, auto& ec) { r.setRailParameter("enable", 1.0, ec); },
       R"({"enable": 1.0})", 0},
      {"motorSpeed 3000", [](auto& r, auto& ec) { r.setRailParameter("motorSpeed", 3000, ec); },
       R"({"motor_speed": 3000.0})", 0},
      {"softLimit1 int", [](auto& r, auto& ec) { r.setRailParameter("softLimit1", 2, ec); },
       R"({"soft_limit_upper": 2000.0})", 0},
      {"enable true", [](auto& r, auto& ec) { r.setRailParameter("enable", true, ec); },
       R"({"enable": true})", 0},
      {"name", [](auto& r, auto& ec) { r.setRailParameter("name", std::string("rail A"), ec); },
       R"({"name": "rail A"})", 0},
      {"range",
       [](auto& r, auto& ec) {
         r.setRailParameter("range", std::vector<double>{-0.2, 2.0}, ec);
       },
       R"({"lower": -200.0, "upper": 2000.0})", 0},
      {"softLimit of 3",
       [](auto& r, auto& ec) {
         // The first two numbers are used and the third is ignored; a single number is too few, as
         // "range of 1" shows.
         r.setRailParameter("softLimit", std::vector<double>{1, 2, 3}, ec);
       },
       R"({"soft_limit_lower": 1000.0, "soft_limit_upper": 2000.0})", 0},
      {"double outside", [](auto& r, auto& ec) { r.setRailParameter("speed", 1.0, ec); }, "", 259},
      {"double NaN", [](auto& r, auto& ec) { r.setRailParameter("maxAcc", kNan, ec); }, "", 259},
      {"bool maxSpeed", [](auto& r, auto& ec) { r.setRailParameter("maxSpeed", true, ec); }, "",
       259},
      {"text maxSpeed",
       [](auto& r, auto& ec) { r.setRailParameter("maxSpeed", std::string("x"), ec); }, "", 259},
      {"text outside", [](auto& r, auto& ec) { r.setRailParameter("label", std::string("x"), ec); },
       "", 259},
      {"range of 1",
       [](auto& r, auto& ec) { r.setRailParameter("range", std::vector<double>{1.0}, ec); }, "",
       259},
      {"pair maxSpeed",
       [](auto& r, auto& ec) {
         r.setRailParameter("maxSpeed", std::vector<double>{1, 2}, ec);
       },
       "", 259},
      {"pair NaN",
       [](auto& r, auto& ec) {
         // One NaN is enough to refuse the pair; JSON has no number for it.
         r.setRailParameter("range", std::vector<double>{kNan, 2}, ec);
       },
       "", 259},
      {"frame outside",
       [](auto& r, auto& ec) {
         r.setRailParameter("base", Frame({1, 2, 3}, {0, 0, 0}), ec);
       },
       "", 259},
      {"frame NaN",
       [](auto& r, auto& ec) {
         r.setRailParameter("baseFrame", Frame({1, kNan, 3}, {0, 0, 0}), ec);
       },
       "", 259},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    const std::size_t before = fake_.requests().size();
    std::error_code ec;
    row.write(*robot_, ec);
    EXPECT_EQ(ec, code(row.code));
    if (row.code == 0) {
      const Json::Value params = sent("rail_param");
      EXPECT_EQ(params, parseJson(row.params));
      // Names the member whose JSON type is off: 3000 and 3000.0 are the same number but not the
      // same type.
      for (const std::string& key : params.getMemberNames()) {
        EXPECT_EQ(params[key].type(), parseJson(row.params)[key].type()) << key;
      }
    } else {
      EXPECT_THAT(requestNames(fake_, before), ::testing::IsEmpty());
    }
  }
  // The first row's value is still there after the later writes of other keys, so a write adds to
  // the stored settings and does not replace them.
  EXPECT_EQ(arm_.railParameters()["max_acc"], 500.0);
  fake_.script("s", "rail_param", Script::value(-17407));
  std::error_code ec;
  robot_->setRailParameter("enable", false, ec);
  EXPECT_EQ(ec, code(-17407));
}

// A frame is read through "rail_param" but written by a command of its own, rail.set_rail_frame,
// and is sent unscaled.
TEST_F(SdkRailTest, BaseFrameCommand) {
  const Frame frame({0.5, -1, 2}, {0.1, 0.2, 0.3});
  std::error_code ec;
  robot_->setRailParameter("baseFrame", frame, ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(arm_.railFrame(), parseJson(R"({"trans": [0.5, -1.0, 2.0], "rot": [0.1, 0.2, 0.3]})"));
  EXPECT_TRUE(log_.contains("setRail base frame trans:[0.5, -1, 2], rpy:[0.1, 0.2, 0.3] (0)"));
  // An integer reply is taken as the code itself. An object succeeds if its "data" is true or a
  // non-zero number; false, 0, a text, an array or no "data" at all gives 258. The text "ok" and
  // an empty array count as success.
  const struct {
    const char* answer;
    int code;
  } cases[] = {
      {R"({"data": false})", 258},
      {"0", 0},
      {R"({"data": true})", 0},
      {R"({"data": 2})", 0},
      {R"({"data": 0})", 258},
      {"{}", 258},
      {R"({"data": "yes"})", 258},
      {R"({"data": [true]})", 258},
      {"-4", -4},
      {R"("ok")", 0},
      {"[]", 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.answer);
    fake_.script("c", "rail.set_rail_frame", Script::value(parseJson(row.answer)));
    robot_->setRailParameter("baseFrame", frame, ec);
    EXPECT_EQ(ec, code(row.code));
  }
  EXPECT_TRUE(log_.contains("setRail base frame trans:[0.5, -1, 2], rpy:[0.1, 0.2, 0.3] (258)"));
}

}  // namespace
