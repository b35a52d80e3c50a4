// Little-endian packing of the real-time packets' values. The wire is little-endian whatever
// the host: isLittleEndian only chooses between copying bytes as they stand (a little-endian
// host) and composing them one by one (correct on any host).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvo::internal {

// True at load; the real-time controller recomputes it from the host.
extern std::atomic<bool> isLittleEndian;

// Sets isLittleEndian from the host: true when the lowest-addressed byte of an int 1 is 1.
void initEndian();

// Reads `count` bytes from the front of `in` into `destination` and drops them from `in`, in
// groups of N bytes: N = 8 for doubles and 64-bit integers (count a multiple of 8), N = 1 for
// bytes. Throws std::runtime_error "read form input stream error" when `in` is shorter.
template <std::size_t N>
void loadBinary(std::string_view& in, void* destination, std::int64_t count) {
  static_assert(N == 1 || N == 8, "groups of 1 or 8 bytes");
  if (count < 0 || in.size() < static_cast<std::uint64_t>(count)) {
    throw std::runtime_error("read form input stream error");
  }
  auto* out = static_cast<unsigned char*>(destination);
  if (N == 1 || isLittleEndian.load(std::memory_order_relaxed)) {
    std::memcpy(out, in.data(), static_cast<std::size_t>(count));
  } else {
    for (std::int64_t group = 0; group < count; group += 8) {
      std::uint64_t value = 0;
      for (int byte = 7; byte >= 0; --byte) {
        value = (value << 8) | static_cast<unsigned char>(in[group + byte]);
      }
      std::memcpy(out + group, &value, sizeof value);
    }
  }
  in.remove_prefix(static_cast<std::size_t>(count));
}

// Appends the `count` bytes at `source` to `out`, in groups of N bytes as loadBinary reads them.
template <std::size_t N>
void saveBinary(std::string& out, const void* source, std::int64_t count) {
  static_assert(N == 1 || N == 8, "groups of 1 or 8 bytes");
  const auto* in = static_cast<const unsigned char*>(source);
  if (N == 1 || isLittleEndian.load(std::memory_order_relaxed)) {
    out.append(reinterpret_cast<const char*>(in), static_cast<std::size_t>(count));
    return;
  }
  for (std::int64_t group = 0; group < count; group += 8) {
    std::uint64_t value = 0;
    std::memcpy(&value, in + group, sizeof value);
    for (int byte = 0; byte < 8; ++byte, value >>= 8) {
      out.push_back(static_cast<char>(value & 0xFF));
    }
  }
}

}  // namespace tarvo::internal
