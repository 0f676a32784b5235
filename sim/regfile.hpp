// A flat little-endian register file: reads return what was last written.
#pragma once

#include <array>
#include <cstddef>

#include "sim/types.hpp"

namespace sim {

class RegFile {
 public:
  static constexpr u32 kSize = 0x1000;

  u32 get(u32 offset, unsigned width) const {
    u32 v = 0;
    for (unsigned i = 0; i < width; ++i) v |= u32{bytes_.at(offset + i)} << (8 * i);
    return v;
  }
  void put(u32 offset, unsigned width, u32 value) {
    for (unsigned i = 0; i < width; ++i) bytes_.at(offset + i) = static_cast<u8>(value >> (8 * i));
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
  bool operator==(const RegFile&) const = default;

 private:
  std::array<u8, kSize> bytes_{};
};

}  // namespace sim
