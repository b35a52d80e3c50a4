// What reaches a running motion from the node: a motion asked for beside a goal is refused
// without touching it, a cancel of a goal still waiting for the arm leaves the motion that
// holds it alone, a goal accepted before an e-stop never moves after it, and the node's stop
// waits for no cancel's recovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "action_fixtures.h"
#include "service_clients.h"
#include "service_fixtures.h"
#include "std_srvs/srv/set_bool.hpp"
#include "vardek_protocol/srv/arm_single_force_pos_ctrl_paras.hpp"
#include "vardek_protocol/srv/jog_position_move.hpp"
#include "vardek_protocol/srv/one_objective_joint.hpp"

namespace node_test {
namespace {

using namespace std::chrono_literals;
using rclcpp_action::ResultCode;
using std_srvs::srv::SetBool;
using test_support::FakeMachine;
using MachineBase = orvis::arm_control::machine::MachineBase;
using vardek_protocol::srv::ArmSingleForcePosCtrlParas;
using vardek_protocol::srv::JogPositionMove;
using vardek_protocol::srv::OneObjectiveJoint;
using Hook = FakeMachine::Hook;

constexpr auto kServiceWait = ServiceClients::kTimeout;

class MotionStopsTest : public ActionTest {
 protected:
  FakeMachine& Machine() { return *devices_.Machine(0); }

  template <typename ServiceT>
  std::shared_future<std::shared_ptr<typename ServiceT::Response>> Send(
      const std::string& name, const typename ServiceT::Request& request) {
    return clients_.Send<ServiceT>(*client_node_, name, request);
  }
  template <typename ServiceT>
  std::shared_ptr<typename ServiceT::Response> Call(const std::string& name,
                                                    const typename ServiceT::Request& request) {
    return clients_.Call<ServiceT>(*client_node_, name, request);
  }
  using ActionTest::Send;

  std::shared_ptr<SetBool::Response> SetBoolCall(const std::string& name, bool data) {
    SetBool::Request request;
    request.data = data;
    return Call<SetBool>(name, request);
  }

  ServiceClients clients_;
};

// Hand guiding and continuous mode, on and off, a jog and a force move beside a goal: each is
// refused and none resets or stops the arm, which would reach the goal's motion.
TEST_F(MotionStopsTest, AMotionAskedBesideAGoalIsRefusedAndTheGoalMovesOn) {
  Machine().SetHoldUntilStop(Hook::MyMoveIt, true);
  ASSERT_TRUE(StartSpinning());
  auto goal = Send(RampGoal(0.2, 0.5));
  ASSERT_TRUE(WaitUntil([&] { return Machine().Count(Hook::MyMoveIt) == 1; }));
  const int resets = Machine().Count(Hook::MyReset);

  for (const bool on : {true, false}) {
    const auto drag = SetBoolCall("/robot/drag_service", on);
    ASSERT_TRUE(drag);
    EXPECT_FALSE(drag->success);
  }
  JogPositionMove::Request jog;
  jog.dz = 0.01;
  const auto jogged = Call<JogPositionMove>("/robot/jog_position_move_service", jog);
  ASSERT_TRUE(jogged);
  EXPECT_EQ(jogged->success, 0);
  const auto force =
      Call<ArmSingleForcePosCtrlParas>("/robot/force_p2p_service", ForceMoveRequest());
  ASSERT_TRUE(force);
  EXPECT_FALSE(force->success);
  for (const bool on : {true, false}) {
    const auto continuous = SetBoolCall("/robot/canfd_open", on);
    ASSERT_TRUE(continuous);
    EXPECT_FALSE(continuous->success);
  }

  EXPECT_EQ(Machine().Count(Hook::MyReset), resets);
  EXPECT_EQ(Machine().Count(Hook::MyStopMotion), 0);
  EXPECT_FALSE(goal->HasResult());
  EXPECT_EQ(Machine().Count(Hook::MyEnableDrag) + Machine().Count(Hook::MyMoveCatDiff) +
                Machine().Count(Hook::MyForceP2P) + Machine().Count(Hook::ContinuousMoveFunc),
            0);
  Machine().ReleaseHeldCalls();
  const auto result = goal->WaitResult();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, ResultCode::SUCCEEDED);
  EXPECT_EQ(Machine().Count(Hook::MyMoveIt), 1);
}

// The goal has its turn but waits for the arm behind a joint move: its cancel is accepted, and
// the joint move, which holds the arm, is neither stopped nor reset.
TEST_F(MotionStopsTest, ACancelOfAGoalWaitingForTheArmLeavesTheJointMoveAlone) {
  Machine().SetHoldUntilStop(Hook::MyMoveJ, true);
  ASSERT_TRUE(StartSpinning());
  const auto move = Send<OneObjectiveJoint>("/robot/movj_service", JointMoveRequest());
  ASSERT_TRUE(WaitUntil([&] { return Machine().Count(Hook::MyMoveJ) == 1; }));
  auto goal = Send(RampGoal(0.2, 0.5));
  // The goal has its turn: it now waits for the arm.
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::string> messages = Messages(log_);
    return std::count(messages.begin(), messages.end(), "in goal") == 1;
  }));
  const int resets = Machine().Count(Hook::MyReset);

  ASSERT_TRUE(Cancel(*goal));
  EXPECT_EQ(Machine().Count(Hook::MyReset), resets);
  EXPECT_EQ(move.wait_for(0s), std::future_status::timeout);

  Machine().ReleaseHeldCalls();
  ASSERT_EQ(move.wait_for(kServiceWait), std::future_status::ready);
  EXPECT_EQ(move.get()->result, 0);
  const auto result = goal->WaitResult();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, ResultCode::CANCELED);
  EXPECT_EQ(Machine().Count(Hook::MyMoveIt), 0);
  EXPECT_EQ(Machine().Count(Hook::MyMoveJ), 1);
}

// The second goal is accepted while the first moves; an e-stop, pressed and released before the
// second takes its turn, ends the first and refuses the second.
TEST_F(MotionStopsTest, AGoalAcceptedBeforeAPulsedEStopNeverMoves) {
  Machine().SetResult(Hook::MyMoveIt, false);
  Machine().SetFinishIndex(-1);
  Machine().SetHoldUntilStop(Hook::MyMoveIt, true);
  ASSERT_TRUE(StartSpinning());
  auto first = Send(RampGoal(0.2, 0.5));
  ASSERT_TRUE(WaitUntil([&] { return Machine().Count(Hook::MyMoveIt) == 1; }));
  ThreadGate gate;  // the second goal's turn waits until the e-stop has come and gone
  auto accepted = std::make_shared<std::atomic<bool>>(false);
  node_->start_thread_ = [accepted, held = gate.Starter()](std::function<void()> body) {
    accepted->store(true);
    return held(std::move(body));
  };
  auto second = Send(RampGoal(0.3, 0.5));
  ASSERT_TRUE(WaitUntil([&] { return accepted->load(); }));

  for (const bool pressed : {true, false}) {
    const auto e_stop = SetBoolCall("/robot/estop_service", pressed);
    ASSERT_TRUE(e_stop);
    EXPECT_TRUE(e_stop->success);
  }
  const auto first_result = first->WaitResult();
  ASSERT_TRUE(first_result);
  EXPECT_EQ(first_result->code, ResultCode::ABORTED);
  gate.Open();

  const auto second_result = second->WaitResult();
  ASSERT_TRUE(second_result);
  EXPECT_EQ(second_result->code, ResultCode::ABORTED);
  EXPECT_EQ(Machine().Count(Hook::MyMoveIt), 1);
  EXPECT_EQ(CountLines(log_, "move it refused, an e stop came since it was asked for"), 1);
}

// The node's stop while the recovery after a cancel waits on the arm: the stop does not wait
// behind it, and no motion starts from then on.
TEST_F(MotionStopsTest, TheNodesStopDoesNotWaitBehindACancelsRecovery) {
  Machine().SetHoldUntilStop(Hook::MyMoveIt, true);
  ASSERT_TRUE(StartSpinning());
  auto goal = Send(RampGoal(0.2, 0.5));
  ASSERT_TRUE(WaitUntil([&] { return Machine().Count(Hook::MyMoveIt) == 1; }));
  // The first recovery from now on, the cancel's, waits until the test lets it go.
  struct Recovery {
    std::atomic<bool> entered{false};
    std::promise<void> go;
  };
  const auto recovery = std::make_shared<Recovery>();
  Machine().SetHookObserver([recovery, held = recovery->go.get_future().share()](Hook hook) {
    if (hook == Hook::MyReset && !recovery->entered.exchange(true)) held.wait();
  });
  std::future<bool> cancel = std::async(std::launch::async, [&] { return Cancel(*goal); });
  ASSERT_TRUE(WaitUntil([&] { return recovery->entered.load(); }));

  std::future<void> stop = std::async(std::launch::async, [&] { node_->StopMoves(); });
  EXPECT_EQ(stop.wait_for(kServiceWait), std::future_status::ready);
  MachineBase::SingleTrajectoryPoint point;
  point.joint.assign(6, 0.1);
  point.mov_j_speed = 1.0;
  EXPECT_FALSE(Machine().MoveJ(point));
  EXPECT_EQ(Machine().Count(Hook::MyMoveJ), 0);

  recovery->go.set_value();
  EXPECT_TRUE(cancel.get());
  stop.wait();
  const auto result = goal->WaitResult();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, ResultCode::CANCELED);
}

}  // namespace
}  // namespace node_test
