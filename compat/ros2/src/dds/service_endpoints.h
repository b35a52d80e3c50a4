// Service servers and clients on DDS, each beside its in-process counterpart, which takes
// what stays in this process.
#pragma once

#include <memory>
#include <string>

#include "dds_endpoint.h"
#include "ros2_compat/transport.hpp"
#include "writer_directory.h"

namespace ros2_compat::dds {

// A reply to another participant goes out once it reaches the caller, or is dropped with a
// WARN when that does not happen within a bound. A reply to an action's goal also waits,
// within the same bound, for the action's feedback writers in `writers` to reach the caller.
std::unique_ptr<ServiceEndpoint> MakeDdsService(
    const EndpointContext& context, std::shared_ptr<const WriterDirectory> writers,
    const std::string& name, const ServiceTypeSupport& type, const rmw_qos_profile_t& qos,
    std::shared_ptr<RequestSink> sink, std::unique_ptr<ServiceEndpoint> local);

// A remote server is available once this client's requests reach it and its replies are
// heard, both from one participant.
std::unique_ptr<ClientEndpoint> MakeDdsClient(const EndpointContext& context,
                                              const std::string& name,
                                              const ServiceTypeSupport& type,
                                              const rmw_qos_profile_t& qos,
                                              std::shared_ptr<ResponseSink> sink,
                                              std::unique_ptr<ClientEndpoint> local);

}  // namespace ros2_compat::dds
