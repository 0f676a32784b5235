// The registers the programming sequence itself owns: the warm-start
// status, the saved receive-enable bytes, the reset-done flag and the
// clock control bit set before the clock ratio. Tests name them from here.
#pragma once

#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"

namespace ddr2 {

struct SeqRegs {
  // MC 0xF14: the controller's warm-start status, and a done bit per
  // channel.
  struct WarmStatus : McFields<u32, WarmStatus> {
    static constexpr F<0, 1> ch0_done{};
    static constexpr F<1, 1> ch1_done{};
    static constexpr F<8, 1> warm{};
  };
  static constexpr WarmStatus warm_status{0xF14};
  // The saved receive-enable setting (CH 0x248 bits 20:16) of each channel
  // in bits 4:0 of a byte: MC 0xA0C for channel 0, MC 0xA0D for channel 1.
  struct RcvenSave : McFields<u8, RcvenSave> {
    static constexpr F<0, 5> saved{};
  };
  static_assert(RcvenSave::saved.width == Ch::Rcven::saved.width);
  static constexpr RcvenSave rcven_save_ch0{0xA0C};
  // Both bytes as a word.
  struct RcvenSaveBoth : McFields<u16, RcvenSaveBoth> {
    static constexpr F<0, 5> ch0{};
    static constexpr F<8, 5> ch1{};
  };
  static constexpr RcvenSaveBoth rcven_save_both{0xA0C};
  // MC 0xC20: set once the warm-start reset has happened.
  struct ResetDone : McFields<u8, ResetDone> {
    static constexpr F<0, 1> done{};
  };
  static constexpr ResetDone reset_done{0xC20};
  // MC 0xC1C: bit 15 set before the clock ratio; its meaning is not known.
  struct ClockCtl : McFields<u16, ClockCtl> {
    static constexpr F<15, 1> bit15{};
  };
  static constexpr ClockCtl clock_ctl{0xC1C};
  static constexpr u32 io_ctl_low = 1;  // MC 0x1F0 bits 13:12 at the close
};

}  // namespace ddr2
