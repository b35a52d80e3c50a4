/*
 * Keeps a live map of the ROS endpoints of other participants by reading DDS's built-in
 * publication and subscription topics. Listener callbacks drain each reader in batches, add or
 * erase entries under the mutex, and then bump the graph signal. Endpoints() returns a copy made
 * under the same mutex, so callers never hold references into the map.
 */
#include "discovery.h"

#include <stdexcept>

#include "matched_endpoints.h"

namespace ros2_compat::dds {
namespace {

std::string Key(const dds_guid_t& guid) {
  // The length is explicit because a GUID may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(guid.v), sizeof(guid.v));
}

}  // namespace

// A reader of one built-in topic (publications or subscriptions) that keeps the map current.
struct Discovery::Side {
  Discovery* owner;
  bool writers;
  dds_entity_t reader = 0;

  static void OnData(dds_entity_t reader, void* argument) {
    static_cast<Side*>(argument)->Take(reader);
  }

  void Take(dds_entity_t from) {
    constexpr uint32_t kBatch = 16;
    for (;;) {
      // Null pointers make dds_take lend its own samples, which go back through dds_return_loan.
      // Twenty pending samples come as 16, then 4, and the next take ends the loop.
      void* samples[kBatch] = {nullptr};
      dds_sample_info_t infos[kBatch];
      const dds_return_t count = dds_take(from, samples, infos, kBatch, kBatch);
      if (count <= 0) break;
      {
        std::lock_guard<std::mutex> lock(owner->mutex_);
        for (dds_return_t i = 0; i < count; ++i)
          Record(*static_cast<dds_builtintopic_endpoint_t*>(samples[i]), infos[i]);
      }
      dds_return_loan(from, samples, count);
      // Signalled after the map is updated and the lock released, so a woken thread can call
      // Endpoints() at once and see the change.
      owner->context_.graph->Changed();
    }
  }

  // Called with the owner's lock held.
  void Record(const dds_builtintopic_endpoint_t& endpoint, const dds_sample_info_t& info) {
    const std::string key = Key(endpoint.key);
    // An endpoint that is gone may come without valid data, but its key is still filled in, which
    // is all the erase needs.
    if (info.instance_state != DDS_IST_ALIVE || !info.valid_data) {
      owner->endpoints_.erase(key);
      return;
    }
    const dds_guid_t& own = owner->context_.participant->Guid();
    // The in-process transport already reports this participant's endpoints.
    if (SameGuid(endpoint.participant_key, own)) return;
    if (endpoint.topic_name == nullptr || endpoint.type_name == nullptr) return;
    if (auto entity = RosEntityOf(endpoint.topic_name, endpoint.type_name)) {
      owner->endpoints_[key] = RemoteEndpoint{std::move(*entity), writers};
    }
  }
};

Discovery::Discovery(const EndpointContext& context)
    : context_(context),
      writers_(std::make_unique<Side>(Side{this, true})),
      readers_(std::make_unique<Side>(Side{this, false})) {
  try {
    for (auto [side, topic] : {std::pair{writers_.get(), DDS_BUILTIN_TOPIC_DCPSPUBLICATION},
                               std::pair{readers_.get(), DDS_BUILTIN_TOPIC_DCPSSUBSCRIPTION}}) {
      dds_listener_t* listener = dds_create_listener(side);
      dds_lset_data_available(listener, &Side::OnData);
      side->reader = dds_create_reader(context_.participant->Handle(), topic, nullptr, listener);
      dds_delete_listener(listener);
      if (side->reader < 0) {
        throw std::runtime_error(std::string("DDS discovery reader: ") +
                                 dds_strretcode(side->reader));
      }
    }
  } catch (...) {
    // The destructor does not run when the constructor throws, so a first reader that was created
    // is deleted here. A failed one holds a negative code.
    if (writers_->reader > 0) dds_delete(writers_->reader);
    throw;
  }
}

Discovery::~Discovery() {
  dds_delete(writers_->reader);
  dds_delete(readers_->reader);
}

std::vector<RemoteEndpoint> Discovery::Endpoints() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RemoteEndpoint> endpoints;
  endpoints.reserve(endpoints_.size());
  for (const auto& entry : endpoints_) endpoints.push_back(entry.second);
  return endpoints;
}

}  // namespace ros2_compat::dds
