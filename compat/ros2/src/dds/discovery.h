// What DDS discovery reports of the endpoints of other participants, in ROS terms.
#pragma once

#include <dds/dds.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dds_endpoint.h"
#include "ros_dds_names.h"

namespace ros2_compat::dds {

struct RemoteEndpoint {
  RosEntity entity;
  bool writer;
};

class Discovery {
 public:
  explicit Discovery(const EndpointContext& context);
  ~Discovery();
  Discovery(const Discovery&) = delete;
  Discovery& operator=(const Discovery&) = delete;

  // The endpoints of other participants that follow ROS naming.
  std::vector<RemoteEndpoint> Endpoints() const;

 private:
  struct Side;
  EndpointContext context_;
  mutable std::mutex mutex_;
  std::map<std::string, RemoteEndpoint> endpoints_;  // by endpoint GUID
  std::unique_ptr<Side> writers_;
  std::unique_ptr<Side> readers_;
};

}  // namespace ros2_compat::dds
