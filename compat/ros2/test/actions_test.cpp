// Action servers and clients: the goal state machine as the client sees its end, feedback and
// result delivery, and which callbacks a blocking goal callback holds back.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "rclcpp_action/rclcpp_action.hpp"
#include "ros2_compat_test_msgs/action/count.hpp"
#include "ros2_test_support.h"
#include "std_msgs/msg/u_int16.hpp"
#include "std_srvs/srv/set_bool.hpp"

namespace {

using namespace std::chrono_literals;
using Count = ros2_compat_test_msgs::action::Count;
using ServerHandle = rclcpp_action::ServerGoalHandle<Count>;
using ClientHandle = rclcpp_action::ClientGoalHandle<Count>;
using CancelCode = action_msgs::srv::CancelGoal::Response;
using rclcpp_action::CancelResponse;
using rclcpp_action::GoalResponse;
using rclcpp_action::ResultCode;

// Tests give each outcome its own number, so that a result can be traced back to the call that set
// it.
std::shared_ptr<Count::Result> Reached(int32_t value) {
  auto result = std::make_shared<Count::Result>();
  result->reached = value;
  return result;
}

// Waits for a future of the test, failing the test instead of hanging.
template <typename FutureT>
auto Await(FutureT&& future) {
  // The expectation only records a failure; get() below would still block on a future that does
  // not become ready.
  EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
  return future.get();
}

// A server node and a client node on one multi-threaded executor. The server's callbacks
// answer as the test sets them; each accepted goal's handle is kept for the test to drive.
class ActionPair {
 public:
  // The callbacks capture this, but nothing runs them until the body starts the spin, when the
  // members are all built. The wait for the server at the end lets tests send goals right away.
  explicit ActionPair(rcl_action_server_options_t options = rcl_action_server_get_default_options())
      : server_(rclcpp_action::create_server<Count>(
            server_node_, "count",
            [this](const rclcpp_action::GoalUUID&, std::shared_ptr<const Count::Goal> goal) {
              // Without a callback from the test, goals are accepted and start executing.
              return on_goal ? on_goal(*goal) : GoalResponse::ACCEPT_AND_EXECUTE;
            },
            [this](std::shared_ptr<ServerHandle>) { return cancel_answer; },
            [this](std::shared_ptr<ServerHandle> handle) {
              // With keep_handles off, the handle is not stored and goes away with the callback's
              // parameter, which is how a test drops an active goal.
              if (keep_handles) accepted_.Push(std::move(handle));
            },
            options)),
        client_(rclcpp_action::create_client<Count>(client_node_.get(), "count")) {
    executor_->add_node(server_node_);
    executor_->add_node(client_node_);
    spin_ = std::make_unique<ros2_test::BackgroundSpin>(executor_);
    EXPECT_TRUE(client_->wait_for_action_server(10s));
  }

  // Sends a goal and gives the client's handle (empty when rejected) once the server answered.
  std::shared_ptr<ClientHandle> Send(rclcpp_action::Client<Count>::SendGoalOptions options = {}) {
    // Sends a default-made goal, so a test that looks at the target has to send its own.
    return Await(client_->async_send_goal(Count::Goal(), options));
  }
  // The server's handle of the next accepted goal.
  std::shared_ptr<ServerHandle> Accepted() { return accepted_.Pop(); }

  rclcpp::Node& ServerNode() { return *server_node_; }
  rclcpp::Node& ClientNode() { return *client_node_; }
  rclcpp_action::Client<Count>& Client() { return *client_; }

  // The executor's threads read these three without a lock, so a test sets them before it sends
  // the goal they are for.
  std::function<GoalResponse(const Count::Goal&)> on_goal;
  CancelResponse cancel_answer = CancelResponse::ACCEPT;
  bool keep_handles = true;

 private:
  // Handles handed over from the accepted callback.
  class Handles {
   public:
    // Runs on an executor thread while the test's thread may be polling in Pop, hence the lock.
    void Push(std::shared_ptr<ServerHandle> handle) {
      std::lock_guard<std::mutex> lock(mutex_);
      handles_.push_back(std::move(handle));
    }
    // Polls until a handle is there and takes the oldest. If the wait runs out, the expectation
    // fails and the result is null.
    std::shared_ptr<ServerHandle> Pop() {
      std::shared_ptr<ServerHandle> handle;
      EXPECT_TRUE(ros2_test::WaitFor([&] {
        // The lock is held for one poll at a time, so Push can get in between them.
        std::lock_guard<std::mutex> lock(mutex_);
        if (handles_.empty()) return false;
        handle = handles_.front();
        handles_.erase(handles_.begin());
        return true;
      }));
      return handle;
    }

   private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<ServerHandle>> handles_;
  };

  // Comes before the nodes, so that it is built before them and destroyed after them.
  ros2_test::Session session_;
  std::shared_ptr<rclcpp::Node> server_node_ = std::make_shared<rclcpp::Node>("server");
  std::shared_ptr<rclcpp::Node> client_node_ = std::make_shared<rclcpp::Node>("client");
  Handles accepted_;
  rclcpp_action::Server<Count>::SharedPtr server_;
  rclcpp_action::Client<Count>::SharedPtr client_;
  // With four threads, a callback that blocks one of them leaves others to serve the remaining
  // groups.
  std::shared_ptr<rclcpp::Executor> executor_ =
      std::make_shared<rclcpp::executors::MultiThreadedExecutor>(rclcpp::ExecutorOptions(), 4);
  // Declared last and so destroyed first, while the executor, the nodes and the handles its
  // callbacks use still exist.
  std::unique_ptr<ros2_test::BackgroundSpin> spin_;
};

// What the server side does with an accepted goal, given its handle; the client's handle
// and the client come along for cancel requests.
using Script = std::function<void(ServerHandle&, ClientHandle::SharedPtr, ActionPair&)>;

// Returns once the server has answered, so the caller can check the server's handle straight away.
int8_t Cancel(ActionPair& pair, const ClientHandle::SharedPtr& goal) {
  return Await(pair.Client().async_cancel_goal(goal))->return_code;
}

// One row sets how the server answers and what the script does, then names the result code and
// number the client must receive. A row that rejects the goal ends early, so its last two values
// are not looked at.
struct LifeCycleCase {
  const char* name;
  GoalResponse decision;
  CancelResponse cancel_answer;
  // False means the server drops the handle at once; no script runs then, and the goal is expected
  // to end as canceled with a result of 0.
  bool keep_handle;
  Script script;
  ResultCode code;
  int32_t reached;
};

class GoalLifeCycle : public ::testing::TestWithParam<LifeCycleCase> {};

// Sends one goal, lets the row's script end it on the server side and compares what reaches the
// client's result callback.
TEST_P(GoalLifeCycle, ClientSeesTheEnd) {
  const LifeCycleCase& row = GetParam();
  ActionPair pair;
  pair.on_goal = [&](const Count::Goal&) { return row.decision; };
  pair.cancel_answer = row.cancel_answer;
  pair.keep_handles = row.keep_handle;
  // A promise can be set once, so a second result for the same goal would throw in the callback.
  std::promise<ClientHandle::WrappedResult> ended;
  rclcpp_action::Client<Count>::SendGoalOptions options;
  options.result_callback = [&](const ClientHandle::WrappedResult& result) {
    ended.set_value(result);
  };
  auto goal = pair.Send(options);
  // A rejected goal gives a null handle, and no result follows to wait for.
  if (row.decision == GoalResponse::REJECT) {
    EXPECT_EQ(goal, nullptr);
    return;
  }
  ASSERT_NE(goal, nullptr);
  if (row.keep_handle) {
    auto handle = pair.Accepted();
    // The ids must agree before the script acts, or it could be driving another goal.
    EXPECT_EQ(handle->get_goal_id(), goal->get_goal_id());
    row.script(*handle, goal, pair);
  }
  // The result arrives on an executor thread some time after the script, so the test waits for it
  // here.
  const auto result = Await(ended.get_future());
  EXPECT_EQ(result.goal_id, goal->get_goal_id());
  EXPECT_EQ(result.code, row.code);
  EXPECT_EQ(result.result->reached, row.reached);
}

// The rows cover the ways a goal can end, and some calls that the state machine must refuse.
// Scripts that provoke a refused call pass a number other than the expected one, so a wrongly
// accepted outcome would show in the result.
const LifeCycleCase kLifeCycles[] = {
    {"Succeeds", GoalResponse::ACCEPT_AND_EXECUTE, CancelResponse::ACCEPT, true,
     [](ServerHandle& handle, auto, auto&) {
       EXPECT_TRUE(handle.is_executing());
       handle.succeed(Reached(7));
       EXPECT_FALSE(handle.is_active());
     },
     ResultCode::SUCCEEDED, 7},
    {"Aborts", GoalResponse::ACCEPT_AND_EXECUTE, CancelResponse::ACCEPT, true,
     [](ServerHandle& handle, auto, auto&) { handle.abort(Reached(3)); }, ResultCode::ABORTED, 3},
    {"DeferredGoalWaitsForExecute", GoalResponse::ACCEPT_AND_DEFER, CancelResponse::ACCEPT, true,
     [](ServerHandle& handle, auto, auto&) {
       // A deferred goal counts as active but not as executing. Succeeding must throw until
       // execute() has moved it on, and the result has to be the 8 from the second attempt, not
       // the 1 from the first.
       EXPECT_TRUE(handle.is_active());
       EXPECT_FALSE(handle.is_executing());
       EXPECT_THROW(handle.succeed(Reached(1)), rclcpp::exceptions::RCLError);
       handle.execute();
       handle.succeed(Reached(8));
     },
     ResultCode::SUCCEEDED, 8},
    {"CancelAcceptedEndsCanceled", GoalResponse::ACCEPT_AND_EXECUTE, CancelResponse::ACCEPT, true,
     [](ServerHandle& handle, ClientHandle::SharedPtr goal, ActionPair& pair) {
       // The answer has arrived by the next line, so the handle must already be in the canceling
       // state, from which canceled() is allowed.
       EXPECT_EQ(Cancel(pair, goal), CancelCode::ERROR_NONE);
       EXPECT_TRUE(handle.is_canceling());
       handle.canceled(Reached(2));
     },
     ResultCode::CANCELED, 2},
    {"CancelAllGoals", GoalResponse::ACCEPT_AND_EXECUTE, CancelResponse::ACCEPT, true,
     [](ServerHandle& handle, auto, ActionPair& pair) {
       auto answer = Await(pair.Client().async_cancel_all_goals());
       EXPECT_EQ(answer->return_code, CancelCode::ERROR_NONE);
       // One goal is open in this test, so the answer must list exactly one.
       EXPECT_EQ(answer->goals_canceling.size(), 1u);
       handle.canceled(Reached(4));
     },
     ResultCode::CANCELED, 4},
    {"CancelRejectedGoesOn", GoalResponse::ACCEPT_AND_EXECUTE, CancelResponse::REJECT, true,
     [](ServerHandle& handle, ClientHandle::SharedPtr goal, ActionPair& pair) {
       // A refused request must leave the goal executing, so it can still succeed.
       EXPECT_EQ(Cancel(pair, goal), CancelCode::ERROR_REJECTED);
       EXPECT_TRUE(handle.is_executing());
       handle.succeed(Reached(5));
     },
     ResultCode::SUCCEEDED, 5},
    {"CancelAfterTheEnd", GoalResponse::ACCEPT_AND_EXECUTE, CancelResponse::ACCEPT, true,
     [](ServerHandle& handle, ClientHandle::SharedPtr goal, ActionPair& pair) {
       // The goal ends before the request is made; the late cancel gets its own error code and
       // leaves the result as it was.
       handle.succeed(Reached(1));
       EXPECT_EQ(Cancel(pair, goal), CancelCode::ERROR_GOAL_TERMINATED);
     },
     ResultCode::SUCCEEDED, 1},
    {"SecondOutcomeThrows", GoalResponse::ACCEPT_AND_EXECUTE, CancelResponse::ACCEPT, true,
     [](ServerHandle& handle, auto, auto&) {
       // The first outcome is final: both later attempts throw, and the client still sees 6.
       handle.succeed(Reached(6));
       EXPECT_THROW(handle.abort(Reached(0)), rclcpp::exceptions::RCLError);
       EXPECT_THROW(handle.succeed(Reached(0)), rclcpp::exceptions::RCLError);
     },
     ResultCode::SUCCEEDED, 6},
    {"CanceledNeedsCanceling", GoalResponse::ACCEPT_AND_EXECUTE, CancelResponse::ACCEPT, true,
     [](ServerHandle& handle, auto, auto&) {
       // Without an accepted cancel request, canceled() must throw and leave the goal able to
       // succeed.
       EXPECT_THROW(handle.canceled(Reached(0)), rclcpp::exceptions::RCLError);
       handle.succeed(Reached(9));
     },
     ResultCode::SUCCEEDED, 9},
    {"Rejected", GoalResponse::REJECT, CancelResponse::ACCEPT, true, nullptr, ResultCode::UNKNOWN,
     0},
    {"HandleDroppedWhileActive", GoalResponse::ACCEPT_AND_EXECUTE, CancelResponse::ACCEPT, false,
     nullptr, ResultCode::CANCELED, 0},
};

// Uses each row's name as the test's suffix; GoogleTest wants these unique and without spaces.
INSTANTIATE_TEST_SUITE_P(Actions, GoalLifeCycle, ::testing::ValuesIn(kLifeCycles),
                         [](const auto& info) { return std::string(info.param.name); });

// Publishes five steps in a row and expects them in that order, although four threads could run
// the callbacks.
TEST(ActionDelivery, FeedbackArrivesInOrder) {
  ActionPair pair;
  std::mutex mutex;
  std::vector<int32_t> steps;
  rclcpp_action::Client<Count>::SendGoalOptions options;
  options.feedback_callback = [&](ClientHandle::SharedPtr,
                                  std::shared_ptr<const Count::Feedback> f) {
    // The callback runs on an executor thread while the test polls the same vector.
    std::lock_guard<std::mutex> lock(mutex);
    steps.push_back(f->step);
  };
  auto goal = pair.Send(options);
  auto handle = pair.Accepted();
  for (int32_t step = 1; step <= 5; ++step) {
    auto feedback = std::make_shared<Count::Feedback>();
    feedback->step = step;
    handle->publish_feedback(feedback);
  }
  EXPECT_TRUE(ros2_test::WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return steps.size() == 5;
  }));
  // Compares the whole list, so a swapped or repeated step fails even though the count is right.
  EXPECT_EQ(steps, std::vector<int32_t>({1, 2, 3, 4, 5}));
  handle->succeed(Reached(5));
}

// Feedback and status travel apart from the goal's response and may overtake it. A server of
// the action's own entities sends both before it answers; the client, spun by hand, takes them
// first and still hands them to the goal once it is accepted, and only then what comes next.
TEST(ActionDelivery, FeedbackAndStatusThatOvertakeTheGoalsResponseReachTheGoal) {
  using SendGoal = Count::Impl::SendGoalService;
  using FeedbackMessage = Count::Impl::FeedbackMessage;
  using action_msgs::msg::GoalStatus;
  ros2_test::Session session;
  auto server = std::make_shared<rclcpp::Node>("server");
  auto client_node = std::make_shared<rclcpp::Node>("client");
  // Empty until the request arrives, which is also what the test waits for. The service callback
  // stores the id without answering, so the response can be sent later by hand.
  std::shared_ptr<rmw_request_id_t> request_id;
  rclcpp_action::GoalUUID uuid{};
  auto send_goal = server->create_service<SendGoal>(
      "count/_action/send_goal",
      [&](std::shared_ptr<rmw_request_id_t> id, std::shared_ptr<SendGoal::Request> request) {
        request_id = std::move(id);
        uuid = request->goal_id.uuid;
      });
  auto feedback = server->create_publisher<FeedbackMessage>("count/_action/feedback", 10);
  // Transient local durability keeps the last status for a subscriber that joins later.
  auto status = server->create_publisher<action_msgs::msg::GoalStatusArray>(
      "count/_action/status", rclcpp::QoS(1).transient_local());
  auto client = rclcpp_action::create_client<Count>(client_node, "count");
  // Reads uuid at the time of the call, so it is of use only after the goal request has filled it
  // in.
  const auto publish_step = [&](int32_t step) {
    FeedbackMessage message;
    message.goal_id.uuid = uuid;
    message.feedback.step = step;
    feedback->publish(message);
  };

  // Needs no mutex: the client's executor is spun by this thread, and the callbacks run inside
  // those calls.
  std::vector<int32_t> steps;
  rclcpp_action::Client<Count>::SendGoalOptions options;
  options.feedback_callback = [&](ClientHandle::SharedPtr,
                                  std::shared_ptr<const Count::Feedback> f) {
    steps.push_back(f->step);
  };
  auto goal = client->async_send_goal(Count::Goal(), options);
  rclcpp::executors::SingleThreadedExecutor server_executor;
  server_executor.add_node(server);
  // Spins the server alone. The client's node is not on an executor yet, so it handles nothing
  // while the early messages are being prepared.
  ASSERT_TRUE(ros2_test::WaitFor([&] {
    server_executor.spin_some();
    return request_id != nullptr;
  }));
  for (int32_t step = 1; step <= 2; ++step) publish_step(step);
  action_msgs::msg::GoalStatusArray executing;
  executing.status_list.emplace_back();
  executing.status_list.back().goal_info.goal_id.uuid = uuid;
  executing.status_list.back().status = GoalStatus::STATUS_EXECUTING;
  status->publish(executing);
  rclcpp::executors::SingleThreadedExecutor client_executor;
  client_executor.add_node(client_node);
  client_executor.spin_some();
  // The goal is not accepted yet, so the user's callback must not have seen the two steps.
  EXPECT_TRUE(steps.empty());

  SendGoal::Response accepted;
  accepted.accepted = true;
  // The stored id ties this late response to the request of the waiting client.
  send_goal->send_response(*request_id, accepted);
  ASSERT_EQ(client_executor.spin_until_future_complete(goal, 10s),
            rclcpp::FutureReturnCode::SUCCESS);
  ASSERT_TRUE(goal.get());
  // No status is sent after the response, so this value can only come from the one that overtook
  // it.
  EXPECT_EQ(goal.get()->get_status(), GoalStatus::STATUS_EXECUTING);
  publish_step(3);
  EXPECT_TRUE(ros2_test::WaitFor([&] {
    client_executor.spin_some();
    // At least three rather than exactly three, so that a repeated step ends the wait and then
    // fails the comparison.
    return steps.size() >= 3;
  }));
  EXPECT_EQ(steps, std::vector<int32_t>({1, 2, 3}));
}

// Asks for a result after the goal has ended, so the server must have kept it.
TEST(ActionDelivery, LateResultRequestGetsTheKeptResult) {
  ActionPair pair;
  auto goal = pair.Send();
  // The handle is a temporary and is gone after this statement, so the result has to live on
  // elsewhere in the server.
  pair.Accepted()->succeed(Reached(11));
  // The status topic tells the client of the end; only then is the result asked for.
  EXPECT_TRUE(ros2_test::WaitFor(
      [&] { return goal->get_status() == action_msgs::msg::GoalStatus::STATUS_SUCCEEDED; }));
  // No result callback was given with the goal, so the client must not have asked for the result
  // by itself.
  EXPECT_FALSE(goal->is_result_aware());
  const auto result = Await(pair.Client().async_get_result(goal));
  EXPECT_EQ(result.code, ResultCode::SUCCEEDED);
  EXPECT_EQ(result.result->reached, 11);
  // Asked again once it is there, the result comes at once.
  int32_t again = 0;
  // The check follows without any wait, so the callback must have run before this call returns.
  pair.Client().async_get_result(
      goal, [&](const ClientHandle::WrappedResult& known) { again = known.result->reached; });
  EXPECT_EQ(again, 11);
}

TEST(ActionDelivery, ResultsExpireAfterTheResultTimeout) {
  auto options = rcl_action_server_get_default_options();
  // Has to be set before the pair is made, because the server takes its options when it is
  // created.
  options.result_timeout.nanoseconds = std::chrono::nanoseconds(20ms).count();
  ActionPair pair(options);
  auto goal = pair.Send();
  pair.Accepted()->succeed(Reached(11));
  // Five times the timeout, so that the result has expired before it is asked for.
  std::this_thread::sleep_for(100ms);
  const auto result = Await(pair.Client().async_get_result(goal));
  // An expired result looks like that of an unknown goal: the code says so, and the number is the
  // default 0 instead of 11.
  EXPECT_EQ(result.code, ResultCode::UNKNOWN);
  EXPECT_EQ(result.result->reached, 0);
}

TEST(ActionDelivery, UnknownGoalHandleIsRefused) {
  ActionPair first;
  auto goal = first.Send();
  // A second client of the same action that has not sent this goal. It must throw from the call
  // itself rather than through a future.
  auto other = rclcpp_action::create_client<Count>(&first.ServerNode(), "count");
  EXPECT_THROW(other->async_cancel_goal(goal), rclcpp_action::exceptions::UnknownGoalHandleError);
  EXPECT_THROW(other->async_get_result(goal), rclcpp_action::exceptions::UnknownGoalHandleError);
  first.Accepted()->succeed(Reached(1));
}

// A goal callback blocking in the default group holds back a subscription and the cancel
// service of that group, but not a service of another group.
TEST(ActionGroups, BlockingGoalCallbackHoldsBackOnlyItsGroup) {
  ActionPair pair;
  rclcpp::Node& node = pair.ServerNode();
  // The two promises form a handshake: entered tells the test that the callback is blocking, and
  // release lets it go on.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  pair.on_goal = [&](const Count::Goal& goal) {
    // Only the goal with target 99 blocks, so the goal sent first is accepted as usual and can be
    // canceled later.
    if (goal.target == 99) {
      entered.set_value();
      released.wait();
    }
    return GoalResponse::ACCEPT_AND_EXECUTE;
  };
  // Counted on an executor thread and read by the test's thread.
  std::atomic<int> delivered{0};
  auto subscription = node.create_subscription<std_msgs::msg::UInt16>(
      "/speed", 10, [&](const std_msgs::msg::UInt16&) { ++delivered; });
  auto other_group = node.create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  auto service = node.create_service<std_srvs::srv::SetBool>(
      "/other",
      [](std::shared_ptr<std_srvs::srv::SetBool::Request>,
         std::shared_ptr<std_srvs::srv::SetBool::Response> response) { response->success = true; },
      rmw_qos_profile_services_default, other_group);
  auto publisher = pair.ClientNode().create_publisher<std_msgs::msg::UInt16>("/speed", 10);
  auto caller = pair.ClientNode().create_client<std_srvs::srv::SetBool>("/other");

  // Must be accepted before the blocking goal is sent, since the cancel request below needs a goal
  // that is already running.
  auto running = pair.Send();
  auto running_handle = pair.Accepted();
  Count::Goal blocking_goal;
  blocking_goal.target = 99;
  auto blocking = pair.Client().async_send_goal(blocking_goal);
  // Wait until the callback really holds its group; otherwise the message and the cancel request
  // could slip in ahead of it.
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);

  publisher->publish(std_msgs::msg::UInt16());
  auto cancel = pair.Client().async_cancel_goal(running);
  auto answer = caller->async_send_request(std::make_shared<std_srvs::srv::SetBool::Request>());
  // The other group's answer comes first. It shows that the executor is still serving, so the
  // silence checked next is due to the group and not to a stalled executor.
  EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
  // Nothing should arrive here, so the wait is short and running out of time is the expected end.
  EXPECT_EQ(cancel.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(delivered, 0);

  // Everything held back can finish only after this, so the waits below must come after it.
  release.set_value();
  EXPECT_EQ(Await(cancel)->return_code, CancelCode::ERROR_NONE);
  EXPECT_TRUE(ros2_test::WaitFor([&] { return delivered == 1; }));
  EXPECT_NE(Await(blocking), nullptr);
  // The cancel request was accepted above, so the goal is canceling and may end this way.
  running_handle->canceled(Reached(0));
}

}  // namespace
