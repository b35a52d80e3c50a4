/*
 * Calls the arm's services through a started node and checks the answer, the hooks reached on the
 * fake machine and, for moves, the flow trace and the dumped files. Where a test needs a machine
 * failure, it scripts devices_.Machine(0) before Start and afterwards reads what was called from
 * Machine()->GetCalls(). The flow trace is a singleton that outlives a single test, so a test that
 * compares it clears its records first. The last group covers the DH query, the jog and the
 * joint-state topic, where a published message has to come out of the machine's point queue.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "node_fixtures.h"
#include "sensor_msgs/msg/joint_state.hpp"
#include "service_fixtures.h"
#include "std_srvs/srv/set_bool.hpp"
#include "vardek_diagnostic_trace/flow_trace.h"
#include "vardek_protocol/srv/arm_single_force_pos_ctrl_paras.hpp"
#include "vardek_protocol/srv/armdh_paras.hpp"
#include "vardek_protocol/srv/jog_position_move.hpp"
#include "vardek_protocol/srv/one_objective_joint.hpp"

namespace node_test {
namespace {

namespace fs = std::filesystem;
using std_srvs::srv::SetBool;
using vardek::trace::FlowTrace;
using vardek::trace::TraceKind;
using vardek::trace::TraceRecord;
using vardek_protocol::srv::ArmdhParas;
using vardek_protocol::srv::ArmSingleForcePosCtrlParas;
using vardek_protocol::srv::JogPositionMove;
using vardek_protocol::srv::OneObjectiveJoint;
using Hook = FakeMachine::Hook;

// The calls of one task to the flow trace, as "reset", "check" or the traced step.
std::vector<std::string> TraceCalls(const std::string& task) {
  // One trace instance holds the records of all tasks, so those of other tasks are skipped and the
  // rest keep their recorded order. A finished joint move reads "reset", "reset", "arm_moveJ",
  // "task_completed", "check"; a failed one lacks "task_completed".
  std::vector<std::string> calls;
  for (const TraceRecord& record : FlowTrace::GetInstance().Records()) {
    if (record.task != task) continue;
    calls.push_back(record.kind == TraceKind::kReset   ? "reset"
                    : record.kind == TraceKind::kCheck ? "check"
                                                       : record.step);
  }
  return calls;
}

// The folders that dumps of `task` created, each holding one file.
std::vector<fs::path> DumpFolders(const fs::path& save_input_path, const std::string& task) {
  std::vector<fs::path> folders;
  const fs::path base = save_input_path / task;
  // directory_iterator throws on a missing folder. Returning an empty list lets the caller's size
  // check report that nothing was dumped.
  if (!fs::exists(base)) return folders;
  for (const auto& entry : fs::directory_iterator(base)) folders.push_back(entry.path());
  // The iteration order of a directory is unspecified, so the paths are sorted to give the same
  // result on each run.
  std::sort(folders.begin(), folders.end());
  return folders;
}

// ---- The SetBool services -------------------------------------------------------------------

struct SetBoolCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* service;
  bool data;
  // Prepares the fake machine before the node starts; empty when the defaults will do.
  std::function<void(FakeMachine&)> script;
  bool success;
  const char* message;
  // The hooks expected after start-up, in order; an empty list means the service must not reach
  // the machine.
  std::vector<Hook> calls;
};

class SetBoolServices : public ServiceTest, public ::testing::WithParamInterface<SetBoolCase> {};

// Checks both the answer and the exact sequence of hooks behind it, so a service that answers
// correctly but skips or adds a machine call still fails.
TEST_P(SetBoolServices, AnswerWhatTheMachineAnswers) {
  const SetBoolCase& c = GetParam();
  // Cases without a script hold an empty std::function, and calling that would throw
  // std::bad_function_call.
  if (c.script) c.script(*devices_.Machine(0));
  ASSERT_TRUE(Start());
  // Starting the node may call hooks too. Their number is taken here so that only the calls made
  // after it are compared with the table.
  const size_t start_up_calls = Machine()->GetCalls().order.size();
  auto calls = [&] {
    // Both iterators below must belong to the same sequence, so the order is kept in one local
    // vector.
    const std::vector<Hook> order = Machine()->GetCalls().order;
    return std::vector<Hook>(order.begin() + static_cast<long>(start_up_calls), order.end());
  };
  SetBool::Request request;
  request.data = c.data;
  const auto response = Call<SetBool>(c.service, request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->success, c.success);
  EXPECT_EQ(response->message, c.message);
  // The continuous task starts on a thread of its own.
  EXPECT_TRUE(WaitUntil([&] { return calls().size() >= c.calls.size(); }));
  // The wait above ends as soon as enough calls are there and passes at once for an empty list.
  // This comparison then checks which hooks they were, their order, and that no further one has
  // been recorded.
  EXPECT_EQ(calls(), c.calls);
}

// The rows also fix how far a service gets when a step fails. A failed reset keeps
// ContinuousMoveFunc from being called, and a refused MyEStop is followed by neither MyStopMotion
// nor MyReset. Engaging the stop takes three hooks, releasing it just one. The drag service resets
// first whether drag is switched on or off.
INSTANTIATE_TEST_SUITE_P(
    Table, SetBoolServices,
    ::testing::Values(
        SetBoolCase{"continuous_starts",
                    "/robot/canfd_open",
                    true,
                    {},
                    true,
                    "success",
                    {Hook::MyReset, Hook::ContinuousMoveFunc}},
        SetBoolCase{"continuous_reset_fails",
                    "/robot/canfd_open",
                    true,
                    [](FakeMachine& m) { m.ScriptResults(Hook::MyReset, {false}); },
                    false,
                    "failed.",
                    {Hook::MyReset}},
        // Off ends a running stream only: with none it neither stops nor resets anything.
        SetBoolCase{"continuous_off_without_a_stream",
                    "/robot/canfd_open",
                    false,
                    {},
                    false,
                    "failed.",
                    {}},
        SetBoolCase{"e_stop_engages",
                    "/robot/estop_service",
                    true,
                    {},
                    true,
                    "success",
                    {Hook::MyEStop, Hook::MyStopMotion, Hook::MyReset}},
        SetBoolCase{
            "e_stop_releases", "/robot/estop_service", false, {}, true, "success", {Hook::MyEStop}},
        SetBoolCase{"e_stop_refused",
                    "/robot/estop_service",
                    true,
                    [](FakeMachine& m) { m.SetResult(Hook::MyEStop, false); },
                    false,
                    "failed.",
                    {Hook::MyEStop}},
        SetBoolCase{"drag_on",
                    "/robot/drag_service",
                    true,
                    {},
                    true,
                    "success",
                    {Hook::MyReset, Hook::MyEnableDrag}},
        SetBoolCase{"drag_refused",
                    "/robot/drag_service",
                    false,
                    [](FakeMachine& m) { m.SetResult(Hook::MyEnableDrag, false); },
                    false,
                    "failed.",
                    {Hook::MyReset, Hook::MyEnableDrag}},
        SetBoolCase{"force_enable_fakes_success",
                    "/robot/force_position_enable_service",
                    false,
                    {},
                    true,
                    "fake success",
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Joint move -----------------------------------------------------------------------------

class JointMoveService : public ServiceTest {
 protected:
  // A joint move the machine does not make: -1, "mov j failed", traced without completion.
  void ExpectRefusedMove(const std::vector<double>& target) {
    // Drops the records of earlier moves, so the trace compared below belongs to this one call.
    // This lets a test use the helper several times.
    FlowTrace::GetInstance().ClearRecords();
    const auto response =
        Call<OneObjectiveJoint>("/robot/movj_service", JointMoveRequest(target, 0.5));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result, -1);
    EXPECT_EQ(response->message, "mov j failed");
    EXPECT_EQ(TraceCalls("arm_moveJ_task"),
              (std::vector<std::string>{"reset", "reset", "arm_moveJ", "check"}));
  }
};

// The ratio is limited to the range 0 to 1 before it reaches the machine, and an out-of-range
// value is corrected without failing the move or adding a message.
TEST_F(JointMoveService, ClampsTheSpeedRatioAndPassesTheTargetOn) {
  ASSERT_TRUE(Start());
  // Pairs of requested and expected ratio: above the range, below it, inside it, and NaN. NaN
  // needs a row of its own because every ordered comparison with it is false, so a clamp made of
  // comparisons alone could let it through; here it has to become 0.
  const std::vector<std::pair<double, double>> speeds = {
      {2.5, 1.0}, {-0.3, 0.0}, {0.4, 0.4}, {std::nan(""), 0.0}};
  for (const auto& [vel, expected] : speeds) {
    const auto response =
        Call<OneObjectiveJoint>("/robot/movj_service", JointMoveRequest(kJointTarget, vel));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result, 0) << vel;
    EXPECT_EQ(response->message, "") << vel;
    // The fake machine keeps the points of earlier rounds as well, so the newest one is at the
    // back.
    const MachineBase::SingleTrajectoryPoint point = Machine()->GetCalls().move_j_points.back();
    EXPECT_EQ(point.mov_j_speed, expected) << vel;
    EXPECT_EQ(point.joint, kJointTarget);
  }
}

// The machine is reached here and reports the failure itself, unlike the refusals in the e-stop
// test below. The request is dumped all the same, with the outcome stored beside it.
TEST_F(JointMoveService, AFailedMoveAnswersMinusOneAndIsDumpedWithFlagFalse) {
  devices_.Machine(0)->SetResult(Hook::MyMoveJ, false);
  ASSERT_TRUE(Start());
  ExpectRefusedMove(kJointTarget);
  const auto folders = DumpFolders(sandbox_.SaveInputPath(), "arm_moveJ_task");
  // One request must leave exactly one folder. Its name is not known in advance, which is why the
  // folder is found by listing.
  ASSERT_EQ(folders.size(), 1u);
  const YAML::Node dump = YAML::LoadFile((folders[0] / "arm_moveJ_task.yaml").string());
  EXPECT_FALSE(dump["res"]["flag"].as<bool>());
}

TEST_F(JointMoveService, ASuccessfulMoveIsTracedAndDumped) {
  ASSERT_TRUE(Start());
  FlowTrace::GetInstance().ClearRecords();
  const auto response =
      Call<OneObjectiveJoint>("/robot/movj_service", JointMoveRequest(kJointTarget, 2.5));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->result, 0);
  EXPECT_EQ(TraceCalls("arm_moveJ_task"),
            (std::vector<std::string>{"reset", "reset", "arm_moveJ", "task_completed", "check"}));
  const auto folders = DumpFolders(sandbox_.SaveInputPath(), "arm_moveJ_task");
  ASSERT_EQ(folders.size(), 1u);
  const YAML::Node dump = YAML::LoadFile((folders[0] / "arm_moveJ_task.yaml").string());
  EXPECT_EQ(dump["req"]["vel"].as<double>(), 2.5);  // as requested, not clamped
  // The acceleration and the size are not arguments of the call above, so these two checks have to
  // agree with what JointMoveRequest fills in.
  EXPECT_EQ(dump["req"]["acc"].as<double>(), 0.25);
  EXPECT_EQ(dump["req"]["datas"].as<std::vector<double>>(), kJointTarget);
  EXPECT_EQ(dump["req"]["size"].as<int>(), 6);
  EXPECT_TRUE(dump["res"]["flag"].as<bool>());
}

// The tests above find this folder without passing any parameter, so it is the override that turns
// the dump off. The move itself must still succeed.
TEST_F(JointMoveService, WithoutSaveInputNothingIsWritten) {
  ASSERT_TRUE(Start({{"-p", "save_input:=false"}}));
  const auto response =
      Call<OneObjectiveJoint>("/robot/movj_service", JointMoveRequest(kJointTarget, 0.5));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->result, 0);
  EXPECT_FALSE(fs::exists(sandbox_.SaveInputPath() / "arm_moveJ_task"));
}

TEST_F(JointMoveService, IsRefusedWhileTheEStopIsSetOrTheTargetIsNotSixJoints) {
  ASSERT_TRUE(Start());
  // Two joints are tried before the stop is set, so this refusal can only be due to the length of
  // the target.
  ExpectRefusedMove({0.1, 0.2});
  SetBool::Request stop;
  stop.data = true;
  ASSERT_TRUE(Call<SetBool>("/robot/estop_service", stop));
  // Now the target is valid and the stop is set, which leaves the stop as the only reason. With
  // the two steps swapped, the short target would no longer be tested by itself.
  ExpectRefusedMove(kJointTarget);
  // Both moves were turned down before the machine, although their answer and trace match those of
  // a move that the machine itself refused.
  EXPECT_EQ(Machine()->Count(Hook::MyMoveJ), 0);
}

// ---- Force point-to-point -------------------------------------------------------------------

using ForceP2PService = ServiceTest;

// Mode 1 selects cartesian_tool and mode 3 cartesian_base; both read the same Cartesian lists. The
// two calls differ in the distance as well, given in the first and left out in the second.
TEST_F(ForceP2PService, ACartesianMoveReadsItsListsAndTheOptionalDistance) {
  ASSERT_TRUE(Start());
  FlowTrace::GetInstance().ClearRecords();
  const auto with_distance = Call<ArmSingleForcePosCtrlParas>(
      "/robot/force_p2p_service",
      ForceMoveRequest(1, std::string(kCartesianParas) + "move_distance: 0.02\n"));
  const auto without_distance = Call<ArmSingleForcePosCtrlParas>(
      "/robot/force_p2p_service", ForceMoveRequest(3, kCartesianParas));
  ASSERT_TRUE(with_distance && without_distance);
  EXPECT_TRUE(with_distance->success);
  EXPECT_TRUE(without_distance->success);
  const auto configs = Machine()->GetCalls().force_p2p_configs;
  // The configurations are stored in call order. The size is asserted first because the lines
  // below index into the list.
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[0].force_type, MachineBase::ForceType::cartesian_tool);
  EXPECT_EQ(configs[0].stiffness, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(configs[0].force, (std::vector<double>{0, 0, 5, 0, 0, 0}));
  // The float nearest to 0.02, widened to double. The distance passes through single precision on
  // its way, so a comparison with the double 0.02 would fail.
  EXPECT_EQ(configs[0].move_distance, 0.019999999552965164);
  EXPECT_EQ(configs[0].force_steps, 10);
  EXPECT_EQ(configs[1].force_type, MachineBase::ForceType::cartesian_base);
  // A distance that was not given is marked by NaN. Since NaN is unequal even to itself, it has to
  // be tested with isnan.
  EXPECT_TRUE(std::isnan(configs[1].move_distance));
  EXPECT_EQ(TraceCalls("arm_force_point_to_point_task"),
            (std::vector<std::string>{"reset", "reset", "force_point_to_point", "task_completed",
                                      "check", "reset", "reset", "force_point_to_point",
                                      "task_completed", "check"}));
}

// Stiffness and torque are needed together. With one list missing the handler logs the text,
// answers false and leaves the machine alone.
TEST_F(ForceP2PService, AJointMoveWithoutTorquesIsRefusedBeforeTheMachine) {
  ASSERT_TRUE(Start());
  FlowTrace::GetInstance().ClearRecords();
  const std::string paras = "joint_stiff: [1, 1, 1, 1, 1, 1]\n";
  const auto response =
      Call<ArmSingleForcePosCtrlParas>("/robot/force_p2p_service", ForceMoveRequest(0, paras));
  ASSERT_TRUE(response);
  EXPECT_FALSE(response->success);
  // The log message quotes the parameters unchanged, including the newline at their end, so the
  // searched text has to contain it too.
  EXPECT_EQ(CountLines(log_, "no paras in " + paras + " error is "), 1);
  EXPECT_EQ(Machine()->Count(Hook::MyForceP2P), 0);
  // The step is recorded even though the machine was not called; only "task_completed" is absent.
  EXPECT_EQ(TraceCalls("arm_force_point_to_point_task"),
            (std::vector<std::string>{"reset", "reset", "force_point_to_point", "check"}));
}

// In mode 0 the lists come from the joint_ keys. Stiffness is 9 throughout and the torques run
// from 1 to 6, so swapped lists would show up in the checks.
TEST_F(ForceP2PService, AJointMoveReadsTheJointKeys) {
  ASSERT_TRUE(Start());
  const auto response = Call<ArmSingleForcePosCtrlParas>(
      "/robot/force_p2p_service",
      ForceMoveRequest(0,
                       "joint_stiff: [9, 9, 9, 9, 9, 9]\njoint_trq: [1, 2, 3, 4, 5, 6]\n"
                       "move_distance: 0.5\n"));
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->success);
  const auto configs = Machine()->GetCalls().force_p2p_configs;
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].force_type, MachineBase::ForceType::joint);
  EXPECT_EQ(configs[0].stiffness, std::vector<double>(6, 9.0));
  EXPECT_EQ(configs[0].force, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(std::isnan(configs[0].move_distance));  // a joint move has no distance
}

TEST_F(ForceP2PService, AMachineRefusalOrASetEStopAnswersFalseWithoutCompletion) {
  // One scripted refusal is enough, because the second request is stopped by the e-stop and does
  // not get as far as the machine.
  devices_.Machine(0)->ScriptResults(Hook::MyForceP2P, {false});
  ASSERT_TRUE(Start());
  FlowTrace::GetInstance().ClearRecords();
  const auto refused = Call<ArmSingleForcePosCtrlParas>("/robot/force_p2p_service",
                                                        ForceMoveRequest(1, kCartesianParas));
  SetBool::Request stop;
  stop.data = true;
  ASSERT_TRUE(Call<SetBool>("/robot/estop_service", stop));
  const auto stopped = Call<ArmSingleForcePosCtrlParas>("/robot/force_p2p_service",
                                                        ForceMoveRequest(1, kCartesianParas));
  ASSERT_TRUE(refused && stopped);
  EXPECT_FALSE(refused->success);
  EXPECT_FALSE(stopped->success);
  // Only the first request was passed on. The trace below is the same for both, so this count is
  // what tells the two refusals apart.
  EXPECT_EQ(Machine()->Count(Hook::MyForceP2P), 1);
  EXPECT_EQ(TraceCalls("arm_force_point_to_point_task"),
            (std::vector<std::string>{"reset", "reset", "force_point_to_point", "check", "reset",
                                      "reset", "force_point_to_point", "check"}));
}

// ---- DH query, jog and the continuous-control topic ------------------------------------------

using ArmQueries = ServiceTest;

TEST_F(ArmQueries, TheDHQueryCopiesTheTableOrAnswersEmptyArrays) {
  MachineBase::DHPara dh;
  // The values in a and d do not repeat, and alpha and offset are non-zero at opposite ends, so
  // exchanged arrays or shifted joints would be noticed.
  dh.a = {0, 1, 2, 3, 4, 5};
  dh.d = {6, 7, 8, 9, 10, 11};
  dh.alpha = {0.5, 0, 0, 0, 0, 0};
  dh.offset = {0, 0, 0, 0, 0, -0.5};
  devices_.Machine(0)->SetRobotDH(dh);
  // One result for each of the two calls below: the first gets the table, the second fails and has
  // to answer with four empty arrays.
  devices_.Machine(0)->ScriptResults(Hook::GetDHFromRobot, {true, false});
  ASSERT_TRUE(Start({{"-p", "save_input:=false"}}));
  ArmdhParas::Request request;
  request.cmd = true;
  const auto table = Call<ArmdhParas>("/robot/get_DH_para_service", request);
  // A default-constructed request has cmd false, which the second log check below relies on.
  const auto none = Call<ArmdhParas>("/robot/get_DH_para_service", ArmdhParas::Request());
  ASSERT_TRUE(table && none);
  EXPECT_EQ(table->a, dh.a);
  EXPECT_EQ(table->d, dh.d);
  EXPECT_EQ(table->alpha, dh.alpha);
  EXPECT_EQ(table->offset, dh.offset);
  EXPECT_TRUE(none->a.empty() && none->d.empty() && none->alpha.empty() && none->offset.empty());
  EXPECT_EQ(CountLines(log_, "req cmd value is true"), 1);
  EXPECT_EQ(CountLines(log_, "req cmd value is false"), 1);
}

// The translation 10, 0, -5 must arrive unscaled and with its signs, together with speed 1.0. The
// first jog is accepted and the second refused by the machine.
TEST_F(ArmQueries, AJogMovesByTheTranslationAsGivenAtFullSpeed) {
  devices_.Machine(0)->ScriptResults(Hook::MyMoveCatDiff, {true, false});
  ASSERT_TRUE(Start());
  JogPositionMove::Request request;
  request.dx = 10;
  request.dy = 0;
  request.dz = -5;
  const auto moved = Call<JogPositionMove>("/robot/jog_position_move_service", request);
  const auto refused = Call<JogPositionMove>("/robot/jog_position_move_service", request);
  ASSERT_TRUE(moved && refused);
  EXPECT_EQ(moved->success, 1);
  EXPECT_EQ(moved->message, "success");
  EXPECT_EQ(refused->success, 0);
  EXPECT_EQ(refused->message, "move cat failed");
  EXPECT_EQ(CountLines(log_, "[ERROR] move cat failed"), 1);
  const auto diffs = Machine()->GetCalls().cat_diffs;
  // Both jogs reached the machine, so the refusal came from the hook and not from a check in front
  // of it.
  ASSERT_EQ(diffs.size(), 2u);
  EXPECT_EQ(diffs[0].translation, Eigen::Vector3d(10.0, 0.0, -5.0));
  EXPECT_EQ(diffs[0].speed, 1.0);
}

TEST_F(ArmQueries, AStreamedJointStateBecomesTheLatestTarget) {
  ASSERT_TRUE(Start());
  auto publisher =
      capture_->Node().create_publisher<sensor_msgs::msg::JointState>("/robot/movj_canfd", 1);
  // Names and velocities have two entries against six positions. The message must still be
  // accepted, since only the positions are carried over.
  sensor_msgs::msg::JointState message;
  message.name = {"a", "b"};
  message.position = kJointTarget;
  message.velocity = {9, 9};
  MachineBase::SingleTrajectoryPoint point;
  // A message published before the subscription has been discovered is lost, so it is sent again
  // in each round until a point can be popped.
  ASSERT_TRUE(WaitUntil([&] {
    publisher->publish(message);
    return Machine()->single_point_queue_ptr_->TimedPop(point, 0.01);
  }));
  EXPECT_EQ(point.joint, kJointTarget);
  // The velocities sent above must not appear in the point.
  EXPECT_TRUE(point.vel.empty());
}

}  // namespace
}  // namespace node_test
