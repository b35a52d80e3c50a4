/*
 * Gives a test process a DDS domain of its own through lock files in the temporary directory, runs
 * peer programs on a background thread, and reads a participant's addresses through a short-lived
 * probe topic. The lease puts its id into the environment, so it has to exist before the peers and
 * participants that are to use that domain.
 */
#include "dds_test_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "domain_locators.h"
#include "raw_sertype.h"

namespace dds_test {
namespace {

constexpr uint32_t kFirstDomain = 1;
constexpr uint32_t kLastDomain = 232;

}  // namespace

DomainLease::DomainLease() {
  std::random_device seed;
  const uint32_t span = kLastDomain - kFirstDomain + 1;
  const uint32_t start = seed() % span;
  // Walks the whole range once from a random start, so tests starting together seldom try the same
  // id first. With start 230 the ids tried are 231, 232, 1, 2 and so on.
  for (uint32_t i = 0; i < span; ++i) {
    const uint32_t id = kFirstDomain + (start + i) % span;
    const auto path = std::filesystem::temp_directory_path() /
                      ("ros2_compat_dds_domain_" + std::to_string(id) + ".lock");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    // The lock hangs on the open descriptor, not on the file's existence, so a file left by a
    // crashed test does not block its id.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      id_ = id;
      setenv("ROS_DOMAIN_ID", std::to_string(id).c_str(), 1);
      return;
    }
    close(fd);
  }
  throw std::runtime_error("every DDS domain is held by another test");
}

DomainLease::~DomainLease() {
  unsetenv("ROS_DOMAIN_ID");
  close(fd_);
}

std::future<test_support::ChildResult> StartPeer(std::vector<std::string> args,
                                                 test_support::ChildOptions options) {
  return std::async(std::launch::async, [args = std::move(args), options] {
    return test_support::RunChild(DDS_PEER, args, options);
  });
}

// The domain's own view, reached through a topic of this participant.
Locators ParticipantLocators(dds_entity_t participant) {
  ddsi_sertype* sertype = ros2_compat::dds::MakeRawSertype("locator_probe");
  const dds_entity_t topic =
      dds_create_topic_sertype(participant, "locator_probe", &sertype, nullptr, nullptr, nullptr);
  if (topic < 0) throw std::runtime_error("locator probe topic");
  dds_test_domain_locators domain{};
  dds_test_read_domain_locators(sertype, &domain);
  Locators locators;
  locators.unicast = {domain.meta_unicast, domain.default_unicast};
  for (int i = 0; i < domain.interface_count; ++i)
    locators.interfaces.push_back(domain.interfaces[i]);
  locators.multicast = domain.multicast_allowed != 0;
  // The probe topic has to outlive the read above; the strings are copies by now.
  dds_delete(topic);
  return locators;
}

}  // namespace dds_test
