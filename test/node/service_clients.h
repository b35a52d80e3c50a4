// The test's calls of the driver's services from a node of its own: each client is kept until
// Clear, and a request goes once the service is there.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"

namespace node_test {

class ServiceClients {
 public:
  static constexpr std::chrono::seconds kTimeout{20};

  template <typename ServiceT>
  std::shared_future<std::shared_ptr<typename ServiceT::Response>> Send(
      rclcpp::Node& node, const std::string& name, const typename ServiceT::Request& request) {
    auto client = node.create_client<ServiceT>(name);
    clients_.push_back(client);
    EXPECT_TRUE(client->wait_for_service(kTimeout)) << name;
    return client->async_send_request(std::make_shared<typename ServiceT::Request>(request))
        .share();
  }
  // The response, or none when it does not come within the time-out.
  template <typename ServiceT>
  std::shared_ptr<typename ServiceT::Response> Call(rclcpp::Node& node, const std::string& name,
                                                    const typename ServiceT::Request& request) {
    auto future = Send<ServiceT>(node, name, request);
    if (future.wait_for(kTimeout) != std::future_status::ready) return nullptr;
    return future.get();
  }
  // Before the node goes.
  void Clear() { clients_.clear(); }

 private:
  std::vector<std::shared_ptr<rclcpp::ClientBase>> clients_;
};

}  // namespace node_test
