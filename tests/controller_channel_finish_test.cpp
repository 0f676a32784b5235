// Final channel settings: FSB value, read-return setting, fixed controls and
// the rank-mode bits.
#include <initializer_list>

#include "ddr2/channel_finish_registers.hpp"
#include "support.hpp"

using ddr2::Ch;
using ddr2::Hb;
using ddr2::Mc;
using ddr2::ChannelRegs;
using ddr2::FsbValue;

namespace {

using test::Bench;
using test::ch;
using test::mc;

struct Rank {
  unsigned rank;
  ddr2::u8 code;
};

ddr2::MemConfig config_with(std::initializer_list<Rank> ranks) {
  ddr2::MemConfig cfg{};
  for (const Rank& r : ranks) {
    const unsigned c = r.rank / 4, i = r.rank % 4;
    cfg.rank_present[r.rank] = 1;
    cfg.rank_mask[c] = static_cast<ddr2::u8>(cfg.rank_mask[c] | (1u << i));
    cfg.geom[c] |= ddr2::u32{r.code} << (8 * i);
  }
  cfg.freq = 2;
  cfg.fsb = 1;
  cfg.cas = 2;
  return cfg;
}

// The receive-enable results the read-return setting is computed from.
struct RcvenResults {
  sim::u32 ch248;
  sim::u8 ch246, ch53d, ch5f8;
  sim::u16 ch52c, ch530;
};

void put_results(Bench& b, unsigned c, const RcvenResults& r) {
  b.mc().put32(test::off(Ch::rcven, c), r.ch248);
  b.mc().put8(test::off(Ch::io_delay, c), r.ch246);
  b.mc().put8(test::off(Ch::quarter, c), r.ch53d);
  b.mc().put8(test::off(Ch::dll_ctl, c), r.ch5f8);
  b.mc().put16(test::off(Ch::fine_low, c), r.ch52c);
  b.mc().put16(test::off(Ch::fine_high, c), r.ch530);
}

// Coarse 6, io delay 0, quarter 1, ratio bit 0, fine words 0x5555 / 0x3333,
// with other bits of the registers set.
constexpr RcvenResults kWorkedExample = {0x0006FFFF, 0xC3, 0xF7, 0xFD, 0x5555, 0x3333};

TEST(FinishChannelSettings, OneChannelAt667AccessesInOrder) {
  Bench b;
  put_results(b, 0, kWorkedExample);
  b.mc().put8(test::off(Ch::ctl_241), 0xFF);
  b.mc().put32(test::off(Ch::rank_geometry), 0x00000002);
  b.mc().put8(test::off(Mc::rank_mode), 0x01);
  ddr2::MemConfig cfg = config_with({{0, 0x02}});
  cfg.fsb = 0;
  cfg.ch_size_mb[0] = 512;
  ASSERT_EQ(b.call([&] { ddr2::finish_channel_settings(&cfg); }).outcome, sim::Outcome::completed);
  const std::vector<std::string> expected = {
      "w32 fed14fa8 00823555",
      // Read return: E = 9, 10, 10, 10.
      test::r(Ch::fine_high, 0, 0x3333), test::r(Ch::fine_low, 0, 0x5555),
          test::r(Ch::rcven, 0, 0x0006FFFF), test::r(Ch::io_delay, 0, 0xC3),
      test::r(Ch::quarter, 0, 0xF7), test::r(Ch::dll_ctl, 0, 0xFD),
          test::r(Ch::rcven_word, 0, 0xFFFF), test::w(Ch::rcven_word, 0, 0xEAF1),
      test::r(Ch::ctl_274_byte, 0, 0x00), test::w(Ch::ctl_274_byte, 0, 0x01),
      // Fixed controls.
      // CH 0x246 is byte 2 of CH 0x244.
      test::r(Ch::ctl_244, 0, 0x00C30000), test::w(Ch::ctl_244, 0, 0x00D30000),
          test::r(Ch::ctl_244, 0, 0x00D30000),
      test::w(Ch::ctl_244, 0, 0x00D30000), test::r(Ch::ctl_26c, 0, 0x00),
          test::w(Ch::ctl_26c, 0, 0x01), "w32 fed14278 08231082",
      test::w(Ch::ctl_27c_word, 0, 0x0131), test::w(Ch::ctl_292, 0, 0xF2), "r16 fed14272 0000",
          "w16 fed14272 0100",
      "r32 fed14120 00000000", "w32 fed14120 000c7f1f", "r8 fed14243 00", "w8 fed14243 00",
      "w32 fed14288 08040200", "w32 fed1428c ff402010", "w32 fed14290 04f2091c",
      test::r(Ch::ctl_241, 0, 0x000000FF), test::w(Ch::ctl_241, 0, 0x000000FE),
      // Global.
      "r32 fed14fa4 00000000", "w32 fed14fa4 00100000", "w8 fed14fa0 02",
      // Rank mode: one present rank.
      test::r(Hb::revision, 0x02), test::r(Ch::rank_geometry_byte, 0, 0x02),
          test::r(Mc::rank_mode, 0x01), test::w(Mc::rank_mode, 0x6D),
  };
  EXPECT_EQ(b.lines(), expected);
}

TEST(FinishChannelSettings, ReadReturnSetting) {
  // The second set: coarse 6 (bit 20 set as well), io delay 2, quarter 2,
  // ratio bit 1, largest fine nibble 15 in the top nibble of CH 0x530.
  constexpr RcvenResults kSecond = {0x00160000, 0x08, 0x08, 0x02, 0x1111, 0xF000};
  struct Case {
    const char* name;
    RcvenResults regs;
    ddr2::u8 freq;
    sim::u16 word248;  // CH 0x248 bits 15:0 afterwards
  } cases[] = {
      {"worked example, 667", kWorkedExample, 2, 0xEAF1},   // Emax 10, mask 0x1
      {"worked example, 800", kWorkedExample, 3, 0xE9F1},   // E = 8, 9
      {"second set, 667", kSecond, 2, 0x0C03},              // E = 11, 11, 12, 12
      {"second set, 800", kSecond, 3, 0x0A00},              // E = 10, 10
      // E(k) at the edge of a step, for each offset in turn. At 667 MT/s
      // A - offset can be a whole number of 375 (largest fine nibble 13) but
      // never one less; at 800 MT/s it can be one less (nibble 15) but never
      // a whole number.
      {"667, A - 525 = 7 x 375", {0x00010000, 0, 0x00, 0, 0x000D, 0}, 2, 0x0600},  // A 3150, E = 6, 6, 6, 6
      {"667, A - 450 = 7 x 375", {0x00000000, 0, 0x0C, 0, 0x000D, 0}, 2, 0x0601},  // A 3075, E = 5, 6, 6, 6
      {"667, A - 375 = 7 x 375", {0x00000000, 0, 0x08, 0, 0x000D, 0}, 2, 0x0603},  // A 3000, E = 5, 5, 6, 6
      {"667, A - 300 = 7 x 375", {0x00000000, 0, 0x04, 0, 0x000D, 0}, 2, 0x0607},  // A 2925, E = 5, 5, 5, 6
      {"800, A - 375 = 6 x 375 - 1", {0x00000000, 0, 0x00, 0, 0x000F, 0}, 3, 0x0501},  // A 2624, E = 4, 5
      {"800, A - 250 = 6 x 375 - 1", {0x00000000, 0, 0x00, 0x02, 0x000F, 0}, 3, 0x0400},  // A 2499, E = 4, 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    ddr2::MemConfig cfg = config_with({{0, 0x02}, {4, 0x02}});
    cfg.fsb = 0;
    cfg.freq = c.freq;
    for (unsigned channel = 0; channel < 2; ++channel) put_results(b, channel, c.regs);
    ASSERT_EQ(b.call([&] { ddr2::finish_channel_settings(&cfg); }).outcome,
              sim::Outcome::completed);
    for (unsigned channel = 0; channel < 2; ++channel) {
      EXPECT_EQ(b.mc().get16(test::off(Ch::rcven_word, channel)), c.word248) << "channel " << channel;
      EXPECT_EQ(b.mc().get16(test::off(Ch::rcven_word.plus(2), channel)), c.regs.ch248 >> 16)
          << "channel " << channel;
      EXPECT_EQ(b.mc().get8(test::off(Ch::ctl_274_byte, channel)), 0x01) << "channel " << channel;
    }
  }
}

TEST(FinishChannelSettings, FsbValueAndNoReadReturn) {
  struct Case {
    const char* name;
    ddr2::u8 fsb, freq;
    bool ch0, ch1;
    std::vector<std::string> fa8;  // accesses to MC 0xFA8
  } cases[] = {
      {"fsb 1", 1, 2, true, true, {}},
      {"fsb 0 at 533", 0, 1, true, true, {"w32 fed14fa8 00823555"}},
      {"fsb 2 at 800", 2, 3, true, true, {"w32 fed14fa8 0061a800"}},
      {"fsb 1, channel 1 only", 1, 3, false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    ddr2::MemConfig cfg = c.ch0 && c.ch1 ? config_with({{0, 0x02}, {4, 0x02}})
                                         : config_with({{4, 0x02}});
    cfg.fsb = c.fsb;
    cfg.freq = c.freq;
    b.mc().put8(test::off(Ch::ctl_274_byte), 0xFF);
    b.mc().put8(test::off(Ch::ctl_274_byte, 1), 0xFF);
    ASSERT_EQ(b.call([&] { ddr2::finish_channel_settings(&cfg); }).outcome,
              sim::Outcome::completed);
    EXPECT_EQ(b.lines_matching(test::mem_range(test::addr(FsbValue::reg), test::addr(FsbValue::reg) + 4)), c.fa8);
    EXPECT_EQ(b.mc().get8(test::off(Ch::ctl_274_byte)), c.ch0 ? 0xFE : 0xFF);
    EXPECT_EQ(b.mc().get8(test::off(Ch::ctl_274_byte, 1)), 0xFE);
    for (unsigned channel = 0; channel < 2; ++channel) {
      for (sim::u32 x : {0x52Cu, 0x530u, 0x53Du}) {
        EXPECT_TRUE(b.lines_matching(test::mem_range(ch(channel, x), ch(channel, x) + 1)).empty());
      }
    }
    // MC 0x120 once per populated channel; an empty channel's block untouched.
    EXPECT_EQ(b.lines_matching(test::mem_range(test::addr(ChannelRegs::global_120), test::addr(ChannelRegs::global_120) + 4)).size(), c.ch0 ? 4u : 2u);
    if (!c.ch0) {
      EXPECT_TRUE(b.lines_matching(test::mem_range(mc(0x240), mc(0x300))).empty());
    }
  }
}

TEST(FinishChannelSettings, Ch244Bit20) {
  // Bit 20 cleared at 800 MT/s and for CL 4 with alt_mode, else set; bit 16
  // set after it; every other bit kept, from registers that start at zero
  // and at all ones.
  struct Case {
    ddr2::u8 freq, cas, alt_mode;
    bool bit20;
  } cases[] = {
      {3, 0, 0, false}, {3, 2, 1, false}, {2, 1, 1, false}, {1, 1, 1, false},
      {2, 2, 0, true},  {2, 1, 0, true},  {1, 2, 1, true},
  };
  for (const Case& c : cases) {
    for (const sim::u8 fill : test::kStartFills) {
      SCOPED_TRACE(testing::Message() << "freq " << int{c.freq} << " cas " << int{c.cas} << " alt "
                                      << int{c.alt_mode} << ", registers start at " << std::hex << int{fill});
      const sim::u32 start = fill * 0x01010101u;
      Bench b;
      ddr2::MemConfig cfg = config_with({{0, 0x02}, {4, 0x02}});
      cfg.freq = c.freq;
      cfg.cas = c.cas;
      cfg.alt_mode = c.alt_mode;
      b.mc().put32(test::off(Ch::ctl_244), start);
      b.mc().put32(test::off(Ch::ctl_244, 1), start);
      ASSERT_EQ(b.call([&] { ddr2::finish_channel_settings(&cfg); }).outcome,
                sim::Outcome::completed);
      const sim::u32 after = (start & ~0x00100000u) | (c.bit20 ? 0x00100000u : 0) | 0x00010000u;
      EXPECT_EQ(b.mc().get32(test::off(Ch::ctl_244)), after);
      EXPECT_EQ(b.mc().get32(test::off(Ch::ctl_244, 1)), after);
    }
  }
}

struct RankModeCase {
  const char* name;
  ddr2::MemConfig cfg;
  sim::u8 hb_revision;
  sim::u8 mc111;  // afterwards; 0x01 = unchanged
};

ddr2::MemConfig stacked(ddr2::MemConfig cfg) {
  cfg.no_interleave = 1;
  return cfg;
}

TEST(FinishChannelSettings, RankMode) {
  const RankModeCase cases[] = {
      {"one rank", config_with({{0, 2}}), 2, 0x6D},
      {"two ranks of one code", config_with({{0, 2}, {1, 2}}), 2, 0x2D},
      {"three ranks", config_with({{0, 2}, {1, 2}, {2, 2}}), 2, 0x01},
      {"four ranks of one code", config_with({{0, 4}, {1, 4}, {2, 4}, {3, 4}}), 2, 0xAD},
      {"four ranks, codes 2 and 4", config_with({{0, 2}, {1, 4}, {2, 2}, {3, 4}}), 2, 0x2D},
      {"ranks of different sizes", config_with({{0, 2}, {1, 0}}), 2, 0x01},
      {"channel 1 only", config_with({{4, 4}, {5, 4}}), 2, 0x2D},
      {"both channels alike",
       config_with({{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 4}, {7, 4}}), 2, 0xAD},
      {"same boundaries, other geometry register",
       config_with({{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 2}, {5, 2}, {6, 2}, {7, 2}}), 2, 0x2D},
      {"boundaries of ranks 0 and 1 differ", config_with({{0, 4}, {1, 4}, {4, 4}}), 2, 0x01},
      // Two 512 MB ranks against one 1 GB rank: the boundaries of ranks 2 and
      // 3 agree (1 GB on both channels), those of ranks 0 and 1 do not.
      {"only the boundaries of ranks 0 and 1 differ", config_with({{0, 4}, {1, 4}, {4, 6}}), 2, 0x01},
      {"boundaries of ranks 2 and 3 differ",
       config_with({{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 4}}), 2, 0x01},
      {"revision 0, code 3", config_with({{0, 3}}), 0, 0x01},
      {"revision 0, code 4", config_with({{0, 4}}), 0, 0x6D},
      {"revision 0, code 3 in channel 1 only", config_with({{0, 5}, {4, 3}}), 0, 0x01},
      {"revision 2, code 3 in channel 1", config_with({{0, 5}, {4, 3}}), 2, 0x6D},
      {"stacked", stacked(config_with({{0, 4}})), 2, 0x01},
  };
  for (const RankModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Board board;
    board.hb_revision = c.hb_revision;
    Bench b(board);
    b.mc().put8(test::off(Mc::rank_mode), 0x01);
    ddr2::MemConfig cfg = c.cfg;
    auto r = b.call([&] {
      ddr2::program_rank_boundaries(&cfg);
      ddr2::finish_channel_settings(&cfg);
    });
    ASSERT_EQ(r.outcome, sim::Outcome::completed);
    EXPECT_EQ(b.mc().get8(test::off(Mc::rank_mode)), c.mc111);
    if (c.cfg.no_interleave != 0) {
      EXPECT_TRUE(b.lines_matching(test::mem_range(test::addr(Mc::rank_mode), mc(0x112))).empty());
      EXPECT_TRUE(b.lines_matching(test::mem_range(test::addr(Hb::revision), test::hb(0x09))).empty());
    }
  }
}

TEST(FinishChannelSettings, RankModeRefusesAnUnknownCodeInTheGeometryRegister) {
  Bench b;
  ddr2::MemConfig cfg = config_with({{0, 2}});
  cfg.ch_size_mb[0] = 512;
  b.mc().put32(test::off(Ch::rank_geometry), 0x0000008A);
  auto r = b.call([&] { ddr2::finish_channel_settings(&cfg); });
  EXPECT_EQ(r.outcome, sim::Outcome::fatal);
  EXPECT_EQ(r.fatal_code, ddr2::Fatal::table_index);
}

}  // namespace
