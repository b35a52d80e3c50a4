/*
 * Encodes and decodes service samples; both sides must handle id, sequence number and fields in
 * the same order, since CDR carries no names.
 */
#include "service_sample.h"

namespace ros2_compat::dds {

CdrBytes EncodeServiceSample(ServiceHeader header, const TypeSupport& type, const void* message) {
  CdrWriter writer;
  writer.Value("client_id", header.client_id);
  writer.Value("sequence_number", header.sequence_number);
  // `visit` also serves decoding, so it takes a mutable message; the const_cast counts on the
  // writer only reading it.
  type.visit(const_cast<void*>(message), writer);
  return writer.Release();
}

ServiceHeader DecodeServiceHeader(CdrReader& reader) {
  ServiceHeader header;
  reader.Value("client_id", header.client_id);
  reader.Value("sequence_number", header.sequence_number);
  return header;
}

std::shared_ptr<void> DecodeServiceBody(CdrReader& reader, const TypeSupport& type) {
  std::shared_ptr<void> message = type.create();
  type.visit(message.get(), reader);
  return message;
}

}  // namespace ros2_compat::dds
