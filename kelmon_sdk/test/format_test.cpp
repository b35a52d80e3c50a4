/*
 * Pins the text that fmt gives for the SDK's value types, enumerations and, before fmt 10, error
 * codes. Each table pairs a formatted string with the expected one, and a loop compares them. The
 * tables cover what a text leaves out, what stands in for a value outside an enumeration, and
 * which types obey a width. The tests share no state and need no controller.
 */
#include "kelmon_sdk/format.h"

#include <gtest/gtest.h>

#include <string>

#include "kelmon_sdk/error_code.h"

namespace {

using namespace tarvo;

TEST(SdkValueFormatTest, TextForms) {
  CartesianPosition withConf{1, 2, 3, 0.5, 0, 0};
  // Of these three fields only conf reaches the text; elbow and external are set to show that they
  // are left out, as are the three sevens of the load below.
  withConf.conf = {1, 0, 2};
  withConf.elbow = 9;
  withConf.external = {8};
  const Load load(1.5, {0, 0, 0.25}, {7, 7, 7});
  using Offset = CartesianPosition::Offset;
  const Frame shift({0.1, 0, 0}, {0, 0, 0});

  // A tool set prints its load last although it is passed first. A default offset prints nothing,
  // while an offset of unknown type keeps its label and frame and loses only the type's name.
  const std::pair<std::string, std::string> cases[] = {
      {fmt::format("{}", Frame()), "trans:[0, 0, 0], rpy:[0, 0, 0]"},
      {fmt::format("{}", CartesianPosition{1, 2, 3, 0.5, 0, 0}),
       "trans:[1, 2, 3], rpy:[0.5, 0, 0]"},
      {fmt::format("{}", withConf), "trans:[1, 2, 3], rpy:[0.5, 0, 0], conf:[1, 0, 2]"},
      {fmt::format("{}", load), "m:1.5, cog:[0, 0, 0.25]"},
      {fmt::format("{}", Toolset(load, shift, Frame())),
       "end:trans:[0.1, 0, 0], rpy:[0, 0, 0], ref:trans:[0, 0, 0], rpy:[0, 0, 0], "
       "load:m:1.5, cog:[0, 0, 0.25]"},
      {fmt::format("{}", Offset()), ""},
      {fmt::format("{}", Offset(Offset::relTool, shift)),
       "offset:relTool trans:[0.1, 0, 0], rpy:[0, 0, 0]"},
      {fmt::format("{}", Offset(Offset::offs, shift)),
       "offset:offs trans:[0.1, 0, 0], rpy:[0, 0, 0]"},
      {fmt::format("{}", Offset(static_cast<Offset::Type>(9), shift)),
       "offset: trans:[0.1, 0, 0], rpy:[0, 0, 0]"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports all the wrong rows.
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(SdkEnumFormatTest, NamesAndFallbacks) {
  // The fallback differs by type: unknown for OperateMode, Idle for MotionControlMode, invalid for
  // the others here. The text Idle therefore does not prove that the mode is Idle. Casts below and
  // above the named values check both ends.
  const std::pair<std::string, std::string> cases[] = {
      {fmt::format("{}", OperateMode::manual), "manual"},
      {fmt::format("{}", OperateMode::automatic), "auto"},
      {fmt::format("{}", static_cast<OperateMode>(-1)), "unknown"},
      {fmt::format("{}", MotionControlMode::RtCommand), "RtCommand"},
      {fmt::format("{}", static_cast<MotionControlMode>(7)), "Idle"},
      {fmt::format("{}", StopLevel::suppleStop), "suppleStop"},
      {fmt::format("{}", static_cast<StopLevel>(4)), "invalid"},
      {fmt::format("{}", DragParameter::cartesianSpace), "cartesianSpace"},
      {fmt::format("{}", static_cast<DragParameter::Space>(2)), "invalid"},
      {fmt::format("{}", DragParameter::freely), "freely"},
      {fmt::format("{}", static_cast<DragParameter::Type>(-3)), "invalid"},
      {fmt::format("{}", dorselOpt::supply12v), "12v"},
      {fmt::format("{}", dorselOpt::supply24v), "24v"},
      {fmt::format("{}", static_cast<dorselOpt::Vout>(4)), "invalid"},
      {fmt::format("{}", AvoidSingularityMethod::jointWay), "jointWay"},
      {fmt::format("{}", static_cast<AvoidSingularityMethod>(3)), "invalid"},
      {fmt::format("{}", JogOpt::baseParallel), "baseParallel"},
      {fmt::format("{}", static_cast<JogOpt::Space>(-1)), "invalid"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(SdkEnumFormatTest, WidthAppliesOnlyToStringFormattedEnumerations) {
  // The first three types pad: manual has 6 letters, so width 8 adds 2 spaces, and world in width
  // 9 gets 2 stars on each side. The bar after wrist makes the trailing spaces visible. The other
  // types accept the width but print the bare name.
  const std::pair<std::string, std::string> cases[] = {
      {fmt::format("{:>8}", OperateMode::manual), "  manual"},
      {fmt::format("{:<7}|", AvoidSingularityMethod::wrist), "wrist  |"},
      {fmt::format("{:*^9}", JogOpt::world), "**world**"},
      {fmt::format("{:>8}", StopLevel::stop0), "stop0"},
      {fmt::format("{:>12}", MotionControlMode::Idle), "Idle"},
      {fmt::format("{:>6}", dorselOpt::off), "off"},
      {fmt::format("{:>16}", DragParameter::jointSpace), "jointSpace"},
      {fmt::format("{:>16}", DragParameter::rotationOnly), "rotationOnly"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

// fmt 10 and later format error codes themselves.
#if FMT_VERSION < 100000
TEST(SdkErrorCodeFormatTest, PrintsTheValueAlone) {
  // The category is left out, unlike the standard stream output, which writes its name and a colon
  // before the value.
  EXPECT_EQ(fmt::format("{}", internal::make_error_code(258)), "258");
  EXPECT_EQ(fmt::format("{}", internal::make_error_code(-50001)), "-50001");
  EXPECT_EQ(fmt::format("{}", std::error_code()), "0");
}
#endif

}  // namespace
