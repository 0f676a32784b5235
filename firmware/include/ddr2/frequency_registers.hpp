// The registers of the memory frequency and the clock ratio that only the
// frequency step writes: the ratio control, mode and enable, the pattern
// registers of a channel and the frequency select. Tests name them from here.
#pragma once

#include "ddr2/reg.hpp"

namespace ddr2 {

struct FreqRegs {
  static constexpr McReg<u32> ratio_ctl{0xC04};  // the clock-ratio control word
  // MC 0xC30: the ratio mode, set only for 533 MT/s on the 1066 FSB.
  struct RatioMode : McFields<u8, RatioMode> {
    static constexpr F<0, 1> mode{};
  };
  static constexpr RatioMode ratio_mode{0xC30};
  // MC 0xC08: makes the controller take the new ratio.
  struct RatioEnable : McFields<u16, RatioEnable> {
    static constexpr F<7, 1> enable{};
  };
  static constexpr RatioEnable ratio_enable{0xC08};
  // The clock-ratio patterns A0..A3 and B0..B3 of a channel, 8 bytes apart.
  static constexpr ChReg<u32> pattern_a0{0x220};
  static constexpr ChReg<u32> pattern_b0{0x224};
  static constexpr u32 pattern_step = 8;
  static constexpr ChReg<u32> pattern_a(u32 i) { return pattern_a0.plus(pattern_step * i); }
  static constexpr ChReg<u32> pattern_b(u32 i) { return pattern_b0.plus(pattern_step * i); }
  // MC 0x1FA: the frequency select of the ratio row.
  struct FreqSel : McFields<u16, FreqSel> {
    static constexpr F<0, 3> select{};
  };
  static constexpr FreqSel freq_sel{0x1FA};
};

}  // namespace ddr2
