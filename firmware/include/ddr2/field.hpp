// A field of a packed word or a register: its lowest bit and its width.
#pragma once

#include "ddr2/types.hpp"

namespace ddr2 {

struct Field {
  u8 shift;
  u8 width;
  // The largest value of the field, in its low bits (a field is 1 to 32
  // bits wide: 2 << 31 wraps to 0, so a 32-bit field needs no case of its
  // own, even for fields read from a table).
  constexpr u32 mask() const { return (2u << (width - 1u)) - 1u; }
  // The field's bits where they sit in the word.
  constexpr u32 bits() const { return mask() << shift; }
  // A value moved into the field; bits above its width are dropped.
  constexpr u32 pack(u32 value) const { return (value & mask()) << shift; }
  // The field's value out of a word.
  constexpr u32 unpack(u32 word) const { return (word >> shift) & mask(); }
};

}  // namespace ddr2
