// Channel setup around the DRAM initialisation commands: control bits set
// just before the commands, and the delay field and fixed control values of
// each populated channel right after them.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"

namespace ddr2 {

namespace {

struct InitRegs {
  static constexpr u8 map_ctl_set = field_bits<u8>(Mc::map_enable);
  static constexpr u32 ctl_260_set = 0x08000000;
  static constexpr u32 delay_keep = 0xFFF000FF;
  static constexpr u32 delay_a_bit = 0x40;    // bit 19 once shifted
  static constexpr u32 delay_a_shift = 13;    // bits 18:13
  static constexpr u32 delay_b_shift = 8;     // bits 12:8
  static constexpr u8 delay_byte_keep = 0x7F;
  static constexpr u8 ctl_26c_set = 0x01;
  static constexpr u32 ctl_27c_set = 0x00000100;
  static constexpr u8 ctl_292_value = 0xF2;
  static constexpr u8 ctl_271_set = 0x0E;
  static constexpr u8 ctl_246_set = 0x02;
  static constexpr u32 ctl_268_set = 0xC0000000;
};

struct DelayPair {
  u8 first;
  u8 second;
};

// By [fsb][freq - 1]. The (0, 0) pairs belong to FSB 533 with 667 or
// 800 MT/s, which never get this far.
constexpr DelayPair init_delay_pairs[3][3] = {
    {{5, 9}, {4, 8}, {4, 6}},  // FSB 1066
    {{3, 4}, {0, 0}, {0, 0}},  // FSB 533
    {{4, 7}, {3, 5}, {3, 4}},  // FSB 800
};

constexpr u32 kChannel1 = 1;

}  // namespace

void pre_init_channel_setup(const MemConfig* cfg) {
  // Map writes enabled.
  Mc::map_ctl.set(InitRegs::map_ctl_set);
  // CH 0x260 bit 27 of each populated channel.
  for (u32 c = 0; c < kChannels; ++c) {
    if (cfg->rank_mask[c] != 0) Ch::ctl_260.set(c, InitRegs::ctl_260_set);
  }
}

void post_init_channel_setup(const MemConfig* cfg) {
  for (u32 c = 0; c < kChannels; ++c) {
    if (cfg->rank_mask[c] == 0) continue;
    const DelayPair& pair =
        at(at(init_delay_pairs, cfg->fsb), static_cast<usize>(cfg->freq) - 1);
    const u32 a = pair.first;
    u32 b = pair.second;
    // Channel 1 at 667 MT/s on the 1066 FSB takes one clock less.
    if (c == kChannel1 && cfg->fsb == FsbCode::fsb_1066 && cfg->freq == FreqIndex::mts_667) b -= 1;

    // The two delay fields, then bit 7 of the byte cleared.
    Ch::ctl_274.update(c, InitRegs::delay_keep, ((a | InitRegs::delay_a_bit) << InitRegs::delay_a_shift) |
                    (b << InitRegs::delay_b_shift));
    Ch::ctl_274_byte.keep_only(c, InitRegs::delay_byte_keep);
    // Channel 0's register, for either channel; the value is not used.
    (void)Ch::ctl_274.of_channel0().read();
    // Fixed control bits and values.
    Ch::ctl_26c.set(c, InitRegs::ctl_26c_set);
    Ch::ctl_27c.set(c, InitRegs::ctl_27c_set);
    Ch::ctl_292.write(c, InitRegs::ctl_292_value);
    Ch::command.set(c, InitRegs::ctl_271_set);
    // The alternative tables set CH 0x246 bit 1.
    if (cfg->alt_mode != 0) Ch::io_delay.set(c, InitRegs::ctl_246_set);
    // Set, then read back once.
    Ch::ctl_268.set(c, InitRegs::ctl_268_set);
    (void)Ch::ctl_268.read(c);
  }
}

}  // namespace ddr2
