// Typed registers: a register is its space, its offset and its width (the
// type T: u8, u16 or u32). Every operation makes exactly the accesses its
// name says, of the register's width, in order: read and write one access
// each, update / set / clear / keep_only one read and one write of the same
// width.
// Nothing is merged, widened, split, repeated or cached.
//
// The space is part of the type: a host-bridge register cannot be handed
// where a D31F0 register is expected, and a per-channel register needs its
// channel.
#pragma once

#include "ddr2/field.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/types.hpp"

namespace ddr2 {

enum class Space : u8 { mc, hb, d31f0, d31f3 };

// Read-modify-write of one width: (value & keep) | set. Out of line, so that
// each call site is one call rather than a read and a write.
void mmio_update8(u32 addr, u8 keep, u8 set);
void mmio_update16(u32 addr, u16 keep, u16 set);
void mmio_update32(u32 addr, u32 keep, u32 set);

namespace reg_detail {

template <class T> inline constexpr bool is_width = false;
template <> inline constexpr bool is_width<u8> = true;
template <> inline constexpr bool is_width<u16> = true;
template <> inline constexpr bool is_width<u32> = true;

template <class T>
inline T read(u32 a) {
  if constexpr (sizeof(T) == 1) return mmio_read8(a);
  else if constexpr (sizeof(T) == 2) return mmio_read16(a);
  else return mmio_read32(a);
}
template <class T>
inline void write(u32 a, T v) {
  if constexpr (sizeof(T) == 1) mmio_write8(a, v);
  else if constexpr (sizeof(T) == 2) mmio_write16(a, v);
  else mmio_write32(a, v);
}
template <class T>
inline void set_bits(u32 a, T bits) {
  if constexpr (sizeof(T) == 1) mmio_or8(a, bits);
  else if constexpr (sizeof(T) == 2) mmio_or16(a, bits);
  else mmio_or32(a, bits);
}
template <class T>
inline void keep_bits(u32 a, T keep) {
  if constexpr (sizeof(T) == 1) mmio_and8(a, keep);
  else if constexpr (sizeof(T) == 2) mmio_and16(a, keep);
  else mmio_and32(a, keep);
}
template <class T>
inline void update(u32 a, T keep, T set) {
  if constexpr (sizeof(T) == 1) mmio_update8(a, keep, set);
  else if constexpr (sizeof(T) == 2) mmio_update16(a, keep, set);
  else mmio_update32(a, keep, set);
}

constexpr u32 space_base(Space s) {
  switch (s) {
    case Space::mc: return AddressMap::mc_base;
    case Space::hb: return cfg_address(PciDevice::hb_dev, PciDevice::hb_fn, 0);
    case Space::d31f0: return cfg_address(PciDevice::lpc_dev, PciDevice::lpc_fn, 0);
    case Space::d31f3: break;
  }
  return cfg_address(PciDevice::smbus_dev, PciDevice::smbus_fn, 0);
}

}  // namespace reg_detail

// A register of a global space (MC x, HB x, D31F0 x, D31F3 x).
template <class T, Space S>
struct Reg {
  static_assert(reg_detail::is_width<T>, "a register is 8, 16 or 32 bits wide");
  using Value = T;
  static constexpr Space space = S;
  u32 offset;

  constexpr u32 address() const { return reg_detail::space_base(S) + offset; }
  // The register `bytes` above this one, of the same width.
  constexpr Reg plus(u32 bytes) const { return Reg{offset + bytes}; }
  // The same address at another width (a word register read as a byte).
  template <class U> constexpr Reg<U, S> as() const { return Reg<U, S>{offset}; }

  T read() const { return reg_detail::read<T>(address()); }
  void write(T v) const { reg_detail::write<T>(address(), v); }
  void update(T keep, T set) const { reg_detail::update<T>(address(), keep, set); }
  void set(T bits) const { reg_detail::set_bits<T>(address(), bits); }
  void clear(T bits) const { reg_detail::keep_bits<T>(address(), static_cast<T>(~bits)); }
  // update(keep, 0): the bits outside keep cleared.
  void keep_only(T keep) const { reg_detail::keep_bits<T>(address(), keep); }
};

template <class T> using McReg = Reg<T, Space::mc>;
template <class T> using HbReg = Reg<T, Space::hb>;
template <class T> using D31f0Reg = Reg<T, Space::d31f0>;
template <class T> using D31f3Reg = Reg<T, Space::d31f3>;

// A per-channel register CH x: MC x + 0x400 * channel.
template <class T>
struct ChReg {
  static_assert(reg_detail::is_width<T>, "a register is 8, 16 or 32 bits wide");
  using Value = T;
  u32 offset;

  constexpr u32 address(u32 c) const { return ch_address(c, offset); }
  constexpr ChReg plus(u32 bytes) const { return ChReg{offset + bytes}; }
  constexpr ChReg minus(u32 bytes) const { return ChReg{offset - bytes}; }
  // The same address at another width (a word register read as a byte).
  template <class U> constexpr ChReg<U> as() const { return ChReg<U>{offset}; }
  // Channel 0's register, as a controller register.
  constexpr McReg<T> of_channel0() const { return McReg<T>{offset}; }
  // Channel c's register, as a controller register.
  constexpr McReg<T> of_channel(u32 c) const {
    return McReg<T>{offset + AddressMap::channel_stride * c};
  }

  T read(u32 c) const { return reg_detail::read<T>(address(c)); }
  void write(u32 c, T v) const { reg_detail::write<T>(address(c), v); }
  void update(u32 c, T keep, T set) const { reg_detail::update<T>(address(c), keep, set); }
  void set(u32 c, T bits) const { reg_detail::set_bits<T>(address(c), bits); }
  void clear(u32 c, T bits) const { reg_detail::keep_bits<T>(address(c), static_cast<T>(~bits)); }
  void keep_only(u32 c, T keep) const { reg_detail::keep_bits<T>(address(c), keep); }
};

// A list of registers `stride` bytes apart, in order: a loop may step from
// the first by address instead of keeping the list in the image.
template <class R, usize N>
constexpr bool evenly_spaced(const R (&regs)[N], u32 stride) {
  for (usize i = 0; i < N; ++i)
    if (regs[i].offset != regs[0].offset + stride * i) return false;
  return true;
}

// A field of a register of type T, as keep and set masks of that type.
template <class T>
constexpr T keep_outside(Field f) { return static_cast<T>(~f.bits()); }
template <class T>
constexpr T field_value(Field f, u32 v) { return static_cast<T>(f.pack(v)); }
// The field's bits, as a mask of type T.
template <class T>
constexpr T field_bits(Field f) { return static_cast<T>(f.bits()); }

}  // namespace ddr2
