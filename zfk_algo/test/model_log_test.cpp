// The library's log switches and its one logging path, seen through a refused soft limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "g3log_capture.h"
#include "modelling/joint_model/joint_model.h"
#include "modelling/model_log.h"

namespace {

// Uses a joint whose hard upper limit is 1.5 as a trigger: asking for a soft limit of 2.0 is
// refused, and each refusal offers one line to the log. The tests then vary what stands between
// the refusal and the capture, namely the library's own switches and the g3log level, and check
// that the refusal itself stays the same.
Model::JointModel JointWithHardUpperLimit(double limit) {
  Model::JointKinematicLimits limits;
  limits.max_pos_allowed = limit;
  limits.max_pos = limit;
  return Model::JointModel("robot_joint", limits);
}

class ModelLog : public testing::Test {
 protected:
  // Switches and levels are global, so both are restored here or later tests would lose their
  // lines.
  void TearDown() override {
    ModelLogOn();
    g3::log_levels::enable(Model::log_levels::ERROR);
  }
  g3log_test::G3logCapture capture_;
};

TEST_F(ModelLog, RefusalIsLoggedAtTheLibraryErrorLevelWithItsCallSite) {
  auto joint = JointWithHardUpperLimit(1.5);
  EXPECT_FALSE(joint.SetSoftUpperPos(2.0));
  const auto lines = capture_.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "SetValue = 2, max_pos_allowed = 1.5\n");
  EXPECT_EQ(lines[0].level, spdlog::level::err);
  EXPECT_THAT(lines[0].file, testing::EndsWith("src/modelling/joint_model/joint_model.cpp"));
  EXPECT_THAT(lines[0].function, testing::HasSubstr("SetSoftUpperPos"));
}

TEST_F(ModelLog, SwitchFunctionsSetBothSwitches) {
  struct Case {
    void (*apply)();
    bool model;
    bool aux;
  };
  // The cases run in order on shared state, so the last two start from what the earlier ones left.
  const Case cases[] = {{ModelLogOff, false, false},
                        {ModelLogOn, true, true},
                        {ModelLogErrorsOnly, true, false},
                        {ModelAuxOn, true, true},
                        {ModelAuxOff, true, false}};
  for (const auto& c : cases) {
    c.apply();
    EXPECT_EQ(IsModelLogOn(), c.model);
    EXPECT_EQ(IsModelAuxOn(), c.aux);
  }
}

TEST_F(ModelLog, OffSilencesTheLibraryButNotTheResult) {
  auto joint = JointWithHardUpperLimit(1.5);
  ModelLogOff();
  EXPECT_FALSE(joint.SetSoftUpperPos(2.0));
  // One below the lowest allowed position, so the lower setter refuses too.
  EXPECT_FALSE(joint.SetSoftLowerPos(-1.0 + joint.GetLimits().min_pos_allowed));
  EXPECT_EQ(joint.GetLimits().max_pos, 1.5);
  EXPECT_TRUE(capture_.Lines().empty());

  ModelLogErrorsOnly();
  EXPECT_FALSE(joint.SetSoftUpperPos(2.0));
  // Only this refusal is counted, since the capture was still empty before the switch.
  EXPECT_EQ(capture_.Lines().size(), 1u);
}

TEST_F(ModelLog, LevelDisabledInG3logGivesNoLine) {
  auto joint = JointWithHardUpperLimit(1.5);
  // The library's switches stay on here, so the disabled level alone suppresses the line.
  g3::log_levels::disable(Model::log_levels::ERROR);
  EXPECT_FALSE(joint.SetSoftUpperPos(2.0));
  EXPECT_TRUE(capture_.Lines().empty());
}

}  // namespace
