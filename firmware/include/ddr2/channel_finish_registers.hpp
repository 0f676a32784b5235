// The registers that only the final channel settings write: the FSB-rate
// count and the fixed per-channel and global control values. Tests name
// them from here.
#pragma once

#include "ddr2/reg.hpp"

namespace ddr2 {

// MC 0xFA8: a count by FSB rate, written whole.
struct FsbValue {
  static constexpr McReg<u32> reg{0xFA8};
  static constexpr u32 fsb_1066 = 0x00823555;   // decimal 8533333
  static constexpr u32 fsb_800 = 0x0061A800;    // decimal 6400000
};

// Fixed per-channel control values, of registers whose meaning is not known.
struct ChannelRegs {
  static constexpr ChReg<u32> ctl_278{0x278};
  static constexpr u32 ctl_278_value = 0x08231082;
  static constexpr u16 ctl_27c_value = 0x0131;
  static constexpr u8 ctl_292_value = 0xF2;
  struct Ctl272 : ChFields<u16, Ctl272> {
    static constexpr F<8, 1> bit8{};
  };
  static constexpr Ctl272 ctl_272{0x272};
  // MC 0x120, global, written once for each populated channel: bits 19:0
  // end as 0xC7F1F, whatever bits 17:15 and 7:5 held.
  struct Global120 : McFields<u32, Global120> {
    static constexpr F<0, 20> bits_19_0{};
  };
  static constexpr Global120 global_120{0x120};
  static constexpr u32 global_120_bits_19_0 = 0x000C7F1F;
  struct Ctl243 : ChFields<u8, Ctl243> {
    static constexpr F<0, 2> bits_1_0{};
  };
  static constexpr Ctl243 ctl_243{0x243};
  static constexpr ChReg<u32> ctl_288{0x288};
  static constexpr u32 ctl_288_value = 0x08040200;
  static constexpr ChReg<u32> ctl_28c{0x28C};
  static constexpr u32 ctl_28c_value = 0xFF402010;
  static constexpr ChReg<u32> ctl_290{0x290};  // also rewrites 0x292
  static constexpr u32 ctl_290_value = 0x04F2091C;
};

}  // namespace ddr2
