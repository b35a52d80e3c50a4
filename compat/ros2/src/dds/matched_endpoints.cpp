/*
 * Describes the remote endpoints matched to a local writer or reader. It first asks the library
 * for their handles, then looks up each handle's participant GUID and user data. Both directions
 * share this path and differ only in the pair of library functions passed in.
 */
#include "matched_endpoints.h"

#include <cstring>

namespace ros2_compat::dds {
namespace {

using MatchedHandles = dds_return_t (*)(dds_entity_t, dds_instance_handle_t*, size_t);
using MatchedData = dds_builtintopic_endpoint_t* (*)(dds_entity_t, dds_instance_handle_t);

std::string UserData(const dds_qos_t* qos) {
  void* value = nullptr;
  std::size_t size = 0;
  // The library hands out its own copy of the data, which is freed below once the string holds it.
  if (qos == nullptr || !dds_qget_userdata(qos, &value, &size)) return "";
  std::string text(static_cast<const char*>(value), size);
  dds_free(value);
  return text;
}

std::optional<MatchedEndpoint> Describe(MatchedData data_of, dds_entity_t entity,
                                        dds_instance_handle_t handle) {
  dds_builtintopic_endpoint_t* endpoint = data_of(entity, handle);
  if (endpoint == nullptr) return std::nullopt;
  // Everything needed is copied out before the record, which the caller owns, is freed.
  MatchedEndpoint described{endpoint->participant_key, UserData(endpoint->qos)};
  dds_builtintopic_free_endpoint(endpoint);
  return described;
}

std::vector<MatchedEndpoint> DescribeMatched(MatchedHandles handles_of, MatchedData data_of,
                                             dds_entity_t entity) {
  std::vector<dds_instance_handle_t> handles(8);
  for (;;) {
    const dds_return_t count = handles_of(entity, handles.data(), handles.size());
    // An error gives an empty list, which callers cannot tell from having no matches.
    if (count < 0) return {};
    // The count is the number matched, even beyond the buffer. With 11 matched and 8 slots, the
    // vector grows to 11 and the handles are read again; with 5, it shrinks to 5 and the loop
    // ends.
    const bool complete = static_cast<std::size_t>(count) <= handles.size();
    handles.resize(static_cast<std::size_t>(count));
    if (complete) break;
  }
  std::vector<MatchedEndpoint> endpoints;
  for (const dds_instance_handle_t handle : handles) {
    // One unmatched since the handles were read is left out.
    if (auto endpoint = Describe(data_of, entity, handle))
      endpoints.push_back(std::move(*endpoint));
  }
  return endpoints;
}

}  // namespace

bool SameGuid(const dds_guid_t& a, const dds_guid_t& b) {
  return std::memcmp(a.v, b.v, sizeof(a.v)) == 0;
}

std::vector<MatchedEndpoint> MatchedReaders(dds_entity_t writer) {
  return DescribeMatched(&dds_get_matched_subscriptions, &dds_get_matched_subscription_data,
                         writer);
}

std::vector<MatchedEndpoint> MatchedWriters(dds_entity_t reader) {
  return DescribeMatched(&dds_get_matched_publications, &dds_get_matched_publication_data, reader);
}

std::optional<MatchedEndpoint> MatchedWriter(dds_entity_t reader,
                                             dds_instance_handle_t publication) {
  return Describe(&dds_get_matched_publication_data, reader, publication);
}

}  // namespace ros2_compat::dds
