// A DDS type that carries samples as their CDR bytes, so the library never needs to know the
// fields: serialising and reading back happen in the transport through the type's visit
// hook. Keyless: every topic of it has a single instance.
#pragma once

#include <dds/dds.h>
#include <dds/ddsi/ddsi_serdata.h>
#include <dds/ddsi/ddsi_sertype.h>

#include <string>

#include "ros2_compat/cdr.hpp"

namespace ros2_compat::dds {

// A new sertype named `dds_type_name`, for dds_create_topic_sertype (which takes it over).
ddsi_sertype* MakeRawSertype(const std::string& dds_type_name);

// A sample of a raw sertype, for dds_writecdr (which takes it over).
ddsi_serdata* MakeRawSerdata(const ddsi_sertype* type, CdrBytes bytes);

// The CDR bytes of any serdata, encapsulation header included.
CdrBytes SerdataBytes(const ddsi_serdata* serdata);

}  // namespace ros2_compat::dds
