/*
 * Gives Cyclone DDS a sample type whose content is an opaque run of CDR bytes. MakeRawSertype
 * hands the library two tables of callbacks, one for samples and one for the type, through which
 * it builds, sends, reads and frees samples. Each sample comes from NewSerdata, is filled, and
 * then passes through Sealed, which fixes its length and pads the buffer. Freed samples return to
 * a process-wide pool that NewSerdata draws from.
 */
#include "raw_sertype.h"

#include <dds/ddsi/q_radmin.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <vector>

namespace ros2_compat::dds {
namespace {

// The bytes are kept padded with zeros to a multiple of 4, as the protocol may read up to
// that; `size` is the sample itself.
struct RawSerdata {
  // Must stay the first member: the library holds only a ddsi_serdata*, and Raw casts that pointer
  // back to the whole struct.
  ddsi_serdata base;
  CdrBytes bytes;
  uint32_t size = 0;
};

RawSerdata* Raw(const ddsi_serdata* serdata) {
  return reinterpret_cast<RawSerdata*>(const_cast<ddsi_serdata*>(serdata));
}

// Adds 3 and clears the two low bits: 13 becomes 16, and 16 stays 16.
std::size_t AlignUp4(std::size_t size) { return (size + 3) & ~std::size_t{3}; }

// Freed samples wait here with their buffers for the next ones. Beyond what it keeps, and for
// buffers that grew large, the heap has them back.
class SerdataPool {
 public:
  // Room for every kept pointer is taken up front, so push_back in Give never has to allocate.
  SerdataPool() { free_.reserve(kKept); }

  // A reused sample has an empty buffer with its old capacity, but also its old base and size,
  // which NewSerdata and Sealed must set again. Null when the heap has no room.
  RawSerdata* Take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        RawSerdata* serdata = free_.back();
        free_.pop_back();
        return serdata;
      }
    }
    return new (std::nothrow) RawSerdata;
  }

  void Give(RawSerdata* serdata) {
    // clear() leaves the capacity in place, so a large buffer is swapped into a temporary that
    // frees it. 64 samples of at most 16 KiB bound the kept buffers to 1 MiB.
    if (serdata->bytes.capacity() > kLargestKeptBuffer) {
      CdrBytes().swap(serdata->bytes);
    } else {
      serdata->bytes.clear();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (free_.size() < kKept) {
        free_.push_back(serdata);
        return;
      }
    }
    delete serdata;
  }

 private:
  static constexpr std::size_t kKept = 64;
  static constexpr std::size_t kLargestKeptBuffer = 16 * 1024;

  std::mutex mutex_;
  std::vector<RawSerdata*> free_;
};

// Never destroyed: the library frees samples until the very end of the process.
SerdataPool& Pool() {
  static SerdataPool* const pool = new SerdataPool;
  return *pool;
}

// A sample without bytes yet.
RawSerdata* NewSerdata(const ddsi_sertype* type, ddsi_serdata_kind kind) {
  RawSerdata* serdata = Pool().Take();
  if (serdata == nullptr) return nullptr;
  ddsi_serdata_init(&serdata->base, type, kind);
  serdata->base.hash = type->serdata_basehash;  // keyless: one instance
  return serdata;
}

// The sample with the bytes it holds now.
ddsi_serdata* Sealed(RawSerdata* serdata) {
  // The length has to be taken before the resize: 13 bytes give a size of 13 in a buffer of 16.
  serdata->size = static_cast<uint32_t>(serdata->bytes.size());
  serdata->bytes.resize(AlignUp4(serdata->bytes.size()), 0);
  return &serdata->base;
}

ddsi_serdata* Discarded(RawSerdata* serdata) {
  Pool().Give(serdata);
  return nullptr;
}

// --- serdata operations ----------------------------------------------------------------------

bool EqualKey(const ddsi_serdata*, const ddsi_serdata*) { return true; }

uint32_t Size(const ddsi_serdata* serdata) { return Raw(serdata)->size; }

// Runs when the last reference goes, so a sample lent out by ToSerRef cannot return to the pool
// early.
void Free(ddsi_serdata* serdata) { Pool().Give(Raw(serdata)); }

ddsi_serdata* FromFragments(const ddsi_sertype* type, ddsi_serdata_kind kind,
                            const nn_rdata* fragment, size_t size) {
  RawSerdata* serdata = NewSerdata(type, kind);
  if (serdata == nullptr) return nullptr;
  CdrBytes& bytes = serdata->bytes;
  bytes.resize(size);
  uint32_t filled = 0;
  for (; fragment != nullptr && filled < size; fragment = fragment->nextfrag) {
    if (fragment->maxp1 <= filled) continue;  // wholly inside what is filled already
    const uint32_t end = std::min<uint32_t>(fragment->maxp1, static_cast<uint32_t>(size));
    const unsigned char* payload =
        NN_RMSG_PAYLOADOFF(fragment->rmsg, NN_RDATA_PAYLOAD_OFF(fragment));
    // Fragments may overlap: with 1200 bytes filled, one that covers 1000 to 2000 has its first
    // 200 skipped and adds 800.
    std::memcpy(bytes.data() + filled, payload + (filled - fragment->min), end - filled);
    filled = end;
  }
  // The chain ended early, and an incomplete sample is dropped rather than passed on with zeros at
  // its end.
  if (filled < size) return Discarded(serdata);
  return Sealed(serdata);
}

ddsi_serdata* FromIovecs(const ddsi_sertype* type, ddsi_serdata_kind kind, ddsrt_msg_iovlen_t count,
                         const ddsrt_iovec_t* iov, size_t size) {
  RawSerdata* serdata = NewSerdata(type, kind);
  if (serdata == nullptr) return nullptr;
  CdrBytes& bytes = serdata->bytes;
  for (ddsrt_msg_iovlen_t i = 0; i < count && bytes.size() < size; ++i) {
    const auto* start = static_cast<const uint8_t*>(iov[i].iov_base);
    // Stops at `size` even inside a piece: for a size of 10 and pieces of 6 and 8 bytes, it takes
    // 6 and then 4.
    const std::size_t take = std::min<std::size_t>(iov[i].iov_len, size - bytes.size());
    bytes.insert(bytes.end(), start, start + take);
  }
  if (bytes.size() < size) return Discarded(serdata);
  return Sealed(serdata);
}

// Without a key there is nothing to recover from the hash, so the result is an empty key sample.
ddsi_serdata* FromKeyhash(const ddsi_sertype* type, const ddsi_keyhash*) {
  RawSerdata* serdata = NewSerdata(type, SDK_KEY);
  return serdata == nullptr ? nullptr : Sealed(serdata);
}

// An application sample of this type is its CdrBytes.
ddsi_serdata* FromSample(const ddsi_sertype* type, ddsi_serdata_kind kind, const void* sample) {
  RawSerdata* serdata = NewSerdata(type, kind);
  if (serdata == nullptr) return nullptr;
  // Copied, as the sample belongs to the application. Other kinds stay empty, since there is no
  // key to hold.
  if (kind == SDK_DATA) serdata->bytes = *static_cast<const CdrBytes*>(sample);
  return Sealed(serdata);
}

void ToSer(const ddsi_serdata* serdata, size_t offset, size_t size, void* buffer) {
  const CdrBytes& bytes = Raw(serdata)->bytes;
  // What lies beyond the held bytes reads as zeros: at offset 12 of 16 bytes, a request for 8
  // copies 4 and zeroes 4.
  const std::size_t available = offset < bytes.size() ? std::min(size, bytes.size() - offset) : 0;
  std::memcpy(buffer, bytes.data() + offset, available);
  std::memset(static_cast<uint8_t*>(buffer) + available, 0, size - available);
}

ddsi_serdata* ToSerRef(const ddsi_serdata* serdata, size_t offset, size_t size,
                       ddsrt_iovec_t* reference) {
  // Lends the sample's own buffer instead of copying it. The reference taken below keeps it alive
  // until ToSerUnref, and the buffer must not be resized meanwhile.
  reference->iov_base = Raw(serdata)->bytes.data() + offset;
  reference->iov_len = static_cast<ddsrt_iov_len_t>(size);
  return ddsi_serdata_ref(serdata);
}

void ToSerUnref(ddsi_serdata* serdata, const ddsrt_iovec_t*) { ddsi_serdata_unref(serdata); }

bool ToSample(const ddsi_serdata* serdata, void* sample, void**, void*) {
  const RawSerdata* raw = Raw(serdata);
  auto* bytes = static_cast<CdrBytes*>(sample);
  // Stops at `size`, so the padding Sealed added does not reach the application.
  bytes->assign(raw->bytes.begin(), raw->bytes.begin() + raw->size);
  return true;
}

ddsi_serdata* ToUntyped(const ddsi_serdata* serdata) {
  RawSerdata* untyped = NewSerdata(serdata->type, SDK_KEY);
  if (untyped == nullptr) return nullptr;
  // NewSerdata reads the type to set up the sample, so it can be taken away only afterwards.
  untyped->base.type = nullptr;
  return Sealed(untyped);
}

bool UntypedToSample(const ddsi_sertype*, const ddsi_serdata*, void* sample, void**, void*) {
  if (sample != nullptr) static_cast<CdrBytes*>(sample)->clear();
  return true;
}

size_t Print(const ddsi_sertype*, const ddsi_serdata* serdata, char* buffer, size_t size) {
  return static_cast<size_t>(std::snprintf(buffer, size, "(%u bytes of CDR)", Raw(serdata)->size));
}

void GetKeyhash(const ddsi_serdata*, ddsi_keyhash* keyhash, bool) {
  std::memset(keyhash->value, 0, sizeof(keyhash->value));
}

const ddsi_serdata_ops kSerdataOps = [] {
  ddsi_serdata_ops ops{};
  ops.eqkey = EqualKey;
  ops.get_size = Size;
  ops.from_ser = FromFragments;
  ops.from_ser_iov = FromIovecs;
  ops.from_keyhash = FromKeyhash;
  ops.from_sample = FromSample;
  ops.to_ser = ToSer;
  ops.to_ser_ref = ToSerRef;
  ops.to_ser_unref = ToSerUnref;
  ops.to_sample = ToSample;
  ops.to_untyped = ToUntyped;
  ops.untyped_to_sample = UntypedToSample;
  ops.free = Free;
  ops.print = Print;
  ops.get_keyhash = GetKeyhash;
  return ops;
}();

// --- sertype operations ----------------------------------------------------------------------

void FreeSertype(ddsi_sertype* type) {
  ddsi_sertype_fini(type);
  delete type;
}

void ZeroSamples(const ddsi_sertype*, void* samples, size_t count) {
  auto* bytes = static_cast<CdrBytes*>(samples);
  for (size_t i = 0; i < count; ++i) bytes[i].clear();
}

// All samples live in one array that starts at pointers[0], which FreeSamples relies on. Contents
// are moved over; going from 5 samples to 3 drops the last two with the old array.
void ReallocSamples(void** pointers, const ddsi_sertype*, void* old, size_t old_count,
                    size_t count) {
  auto* samples = new CdrBytes[count];
  auto* previous = static_cast<CdrBytes*>(old);
  for (size_t i = 0; i < std::min(old_count, count); ++i) samples[i] = std::move(previous[i]);
  delete[] previous;
  for (size_t i = 0; i < count; ++i) pointers[i] = &samples[i];
}

void FreeSamples(const ddsi_sertype*, void** pointers, size_t count, dds_free_op_t op) {
  if (count == 0) return;
  auto* samples = static_cast<CdrBytes*>(pointers[0]);
  // Deletes the whole array at once, whatever `count` says. The contents bit alone empties the
  // samples and keeps the array for reuse.
  if (op & DDS_FREE_ALL_BIT) {
    delete[] samples;
  } else if (op & DDS_FREE_CONTENTS_BIT) {
    for (size_t i = 0; i < count; ++i) static_cast<CdrBytes*>(pointers[i])->clear();
  }
}

// The name alone decides, as there are no fields to compare. HashSertype hashes the same name, so
// equal types have equal hashes.
bool EqualSertypes(const ddsi_sertype* a, const ddsi_sertype* b) {
  return std::strcmp(a->type_name, b->type_name) == 0;
}

uint32_t HashSertype(const ddsi_sertype* type) {
  return static_cast<uint32_t>(std::hash<std::string>{}(type->type_name));
}

size_t SerializedSize(const ddsi_sertype*, const void* sample) {
  return static_cast<const CdrBytes*>(sample)->size();
}

bool SerializeInto(const ddsi_sertype*, const void* sample, void* buffer, size_t size) {
  const auto* bytes = static_cast<const CdrBytes*>(sample);
  if (bytes->size() > size) return false;
  std::memcpy(buffer, bytes->data(), bytes->size());
  return true;
}

const ddsi_sertype_ops kSertypeOps = [] {
  ddsi_sertype_ops ops{};
  ops.version = ddsi_sertype_v0;
  ops.free = FreeSertype;
  ops.zero_samples = ZeroSamples;
  ops.realloc_samples = ReallocSamples;
  ops.free_samples = FreeSamples;
  ops.equal = EqualSertypes;
  ops.hash = HashSertype;
  ops.get_serialized_size = SerializedSize;
  ops.serialize_into = SerializeInto;
  return ops;
}();

// Samples go out padded to a multiple of 4, the padding counted in the low bits of the
// encapsulation options, as the protocol has it.
ddsi_serdata* Padded(RawSerdata* serdata) {
  CdrBytes& bytes = serdata->bytes;
  const std::size_t padding = AlignUp4(bytes.size()) - bytes.size();
  // Byte 3 ends the encapsulation header, so shorter input has no options to mark. For 13 bytes
  // the padding is 3: the two low bits become 3 and the other six are kept.
  if (bytes.size() >= 4) bytes[3] = static_cast<uint8_t>((bytes[3] & ~3u) | padding);
  return Sealed(serdata);
}

}  // namespace

ddsi_sertype* MakeRawSertype(const std::string& dds_type_name) {
  auto* type = new ddsi_sertype{};
  // The last argument declares the type keyless. The library keeps pointers to both tables, so
  // they must outlive the type.
  ddsi_sertype_init(type, dds_type_name.c_str(), &kSertypeOps, &kSerdataOps, true);
  type->allowed_data_representation = DDS_DATA_REPRESENTATION_FLAG_XCDR1;
  return type;
}

ddsi_serdata* MakeRawSerdata(const ddsi_sertype* type,
                             const std::function<void(CdrWriter&)>& write) {
  RawSerdata* serdata = NewSerdata(type, SDK_DATA);
  if (serdata == nullptr) return nullptr;
  // The writer takes over the pooled buffer, so its capacity is used again; Release hands it back
  // below.
  CdrWriter writer(std::move(serdata->bytes));
  try {
    write(writer);
  } catch (...) {
    Discarded(serdata);
    throw;
  }
  serdata->bytes = writer.Release();
  return Padded(serdata);
}

ddsi_serdata* MakeRawSerdata(const ddsi_sertype* type, CdrBytes bytes) {
  RawSerdata* serdata = NewSerdata(type, SDK_DATA);
  if (serdata == nullptr) return nullptr;
  serdata->bytes = std::move(bytes);
  return Padded(serdata);
}

SampleBytes RawSampleBytes(const ddsi_serdata* serdata) {
  const RawSerdata* raw = Raw(serdata);
  return SampleBytes(raw->bytes.data(), raw->size);
}

}  // namespace ros2_compat::dds
