// Channel setup around the DRAM initialisation commands: control bits set
// just before the commands, and the delay field and fixed control values of
// each populated channel right after them.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"

namespace ddr2 {

namespace {

// The fixed values written after the DRAM initialisation.
struct InitValues {
  static constexpr u32 delay_a_bit19 = 1;  // CH 0x274 bit 19, written with the first delay
  static constexpr u8 ctl_292_value = 0xF2;
};

struct DelayPair {
  u8 first;
  u8 second;
};

// By [fsb][freq - 1]. The (0, 0) pairs belong to FSB 533 with 667 or
// 800 MT/s, which never get this far.
constexpr DelayPair init_delay_pairs[][kServedFreqs] = {
    {{5, 9}, {4, 8}, {4, 6}},  // FSB 1066
    {{3, 4}, {0, 0}, {0, 0}},  // FSB 533
    {{4, 7}, {3, 5}, {3, 4}},  // FSB 800
};
static_assert(count_of(init_delay_pairs) == kFsbCodes);

// Both delays are written without a mask: every pair fits its fields.
constexpr bool pairs_fit() {
  for (const auto& row : init_delay_pairs)
    for (const DelayPair& p : row)
      if (p.first > Ch::Ctl274::delay_a.mask() || p.second > Ch::Ctl274::delay_b.mask()) return false;
  return true;
}
static_assert(pairs_fit());

constexpr u32 kChannel1 = 1;

}  // namespace

void pre_init_channel_setup(const MemConfig* cfg) {
  // Map writes enabled.
  Mc::map_ctl.set(Mc::MapCtl::writes_enabled);
  // CH 0x260 bit 27 of each populated channel.
  for (u32 c = 0; c < kChannels; ++c) {
    if (cfg->rank_mask[c] != 0) Ch::ctl_260.set(c, Ch::Ctl260::bit27);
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
    Ch::ctl_274.update(c, Ch::Ctl274::bit19.to(InitValues::delay_a_bit19) |
                              Ch::Ctl274::delay_a.to_placed(a) | Ch::Ctl274::delay_b.to_placed(b));
    Ch::ctl_274_byte.clear(c, Ch::Ctl274Byte::bit7);
    // Channel 0's register, for either channel; the value is not used.
    (void)Ch::ctl_274.of_channel0().read();
    // Fixed control bits and values.
    Ch::ctl_26c.set(c, Ch::Ctl26c::bit0);
    Ch::ctl_27c.set(c, Ch::Ctl27c::bit8);
    Ch::ctl_292.write(c, InitValues::ctl_292_value);
    Ch::command.set(c, Ch::Command::code_low);
    // The alternative tables set CH 0x246 bit 1.
    if (cfg->alt_mode != 0) Ch::io_delay.set(c, Ch::IoDelay::alt_mode);
    // Set, then read back once.
    Ch::ctl_268.set(c, Ch::Ctl268::bits_31_30);
    (void)Ch::ctl_268.read(c);
  }
}

}  // namespace ddr2
