// What discovery told the library of the remote endpoints matched to a local writer or
// reader.
#pragma once

#include <dds/dds.h>

#include <optional>
#include <string>
#include <vector>

namespace ros2_compat::dds {

struct MatchedEndpoint {
  dds_guid_t participant;
  std::string user_data;  // empty when it has none
};

bool SameGuid(const dds_guid_t& a, const dds_guid_t& b);

// The readers `writer` reaches.
std::vector<MatchedEndpoint> MatchedReaders(dds_entity_t writer);

// The writers `reader` hears.
std::vector<MatchedEndpoint> MatchedWriters(dds_entity_t reader);

// The writer `reader` knows as `publication`; nothing once it is unmatched.
std::optional<MatchedEndpoint> MatchedWriter(dds_entity_t reader,
                                             dds_instance_handle_t publication);

}  // namespace ros2_compat::dds
