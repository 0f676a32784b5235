// Channel setup around DRAM initialisation: the bits set before the
// commands, and the delay field and fixed values written after them.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support.hpp"

using ddr2::Ch;
using ddr2::Mc;

namespace {

using test::Bench;
using Lines = std::vector<std::string>;

using test::r;
using test::w;

ddr2::MemConfig config(ddr2::u8 fsb, ddr2::u8 freq, bool ch0, bool ch1, ddr2::u8 alt = 0) {
  ddr2::MemConfig cfg{};
  cfg.fsb = fsb;
  cfg.freq = freq;
  cfg.alt_mode = alt;
  cfg.rank_mask[0] = ch0 ? 0x03 : 0;
  cfg.rank_mask[1] = ch1 ? 0x01 : 0;
  return cfg;
}

// Channel 0's registers read all ones, channel 1's zero.
struct SetupBench : Bench {
  SetupBench() {
    for (sim::u32 x = 0x240; x < 0x2A0; ++x) mc().put8(x, 0xFF);
    mc().put8(test::off(Mc::map_ctl), 0x11);
  }
};

TEST(InitChannelSetup, PreInitSetsTheGlobalBitAndPopulatedChannels) {
  const struct {
    bool ch0, ch1;
    Lines lines;
  } cases[] = {
      {true, true,
       {r(Mc::map_ctl, 0x11), w(Mc::map_ctl, 0x13),
        r(Ch::ctl_260, 0, 0xFFFFFFFF), w(Ch::ctl_260, 0, 0xFFFFFFFF),
        r(Ch::ctl_260, 1, 0), w(Ch::ctl_260, 1, 0x08000000)}},
      {false, true,
       {r(Mc::map_ctl, 0x11), w(Mc::map_ctl, 0x13),
        r(Ch::ctl_260, 1, 0), w(Ch::ctl_260, 1, 0x08000000)}},
      {false, false, {r(Mc::map_ctl, 0x11), w(Mc::map_ctl, 0x13)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ch0 << c.ch1);
    SetupBench b;
    const auto cfg = config(2, 3, c.ch0, c.ch1);
    ASSERT_EQ(b.call([&] { ddr2::pre_init_channel_setup(&cfg); }).outcome,
              sim::Outcome::completed);
    EXPECT_EQ(b.lines(), c.lines);
  }
}

TEST(InitChannelSetup, PostInitAccessSequence) {
  // 667 MT/s on the 1066 FSB: pair (4, 8), channel 1 one clock less.
  SetupBench b;
  const auto cfg = config(0, 2, true, true);
  ASSERT_EQ(b.call([&] { ddr2::post_init_channel_setup(&cfg); }).outcome, sim::Outcome::completed);
  const Lines expected = {
      r(Ch::ctl_274, 0, 0xFFFFFFFF), w(Ch::ctl_274, 0, 0xFFF888FF),
      r(Ch::ctl_274_byte, 0, 0xFF),        w(Ch::ctl_274_byte, 0, 0x7F),
      r(Ch::ctl_274, 0, 0xFFF8887F),
      r(Ch::ctl_26c, 0, 0xFF),        w(Ch::ctl_26c, 0, 0xFF),
      r(Ch::ctl_27c, 0, 0xFFFFFFFF), w(Ch::ctl_27c, 0, 0xFFFFFFFF),
      w(Ch::ctl_292, 0, 0xF2),
      r(Ch::command, 0, 0xFF),        w(Ch::command, 0, 0xFF),
      r(Ch::ctl_268, 0, 0xFFFFFFFF), w(Ch::ctl_268, 0, 0xFFFFFFFF),
      r(Ch::ctl_268, 0, 0xFFFFFFFF),
      // Channel 1: bits 12:8 = 7; the flush read is still channel 0's.
      r(Ch::ctl_274, 1, 0),          w(Ch::ctl_274, 1, 0x00088700),
      r(Ch::ctl_274_byte, 1, 0x00),        w(Ch::ctl_274_byte, 1, 0x00),
      r(Ch::ctl_274, 0, 0xFFF8887F),
      r(Ch::ctl_26c, 1, 0x00),        w(Ch::ctl_26c, 1, 0x01),
      r(Ch::ctl_27c, 1, 0),          w(Ch::ctl_27c, 1, 0x00000100),
      w(Ch::ctl_292, 1, 0xF2),
      r(Ch::command, 1, 0x00),        w(Ch::command, 1, 0x0E),
      r(Ch::ctl_268, 1, 0),          w(Ch::ctl_268, 1, 0xC0000000),
      r(Ch::ctl_268, 1, 0xC0000000),
  };
  EXPECT_EQ(b.lines(), expected);
}

TEST(InitChannelSetup, PostInitDelayPairs) {
  const struct {
    ddr2::u8 fsb, freq;
    sim::u32 a, b0, b1;  // bits 18:13, bits 12:8 of channel 0 and channel 1
  } cases[] = {
      {0, 1, 5, 9, 9}, {0, 2, 4, 8, 7}, {0, 3, 4, 6, 6}, {1, 1, 3, 4, 4},
      {2, 1, 4, 7, 7}, {2, 2, 3, 5, 5}, {2, 3, 3, 4, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "fsb " << int(c.fsb) << " freq " << int(c.freq));
    SetupBench b;
    const auto cfg = config(c.fsb, c.freq, true, true);
    ASSERT_EQ(b.call([&] { ddr2::post_init_channel_setup(&cfg); }).outcome,
              sim::Outcome::completed);
    // The whole register: channel 0 started at all ones, channel 1 at zero;
    // bits 18:8 take the pair, bit 19 is set, bit 7 cleared, the rest kept.
    const sim::u32 start[2] = {0xFFFFFFFF, 0};
    const sim::u32 expect_b[2] = {c.b0, c.b1};
    for (unsigned ch = 0; ch < 2; ++ch) {
      const sim::u32 want = (start[ch] & ~0x0007FF80u) | 0x00080000u | (c.a << 13) | (expect_b[ch] << 8);
      EXPECT_EQ(b.mc().get32(test::off(Ch::ctl_274, ch)), want) << ch;
    }
  }
}

TEST(InitChannelSetup, PostInitPopulationAndAltMode) {
  // alt_mode adds CH 0x246 bit 1 between CH 0x271 and CH 0x268.
  for (ddr2::u8 alt : {ddr2::u8{0}, ddr2::u8{1}}) {
    SCOPED_TRACE(int(alt));
    SetupBench b;
    const auto cfg = config(2, 3, false, true, alt);
    ASSERT_EQ(b.call([&] { ddr2::post_init_channel_setup(&cfg); }).outcome,
              sim::Outcome::completed);
    const Lines lines = b.lines();
    const Lines expected_246 =
        alt ? Lines{r(Ch::io_delay, 1, 0x00), w(Ch::io_delay, 1, 0x02)} : Lines{};
    EXPECT_EQ(b.lines_matching(test::mem_range(test::addr(Ch::io_delay, 1), test::ch(1, 0x247))),
              expected_246);
    if (alt) {
      const auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l); };
      EXPECT_LT(at(w(Ch::command, 1, 0x0E)), at(expected_246[0]));
      EXPECT_LT(at(expected_246[1]), at(r(Ch::ctl_268, 1, 0)));
    }
    // Channel 0 is empty: the only access to its registers is the read of
    // MC 0x274 made for channel 1.
    EXPECT_EQ(b.lines_matching(test::mem_range(test::addr(Ch::rank_boundary, 0), test::mc(0x300))),
              Lines{r(Ch::ctl_274, 0, 0xFFFFFFFF)});
  }

  // Channel 1 empty: none of its registers is accessed.
  SetupBench b;
  const auto cfg = config(2, 3, true, false, 1);
  ASSERT_EQ(b.call([&] { ddr2::post_init_channel_setup(&cfg); }).outcome, sim::Outcome::completed);
  EXPECT_TRUE(b.lines_matching(test::mem_range(test::mc(0x400), test::mc(0x800))).empty());

  // No channel: nothing at all.
  SetupBench none;
  const auto empty = config(2, 3, false, false);
  ASSERT_EQ(none.call([&] { ddr2::post_init_channel_setup(&empty); }).outcome,
            sim::Outcome::completed);
  EXPECT_TRUE(none.lines().empty());
}

TEST(InitChannelSetup, PostInitKeysOutsideThePairTable) {
  const struct {
    ddr2::u8 fsb, freq;
  } cases[] = {{2, 0}, {2, 4}, {3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "fsb " << int(c.fsb) << " freq " << int(c.freq));
    SetupBench b;
    const auto cfg = config(c.fsb, c.freq, true, true);
    auto res = b.call([&] { ddr2::post_init_channel_setup(&cfg); });
    EXPECT_EQ(res.fatal_code, ddr2::Fatal::table_index);
    EXPECT_EQ(b.lines(), Lines{"out16 0080 eeff"});
  }
}

}  // namespace
