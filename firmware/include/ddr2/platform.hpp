// The nine platform primitives and the register notation built on them.
//
// Every helper below makes exactly the accesses its name says, of the stated
// width, in order: nothing is merged, widened, split, repeated, cached or
// dropped. A read-modify-write is one read and one write of the same width.
#pragma once

#include "ddr2/types.hpp"

namespace ddr2 {

// ---- primitives (one backend per build) ----------------------------------
u8 mmio_read8(u32 addr);
u16 mmio_read16(u32 addr);
u32 mmio_read32(u32 addr);
void mmio_write8(u32 addr, u8 value);
void mmio_write16(u32 addr, u16 value);
void mmio_write32(u32 addr, u32 value);
u8 port_in8(u16 port);
void port_out8(u16 port, u8 value);
void port_out16(u16 port, u16 value);
[[noreturn]] void halt_forever();

// ---- address map ----------------------------------------------------------
struct AddressMap {
  static constexpr u32 mc_base = 0xFED14000;      // controller window
  static constexpr u32 channel_stride = 0x400;    // CH x = MC x + 0x400 * c
  static constexpr u32 ecam_base = 0xE0000000;    // configuration window
  static constexpr u32 tpm_access = 0xFED40000;   // TPM locality 0 access
  static constexpr u32 rank_stride = 0x8000000;   // 128 MB per rank at init
};

struct Ports {
  static constexpr u16 post = 0x80;
  static constexpr u16 post_84 = 0x84;
  static constexpr u16 post_85 = 0x85;
  static constexpr u16 delay = 0x61;
  static constexpr u16 cmos_index = 0x72;
  static constexpr u16 cmos_data = 0x73;
  static constexpr u16 smbus_status = 0x500;
  static constexpr u16 smbus_control = 0x502;
  static constexpr u16 smbus_command = 0x503;
  static constexpr u16 smbus_address = 0x504;
  static constexpr u16 smbus_data = 0x505;
  static constexpr u16 reset_control = 0xCF9;
};

constexpr u32 cfg_address(u32 dev, u32 fn, u32 reg) {
  return AddressMap::ecam_base + (dev << 15) + (fn << 12) + reg;
}
constexpr u32 mc_address(u32 x) { return AddressMap::mc_base + x; }
constexpr u32 ch_address(u32 c, u32 x) {
  return AddressMap::mc_base + x + AddressMap::channel_stride * c;
}

// ---- generic width helpers -------------------------------------------------
inline void mmio_update8(u32 a, u8 keep, u8 set) {
  u8 v = mmio_read8(a);
  mmio_write8(a, static_cast<u8>((v & keep) | set));
}
inline void mmio_update16(u32 a, u16 keep, u16 set) {
  u16 v = mmio_read16(a);
  mmio_write16(a, static_cast<u16>((v & keep) | set));
}
inline void mmio_update32(u32 a, u32 keep, u32 set) {
  u32 v = mmio_read32(a);
  mmio_write32(a, (v & keep) | set);
}

// ---- MC x: memory-controller registers ------------------------------------
inline u8 mc_read8(u32 x) { return mmio_read8(mc_address(x)); }
inline u16 mc_read16(u32 x) { return mmio_read16(mc_address(x)); }
inline u32 mc_read32(u32 x) { return mmio_read32(mc_address(x)); }
inline void mc_write8(u32 x, u8 v) { mmio_write8(mc_address(x), v); }
inline void mc_write16(u32 x, u16 v) { mmio_write16(mc_address(x), v); }
inline void mc_write32(u32 x, u32 v) { mmio_write32(mc_address(x), v); }
inline void mc_update8(u32 x, u8 keep, u8 set) { mmio_update8(mc_address(x), keep, set); }
inline void mc_update16(u32 x, u16 keep, u16 set) { mmio_update16(mc_address(x), keep, set); }
inline void mc_update32(u32 x, u32 keep, u32 set) { mmio_update32(mc_address(x), keep, set); }
inline void mc_set8(u32 x, u8 bits) { mc_update8(x, 0xFF, bits); }
inline void mc_clear8(u32 x, u8 bits) { mc_update8(x, static_cast<u8>(~bits), 0); }
inline void mc_set16(u32 x, u16 bits) { mc_update16(x, 0xFFFF, bits); }
inline void mc_clear16(u32 x, u16 bits) { mc_update16(x, static_cast<u16>(~bits), 0); }
inline void mc_set32(u32 x, u32 bits) { mc_update32(x, 0xFFFFFFFF, bits); }
inline void mc_clear32(u32 x, u32 bits) { mc_update32(x, ~bits, 0); }

// ---- CH x: per-channel registers (channel c) -------------------------------
inline u8 ch_read8(u32 c, u32 x) { return mmio_read8(ch_address(c, x)); }
inline u16 ch_read16(u32 c, u32 x) { return mmio_read16(ch_address(c, x)); }
inline u32 ch_read32(u32 c, u32 x) { return mmio_read32(ch_address(c, x)); }
inline void ch_write8(u32 c, u32 x, u8 v) { mmio_write8(ch_address(c, x), v); }
inline void ch_write16(u32 c, u32 x, u16 v) { mmio_write16(ch_address(c, x), v); }
inline void ch_write32(u32 c, u32 x, u32 v) { mmio_write32(ch_address(c, x), v); }
inline void ch_update8(u32 c, u32 x, u8 keep, u8 set) { mmio_update8(ch_address(c, x), keep, set); }
inline void ch_update16(u32 c, u32 x, u16 keep, u16 set) { mmio_update16(ch_address(c, x), keep, set); }
inline void ch_update32(u32 c, u32 x, u32 keep, u32 set) { mmio_update32(ch_address(c, x), keep, set); }
inline void ch_set8(u32 c, u32 x, u8 bits) { ch_update8(c, x, 0xFF, bits); }
inline void ch_clear8(u32 c, u32 x, u8 bits) { ch_update8(c, x, static_cast<u8>(~bits), 0); }
inline void ch_set16(u32 c, u32 x, u16 bits) { ch_update16(c, x, 0xFFFF, bits); }
inline void ch_clear16(u32 c, u32 x, u16 bits) { ch_update16(c, x, static_cast<u16>(~bits), 0); }
inline void ch_set32(u32 c, u32 x, u32 bits) { ch_update32(c, x, 0xFFFFFFFF, bits); }
inline void ch_clear32(u32 c, u32 x, u32 bits) { ch_update32(c, x, ~bits, 0); }

// ---- configuration registers ------------------------------------------------
struct PciDevice {
  static constexpr u32 hb_dev = 0, hb_fn = 0;        // host bridge
  static constexpr u32 lpc_dev = 31, lpc_fn = 0;     // device 31 function 0
  static constexpr u32 smbus_dev = 31, smbus_fn = 3; // device 31 function 3
};

inline u8 hb_read8(u32 x) { return mmio_read8(cfg_address(0, 0, x)); }
inline u16 hb_read16(u32 x) { return mmio_read16(cfg_address(0, 0, x)); }
inline u32 hb_read32(u32 x) { return mmio_read32(cfg_address(0, 0, x)); }
inline void hb_write8(u32 x, u8 v) { mmio_write8(cfg_address(0, 0, x), v); }
inline void hb_write16(u32 x, u16 v) { mmio_write16(cfg_address(0, 0, x), v); }
inline void hb_write32(u32 x, u32 v) { mmio_write32(cfg_address(0, 0, x), v); }

inline u8 d31f0_read8(u32 x) { return mmio_read8(cfg_address(31, 0, x)); }
inline u32 d31f0_read32(u32 x) { return mmio_read32(cfg_address(31, 0, x)); }
inline void d31f0_write8(u32 x, u8 v) { mmio_write8(cfg_address(31, 0, x), v); }
inline void d31f0_write32(u32 x, u32 v) { mmio_write32(cfg_address(31, 0, x), v); }
inline void d31f0_set8(u32 x, u8 bits) { mmio_update8(cfg_address(31, 0, x), 0xFF, bits); }
inline void d31f0_clear8(u32 x, u8 bits) {
  mmio_update8(cfg_address(31, 0, x), static_cast<u8>(~bits), 0);
}
inline void d31f0_set32(u32 x, u32 bits) { mmio_update32(cfg_address(31, 0, x), 0xFFFFFFFF, bits); }

inline u8 d31f3_read8(u32 x) { return mmio_read8(cfg_address(31, 3, x)); }
inline void d31f3_set8(u32 x, u8 bits) { mmio_update8(cfg_address(31, 3, x), 0xFF, bits); }

// ---- TPM and DRAM -----------------------------------------------------------
inline u8 tpm_access_read8() { return mmio_read8(AddressMap::tpm_access); }
inline u32 dram_read32(u32 addr) { return mmio_read32(addr); }

}  // namespace ddr2
