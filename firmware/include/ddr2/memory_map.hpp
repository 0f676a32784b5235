// The remap window of the memory map and the units the map registers hold
// their sizes in: what the memory-map step writes, and what a reader of the
// host bridge finds there after the boot.
#pragma once

#include "ddr2/reg.hpp"

namespace ddr2 {

struct MapRegs {
  static constexpr HbReg<u16> remap_base{0x98};   // HB, word, 64 MB units
  static constexpr HbReg<u16> remap_limit{0x9A};  // HB, word, 64 MB units, inclusive
};

struct MapUnits {
  static constexpr u32 low_top_shift = 4;   // MB to address bits 31:20 in bits 15:4
  static constexpr u32 unit_shift = 6;      // MB to 64 MB units
  static constexpr u32 unit_mb = 64;
  static constexpr u32 bytes_shift = 20;    // MB to bytes
};

}  // namespace ddr2
