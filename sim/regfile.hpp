// A flat little-endian register file: reads return what was last written.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "sim/types.hpp"

namespace sim {

// There are two ways to the same bytes, in the same order, so they can be mixed: get, put and the
// helpers built on them check each index with at(), which throws std::out_of_range, while load and
// store check nothing.
class RegFile {
 public:
  static constexpr u32 kSize = 0x1000;

  u32 get(u32 offset, unsigned width) const {
    u32 v = 0;
    for (unsigned i = 0; i < width; ++i) v |= u32{bytes_.at(offset + i)} << (8 * i);
    return v;
  }
  // Goes byte by byte from the low end, so a put across the end stores what fits before it throws:
  // 4 bytes at 0xFFE change 0xFFE and 0xFFF first.
  void put(u32 offset, unsigned width, u32 value) {
    for (unsigned i = 0; i < width; ++i) bytes_.at(offset + i) = static_cast<u8>(value >> (8 * i));
  }
  // Unchecked: the caller has checked that offset + width is within the
  // file and that width is 1, 2 or 4 (the machine's access paths).
  u32 load(u32 offset, unsigned width) const {
    // memcpy uses the host's byte order, which agrees with get and put only on a little-endian
    // host.
    static_assert(std::endian::native == std::endian::little);
    u32 v = 0;
    switch (width) {
      case 1: v = bytes_[offset]; break;
      case 2: { u16 h; std::memcpy(&h, &bytes_[offset], 2); v = h; break; }
      default: std::memcpy(&v, &bytes_[offset], 4); break;
    }
    return v;
  }
  void store(u32 offset, unsigned width, u32 value) {
    switch (width) {
      case 1: bytes_[offset] = static_cast<u8>(value); break;
      case 2: { const auto h = static_cast<u16>(value); std::memcpy(&bytes_[offset], &h, 2); break; }
      // Any width but 1 or 2 lands here and writes four bytes.
      default: std::memcpy(&bytes_[offset], &value, 4); break;
    }
  }
  u8 get8(u32 o) const { return static_cast<u8>(get(o, 1)); }
  u16 get16(u32 o) const { return static_cast<u16>(get(o, 2)); }
  u32 get32(u32 o) const { return get(o, 4); }
  void put8(u32 o, u8 v) { put(o, 1, v); }
  void put16(u32 o, u16 v) { put(o, 2, v); }
  void put32(u32 o, u32 v) { put(o, 4, v); }
  void set_bits(u32 o, unsigned width, u32 bits) { put(o, width, get(o, width) | bits); }
  void clear_bits(u32 o, unsigned width, u32 bits) { put(o, width, get(o, width) & ~bits); }
  void clear() { bytes_.fill(0); }
  const std::array<u8, kSize>& bytes() const { return bytes_; }
  // Writes through this pointer are unchecked; it points into this object and lives no longer.
  u8* data() { return bytes_.data(); }
  bool operator==(const RegFile&) const = default;

 private:
  std::array<u8, kSize> bytes_{};
};

}  // namespace sim
