// A DDS type that carries samples as their CDR bytes, so the library never needs to know the
// fields: serialising and reading back happen in the transport through the type's visit
// hook. Keyless: every topic of it has a single instance. Samples freed by the library keep
// their buffers for the samples after them, so a steady stream allocates nothing.
#pragma once

#include <dds/dds.h>
#include <dds/ddsi/ddsi_serdata.h>
#include <dds/ddsi/ddsi_sertype.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ros2_compat/cdr.hpp"

namespace ros2_compat::dds {

// A view of a sample's CDR bytes, encapsulation header included.
class SampleBytes {
 public:
  SampleBytes(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
};

// A new sertype named `dds_type_name`, for dds_create_topic_sertype (which takes it over).
ddsi_sertype* MakeRawSertype(const std::string& dds_type_name);

// A sample of a raw sertype, for dds_writecdr (which takes it over), of what `write` puts down
// after the encapsulation header; what `write` throws is passed on.
ddsi_serdata* MakeRawSerdata(const ddsi_sertype* type,
                             const std::function<void(CdrWriter&)>& write);
// The same of bytes that hold their encapsulation header already.
ddsi_serdata* MakeRawSerdata(const ddsi_sertype* type, CdrBytes bytes);

// The bytes of a sample of a raw sertype, valid while the sample is.
SampleBytes RawSampleBytes(const ddsi_serdata* serdata);

}  // namespace ros2_compat::dds
