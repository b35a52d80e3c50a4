// Service requests and replies on DDS: a 16-byte header, the calling client's id and the
// request's sequence number, then the request or response fields.
#pragma once

#include <cstdint>

#include "ros2_compat/cdr.hpp"
#include "ros2_compat/type_support.hpp"

namespace ros2_compat::dds {

struct ServiceHeader {
  uint64_t client_id = 0;
  int64_t sequence_number = 0;
};

CdrBytes EncodeServiceSample(ServiceHeader header, const TypeSupport& type, const void* message);

// Reads the header of a sample, leaving `reader` at the fields.
ServiceHeader DecodeServiceHeader(CdrReader& reader);

// Reads the fields that follow the header into a fresh message; throws CdrError.
std::shared_ptr<void> DecodeServiceBody(CdrReader& reader, const TypeSupport& type);

}  // namespace ros2_compat::dds
