// Fixtures of the DDS tests: a DDS domain of a test's own, child processes that run beside
// the test, and what a participant's locators are.
#pragma once

#include <dds/dds.h>

#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace dds_test {

// Holds a domain id no other test on this machine holds (a lock file per id), and sets
// ROS_DOMAIN_ID to it for this process and the children it starts.
class DomainLease {
 public:
  DomainLease();
  ~DomainLease();
  DomainLease(const DomainLease&) = delete;
  DomainLease& operator=(const DomainLease&) = delete;

  uint32_t Id() const { return id_; }

 private:
  int fd_ = -1;
  uint32_t id_ = 0;
};

// Starts the peer program with `args` and returns at once; the result comes when it ends.
std::future<test_support::ChildResult> StartPeer(std::vector<std::string> args,
                                                 test_support::ChildOptions options = {});

// The unicast locators ("udp/127.0.0.1:7410") and interface addresses a participant uses,
// and whether multicast is allowed.
struct Locators {
  std::vector<std::string> unicast;
  std::vector<std::string> interfaces;
  bool multicast = true;
};
Locators ParticipantLocators(dds_entity_t participant);

}  // namespace dds_test
