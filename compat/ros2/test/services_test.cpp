// Service calls: round trips, blocking handlers, and answers that reach only their caller.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "ros2_test_support.h"
#include "std_srvs/srv/set_bool.hpp"

namespace {

using namespace std::chrono_literals;
using std_srvs::srv::SetBool;

// Answers with the request's flag written out.
void Echo(std::shared_ptr<SetBool::Request> request, std::shared_ptr<SetBool::Response> response) {
  response->success = request->data;
  response->message = request->data ? "true" : "false";
}

// Makes a new request for each call, so that calls in flight share no data.
std::shared_ptr<SetBool::Request> Ask(bool data) {
  auto request = std::make_shared<SetBool::Request>();
  request->data = data;
  return request;
}

// The order of the members matters: the session initialises rclcpp before the nodes are built, and
// as members go in reverse order, it shuts down after the fixture has let go of them.
class Services : public ::testing::Test {
 protected:
  ros2_test::Session session_;
  std::shared_ptr<rclcpp::Node> server_ = std::make_shared<rclcpp::Node>("server");
  std::shared_ptr<rclcpp::Node> caller_ = std::make_shared<rclcpp::Node>("caller");
};

TEST_F(Services, RoundTripFromAPlainThread) {
  auto service = server_->create_service<SetBool>("/robot/estop_service", Echo);
  auto client = caller_->create_client<SetBool>("/robot/estop_service");
  auto executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
      rclcpp::ExecutorOptions(), 8, true);
  executor->add_node(server_);
  executor->add_node(caller_);
  // Declared after the service and the client, so it is destroyed first and joins its thread
  // before they go.
  ros2_test::BackgroundSpin spin(executor);

  std::string answer;
  // The calling thread belongs to no executor and may block on the future, since the background
  // spin serves the request and brings the answer. A failing ASSERT leaves just this lambda;
  // `answer` then stays empty and the check after the join fails too.
  std::thread plain([&] {
    ASSERT_TRUE(client->wait_for_service(5s));
    auto future = client->async_send_request(Ask(true));
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    answer = future.get()->message;
  });
  plain.join();
  EXPECT_EQ(answer, "true");
}

TEST_F(Services, SpinUntilFutureCompleteAndTimeOut) {
  auto service = server_->create_service<SetBool>("echo", Echo);
  auto client = server_->create_client<SetBool>("echo");
  ASSERT_TRUE(client->service_is_ready());
  auto future = client->async_send_request(Ask(false));
  // Nothing else spins here: this call has to run the handler and take in the answer on the one
  // thread, which works because the service and the client are on the same node.
  EXPECT_EQ(rclcpp::spin_until_future_complete(server_, future, 5s),
            rclcpp::FutureReturnCode::SUCCESS);
  EXPECT_EQ(future.get()->message, "false");

  auto nobody = server_->create_client<SetBool>("nobody");
  EXPECT_FALSE(nobody->wait_for_service(20ms));
  // A request can be sent although no service has that name. Its future never completes, so the
  // spin gives up after 50 ms.
  auto lost = nobody->async_send_request(Ask(true));
  EXPECT_EQ(rclcpp::spin_until_future_complete(server_, lost, 50ms),
            rclcpp::FutureReturnCode::TIMEOUT);
}

// The slow handler occupies the group `general` until the test releases it. A request to the same
// group has to wait meanwhile, while one to the group `joint_move` is answered.
TEST_F(Services, BlockingHandlerHoldsBackItsOwnGroupOnly) {
  auto general = server_->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  auto joint_move = server_->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  // The handler uses the future by reference, so the promise and the future are declared before
  // the background spin and outlive it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto slow = server_->create_service<SetBool>(
      "slow",
      [&](std::shared_ptr<SetBool::Request> request, std::shared_ptr<SetBool::Response> response) {
        released.wait();
        Echo(request, response);
      },
      rmw_qos_profile_services_default, general);
  auto same_group = server_->create_service<SetBool>("same_group", Echo,
                                                     rmw_qos_profile_services_default, general);
  auto other_group = server_->create_service<SetBool>("other_group", Echo,
                                                      rmw_qos_profile_services_default, joint_move);
  // With eight threads, one blocked handler leaves others free, so a request that waits is held
  // back by its group and not by a lack of threads.
  auto executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
      rclcpp::ExecutorOptions(), 8, true);
  executor->add_node(server_);
  executor->add_node(caller_);
  ros2_test::BackgroundSpin spin(executor);

  auto slow_answer = caller_->create_client<SetBool>("slow")->async_send_request(Ask(true));
  auto same_client = caller_->create_client<SetBool>("same_group");
  auto other_client = caller_->create_client<SetBool>("other_group");
  // Without this pause the request to `same_group` could run before the slow one takes the group,
  // and the expected timeout below would not come.
  std::this_thread::sleep_for(20ms);  // let the slow request start
  auto same_answer = same_client->async_send_request(Ask(true));
  auto other_answer = other_client->async_send_request(Ask(true));
  // These checks are EXPECT and not ASSERT, because the test must reach set_value(). Leaving
  // earlier would make the background spin's destructor wait for a handler that nobody releases.
  EXPECT_EQ(other_answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(same_answer.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(same_answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(slow_answer.wait_for(10s), std::future_status::ready);
}

// A handler that takes the request id and no response object returns without answering. The answer
// goes out later through send_response(), with the id telling which call it belongs to.
TEST_F(Services, DeferredHandlerAnswersFromAnotherThread) {
  // Declared ahead of its creation because the handler's thread uses it by reference.
  rclcpp::Service<SetBool>::SharedPtr service;
  // Carries the thread out of the handler so that the test can join it. A promise takes one value,
  // so this handler can serve a single request; a second would make set_value() throw.
  std::promise<std::thread> answering;
  service = server_->create_service<SetBool>(
      "deferred",
      [&](std::shared_ptr<rmw_request_id_t> request_id, std::shared_ptr<SetBool::Request> request) {
        // The id and the request are captured by value: these shared pointers keep both alive
        // after the handler has returned.
        answering.set_value(std::thread([&service, request_id, request] {
          SetBool::Response response;
          response.success = request->data;
          response.message = "later";
          service->send_response(*request_id, response);
        }));
      });
  auto client = caller_->create_client<SetBool>("deferred");
  auto executor =
      std::make_shared<rclcpp::executors::MultiThreadedExecutor>(rclcpp::ExecutorOptions(), 2);
  executor->add_node(server_);
  executor->add_node(caller_);
  ros2_test::BackgroundSpin spin(executor);
  auto future = client->async_send_request(Ask(true));
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(future.get()->message, "later");
  // The thread may still be inside send_response() when the answer arrives, so it is joined before
  // the service goes. Destroying it unjoined would also end the program.
  answering.get_future().get().join();
}

// Two clients of one node call the same service with different flags. A swapped answer shows in
// the messages, and one delivered to both shows in the counts.
TEST_F(Services, ReplyReachesOnlyItsCaller) {
  auto service = server_->create_service<SetBool>("echo", Echo);
  auto first = caller_->create_client<SetBool>("echo");
  auto second = caller_->create_client<SetBool>("echo");
  std::atomic<int> first_answers{0}, second_answers{0};
  std::string first_message, second_message;
  first->async_send_request(Ask(true), [&](rclcpp::Client<SetBool>::SharedFuture future) {
    first_message = future.get()->message;
    ++first_answers;
  });
  second->async_send_request(Ask(false), [&](rclcpp::Client<SetBool>::SharedFuture future) {
    second_message = future.get()->message;
    ++second_answers;
  });
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(server_);
  executor.add_node(caller_);
  // A request and its answer may need separate passes, so there are several. Their fixed number
  // makes a lost answer fail the test instead of hanging it.
  for (int i = 0; i < 10; ++i) executor.spin_some();
  EXPECT_EQ(first_answers, 1);
  EXPECT_EQ(second_answers, 1);
  EXPECT_EQ(first_message, "true");
  EXPECT_EQ(second_message, "false");
}

TEST_F(Services, RequestsQueueToTheProfileDepth) {
  std::vector<bool> served;
  // A copy of the default profile in which the depth alone is changed.
  rmw_qos_profile_t depth_two = rmw_qos_profile_services_default;
  depth_two.depth = 2;
  auto service = server_->create_service<SetBool>(
      "echo",
      [&](std::shared_ptr<SetBool::Request> request, std::shared_ptr<SetBool::Response> response) {
        served.push_back(request->data);
        Echo(request, response);
      },
      depth_two);
  auto client = caller_->create_client<SetBool>("echo");
  // All four requests are sent before anything spins, so they meet in the queue. With a depth of 2
  // the later ones push out the earlier: true, true are dropped and false, false remain.
  for (bool data : {true, true, false, false}) client->async_send_request(Ask(data));
  rclcpp::executors::SingleThreadedExecutor executor;
  // The caller's node is left out because the test looks at which requests were served and not at
  // the answers.
  executor.add_node(server_);
  for (int i = 0; i < 5; ++i) executor.spin_some();
  EXPECT_EQ(served, std::vector<bool>({false, false}));
}

}  // namespace
