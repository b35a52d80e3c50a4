/*
 * Creates this process's DDS participant on the domain named by ROS_DOMAIN_ID, or 0 if unset.
 * Unless the user configures Cyclone DDS through CYCLONEDDS_URI, the domain is first created with
 * a loopback-only configuration, shared by the participants that use it.
 */
#include "participant.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace ros2_compat::dds {

// With multicast off, participants find each other through the loopback peer entry, which is why
// each needs an index of its own from the automatic range.
const char kLoopbackConfig[] =
    R"(<CycloneDDS><Domain id="any">
  <General><Interfaces><NetworkInterface address="127.0.0.1"/></Interfaces><AllowMulticast>false</AllowMulticast></General>
  <Discovery><ParticipantIndex>auto</ParticipantIndex><MaxAutoParticipantIndex>100</MaxAutoParticipantIndex><Peers><Peer address="127.0.0.1"/></Peers></Discovery>
</Domain></CycloneDDS>
)";

namespace {

// The highest domain whose ports the standard port mapping can still express.
constexpr uint32_t kMaxDomainId = 232;

std::runtime_error DdsError(const std::string& what, dds_return_t code) {
  return std::runtime_error(what + ": " + dds_strretcode(code));
}

bool ConfiguredByUser() {
  const char* uri = std::getenv("CYCLONEDDS_URI");
  return uri != nullptr && uri[0] != '\0';
}

// A domain created with the loopback configuration, deleted with its last participant.
class LoopbackDomain {
 public:
  explicit LoopbackDomain(uint32_t id) : handle_(dds_create_domain(id, kLoopbackConfig)) {
    if (handle_ < 0) throw DdsError("DDS domain " + std::to_string(id), handle_);
  }
  ~LoopbackDomain() { dds_delete(handle_); }
  LoopbackDomain(const LoopbackDomain&) = delete;
  LoopbackDomain& operator=(const LoopbackDomain&) = delete;

 private:
  dds_entity_t handle_;
};

std::shared_ptr<void> LoopbackDomainFor(uint32_t id) {
  static std::mutex mutex;
  static std::map<uint32_t, std::weak_ptr<LoopbackDomain>> domains;
  std::lock_guard<std::mutex> lock(mutex);
  // The map holds weak pointers so that it does not keep a domain alive. An explicit domain can
  // exist only once per id, so a living one is shared, and a new one is made after the last user
  // has gone.
  std::shared_ptr<LoopbackDomain> domain = domains[id].lock();
  if (!domain) {
    domain = std::make_shared<LoopbackDomain>(id);
    domains[id] = domain;
  }
  return domain;
}

}  // namespace

uint32_t DomainIdFromEnvironment() {
  const char* text = std::getenv("ROS_DOMAIN_ID");
  if (text == nullptr || text[0] == '\0') return 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  // strtoul accepts a minus sign and wraps the value, hence the separate check. "42" passes, "42x"
  // stops at the x, and "233" is out of range.
  if (*end != '\0' || text[0] == '-' || value > kMaxDomainId) {
    throw std::runtime_error(std::string("ROS_DOMAIN_ID '") + text +
                             "' is not a domain id from 0 to " + std::to_string(kMaxDomainId));
  }
  return static_cast<uint32_t>(value);
}

Participant::Participant() {
  const uint32_t domain_id = DomainIdFromEnvironment();
  // Must come before the participant, whose creation would otherwise set up the domain implicitly
  // with default settings.
  if (!ConfiguredByUser()) domain_ = LoopbackDomainFor(domain_id);
  handle_ = dds_create_participant(domain_id, nullptr, nullptr);
  if (handle_ < 0)
    throw DdsError("DDS participant on domain " + std::to_string(domain_id), handle_);
  const dds_return_t status = dds_get_guid(handle_, &guid_);
  if (status != DDS_RETCODE_OK) {
    // The destructor does not run after a throw here, so the handle is deleted by hand.
    dds_delete(handle_);
    throw DdsError("DDS participant identity", status);
  }
}

// The participant goes first; its share of the loopback domain is released afterwards with the
// members.
Participant::~Participant() { dds_delete(handle_); }

}  // namespace ros2_compat::dds
