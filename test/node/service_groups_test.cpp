/*
 * Checks through real service calls which of the driver's callbacks can run beside each other,
 * which names and types it offers, and that each service answers on the simulated arm. The
 * callback tests share one course: a move is set to hold, the node starts, the move is sent
 * without waiting, and once the fake machine has counted it another service is called. The move
 * then ends either through the emergency stop or through ReleaseHeldCalls, and its stored future
 * shows whether it was still running in between.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "node_fixtures.h"
#include "service_fixtures.h"
#include "std_srvs/srv/set_bool.hpp"
#include "vardek_arm_perception_srvs/srv/arm_perception_common.hpp"
#include "vardek_protocol/msg/tool_status.hpp"
#include "vardek_protocol/srv/arm_single_force_pos_ctrl_paras.hpp"
#include "vardek_protocol/srv/armdh_paras.hpp"
#include "vardek_protocol/srv/ctrl_tool.hpp"
#include "vardek_protocol/srv/jog_position_move.hpp"
#include "vardek_protocol/srv/one_objective_joint.hpp"

namespace node_test {
namespace {

using std_srvs::srv::SetBool;
using vardek_arm_perception_srvs::srv::ArmPerceptionCommon;
using vardek_protocol::msg::ToolStatus;
using vardek_protocol::srv::ArmdhParas;
using vardek_protocol::srv::ArmSingleForcePosCtrlParas;
using vardek_protocol::srv::CtrlTool;
using vardek_protocol::srv::JogPositionMove;
using vardek_protocol::srv::OneObjectiveJoint;
using Hook = FakeMachine::Hook;

// Polls without blocking. It tells that no answer has come by now, so the tests call it after
// something else has been answered.
template <typename Future>
bool Pending(const Future& future) {
  return future.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

// ---- Callback groups ------------------------------------------------------------------------

// Moves on the fake arm run until a stop ends them or the test lets them end.
class CallbackGroups : public ServiceTest {
 protected:
  // Makes `hook` a move that holds until a stop and then answers `result`.
  void HoldMove(Hook hook, bool result) {
    // Type 0 is the machine that the node drives under Start's default use_sim. The tests call
    // this before Start, so the hold is in place before a move can arrive.
    devices_.Machine(0)->SetResult(hook, result);
    devices_.Machine(0)->SetHoldUntilStop(hook, true);
  }

  // True engages the stop, false releases it. Blocks for the answer and gives null on a time-out,
  // which callers check before they read it.
  std::shared_ptr<SetBool::Response> EStop(bool engage) {
    SetBool::Request request;
    request.data = engage;
    return Call<SetBool>("/robot/estop_service", request);
  }

  // The machine calls from the `first`-th on, without the tool-status timer's RS485 reads.
  std::vector<Hook> ArmCallsFrom(size_t first) const {
    // The timer's reads fall at unpredictable places between the arm's calls and would spoil an
    // exact comparison. With `first` 7 and the later calls MyEStop, MyRS485Reader, MyStopMotion,
    // MyReset, the result is the three without the reader. A `first` at the end of the order gives
    // an empty list.
    const std::vector<Hook> order = Machine()->GetCalls().order;
    std::vector<Hook> calls;
    for (size_t i = first; i < order.size(); ++i) {
      if (order[i] != Hook::MyRS485Reader) calls.push_back(order[i]);
    }
    return calls;
  }
};

TEST_F(CallbackGroups, AnEngagedEStopIsAnsweredDuringAForceMoveThatThenEndsAndNothingFollows) {
  HoldMove(Hook::MyForceP2P, false);  // the arm's move fails when it is stopped
  ASSERT_TRUE(Start({{"-p", "save_input:=false"}}));
  const auto move =
      Send<ArmSingleForcePosCtrlParas>("/robot/force_p2p_service", ForceMoveRequest());
  // The move must have reached the machine, or the stop would come before there is anything to
  // end.
  ASSERT_TRUE(WaitUntil([&] { return Machine()->Count(Hook::MyForceP2P) == 1; }));
  // Counted once the move has begun, so the move's own call stays out of the list compared below.
  const size_t calls_before = Machine()->GetCalls().order.size();
  const auto e_stop = EStop(true);  // only its stop can end the move
  ASSERT_TRUE(e_stop);
  EXPECT_TRUE(e_stop->success);
  ASSERT_EQ(move.wait_for(kServiceTimeout), std::future_status::ready);
  EXPECT_FALSE(move.get()->success);
  // Read after the move has answered, so a call its handler made after the stop, such as a second
  // move, would be in the list and break the exact match.
  EXPECT_EQ(ArmCallsFrom(calls_before),
            (std::vector<Hook>{Hook::MyEStop, Hook::MyStopMotion, Hook::MyReset}));
}

TEST_F(CallbackGroups, AnEngagedEStopIsAnsweredDuringAJointMoveThatThenEndsAndNothingFollows) {
  HoldMove(Hook::MyMoveJ, false);
  ASSERT_TRUE(Start({{"-p", "save_input:=false"}}));
  const auto move = Send<OneObjectiveJoint>("/robot/movj_service", JointMoveRequest());
  ASSERT_TRUE(WaitUntil([&] { return Machine()->Count(Hook::MyMoveJ) == 1; }));
  const size_t calls_before = Machine()->GetCalls().order.size();
  const auto e_stop = EStop(true);
  ASSERT_TRUE(e_stop);
  EXPECT_TRUE(e_stop->success);
  ASSERT_EQ(move.wait_for(kServiceTimeout), std::future_status::ready);
  // This service answers with a number: -1 for the stopped move, against 0 for one that runs to
  // its end.
  EXPECT_EQ(move.get()->result, -1);
  // A retry of the move would follow the reset.
  EXPECT_EQ(ArmCallsFrom(calls_before),
            (std::vector<Hook>{Hook::MyEStop, Hook::MyStopMotion, Hook::MyReset}));
}

TEST_F(CallbackGroups, AReleaseIsAnsweredDuringALongForceMoveThatGoesOn) {
  // The move is to succeed this time, since the test lets it finish and no stop ends it.
  HoldMove(Hook::MyForceP2P, true);
  ASSERT_TRUE(Start({{"-p", "save_input:=false"}}));
  const auto statuses = capture_->Capture<ToolStatus>("/robot/tool_status_topic");
  const auto move =
      Send<ArmSingleForcePosCtrlParas>("/robot/force_p2p_service", ForceMoveRequest());
  ASSERT_TRUE(WaitUntil([&] { return Machine()->Count(Hook::MyForceP2P) == 1; }));
  // Taken with the move already running, so that only statuses published beside it count: from 12,
  // say, the wait below needs 17.
  const size_t statuses_before = statuses->Count();
  // The DH query shares the general services group with the move and waits for it.
  const auto dh = Send<ArmdhParas>("/robot/get_DH_para_service", ArmdhParas::Request());
  const auto e_stop = EStop(false);
  ASSERT_TRUE(e_stop);
  EXPECT_TRUE(e_stop->success);
  // The tool-status timer keeps running beside the move.
  EXPECT_TRUE(WaitUntil([&] { return statuses->Count() - statuses_before >= 5; }));
  EXPECT_TRUE(Pending(move));
  // The query was sent before the release and has had the time of five more statuses, yet it is
  // unanswered while the move holds its group.
  EXPECT_TRUE(Pending(dh));
  // Lets the held move return the result set in HoldMove; the query can be served after that.
  Machine()->ReleaseHeldCalls();
  ASSERT_EQ(move.wait_for(kServiceTimeout), std::future_status::ready);
  EXPECT_TRUE(move.get()->success);
  EXPECT_EQ(dh.wait_for(kServiceTimeout), std::future_status::ready);
}

TEST_F(CallbackGroups, AReleaseIsAnsweredDuringAJointMoveThatGoesOn) {
  HoldMove(Hook::MyMoveJ, true);
  ASSERT_TRUE(Start({{"-p", "save_input:=false"}}));
  const auto move = Send<OneObjectiveJoint>("/robot/movj_service", JointMoveRequest());
  ASSERT_TRUE(WaitUntil([&] { return Machine()->Count(Hook::MyMoveJ) == 1; }));
  const auto e_stop = EStop(false);
  ASSERT_TRUE(e_stop);
  EXPECT_TRUE(e_stop->success);
  // The release has been answered by now, so it neither waited for the move nor ended it.
  EXPECT_TRUE(Pending(move));
  // The drag service is in another group than the joint move: answered beside it, its switch-off
  // refused, and the move goes on.
  const auto drag = Call<SetBool>("/robot/drag_service", SetBool::Request());
  ASSERT_TRUE(drag);
  EXPECT_FALSE(drag->success);
  EXPECT_TRUE(Pending(move));
  Machine()->ReleaseHeldCalls();
  ASSERT_EQ(move.wait_for(kServiceTimeout), std::future_status::ready);
  // Success shows that neither the release nor the refused drag call disturbed the move.
  EXPECT_EQ(move.get()->result, 0);
}

// ---- The graph ------------------------------------------------------------------------------

using ServiceGraph = ServiceTest;

TEST_F(ServiceGraph, OffersElevenServicesAndThreeSubscriptionsUnderTheirDefaultNames) {
  // The fields are arguments, use_sim, simulated_arm and spin. Nothing is spun, because the graph
  // is asked of the node directly and no callback has to run.
  ASSERT_TRUE(Start({{}, true, false, false}));
  const std::map<std::string, std::string> services = {
      {"/robot/canfd_open", "std_srvs/srv/SetBool"},
      {"/robot/estop_service", "std_srvs/srv/SetBool"},
      {"/robot/drag_service", "std_srvs/srv/SetBool"},
      {"/robot/ctrl_tool_service", "vardek_protocol/srv/CtrlTool"},
      {"/robot/force_p2p_service", "vardek_protocol/srv/ArmSingleForcePosCtrlParas"},
      {"/robot/get_DH_para_service", "vardek_protocol/srv/ArmdhParas"},
      {"/robot/movj_service", "vardek_protocol/srv/OneObjectiveJoint"},
      {"/robot/arm_config_set_service", "vardek_arm_perception_srvs/srv/ArmPerceptionCommon"},
      {"/robot/force_ctrl_config_service", "vardek_protocol/srv/ArmSingleForcePosCtrlParas"},
      {"/robot/force_position_enable_service", "std_srvs/srv/SetBool"},
      {"/robot/jog_position_move_service", "vardek_protocol/srv/JogPositionMove"},
  };
  const auto offered = node_->get_service_names_and_types();
  for (const auto& [name, type] : services) {
    // Stops the test before at() would throw on a missing name. Services beyond the listed ones do
    // not fail it.
    ASSERT_TRUE(offered.count(name)) << name;
    EXPECT_EQ(offered.at(name), std::vector<std::string>{type}) << name;
  }
  // The servo motor is driven through a topic of a similar name, which is checked below, and not
  // through a service.
  EXPECT_FALSE(offered.count("/robot/servo_motor_ctrl"));
  const auto topics = node_->get_topic_names_and_types();
  const std::map<std::string, std::string> subscriptions = {
      {"/robot/movj_canfd", "sensor_msgs/msg/JointState"},
      {"/robot/servo_motor_ctrl_topic", "std_msgs/msg/UInt16"},
      {"/robot/servo_ctrl_topic_new", "std_msgs/msg/Float32"},
  };
  for (const auto& [topic, type] : subscriptions) {
    // Exactly one: a second subscription to the topic would fail as well as a missing one.
    EXPECT_EQ(node_->count_subscribers(topic), 1u) << topic;
    ASSERT_TRUE(topics.count(topic)) << topic;
    EXPECT_EQ(topics.at(topic), std::vector<std::string>{type}) << topic;
  }
}

// ---- Every service on the simulated arm -----------------------------------------------------

using SimulatedArm = ServiceTest;

TEST_F(SimulatedArm, AnswersEachOfTheElevenServices) {
  // The third field puts the node's own simulated arm in place of the fake machine, so nothing is
  // held and each call below can simply block for its answer.
  ASSERT_TRUE(Start({{}, true, true, true}));
  SetBool::Request on;
  on.data = true;
  // A default request carries false, which switches off or releases.
  SetBool::Request off;

  // The stream is ended at once: motions asked for while it runs are refused.
  const auto continuous = Call<SetBool>("/robot/canfd_open", on);
  const auto continuous_off = Call<SetBool>("/robot/canfd_open", off);
  ASSERT_TRUE(continuous && continuous_off);
  EXPECT_TRUE(continuous->success);

  const auto drag = Call<SetBool>("/robot/drag_service", on);
  ASSERT_TRUE(drag);
  EXPECT_EQ(drag->message, "success");

  CtrlTool::Request tool;
  tool.datas = {0xEA, 0x06, 0x00, 0x65, 0x00, 0x0A, 0x0E, 0xC9};
  // Has to agree with the number of bytes in `datas`.
  tool.size = 8;
  tool.type = 1;
  const auto tool_answer = Call<CtrlTool>("/robot/ctrl_tool_service", tool);
  ASSERT_TRUE(tool_answer);
  EXPECT_EQ(tool_answer->result, 0);

  const auto force =
      Call<ArmSingleForcePosCtrlParas>("/robot/force_p2p_service", ForceMoveRequest());
  ASSERT_TRUE(force);
  EXPECT_TRUE(force->success);

  const auto dh = Call<ArmdhParas>("/robot/get_DH_para_service", ArmdhParas::Request());
  ASSERT_TRUE(dh);
  EXPECT_TRUE(dh->a.empty());  // the simulated arm has no table, nor the sandbox a DH file

  const auto move = Call<OneObjectiveJoint>("/robot/movj_service", JointMoveRequest());
  ASSERT_TRUE(move);
  EXPECT_EQ(move->result, 0);

  ArmPerceptionCommon::Request config;
  config.request_text = "collision_set: [1, 2, 3, 4, 5, 6]";
  const auto config_answer = Call<ArmPerceptionCommon>("/robot/arm_config_set_service", config);
  ASSERT_TRUE(config_answer);
  // This service answers in YAML text, so success is read out of the parsed response and not from
  // a field.
  EXPECT_TRUE(YAML::Load(config_answer->response_text)["success"].as<bool>());

  const auto force_config =
      Call<ArmSingleForcePosCtrlParas>("/robot/force_ctrl_config_service", ForceMoveRequest());
  ASSERT_TRUE(force_config);
  EXPECT_TRUE(force_config->success);

  const auto enable = Call<SetBool>("/robot/force_position_enable_service", on);
  ASSERT_TRUE(enable);
  // The wording tells the simulated arm's answer from the plain "success" of the drag service.
  EXPECT_EQ(enable->message, "fake success");

  JogPositionMove::Request jog;
  // The other fields keep their zero defaults, so the jog is asked for along one axis.
  jog.dz = 1;
  const auto jog_answer = Call<JogPositionMove>("/robot/jog_position_move_service", jog);
  ASSERT_TRUE(jog_answer);
  EXPECT_EQ(jog_answer->success, 1);

  // Kept to the end, so that none of the motions above meets an engaged stop.
  const auto stop = Call<SetBool>("/robot/estop_service", on);
  const auto release = Call<SetBool>("/robot/estop_service", off);
  ASSERT_TRUE(stop && release);
  EXPECT_TRUE(stop->success);
  EXPECT_TRUE(release->success);
}

}  // namespace
}  // namespace node_test
