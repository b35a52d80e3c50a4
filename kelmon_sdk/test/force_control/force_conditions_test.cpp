// The wait conditions: the reply wait they leave for waitCondition, and the wait itself.
#include <gmock/gmock.h>

#include "force_control/force_control_fixture.h"
#include "kelmon_sdk/force_control.h"

namespace kelmon_test {
namespace {

using Six = std::array<double, 6>;

// Checks how accepted force, torque and pose-box conditions shorten the reply wait that
// waitCondition uses, and how that wait ends. The setters log the current wait and the tests read
// it back from there; waitCondition is judged by its error code and its start and finish lines.
// The wait stays in the control object, so the order of calls within a test matters.
class ForceConditionsTest : public ForceControlTest {
 protected:
  // The wait the last condition line shows, after "timeout:<argument>|".
  std::string lastWait(const std::string& operation) {
    const std::vector<std::string> lines = globalLogLines("| " + operation + " ");
    if (lines.empty()) return "";
    const std::string& line = lines.back();
    // Without a timeout in the line both finds give npos, and npos + 1 wraps to 0, so the first
    // word of the line comes back.
    const std::size_t start = line.find('|', line.find("timeout:")) + 1;
    return line.substr(start, line.find(' ', start) - start);
  }
};

TEST_F(ForceConditionsTest, AcceptedConditionsShortenTheWait) {
  const Six range{-1, 1, -1, 1, -1, 1};
  std::error_code ec;
  control_->setForceCondition(range, true, 10, ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(lastWait("setForceCondition"), "15000000000ns");
  control_->setTorqueCondition(range, false, 100, ec);
  EXPECT_EQ(lastWait("setTorqueCondition"), "15000000000ns") << "only lowered";
  // The waits fit rounding up to whole seconds plus 5: 10 gave 15 s, 100 would give 105 s and is
  // not taken, and 2.2 gives 3 + 5 = 8 s.
  control_->setPoseBoxCondition(tarvo::Frame(), range, true, 2.2, ec);
  EXPECT_EQ(lastWait("setPoseBoxCondition"), "8000000000ns");

  control_->setForceCondition(range, true, 0.5, ec);
  EXPECT_EQ(ec, code(258));
  controller_.answer("eci.fc.set", -3);
  control_->setForceCondition(range, true, 1, ec);
  EXPECT_EQ(ec, code(-3));
  // The accepted call above logged 15 s, so this 8 s comes from a refused call, which is logged
  // too.
  EXPECT_EQ(lastWait("setForceCondition"), "8000000000ns") << "refusals change nothing";
  EXPECT_THAT(globalLogLines("setPoseBoxCondition frame:trans:[0, 0, 0], rpy:[0, 0, 0], "
                             "box:[-1, 1, -1, 1, -1, 1], inside:true, timeout:2.2|"),
              ::testing::SizeIs(1));
}

// A fresh object waits its own 600 s, not the link's request wait.
TEST_F(ForceConditionsTest, WaitOutlastsTheRequestWait) {
  ScopedLinkTimeouts shortWait(testTimeouts(&LinkTimeouts::request, 1s));
  fake_.script("c", "eci.fc.cond", Script::value(0).after(2000ms));
  const std::size_t started = globalLogLines("| Execute waitCondition").size();
  const std::size_t finished = globalLogLines("| waitCondition finish (0)").size();
  std::error_code ec = code(99);
  control_->waitCondition(ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(globalLogLines("| Execute waitCondition").size(), started + 1);
  EXPECT_EQ(globalLogLines("| waitCondition finish (0)").size(), finished + 1);
}

TEST_F(ForceConditionsTest, WaitEndsAfterTheConditionsWait) {
  std::error_code ec;
  control_->setForceCondition(Six{}, true, 1, ec);
  // Going on after a refusal would leave the long initial wait to run against a silent controller.
  ASSERT_FALSE(ec);
  fake_.script("c", "eci.fc.cond", Script::silent());
  const std::size_t finished = globalLogLines("| waitCondition finish (263)").size();
  control_->waitCondition(ec);
  EXPECT_EQ(ec, code(263));
  EXPECT_EQ(globalLogLines("| waitCondition finish (263)").size(), finished + 1);
}

}  // namespace
}  // namespace kelmon_test
