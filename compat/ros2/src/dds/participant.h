// The DDS participant of one transport, on the domain the environment names.
#pragma once

#include <dds/dds.h>

#include <cstdint>
#include <memory>

namespace ros2_compat::dds {

// What applies when CYCLONEDDS_URI is not set: discovery and data on 127.0.0.1 only, no
// multicast. config/cyclonedds_localhost.xml holds the same text.
extern const char kLoopbackConfig[];

// ROS_DOMAIN_ID, 0 when unset. Throws std::runtime_error for a value that names no domain.
uint32_t DomainIdFromEnvironment();

class Participant {
 public:
  // Throws std::runtime_error when the library cannot create it.
  Participant();
  ~Participant();
  Participant(const Participant&) = delete;
  Participant& operator=(const Participant&) = delete;

  dds_entity_t Handle() const { return handle_; }
  // Identifies this participant's endpoints among those discovery reports.
  const dds_guid_t& Guid() const { return guid_; }

 private:
  std::shared_ptr<void> domain_;  // the domain configured here, when it is
  dds_entity_t handle_ = 0;
  dds_guid_t guid_{};
};

}  // namespace ros2_compat::dds
