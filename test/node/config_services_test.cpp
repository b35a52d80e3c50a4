/*
 * Calls the node's configuration handlers directly with request and response objects and checks
 * the answers, the stored force configuration, the log and the dumped files. The handlers report
 * unusable text in different ways: the arm configuration in its YAML answer, the force
 * configuration only in the log while it still answers success. The size and depth checks at the
 * end therefore wrap each handler in a predicate that says whether the text was used. Log counts
 * are only meaningful from the last Clear onwards, so helpers and loops clear the log before the
 * call they judge.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "node_fixtures.h"
#include "service_fixtures.h"
#include "vardek_arm_perception_srvs/srv/arm_perception_common.hpp"
#include "vardek_machine/ros_centre/yaml_input_guard.h"
#include "vardek_machine/utility/vector_log.h"
#include "vardek_protocol/srv/arm_single_force_pos_ctrl_paras.hpp"

namespace node_test {
namespace {

namespace fs = std::filesystem;
using orvis::arm_control::machine::utility::vardekLogInfoStd;
using orvis::arm_control::ros_centre::kMaxYamlInputBytes;
using orvis::arm_control::ros_centre::kMaxYamlInputDepth;
using vardek_arm_perception_srvs::srv::ArmPerceptionCommon;
using vardek_protocol::srv::ArmSingleForcePosCtrlParas;
using Hook = FakeMachine::Hook;

// The "success" and "message" of a YAML answer, keys in their order.
std::vector<std::pair<std::string, std::string>> AnswerOf(const std::string& text) {
  // A vector of pairs rather than a map, so the order of the keys is part of every comparison.
  // Values are read as strings; the boolean true thus becomes "true".
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& entry : YAML::Load(text)) {
    entries.emplace_back(entry.first.as<std::string>(), entry.second.as<std::string>());
  }
  return entries;
}

std::string ArmConfigAnswer(ServiceNode& node, const std::string& text) {
  auto request = std::make_shared<ArmPerceptionCommon::Request>();
  request->request_text = text;
  auto response = std::make_shared<ArmPerceptionCommon::Response>();
  node.ArmConfigSetServiceCall(request, response);
  return response->response_text;
}

// Returns the handler's success flag, which is true even when the lists in `paras` could not be
// used. To learn whether they were, look at StoredForceConfig or at the log.
bool ForceConfigAnswer(ServiceNode& node, int mode, const std::string& paras) {
  auto request = std::make_shared<ArmSingleForcePosCtrlParas::Request>();
  request->mode = mode;
  request->dir = 1;
  // 4.5 and 0.5 are exact in binary, so they can be compared without a tolerance and appear in the
  // log just as written here.
  request->force = 4.5F;
  request->threshold = 0.5F;
  request->paras = paras;
  auto response = std::make_shared<ArmSingleForcePosCtrlParas::Response>();
  node.ArmForceConfigServiceCall(request, response);
  return response->success;
}

// ---- Arm configuration ----------------------------------------------------------------------

struct CollisionCase {
  const char* name;
  const char* text;
  // What the collision hook returns; it has no effect in rows where the hook is not reached.
  bool machine_result;
  bool success;
  const char* message;
  // Either 0 or 1. It separates a refusal by the machine from one made before it, as both give the
  // same message.
  int machine_calls;
};

class ArmConfig : public ServiceTest, public ::testing::WithParamInterface<CollisionCase> {};

// Whatever the text, the answer must be a map holding success and message in that order, even if
// the input itself is not YAML.
TEST_P(ArmConfig, SetsSixCollisionValuesAndAlwaysAnswersAMap) {
  const CollisionCase& c = GetParam();
  devices_.Machine(0)->SetResult(Hook::MyCollisionSet, c.machine_result);
  ASSERT_TRUE(Start({{}, true, false, false}));
  const std::string answer = ArmConfigAnswer(*node_, c.text);
  EXPECT_EQ(AnswerOf(answer),
            (std::vector<std::pair<std::string, std::string>>{
                {"success", c.success ? "true" : "false"}, {"message", c.message}}));
  const auto values = Machine()->GetCalls().collision_values;
  ASSERT_EQ(static_cast<int>(values.size()), c.machine_calls);
  // The rows that reach the machine share one list, so its values can be written here instead of
  // in the table.
  if (c.machine_calls == 1) {
    EXPECT_EQ(values[0], (std::vector<double>{1, 2, 3, 4, 5, 6.5}));
  }
}

// Three kinds of bad input give three answers. A list with five values or a NaN gives "set
// collision failed" without a machine call, a value that is no list or text that does not parse
// gives "internal error", and a missing key gives "no collision_set".
INSTANTIATE_TEST_SUITE_P(
    Table, ArmConfig,
    ::testing::Values(
        CollisionCase{"six_values", "collision_set: [1, 2, 3, 4, 5, 6.5]", true, true, "success",
                      1},
        CollisionCase{"machine_refuses", "collision_set: [1, 2, 3, 4, 5, 6.5]", false, false,
                      "set collision failed", 1},
        CollisionCase{"five_values", "collision_set: [1, 2, 3, 4, 5]", true, false,
                      "set collision failed", 0},
        CollisionCase{"not_a_number", "collision_set: [1, 2, .nan, 4, 5, 6]", true, false,
                      "set collision failed", 0},
        CollisionCase{"a_word", "collision_set: high", true, false, "internal error", 0},
        CollisionCase{"not_yaml", "collision_set: [1, 2", true, false, "internal error", 0},
        CollisionCase{"no_key", "other: 1", true, false, "no collision_set", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Force configuration --------------------------------------------------------------------

using ForceConfigService = ServiceTest;

// All cases run on one node, so they also show that a call starts from the defaults and not from
// the previous configuration: the second case expects the default Cartesian lists although the
// first has just stored its own.
TEST_F(ForceConfigService, StoresTheListsOfItsModeOrTheDefaults) {
  struct Case {
    int mode;
    std::string paras;
    std::vector<double> cat_stiff, cat_force, joint_stiff, joint_trq;
    // True when a "no paras in" line is expected, that is, when the lists needed by the mode are
    // not both there.
    bool unusable;
  };
  // The Cartesian lists fall back to six times 1500 and six times 20, whereas the joint lists fall
  // back to empty ones.
  const std::vector<double> stiff_default(6, 1500.0);
  const std::vector<double> force_default(6, 20.0);
  const std::vector<Case> cases = {
      {1,
       "cat_stiff: [1, 2, 3, 4, 5, 6]\ncat_force: [6, 5, 4, 3, 2, 1]",
       {1, 2, 3, 4, 5, 6},
       {6, 5, 4, 3, 2, 1},
       {},
       {},
       false},
      {0,
       "joint_stiff: [7, 7]\njoint_trq: [8, 8]",
       stiff_default,
       force_default,
       {7, 7},
       {8, 8},
       false},
      {0, "", stiff_default, force_default, {}, {}, true},
      // Both lists or neither.
      {2, "cat_stiff: [1, 2, 3, 4, 5, 6]", stiff_default, force_default, {}, {}, true},
  };
  ASSERT_TRUE(Start({{}, true, false, false}));
  for (const Case& c : cases) {
    // Without this the counts below would include the lines of earlier cases.
    log_.Clear();
    EXPECT_TRUE(ForceConfigAnswer(*node_, c.mode, c.paras)) << c.paras;
    const auto stored = node_->StoredForceConfig();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->mode, c.mode);
    EXPECT_EQ(stored->dir, 1);
    EXPECT_EQ(stored->force, 4.5F);
    EXPECT_EQ(stored->cat_stiff, c.cat_stiff) << c.paras;
    EXPECT_EQ(stored->cat_force, c.cat_force) << c.paras;
    EXPECT_EQ(stored->joint_stiff, c.joint_stiff) << c.paras;
    EXPECT_EQ(stored->joint_trq, c.joint_trq) << c.paras;
    EXPECT_EQ(CountLines(log_, "no paras in "), c.unusable ? 1 : 0) << c.paras;
    EXPECT_EQ(CountLines(log_, "call force config success!!!"), 1);
  }
  // The loop ended with a mode 2 case and its log was not cleared since, so the line for mode 0 is
  // counted exactly once below.
  ForceConfigAnswer(*node_, 0, "");
  const std::vector<std::string> messages = Messages(log_);
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "cat_stiff: 1500, 1500, 1500, 1500, 1500, 1500, "),
            messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "cat_force: 20, 20, 20, 20, 20, 20, "),
            messages.end());
  EXPECT_EQ(CountLines(log_, "mode 0 force 4.5 dir 1 threshold 0.5 paras "), 1);
}

// The second call replaces the stored lists, while a configuration fetched earlier keeps its
// values.
TEST_F(ForceConfigService, TheLastOfTwoConfigurationsWins) {
  ASSERT_TRUE(Start({{}, true, false, false}));
  ForceConfigAnswer(*node_, 1, "cat_stiff: [1, 1, 1, 1, 1, 1]\ncat_force: [1, 1, 1, 1, 1, 1]");
  const auto first = node_->StoredForceConfig();
  ForceConfigAnswer(*node_, 1, "cat_stiff: [2, 2, 2, 2, 2, 2]\ncat_force: [2, 2, 2, 2, 2, 2]");
  const auto second = node_->StoredForceConfig();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(second->cat_stiff, std::vector<double>(6, 2.0));
  EXPECT_EQ(first->cat_stiff, std::vector<double>(6, 1.0));  // a copy, left as it was
}

TEST(VectorLog, ListsEachValueAsAStreamWritesItFollowedByAComma) {
  test_support::LogCapture log;
  // The values show the default stream format with six significant digits: 1500 has no decimals
  // and 1234567 becomes 1.23457e+06. The separator also follows the last value, so an empty list
  // leaves just the name and colon.
  vardekLogInfoStd("cat_stiff", {1500, 0.1, 1234567.0, -2.5});
  vardekLogInfoStd("empty", {});
  EXPECT_EQ(Messages(log),
            (std::vector<std::string>{"cat_stiff: 1500, 0.1, 1.23457e+06, -2.5, ", "empty: "}));
}

// ---- The force point-to-point dump ----------------------------------------------------------

using ForceP2PDump = ServiceTest;

TEST_F(ForceP2PDump, WritesTheRequestInANewFolderEachTime) {
  ASSERT_TRUE(Start({{}, true, false, false}));
  ArmSingleForcePosCtrlParas::Request request;
  request.mode = 1;
  request.dir = 2;
  request.force = 7.25F;
  request.threshold = 0.5F;
  request.paras = "cat_stiff: [1, 2, 3, 4, 5, 6]";
  // Two dumps of the same request right after each other, so their folders would usually get the
  // same time-based name.
  node_->DumpForceP2PRequest(request);
  node_->DumpForceP2PRequest(request);
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(sandbox_.SaveInputPath() / "force_p2p")) {
    folders.push_back(entry.path());
  }
  // A name sorts before a longer one that begins with it, so the folder without the suffix comes
  // first.
  std::sort(folders.begin(), folders.end());
  ASSERT_EQ(folders.size(), 2u);
  // Within one second the second folder takes the first name with "_1".
  const std::string first = folders[0].filename().string();
  const std::string second = folders[1].filename().string();
  // If the clock moved on to the next second between the dumps, both names have the same length
  // and no suffix is expected. The test holds in either case.
  if (second.size() > first.size()) {
    EXPECT_EQ(second, first + "_1");
  }

  const YAML::Node dump = YAML::LoadFile((folders[1] / "force_p2p.yaml").string());
  std::vector<std::string> keys;
  for (const auto& entry : dump) keys.push_back(entry.first.as<std::string>());
  // The keys are compared as a list, so their order in the file is checked too.
  EXPECT_EQ(keys, (std::vector<std::string>{"force", "paras", "mode", "dir", "threshold"}));
  EXPECT_EQ(dump["force"].as<float>(), 7.25F);
  EXPECT_EQ(dump["paras"].as<std::string>(), request.paras);
  EXPECT_EQ(dump["mode"].as<int>(), 1);
  EXPECT_EQ(dump["dir"].as<int>(), 2);
  EXPECT_EQ(dump["threshold"].as<float>(), 0.5F);
}

TEST_F(ForceP2PDump, WithoutSaveInputNothingIsWritten) {
  ASSERT_TRUE(Start({{"-p", "save_input:=false"}, true, false, false}));
  node_->DumpForceP2PRequest(ArmSingleForcePosCtrlParas::Request());
  EXPECT_FALSE(fs::exists(sandbox_.SaveInputPath() / "force_p2p"));
}

// ---- Bounds on request YAML, across the handlers that parse it ------------------------------

// `text` padded with a comment to exactly `size` bytes.
std::string PaddedTo(std::string text, std::size_t size) {
  // The "#" and the newline account for the 2: a text of 10 bytes padded to 20 gets 8 fill
  // characters, 10 + 1 + 8 + 1. `text` must end in a newline, so that the comment has its own
  // line, and be at least 2 bytes shorter than `size`, or the unsigned subtraction wraps around.
  text += "#" + std::string(size - text.size() - 2, 'x') + "\n";
  return text;
}

std::string NestedTooDeep() {
  // One bracket more than the limit on each side. The brackets match, so the text is valid YAML
  // and only its depth can be the reason for a refusal.
  return std::string(kMaxYamlInputDepth + 1, '[') + "1" + std::string(kMaxYamlInputDepth + 1, ']');
}

struct GuardCase {
  const char* name;
  // Text the handler can use, ending in a newline as PaddedTo needs it.
  const char* accepted_text;
  // Runs the handler on `text`; true when the text was used.
  std::function<bool(ServiceNode&, test_support::LogCapture&, const std::string&)> used;
};

class YamlBounds : public ServiceTest, public ::testing::WithParamInterface<GuardCase> {};

// The padding is a YAML comment and leaves the content unchanged, so the accepted and the refused
// text differ only in size. The limit is inclusive: exactly kMaxYamlInputBytes pass, one more byte
// does not.
TEST_P(YamlBounds, RefuseTextBeyondTheBoundsWithTheHandlersErrorAnswer) {
  const GuardCase& c = GetParam();
  ASSERT_TRUE(Start({{"-p", "save_input:=false"}, true, false, false}));
  const std::string exact = PaddedTo(c.accepted_text, kMaxYamlInputBytes);
  ASSERT_EQ(exact.size(), kMaxYamlInputBytes);
  EXPECT_TRUE(c.used(*node_, log_, exact)) << "exactly the largest text";
  EXPECT_FALSE(c.used(*node_, log_, PaddedTo(c.accepted_text, kMaxYamlInputBytes + 1)))
      << "one byte more";
  EXPECT_FALSE(c.used(*node_, log_, NestedTooDeep())) << "too deep";
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, YamlBounds,
    ::testing::Values(
        GuardCase{"force_p2p", "cat_stiff: [1, 2, 3, 4, 5, 6]\ncat_force: [1, 2, 3, 4, 5, 6]\n",
                  [](ServiceNode& node, test_support::LogCapture& log, const std::string& text) {
                    auto request = std::make_shared<ArmSingleForcePosCtrlParas::Request>();
                    request->mode = 1;
                    request->paras = text;
                    auto response = std::make_shared<ArmSingleForcePosCtrlParas::Response>();
                    // The counts below must cover this call alone, since the predicate runs three
                    // times on the same log.
                    log.Clear();
                    node.ForceP2PServiceCall(request, response);
                    // Both fragments are needed: the first appears for missing lists as well, the
                    // second gives the reason as one that concerns the text.
                    const bool refused = CountLines(log, "no paras in ") == 1 &&
                                         CountLines(log, " error is text ") == 1;
                    return response->success && !refused;
                  }},
        GuardCase{"force_config", "cat_stiff: [1, 2, 3, 4, 5, 6]\ncat_force: [1, 2, 3, 4, 5, 6]\n",
                  [](ServiceNode& node, test_support::LogCapture& log, const std::string& text) {
                    log.Clear();
                    const bool answered = ForceConfigAnswer(node, 1, text);
                    // The answer is true even for refused text, so the refusal is read from the
                    // log and from the stored default of 1500, a value the accepted text does not
                    // contain.
                    const bool refused =
                        CountLines(log, "no paras in ") == 1 &&
                        node.StoredForceConfig()->cat_stiff == std::vector<double>(6, 1500.0);
                    return answered && !refused;
                  }},
        GuardCase{"arm_config", "collision_set: [1, 2, 3, 4, 5, 6]\n",
                  [](ServiceNode& node, test_support::LogCapture&, const std::string& text) {
                    const auto answer = AnswerOf(ArmConfigAnswer(node, text));
                    // The message is at index 1 and the success flag at index 0, which relies on
                    // the fixed key order of the answer.
                    if (answer.at(1).second == "internal error") return false;
                    return answer.at(0).second == "true";
                  }},
        GuardCase{"motor_ctrl", "torque: 5\n",
                  [](ServiceNode& node, test_support::LogCapture&, const std::string& text) {
                    auto request = std::make_shared<ArmPerceptionCommon::Request>();
                    request->request_text = text;
                    auto response = std::make_shared<ArmPerceptionCommon::Response>();
                    node.MotorCtrlServiceCall(request, response);
                    // Parsed: the speed write was tried (the fake tool does not answer).
                    return AnswerOf(response->response_text).at(1).second == "set speed failed.";
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace node_test
