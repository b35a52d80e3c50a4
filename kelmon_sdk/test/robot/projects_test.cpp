// Projects: the mode test of the project commands, loading, the running options and the
// project list, against the fake arm's projects and replies of other shapes.
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "device_fixture.h"
#include "json_test_util.h"
#include "support/eventually.h"

namespace {

using namespace kelmon_test;
using namespace std::chrono_literals;
using tarvo::MotionControlMode;

class SdkProjectTest : public DeviceTest {
 protected:
  // The switch to the project mode, which creates the project motion controller.
  // Leaving the command queue unwatches its topic without awaiting an answer: the fake has the
  // unwatch before a test counts what follows.
  void createProjectControl() {
    // Counted before the switch: the unwatch can reach the fake as soon as the mode changes, and a
    // later count might already include it, so that the wait below would never see a rise.
    const std::size_t watches = motionTopicWatches();
    std::error_code ec;
    robot_->setMotionControlMode(MotionControlMode::NrtRLTask, ec);
    // A failed ASSERT leaves this helper alone, so the tests call it inside
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_FALSE(ec);
    ASSERT_TRUE(eventually([&] { return motionTopicWatches() > watches; }));
  }

  std::size_t motionTopicWatches() const {
    const std::vector<std::string> names = requestNames(fake_);
    return static_cast<std::size_t>(
        std::count(names.begin(), names.end(), "w move.last_error_with_setting"));
  }
};

using ProjectStep = void (tarvo::BaseRobot::*)(std::error_code&) noexcept;

// The three commands share one signature and so run from one table through member pointers;
// loadProject takes arguments and is called on its own in the tests. pauseProject goes out as
// project.stop.
const struct {
  const char* operation;
  ProjectStep step;
  const char* command;
} kProjectSteps[] = {
    {"ppToMain", &tarvo::BaseRobot::ppToMain, "project.pp.main"},
    {"runProject", &tarvo::BaseRobot::runProject, "project.start"},
    {"pauseProject", &tarvo::BaseRobot::pauseProject, "project.stop"},
};

// In Idle the commands are refused locally: 262, a log line naming the mode, and no request to the
// controller.
TEST_F(SdkProjectTest, CommandsNeedTheProjectMotionController) {
  const std::size_t before = fake_.requests().size();
  std::error_code ec;
  for (const auto& row : kProjectSteps) {
    SCOPED_TRACE(row.operation);
    ((*robot_).*row.step)(ec);
    EXPECT_EQ(ec, code(262));
    EXPECT_TRUE(log_.contains(line(std::string(row.operation) + " control mode error Idle (262)")));
  }
  robot_->loadProject("", {}, ec);  // the mode test comes first
  EXPECT_EQ(ec, code(262));
  EXPECT_TRUE(log_.contains(line("loadProject control mode error Idle (262)")));
  EXPECT_THAT(requestNames(fake_, before), ::testing::IsEmpty());
}

TEST_F(SdkProjectTest, CommandsRunWhileTheControllerExistsInAnyMode) {
  ASSERT_NO_FATAL_FAILURE(createProjectControl());
  std::error_code ec;
  // The project controller, once made, outlives this change to NrtCommand, and the commands ask
  // for its existence and not for the current mode.
  robot_->setMotionControlMode(MotionControlMode::NrtCommand, ec);
  ASSERT_FALSE(ec);
  arm_.addProject("cell", {"t1", "t2"});
  // The tasks are named in the reverse of the order in which they were added, and the arm must get
  // them in the caller's order.
  robot_->loadProject("cell", {"t2", "t1"}, ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(arm_.loadedProject(), parseJson(R"({"name": "cell", "tasks": ["t2", "t1"]})"));
  EXPECT_TRUE(log_.contains(line(R"(loadProject end, name: cell, tasks: ["t2", "t1"] (0))")));
  robot_->ppToMain(ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(arm_.pointerToMainCount(), 1);
  robot_->runProject(ec);
  EXPECT_FALSE(ec);
  EXPECT_TRUE(arm_.projectRunning());
  EXPECT_TRUE(log_.contains(line("runProject end (0)")));
  robot_->pauseProject(ec);
  EXPECT_FALSE(ec);
  EXPECT_FALSE(arm_.projectRunning());
  EXPECT_EQ(sent("project.start"), Json::Value());
}

// Either empty argument gives the same code and the same log line, hence the count of 2, and
// nothing is sent.
TEST_F(SdkProjectTest, LoadRefusesAnEmptyNameOrTaskList) {
  ASSERT_NO_FATAL_FAILURE(createProjectControl());
  const std::size_t before = fake_.requests().size();
  std::error_code ec;
  robot_->loadProject("", {"t1"}, ec);
  EXPECT_EQ(ec, code(259));
  robot_->loadProject("cell", {}, ec);
  EXPECT_EQ(ec, code(259));
  EXPECT_EQ(log_.count(line("loadProject name or task list is empty (259)")), 2u);
  EXPECT_THAT(requestNames(fake_, before), ::testing::IsEmpty());
}

// Answers of every kind to the project commands: integers and reals, nothing else.
TEST_F(SdkProjectTest, CommandAnswersReadAsCodes) {
  ASSERT_NO_FATAL_FAILURE(createProjectControl());
  // Reals are cut toward zero, so -1.7 reads as -1, and a real beyond the range of int, such as
  // 1e20, is 257 rather than a meaningless number. Null, false and the text "0" are no success
  // either.
  const struct {
    const char* answer;
    int code;
  } cases[] = {
      {"0", 0},     {"-60005", -60005}, {"null", 257}, {"true", 257}, {"false", 257},
      {"-1.7", -1}, {R"("0")", 257},    {"[0]", 257},  {"{}", 257},   {"1e20", 257},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.answer);
    for (const auto& step : kProjectSteps) {
      fake_.script("c", step.command, Script::value(parseJson(row.answer)));
      std::error_code ec;
      ((*robot_).*step.step)(ec);
      EXPECT_EQ(ec, code(row.code)) << step.operation;
    }
    fake_.script("c", "project.load", Script::value(parseJson(row.answer)));
    std::error_code ec;
    robot_->loadProject("cell", {"t1"}, ec);
    EXPECT_EQ(ec, code(row.code)) << "loadProject";
  }
  // Shortened after the setup and the table, so that their requests keep the normal limit.
  ScopedLinkTimeouts shortened(testTimeouts(&LinkTimeouts::request, 200ms));
  fake_.script("c", "project.start", Script::silent());
  std::error_code ec;
  robot_->runProject(ec);
  EXPECT_EQ(ec, code(263));
  EXPECT_TRUE(log_.contains(line("runProject end (263)")));
}

// Both ends of the range 0.01 to 1 are allowed. NaN fails every ordered comparison, so a test
// written as "below 0.01 or above 1" would let it through; the rate must be shown to lie inside.
TEST_F(SdkProjectTest, RunningOptionsKeepTheRateInRange) {
  const struct {
    double rate;
    bool sent;
  } cases[] = {
      {0.01, true},
      {1.0, true},
      {0.5, true},
      {0.009, false},
      {1.01, false},
      {std::numeric_limits<double>::quiet_NaN(), false},
      {std::numeric_limits<double>::infinity(), false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.rate);
    const std::size_t before = fake_.requests().size();
    std::error_code ec;
    robot_->setProjectRunningOpt(row.rate, true, ec);
    if (row.sent) {
      EXPECT_FALSE(ec);
      // Compared exactly: the rate has to survive the trip through JSON without rounding.
      EXPECT_EQ(arm_.projectRunParameters()["override"].asDouble(), row.rate);
    } else {
      EXPECT_EQ(ec, code(258));
      EXPECT_THAT(requestNames(fake_, before), ::testing::IsEmpty());
    }
  }
  std::error_code ec;
  // The wire carries the fraction 0.5 and the log the percentage, 50; the line for a refused rate
  // shows the value as given, 1.01.
  robot_->setProjectRunningOpt(0.5, true, ec);
  EXPECT_EQ(arm_.projectRunParameters(), parseJson(R"({"override": 0.5, "loop_mode": true})"));
  EXPECT_TRUE(log_.contains(line("setProjectRunningOpt end, rate: 50, loop: true (0)")));
  EXPECT_TRUE(log_.contains(line("setProjectRunningOpt 1.01 over-range (258)")));
  fake_.script("s", "project.run_param", Script::value(-3));
  robot_->setProjectRunningOpt(0.5, false, ec);
  EXPECT_EQ(ec, code(-3));
}

TEST_F(SdkProjectTest, ListReadsNamedProjectsWithTheirTasks) {
  arm_.addProject("a", {"t1", "t2"});
  arm_.addProject("b", {});
  std::error_code ec;
  std::vector<tarvo::RLProjectInfo> projects = robot_->projectsInfo(ec);
  ASSERT_FALSE(ec);
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_EQ(projects[0].name, "a");
  EXPECT_THAT(projects[0].tasks, ::testing::ElementsAre("t1", "t2"));
  EXPECT_EQ(projects[1].name, "b");
  EXPECT_THAT(projects[1].tasks, ::testing::IsEmpty());

  // An entry with an empty name is left out, so three entries make two projects, and a missing
  // "tasks" reads as no tasks.
  fake_.script("g", "project.list",
               Script::value(parseJson(R"([{"name": ""}, {"name": "a", "tasks": ["t1", "t2"]},
                                           {"name": "b"}])")));
  projects = robot_->projectsInfo(ec);
  ASSERT_FALSE(ec);
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_EQ(projects[0].name, "a");
  EXPECT_THAT(projects[0].tasks, ::testing::ElementsAre("t1", "t2"));
  EXPECT_EQ(projects[1].name, "b");
  EXPECT_THAT(projects[1].tasks, ::testing::IsEmpty());
}

// The answer itself must be an array, or the code is -260; inside it, unusable entries are skipped
// without an error. In the longest row five of the six entries have no text as a name, and "p"
// keeps just "t" out of its three tasks.
TEST_F(SdkProjectTest, ListAnswersOfOtherShapes) {
  const struct {
    const char* answer;
    std::vector<std::string> names;
    std::vector<std::string> firstTasks;
    int code;
  } cases[] = {
      {"{}", {}, {}, -260},
      {"3", {}, {}, -260},
      {R"("a")", {}, {}, -260},
      {"[]", {}, {}, 0},
      {R"([1, "a", [], {"name": 3}, {"name": ["x"]}, {"name": "p", "tasks": [1, "t", {}]}])",
       {"p"},
       {"t"},
       0},
      {R"([{"name": "p", "tasks": "t"}])", {"p"}, {}, 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.answer);
    fake_.script("g", "project.list", Script::value(parseJson(row.answer)));
    std::error_code ec;
    const std::vector<tarvo::RLProjectInfo> projects = robot_->projectsInfo(ec);
    EXPECT_EQ(ec, code(row.code));
    std::vector<std::string> names;
    for (const auto& project : projects) names.push_back(project.name);
    EXPECT_EQ(names, row.names);
    if (!projects.empty()) {
      EXPECT_EQ(projects[0].tasks, row.firstTasks);
    }
  }
  ScopedLinkTimeouts shortened(testTimeouts(&LinkTimeouts::request, 200ms));
  fake_.script("g", "project.list", Script::silent());
  std::error_code ec;
  // An empty list alone does not tell a failure from a controller without projects: "[]" gives 0,
  // and silence gives 263.
  EXPECT_TRUE(robot_->projectsInfo(ec).empty());
  EXPECT_EQ(ec, code(263));
}

}  // namespace
