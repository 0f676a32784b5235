// The registers that only the I/O timing set-up writes. Tests name them
// from here.
#pragma once

#include "ddr2/reg.hpp"

namespace ddr2 {

// Their meanings are not known beyond what the set-up writes; fields are
// named by their bits where nothing more is known.

struct SetupRegs {
  // MC 0x199: written whole by (fsb, freq), first with bit 0 pulsed high.
  struct R199 : McFields<u8, R199> {
    static constexpr F<0, 1> pulse{};
  };
  static constexpr R199 r199{0x199};
  // MC 0x1E4: a setting by (fsb, freq) in bits 3:0; bit 5 cleared at the end.
  struct R1e4 : McFields<u8, R1e4> {
    static constexpr F<0, 4> setting{};
    static constexpr F<5, 1> bit5{};
  };
  static constexpr R1e4 r1e4{0x1E4};
  // MC 0x1B4 to 0x1D0, 4 bytes apart: bit 0 of each cleared.
  struct Bit0Cleared : McFields<u8, Bit0Cleared> {
    static constexpr F<0, 1> bit0{};
  };
  static constexpr Bit0Cleared bit0_cleared[8] = {{0x1B4}, {0x1B8}, {0x1BC}, {0x1C0},
                                                  {0x1C4}, {0x1C8}, {0x1CC}, {0x1D0}};
  static constexpr u32 bit0_stride = 4;
  struct R1e0 : McFields<u32, R1e0> {
    static constexpr F<0, 13> bits_12_0{};
  };
  static constexpr R1e0 r1e0{0x1E0};
  static constexpr u32 r1e0_value = 0x1803;
  struct R9ff : McFields<u8, R9ff> {
    static constexpr F<7, 1> bit7{};
  };
  static constexpr R9ff r9ff{0x9FF};
  static constexpr u32 io_ctl_high = 2;  // MC 0x1F0 bits 15:14
  // MC 0x19C: a start value, then the value by frequency, reached in steps
  // that keep bits 15:4, 15:8 and 15:12 and OR the value in.
  struct R19c : McFields<u16, R19c> {
    static constexpr F<4, 12> bits_15_4{};
    static constexpr F<8, 8> bits_15_8{};
    static constexpr F<12, 4> bits_15_12{};
  };
  static constexpr R19c r19c{0x19C};
  static constexpr R19c::Fields r19c_kept[3] = {R19c::bits_15_4, R19c::bits_15_8, R19c::bits_15_12};
  static constexpr u16 r19c_start = 0xBFFF;
  static constexpr McReg<u16> r1a4{0x1A4};
  static constexpr u16 r1a4_start = 0x1000;
  // MC 0x5E8 and MC 0x9E8, the same register of channels 0 and 1: bit 14
  // set on channel 0, cleared on channel 1.
  struct Bit14 : McFields<u16, Bit14> {
    static constexpr F<14, 1> bit14{};
  };
  static constexpr Bit14 r5e8{0x5E8};
  static constexpr Bit14 r9e8{0x9E8};
};

}  // namespace ddr2
