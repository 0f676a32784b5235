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
};

// ---- registers with fields ---------------------------------------------------
//
// A register whose bits have meanings is a type of its own, and its fields
// are members of that type:
//
//   struct FreqCtl : McFields<u32, FreqCtl> {
//     static constexpr F<4, 3> freq{};  // bits 6:4, the frequency index
//   };
//   static constexpr FreqCtl freq_ctl{0xC00};
//
//   freq_ctl.update(FreqCtl::freq.to(3));
//
// update, set, clear and get take only fields of the register they are called
// on: a field of another register, even one of the same space and width, does
// not compile. A field's place is part of its type, so its masks are
// constants wherever it is used; it is checked to lie inside its register.

// The field operations are always inlined: each is a mask or a shift around
// one access, and an update's values are two constants or a constant and a
// value; a call in their place would cost more than the operation.
#define DDR2_FIELD_INLINE [[gnu::always_inline]] inline

template <class R, class T> struct FieldSet;
template <class R, class T> struct FieldValues;

// Bits S .. S + W - 1 of register R, whose value type is T.
template <class R, class T, u8 S, u8 W>
struct RegField {
  static_assert(W >= 1 && S + W <= 8 * sizeof(T), "a field lies inside its register");
  static constexpr u8 shift = S;
  static constexpr u8 width = W;

  // The largest value of the field, in its low bits.
  static constexpr T mask() { return static_cast<T>(Field{S, W}.mask()); }
  // The field's bits where they sit in the register.
  static constexpr T bits() { return static_cast<T>(Field{S, W}.bits()); }
  // A value moved into the field; bits above its width are dropped.
  static constexpr T pack(u32 v) { return static_cast<T>((v & mask()) << S); }
  // A value moved into the field as it is: the caller knows it fits (a
  // table's values, asserted below the field's limit).
  static constexpr T place(u32 v) { return static_cast<T>(v << S); }
  // The field's value out of a word read from the register.
  static constexpr T get(T word) { return static_cast<T>((word >> S) & mask()); }
  // Whether any bit of the field is set in a word read from the register.
  static constexpr bool in(T word) { return (word & bits()) != 0; }
  // A word read from the register with the field replaced by v (dropped to
  // its width), by v that fits, or by a word's bits already in its place.
  static constexpr T put(T word, u32 v) { return static_cast<T>((word & ~bits()) | pack(v)); }
  static constexpr T put_placed(T word, u32 v) {
    return static_cast<T>((word & ~bits()) | place(v));
  }
  static constexpr T put_in_place(T word, T v) { return static_cast<T>((word & ~bits()) | v); }

  // In an update: the field written as v (bits above its width dropped), as
  // v that fits, as all ones or as all zeros.
  static constexpr FieldValues<R, T> to(u32 v) { return {bits(), pack(v)}; }
  static constexpr FieldValues<R, T> to_placed(u32 v) { return {bits(), place(v)}; }
  static constexpr FieldValues<R, T> ones() { return {bits(), bits()}; }
  static constexpr FieldValues<R, T> zeros() { return {bits(), 0}; }
  // The field cleared and a word ORed in: the word's bits in the field's
  // place. (A word with bits outside the field sets those too, ORed over
  // bits the update keeps.)
  static constexpr FieldValues<R, T> in_place(T word) { return {bits(), word}; }
};

// Some fields of register R, as one mask: for set and clear.
template <class R, class T>
struct FieldSet {
  T bits = 0;
  constexpr FieldSet() = default;  // no field
  template <u8 S, u8 W>
  consteval FieldSet(RegField<R, T, S, W>) : bits(RegField<R, T, S, W>::bits()) {}
  consteval FieldSet operator|(FieldSet o) const { return FieldSet(static_cast<T>(bits | o.bits)); }
  // Whether any of the fields' bits is set in a word read from the register.
  constexpr bool in(T word) const { return (word & bits) != 0; }
  // The fields cleared and a word ORed in, in an update.
  constexpr FieldValues<R, T> in_place(T word) const { return {bits, word}; }
  // An update that keeps these fields, clears every other bit and ORs a
  // word in (a table of the bits each step keeps).
  constexpr FieldValues<R, T> keeping(T word) const { return {static_cast<T>(~bits), word}; }
  // Fields of a register listed in a table (the groups of a register list,
  // each placed by a table row): the mask is gathered at compile time from
  // the table, never from values at run time.
  static consteval FieldSet of_table(T b) { return FieldSet(b); }

 private:
  constexpr explicit FieldSet(T b) : bits(b) {}
};
template <class R, class T, u8 S1, u8 W1, u8 S2, u8 W2>
consteval FieldSet<R, T> operator|(RegField<R, T, S1, W1> a, RegField<R, T, S2, W2> b) {
  return FieldSet<R, T>(a) | FieldSet<R, T>(b);
}
template <class R, class T, u8 S, u8 W>
consteval FieldSet<R, T> operator|(RegField<R, T, S, W> a, FieldSet<R, T> b) {
  return FieldSet<R, T>(a) | b;
}

// Fields of register R and the values they take: for update. `clear` is the
// bits replaced, `set` the bits written as ones; made from the register's
// fields only, or empty (an update that writes back what it read).
template <class R, class T>
struct FieldValues {
  T clear = 0;
  T set = 0;
  constexpr FieldValues() = default;
  DDR2_FIELD_INLINE constexpr FieldValues operator|(FieldValues o) const {
    return FieldValues(static_cast<T>(clear | o.clear), static_cast<T>(set | o.set));
  }

 private:
  constexpr FieldValues(T c, T s) : clear(c), set(s) {}
  template <class, class, u8, u8> friend struct RegField;
  friend struct FieldSet<R, T>;
};

// The accesses of a register of a global space with fields: R is the
// register's own type, derived from this.
template <class T, Space S, class R>
struct FieldReg : Reg<T, S> {
  template <u8 Shift, u8 Width> using F = RegField<R, T, Shift, Width>;
  using Fields = FieldSet<R, T>;
  using Values = FieldValues<R, T>;

  // The register `bytes` above this one, with the same fields.
  constexpr R plus(u32 bytes) const {
    R r{};
    r.offset = this->offset + bytes;
    return r;
  }
  // One read and one write: the fields of v replaced by their values.
  DDR2_FIELD_INLINE void update(Values v) const {
    reg_detail::update<T>(this->address(), static_cast<T>(~v.clear), v.set);
  }
  DDR2_FIELD_INLINE void set(Fields f) const { reg_detail::set_bits<T>(this->address(), f.bits); }
  DDR2_FIELD_INLINE void clear(Fields f) const {
    reg_detail::keep_bits<T>(this->address(), static_cast<T>(~f.bits));
  }
  // One read: the field's value.
  template <u8 Shift, u8 Width>
  DDR2_FIELD_INLINE T get(F<Shift, Width>) const { return F<Shift, Width>::get(this->read()); }
};

template <class T, class R> using McFields = FieldReg<T, Space::mc, R>;
template <class T, class R> using HbFields = FieldReg<T, Space::hb, R>;
template <class T, class R> using D31f0Fields = FieldReg<T, Space::d31f0, R>;
template <class T, class R> using D31f3Fields = FieldReg<T, Space::d31f3, R>;

// A per-channel register with fields (CH x), R its own type.
template <class T, class R>
struct ChFields : ChReg<T> {
  template <u8 Shift, u8 Width> using F = RegField<R, T, Shift, Width>;
  using Fields = FieldSet<R, T>;
  using Values = FieldValues<R, T>;

  constexpr R plus(u32 bytes) const {
    R r{};
    r.offset = this->offset + bytes;
    return r;
  }
  constexpr R minus(u32 bytes) const {
    R r{};
    r.offset = this->offset - bytes;
    return r;
  }
  DDR2_FIELD_INLINE void update(u32 c, Values v) const {
    reg_detail::update<T>(this->address(c), static_cast<T>(~v.clear), v.set);
  }
  DDR2_FIELD_INLINE void set(u32 c, Fields f) const { reg_detail::set_bits<T>(this->address(c), f.bits); }
  DDR2_FIELD_INLINE void clear(u32 c, Fields f) const {
    reg_detail::keep_bits<T>(this->address(c), static_cast<T>(~f.bits));
  }
  template <u8 Shift, u8 Width>
  DDR2_FIELD_INLINE T get(u32 c, F<Shift, Width>) const { return F<Shift, Width>::get(this->read(c)); }
};

// A list of registers `stride` bytes apart, in order: a loop may step from
// the first by address instead of keeping the list in the image.
template <class R, usize N>
constexpr bool evenly_spaced(const R (&regs)[N], u32 stride) {
  for (usize i = 0; i < N; ++i)
    if (regs[i].offset != regs[0].offset + stride * i) return false;
  return true;
}

}  // namespace ddr2
