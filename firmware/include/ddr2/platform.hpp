// The platform primitives, the address map and the ports. Registers are
// reached through the typed registers of reg.hpp.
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
// Bits set (OR) or kept (AND) in place: one read and one write of the
// width, the register's other bits written back as read.
void mmio_or8(u32 addr, u8 bits);
void mmio_or16(u32 addr, u16 bits);
void mmio_or32(u32 addr, u32 bits);
void mmio_and8(u32 addr, u8 keep);
void mmio_and16(u32 addr, u16 keep);
void mmio_and32(u32 addr, u32 keep);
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

// ---- configuration registers ------------------------------------------------
struct PciDevice {
  static constexpr u32 hb_dev = 0, hb_fn = 0;        // host bridge
  static constexpr u32 lpc_dev = 31, lpc_fn = 0;     // device 31 function 0
  static constexpr u32 smbus_dev = 31, smbus_fn = 3; // device 31 function 3
};


// ---- TPM and DRAM -----------------------------------------------------------
inline u8 tpm_access_read8() { return mmio_read8(AddressMap::tpm_access); }
inline u32 dram_read32(u32 addr) { return mmio_read32(addr); }

}  // namespace ddr2
