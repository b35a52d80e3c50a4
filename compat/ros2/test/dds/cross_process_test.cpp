// Endpoints of this process against those of a peer process, over DDS on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <mutex>

#include "dds_endpoint.h"
#include "dds_test_support.h"
#include "participant.h"
#include "rclcpp_action/rclcpp_action.hpp"
#include "ros2_compat_test_msgs/action/count.hpp"
#include "ros2_compat_test_msgs/srv/lookup.hpp"
#include "ros2_test_support.h"
#include "ros_dds_names.h"
#include "std_msgs/msg/bool.hpp"
#include "std_msgs/msg/u_int16.hpp"

namespace {

using namespace std::chrono_literals;
using std_msgs::msg::UInt16;
using Lookup = ros2_compat_test_msgs::srv::Lookup;
using Count = ros2_compat_test_msgs::action::Count;
using ros2_test::WaitFor;

rclcpp::QoS Latched() { return rclcpp::QoS(5).reliable().transient_local(); }

// A test beside a "serve" peer, with a node of its own spinning in the background.
class WithPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = dds_test::StartPeer({"serve"});
    executor_->add_node(node_);
    spin_ = std::make_unique<ros2_test::BackgroundSpin>(executor_);
  }

  // Tells the peer to stop and returns how it ended.
  test_support::ChildResult StopPeer() {
    auto done = node_->create_publisher<std_msgs::msg::Bool>("/done", Latched());
    done->publish(std_msgs::msg::Bool());
    return peer_.get();
  }

  void TearDown() override {
    if (peer_.valid()) {
      const test_support::ChildResult peer = StopPeer();
      if (HasFailure()) std::cerr << "peer said:\n" << peer.out << peer.err;
    }
    spin_.reset();
  }

  dds_test::DomainLease domain_;
  ros2_test::Session session_;
  rclcpp::Node::SharedPtr node_ = std::make_shared<rclcpp::Node>("test");
  std::shared_ptr<rclcpp::Executor> executor_ =
      std::make_shared<rclcpp::executors::MultiThreadedExecutor>();
  std::unique_ptr<ros2_test::BackgroundSpin> spin_;
  std::future<test_support::ChildResult> peer_;
};

// Collects the values a subscription hands its callback, apart from probes.
class Collected {
 public:
  static constexpr uint16_t kProbe = 0;

  void Add(uint16_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (value == kProbe) {
      probed_ = true;
    } else {
      values_.push_back(value);
    }
  }
  bool Probed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return probed_;
  }
  std::vector<uint16_t> Values() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }

 private:
  mutable std::mutex mutex_;
  bool probed_ = false;
  std::vector<uint16_t> values_;
};

TEST_F(WithPeer, TopicBothWaysKeepsTheLastDepthAndDropsAMalformedSample) {
  Collected all;
  auto counter = node_->create_subscription<UInt16>(
      "/pong", 100, [&](UInt16::ConstSharedPtr m) { all.Add(m->data); });
  // Not spun until everything is in: a depth of 3 keeps the last three.
  auto idle_node = std::make_shared<rclcpp::Node>("idle");
  Collected kept;
  auto keeper = idle_node->create_subscription<UInt16>(
      "/pong", 3, [&](UInt16::ConstSharedPtr m) { kept.Add(m->data); });
  auto ping = node_->create_publisher<UInt16>("/ping", 100);
  ASSERT_TRUE(WaitFor([&] { return ping->get_subscription_count() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return counter->get_publisher_count() == 1; }));
  // Matched on this side promises nothing of the peer's: probes go round until both
  // subscriptions hear its echo.
  const auto probing_ends = std::chrono::steady_clock::now() + 10s;
  while ((!all.Probed() || !kept.Probed()) && std::chrono::steady_clock::now() < probing_ends) {
    ping->publish(UInt16());
    std::this_thread::sleep_for(20ms);
    rclcpp::spin_some(idle_node);
  }
  ASSERT_TRUE(all.Probed() && kept.Probed());

  // A sample on the peer's "/ping" that ends before its UInt16.
  ros2_compat::dds::EndpointContext raw{std::make_shared<ros2_compat::dds::Participant>(),
                                        std::make_shared<ros2_compat::GraphSignal>()};
  ros2_compat::dds::Writer garbage(raw, "rt/ping", "std_msgs::msg::dds_::UInt16_",
                                   rmw_qos_profile_default);
  ASSERT_TRUE(WaitFor([&] { return garbage.Matched() == 1; }));
  ASSERT_TRUE(garbage.Write({0x00, 0x01, 0x00, 0x00}));

  for (uint16_t i = 1; i <= 10; ++i) {
    UInt16 message;
    message.data = i;
    ping->publish(message);
  }
  ASSERT_TRUE(WaitFor([&] { return all.Values().size() == 10; }));
  EXPECT_THAT(all.Values(), ::testing::ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10));
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 10; ++i) rclcpp::spin_some(idle_node);
  EXPECT_THAT(kept.Values(), ::testing::ElementsAre(8, 9, 10));

  const test_support::ChildResult peer = StopPeer();
  EXPECT_EQ(peer.exit_code, 0) << peer.err;
  EXPECT_EQ(peer.err.find("[WARN]"), peer.err.rfind("[WARN]")) << peer.err;
  EXPECT_THAT(peer.err, ::testing::HasSubstr("a sample on 'rt/ping' was dropped")) << peer.err;
}

TEST(CrossProcess, ALateJoinerGetsWhatATransientLocalPublisherKept) {
  dds_test::DomainLease domain;
  ros2_test::Session session;
  auto node = std::make_shared<rclcpp::Node>("test");
  auto latched = node->create_publisher<UInt16>("/latched", rclcpp::QoS(2).transient_local());
  for (uint16_t i = 1; i <= 3; ++i) {
    UInt16 message;
    message.data = i;
    latched->publish(message);
  }
  const test_support::ChildResult peer = dds_test::StartPeer({"late-joiner"}).get();
  EXPECT_EQ(peer.exit_code, 0) << peer.err;
  EXPECT_EQ(peer.out, "latched 2\nlatched 3\n");
}

TEST_F(WithPeer, RepliesGoOnlyToTheirCallerWhileAnotherClientCalls) {
  auto first = node_->create_client<Lookup>("/lookup");
  auto second = node_->create_client<Lookup>("/lookup");
  ASSERT_TRUE(first->wait_for_service(10s));
  ASSERT_TRUE(second->wait_for_service(10s));
  std::vector<std::pair<std::string, rclcpp::Client<Lookup>::SharedFuture>> calls;
  // The server's replies share one writer of the services profile's depth, 10: no more are
  // outstanding at once, or the oldest could be overwritten before they are acknowledged.
  for (int i = 0; i < 4; ++i) {
    for (auto [client, name] : {std::pair{first, "first"}, std::pair{second, "second"}}) {
      auto request = std::make_shared<Lookup::Request>();
      request->key = std::string(name) + "-" + std::to_string(i);
      calls.emplace_back(request->key, client->async_send_request(request).future.share());
    }
  }
  for (auto& [key, future] : calls) {
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << key;
    EXPECT_EQ(future.get()->entry.label, key);
  }
}

TEST_F(WithPeer, ActionGoalWithFeedbackCancelAndResult) {
  auto client = rclcpp_action::create_client<Count>(node_, "/count");
  ASSERT_TRUE(client->wait_for_action_server(10s));

  Collected feedback;
  rclcpp_action::Client<Count>::SendGoalOptions options;
  options.feedback_callback = [&](auto, std::shared_ptr<const Count::Feedback> step) {
    feedback.Add(static_cast<uint16_t>(step->step));
  };
  Count::Goal goal;
  goal.target = 10;
  auto handle = client->async_send_goal(goal, options);
  ASSERT_EQ(handle.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(handle.get());
  auto result = client->async_get_result(handle.get());
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get().code, rclcpp_action::ResultCode::SUCCEEDED);
  EXPECT_EQ(result.get().result->reached, 10);
  EXPECT_TRUE(WaitFor([&] { return feedback.Values().size() == 10; }));
  const auto steps = feedback.Values();
  EXPECT_THAT(steps, ::testing::ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10));

  goal.target = 10000;
  auto long_goal = client->async_send_goal(goal, options);
  ASSERT_EQ(long_goal.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(long_goal.get());
  ASSERT_TRUE(WaitFor([&] { return feedback.Values().size() > steps.size(); }));
  auto cancel = client->async_cancel_goal(long_goal.get());
  ASSERT_EQ(cancel.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(cancel.get()->return_code, action_msgs::srv::CancelGoal::Response::ERROR_NONE);
  auto canceled = client->async_get_result(long_goal.get());
  ASSERT_EQ(canceled.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(canceled.get().code, rclcpp_action::ResultCode::CANCELED);
}

// Ready means ready: a call made the moment wait_for_service or wait_for_action_server
// returns is answered, however new the caller. First from fresh processes, whose whole
// participant the peer has yet to discover...
TEST_F(WithPeer, FreshProcessesThatCallTheMomentTheServerIsReadyAreAnswered) {
  for (int round = 0; round < 5; ++round) {
    const test_support::ChildResult caller = dds_test::StartPeer({"call"}).get();
    ASSERT_EQ(caller.exit_code, 0) << "round " << round << ":\n" << caller.out << caller.err;
    EXPECT_EQ(caller.out, "reply call\nfeedback 1 2 3\nresult 3\n") << "round " << round;
  }
}

// ...then from fresh clients of this process, whose endpoints are all it has yet to discover:
// a goal's first feedback is sent right after its response, on a reader of its own, and
// reaches the goal whichever of the two comes first.
TEST_F(WithPeer, FreshClientsThatCallTheMomentTheServerIsReadyAreAnswered) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto client = node_->create_client<Lookup>("/lookup");
    ASSERT_TRUE(client->wait_for_service(10s));
    auto request = std::make_shared<Lookup::Request>();
    request->key = "fresh-" + std::to_string(round);
    auto reply = client->async_send_request(request);
    ASSERT_EQ(reply.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reply.get()->entry.label, request->key);

    Collected feedback;  // outlives the client that feeds it
    auto action = rclcpp_action::create_client<Count>(node_, "/count");
    ASSERT_TRUE(action->wait_for_action_server(10s));
    rclcpp_action::Client<Count>::SendGoalOptions options;
    options.feedback_callback = [&](auto, std::shared_ptr<const Count::Feedback> step) {
      feedback.Add(static_cast<uint16_t>(step->step));
    };
    Count::Goal goal;
    goal.target = 3;
    auto handle = action->async_send_goal(goal, options);
    ASSERT_EQ(handle.wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(handle.get());
    auto result = action->async_get_result(handle.get());
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get().result->reached, 3);
    // The last step may follow the result: both come on endpoints of their own.
    EXPECT_TRUE(WaitFor([&] { return feedback.Values().size() >= 3; }));
    EXPECT_THAT(feedback.Values(), ::testing::ElementsAre(1, 2, 3));
  }
}

// A server is one participant that takes the requests and answers them: a request reader
// in one and a reply writer in another make none.
TEST(CrossProcess, ASplitServerIsNoServer) {
  dds_test::DomainLease domain;
  ros2_test::Session session;
  auto node = std::make_shared<rclcpp::Node>("test");
  auto client = node->create_client<Lookup>("/lookup");
  using ros2_compat::dds::EndpointContext;
  const auto request_type =
      ros2_compat::dds::DdsTypeName("ros2_compat_test_msgs/srv/Lookup_Request");
  const auto reply_type =
      ros2_compat::dds::DdsTypeName("ros2_compat_test_msgs/srv/Lookup_Response");
  EndpointContext taker{std::make_shared<ros2_compat::dds::Participant>(),
                        std::make_shared<ros2_compat::GraphSignal>()};
  EndpointContext replier{std::make_shared<ros2_compat::dds::Participant>(), taker.graph};
  ros2_compat::dds::Reader requests(taker, "rq/lookupRequest", request_type,
                                    rmw_qos_profile_services_default,
                                    [](const auto&, dds_instance_handle_t) {});
  ros2_compat::dds::Writer replies(replier, "rr/lookupReply", reply_type,
                                   rmw_qos_profile_services_default);
  ASSERT_TRUE(WaitFor([&] { return requests.Matched() == 1 && replies.Matched() == 1; }));
  EXPECT_FALSE(client->wait_for_service(300ms));

  ros2_compat::dds::Writer taker_replies(taker, "rr/lookupReply", reply_type,
                                         rmw_qos_profile_services_default);
  EXPECT_TRUE(client->wait_for_service(10s));
}

TEST_F(WithPeer, GraphQueriesSeeThePeersEndpoints) {
  ASSERT_TRUE(WaitFor([&] { return node_->count_publishers("/pong") == 1; }));
  EXPECT_TRUE(WaitFor([&] { return node_->count_subscribers("/ping") == 1; }));
  auto client = node_->create_client<Lookup>("/lookup");
  EXPECT_TRUE(client->wait_for_service(10s));
  // Discovery reports endpoints one by one: the action's come in their own time.
  EXPECT_TRUE(WaitFor(
      [&] { return node_->get_service_names_and_types().count("/count/_action/send_goal") == 1; }));
  const auto topics = node_->get_topic_names_and_types();
  ASSERT_EQ(topics.count("/pong"), 1u);
  EXPECT_THAT(topics.at("/pong"), ::testing::ElementsAre("std_msgs/msg/UInt16"));
  EXPECT_EQ(topics.count("/count/_action/status"), 1u);
  const auto services = node_->get_service_names_and_types();
  ASSERT_EQ(services.count("/lookup"), 1u);
  EXPECT_THAT(services.at("/lookup"), ::testing::ElementsAre("ros2_compat_test_msgs/srv/Lookup"));

  EXPECT_EQ(StopPeer().exit_code, 0);
  EXPECT_TRUE(WaitFor([&] { return node_->count_publishers("/pong") == 0; }));
  EXPECT_FALSE(client->service_is_ready());
}

// A peer that keeps DDS off, or sits on another domain, is not in this graph.
TEST(CrossProcess, PeersOffDdsOrOnAnotherDomainAreNotSeen) {
  dds_test::DomainLease domain;
  dds_test::DomainLease other_domain;
  setenv("ROS_DOMAIN_ID", std::to_string(domain.Id()).c_str(), 1);
  ros2_test::Session session;
  auto node = std::make_shared<rclcpp::Node>("test");
  test_support::ChildOptions in_process;
  in_process.environment["ROS2_COMPAT_TRANSPORT"] = "inproc";
  in_process.timeout = 5s;
  test_support::ChildOptions elsewhere;
  elsewhere.environment["ROS_DOMAIN_ID"] = std::to_string(other_domain.Id());
  elsewhere.timeout = 5s;
  auto off_dds = dds_test::StartPeer({"serve"}, in_process);
  auto on_other_domain = dds_test::StartPeer({"serve"}, elsewhere);
  // A peer on this domain for comparison: it is seen, the other two are not.
  auto seen = dds_test::StartPeer({"late-joiner"});
  ASSERT_TRUE(WaitFor([&] { return node->count_subscribers("/latched") == 1; }));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(node->count_subscribers("/ping"), 0u);
  EXPECT_EQ(node->count_publishers("/pong"), 0u);
  auto latched = node->create_publisher<UInt16>("/latched", Latched());
  for (uint16_t i = 1; i <= 2; ++i) {
    UInt16 message;
    message.data = i;
    latched->publish(message);
  }
  EXPECT_EQ(seen.get().exit_code, 0);
  EXPECT_TRUE(off_dds.get().timed_out);
  EXPECT_TRUE(on_other_domain.get().timed_out);
}

}  // namespace
