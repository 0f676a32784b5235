// The registers of the drive and compensation settings that only that step
// writes: the population values per channel and global, the compensation
// control words, the start of the cycle and its result. Tests name them
// from here.
#pragma once

#include "ddr2/limits.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"

namespace ddr2 {

struct DriveRegs {
  // The population values, per channel and global: bits 5:0.
  struct ChannelPop : ChFields<u8, ChannelPop> {
    static constexpr F<0, 6> value{};
  };
  static constexpr ChannelPop channel_pop[2] = {{0x450}, {0x454}};
  struct GlobalPop : McFields<u8, GlobalPop> {
    static constexpr F<0, 6> value{};
  };
  static constexpr GlobalPop global_pop[4] = {{0x164}, {0x168}, {0x16C}, {0x170}};
  static constexpr u32 global_pop_stride = 4;
  static constexpr McReg<u32> comp_138{0x138};    // MC, dword
  static constexpr McReg<u32> comp_13c{0x13C};    // MC, dword
  static constexpr McReg<u32> comp_134{0x134};    // MC, dword
  // A channel's compensation enable in MC 0x130, by channel.
  static constexpr Mc::CompCtl::Fields comp_enable[kChannels] = {Mc::CompCtl::ch0_enable,
                                                                 Mc::CompCtl::ch1_enable};
  static constexpr McReg<u8> comp_go{0x17C};     // MC, byte
  static constexpr u8 comp_go_value = 0x01;
  // CH 0x4A8: the compensation result, two measured fields.
  struct CompResult : ChFields<u32, CompResult> {
    static constexpr F<12, 6> a{};
    static constexpr F<18, 6> b{};
  };
  static constexpr CompResult comp_result{0x4A8};
  // + 0x1F of groups 4 and 5: read as a byte, written as a word with bits
  // 1:0 as read.
  struct CompRewrite : ChFields<u8, CompRewrite> {
    static constexpr F<0, 2> kept{};
  };
  static constexpr CompRewrite comp_rewrite[2] = {{0x3EB}, {0x417}};
};

}  // namespace ddr2
