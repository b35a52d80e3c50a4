/*
 * Checks what the SDK's value types hold after construction, copy and move. Frame and
 * CartesianPosition are built from lists of 6 or 16 numbers, and other counts must throw with a
 * text that follows the global language setting. The remaining tests cover the finished mark,
 * which has to travel with a value, and the defaults of fresh objects.
 */
#include "kelmon_sdk/types.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "full_info.h"
#include "kelmon_sdk/exception.h"
#include "support/language_scope.h"

namespace {

using kelmon_test::LanguageScope;
using tarvo::CartesianPosition;
using tarvo::Frame;
using tarvo::JointPosition;

constexpr std::array<double, 3> kZero3{};
constexpr std::array<double, 16> kZero16{};

TEST(SdkFrameTest, SixValuesFillTranslationAndAnglesOnly) {
  const Frame frame{1, 2, 3, 0.1, 0.2, 0.3};
  EXPECT_EQ(frame.trans, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(frame.rpy, (std::array<double, 3>{0.1, 0.2, 0.3}));
  // The matrix is not computed from the translation and angles: it stays all zero, so code that
  // reads `pos` cannot rely on it after this constructor.
  EXPECT_EQ(frame.pos, kZero16);
}

TEST(SdkFrameTest, SixteenValuesFillTheMatrixOnlyInRowMajorOrder) {
  const Frame frame{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 1};
  EXPECT_EQ(frame.pos, (std::array<double, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 1}));
  EXPECT_EQ(frame.trans, kZero3);
  EXPECT_EQ(frame.rpy, kZero3);
}

TEST(SdkFrameTest, OtherElementCountsThrowArgumentExceptionWithText15) {
  // Each construction is wrapped in a function so that it runs inside the try block below. The
  // count 0 names an empty initializer list outright, because plain empty braces would choose a
  // default constructor. The last entry shows that CartesianPosition applies the same check and
  // text as Frame.
  const std::vector<std::pair<int, std::function<void()>>> builders = {
      {0, [] { Frame frame(std::initializer_list<double>{}); }},
      {5,
       [] {
         Frame frame{1, 2, 3, 4, 5};
       }},
      {7, [] { Frame frame{1, 2, 3, 4, 5, 6, 7}; }},
      {15, [] { Frame frame{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}; }},
      {7, [] { CartesianPosition position{1, 2, 3, 4, 5, 6, 7}; }},
  };
  // The expected text is the English one; the scope puts the former language back at the end of
  // the test, which the next test depends on.
  LanguageScope english(kelmon_test::kEnglish);
  for (const auto& [count, build] : builders) {
    try {
      build();
      // ADD_FAILURE does not end the test, so the remaining counts are still tried.
      ADD_FAILURE() << count << " values did not throw";
    } catch (const tarvo::ArgumentException& error) {
      EXPECT_STREQ(error.what(), "invalidArguments: Invalid number of elements, should be 6 or 16")
          << count;
    }
  }
}

// Sets no language itself, so it holds only while every earlier test in the process has restored
// the initial one.
TEST(SdkFrameTest, CountErrorIsChineseBeforeAnyLanguageIsChosen) {
  try {
    Frame frame{1, 2};
    FAIL() << "two values did not throw";
  } catch (const tarvo::ArgumentException& error) {
    EXPECT_EQ(std::string(error.what()), "参数错误: 位姿初始化接收6或16个参数");
  }
}

TEST(SdkFinishableTest, MarkIs170AndSurvivesCopyAndMove) {
  // Parentheses matter: braces would choose the initializer list constructor and give the two
  // joints 6 and 0 instead of six zeros.
  JointPosition joints(6, 0.0);
  EXPECT_EQ(joints.isFinished(), 0);
  joints.setFinished();
  EXPECT_EQ(joints.isFinished(), 170);

  JointPosition copy(joints);
  JointPosition moved(std::move(copy));
  JointPosition assigned;
  assigned = moved;
  // `moved` is read after the assignment from it, so this also shows that assigning leaves the
  // source marked. The mark reached it through a copy and then a move.
  EXPECT_EQ(moved.isFinished(), 170);
  EXPECT_EQ(assigned.isFinished(), 170);

  CartesianPosition position{1, 2, 3, 0, 0, 0};
  position.setFinished();
  const CartesianPosition movedPosition(std::move(position));
  EXPECT_EQ(movedPosition.isFinished(), 170);

  tarvo::Torque torque{1.0, 2.0};
  torque.setFinished();
  EXPECT_EQ(tarvo::Torque(torque).isFinished(), 170);
}

TEST(SdkValueDefaultsTest, CartesianPositionIsZeroUnfinishedAndEmpty) {
  const CartesianPosition position;
  EXPECT_EQ(position.isFinished(), 0);
  EXPECT_FALSE(position.hasElbow);
  EXPECT_EQ(position.elbow, 0.0);
  EXPECT_TRUE(position.conf.empty());
  EXPECT_TRUE(position.external.empty());
  EXPECT_EQ(position.pos, kZero16);

  const CartesianPosition fromSix{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(fromSix.pos, kZero16);
  EXPECT_FALSE(fromSix.hasElbow);
}

TEST(SdkValueDefaultsTest, JointPositionConstructors) {
  const JointPosition zeros(6, 0.0);
  EXPECT_EQ(zeros.joints, std::vector<double>(6, 0.0));
  EXPECT_TRUE(zeros.external.empty());
  EXPECT_TRUE(JointPosition(std::initializer_list<double>{}).joints.empty());
  EXPECT_EQ(JointPosition(std::vector<double>{1, 2}).joints, (std::vector<double>{1, 2}));
}

TEST(SdkValueDefaultsTest, ToolsetAndInfoRecords) {
  const tarvo::Toolset toolset;
  EXPECT_EQ(toolset.load.mass, 0.0);
  EXPECT_EQ(toolset.load.cog, kZero3);
  EXPECT_EQ(toolset.load.inertia, kZero3);
  // Both frames of a toolset have to start at zero in all three representations.
  for (const Frame* frame : {&toolset.end, &toolset.ref}) {
    EXPECT_EQ(frame->trans, kZero3);
    EXPECT_EQ(frame->rpy, kZero3);
    EXPECT_EQ(frame->pos, kZero16);
  }

  const tarvo::internal::FullInfo fullInfo;
  EXPECT_EQ(fullInfo.workType, tarvo::WorkType::industrial);
  EXPECT_EQ(fullInfo.info.jointNum, 0);
  EXPECT_TRUE(fullInfo.info.id.empty());
}

}  // namespace
