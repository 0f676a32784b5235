// Latency and population table settings: the population word, the four
// table-driven registers with both table sets, the revision-0 CL 4 rewrite
// and the stops.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "support.hpp"

using ddr2::Ch;
using ddr2::Hb;

namespace {

using test::Bench;
using Lines = std::vector<std::string>;

using test::r;
using test::w;

// A channel counts as populated only if its code is nonzero. Code 0 is also a valid population, so
// tests that want it must set rank_mask themselves afterwards. cas is an index starting at CL 3: 0
// is CL 3, 2 is CL 5.
ddr2::MemConfig config(ddr2::u8 freq, ddr2::u8 cas, ddr2::u8 alt, ddr2::u8 code0, ddr2::u8 code1) {
  ddr2::MemConfig cfg{};
  cfg.freq = freq;
  cfg.cas = cas;
  cfg.alt_mode = alt;
  cfg.dimm_codes[0] = code0;
  cfg.dimm_codes[1] = code1;
  cfg.rank_mask[0] = code0 != 0 ? 0x01 : 0;
  cfg.rank_mask[1] = code1 != 0 ? 0x01 : 0;
  return cfg;
}

// The latency registers of both channels start with every byte `fill` (all
// ones unless a test says otherwise).
struct LatencyBench : Bench {
  // The board with its revision has to exist before the Bench base is built, hence the call in the
  // initialiser. The registers are filled afterwards, and this filling does not show up in
  // lines().
  explicit LatencyBench(sim::u8 hb_revision = 2, sim::u8 fill = 0xFF) : Bench(board(hb_revision)) {
    // Channel 1 repeats the registers at an offset of 0x400. The end of 0x2C4 takes in all four
    // bytes of the 32-bit register at 0x2C0.
    for (sim::u32 c = 0; c < 2; ++c)
      for (sim::u32 x = 0x260; x < 0x2C4; ++x) mc().put8(x + 0x400 * c, fill);
  }
  // Static because it runs while the base class is still being constructed, when no member
  // function may yet be called on the object.
  static sim::Board board(sim::u8 rev) {
    sim::Board b;
    b.hb_revision = rev;
    return b;
  }
  sim::BootResult run(const ddr2::MemConfig& cfg) {
    return call([&] { ddr2::program_latency_settings(&cfg); });
  }
};

// For each populated channel the population word goes in first as a 16-bit write, then the upper
// half of the same register is merged in: 0xFFFF1414 becomes 0x10B01414. The closing fields of CH
// 0x260 and the CH 0x264 byte come last. With alt tables and CL 4 the revision is read before
// them, and revision 0 repeats the four table registers with new values.
TEST(LatencySettings, ChannelAccessSequence) {
  const struct {
    const char* name;
    sim::u8 hb_revision;
    ddr2::MemConfig cfg;
    Lines lines;
  } cases[] = {
      {"667, CL 5, two single-rank DIMMs", 2, config(2, 2, 0, 5, 0),
       {w(16, test::ch(0, 0x298), 0x1414),
        r(32, test::ch(0, 0x298), 0xFFFF1414), w(32, test::ch(0, 0x298), 0x10B01414),
        r(Ch::ctl_29c, 0, 0xFFFFFFFF), w(Ch::ctl_29c, 0, 0x00342200),
        r(Ch::ctl_260, 0, 0xFFFFFFFF), w(Ch::ctl_260, 0, 0xFFFF3FFF),
        r(32, test::ch(0, 0x2C0), 0xFFFFFFFF), w(32, test::ch(0, 0x2C0), 0xFFFFFFFC),
        r(Ch::ctl_260, 0, 0xFFFF3FFF), w(Ch::ctl_260, 0, 0xFBF60FFF),
        r(Ch::ctl_264_byte, 0, 0xFF), w(Ch::ctl_264_byte, 0, 0xFF)}},
      {"alt tables, revision 0, CL 4 at 533: the four registers once more", 0,
       config(1, 1, 1, 0, 10),
       {w(16, test::ch(1, 0x298), 0x143C),
        r(32, test::ch(1, 0x298), 0xFFFF143C), w(32, test::ch(1, 0x298), 0x10A0143C),
        r(Ch::ctl_29c, 1, 0xFFFFFFFF), w(Ch::ctl_29c, 1, 0x00222200),
        r(Ch::ctl_260, 1, 0xFFFFFFFF), w(Ch::ctl_260, 1, 0xFFFF7FFF),
        r(32, test::ch(1, 0x2C0), 0xFFFFFFFF), w(32, test::ch(1, 0x2C0), 0xFFFFFFFF),
        r(Hb::revision, 0x00),
        r(32, test::ch(1, 0x298), 0x10A0143C), w(32, test::ch(1, 0x298), 0x08A0143C),
        r(Ch::ctl_29c, 1, 0x00222200), w(Ch::ctl_29c, 1, 0x00222200),
        r(Ch::ctl_260, 1, 0xFFFF7FFF), w(Ch::ctl_260, 1, 0xFFFF7FFF),
        r(32, test::ch(1, 0x2C0), 0xFFFFFFFF), w(32, test::ch(1, 0x2C0), 0xFFFFFFFE),
        r(Ch::ctl_260, 1, 0xFFFF7FFF), w(Ch::ctl_260, 1, 0xFBF64FFF),
        r(Ch::ctl_264_byte, 1, 0xFF), w(Ch::ctl_264_byte, 1, 0xFF)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LatencyBench b(c.hb_revision);
    ASSERT_EQ(b.run(c.cfg).outcome, sim::Outcome::completed);
    EXPECT_EQ(b.lines(), c.lines);
  }
}

// The entries cover the 24 combinations of three rates, four latencies and two table sets, plus
// three that vary the revision. CL 5 at 533 with alt tables is reached only through its revision 0
// entry, so dropping that entry would leave the combination untested. CH 0x29C follows the latency
// alone; the rewrite needs alt tables, revision 0 and CL 4 together.
TEST(LatencySettings, TableValuesByFrequencyLatencyAndTableSet) {
  // Each case: CH 0x298 bits 31:16, CH 0x29C, CH 0x260 bits 15:14 and
  // CH 0x2C0 bits 1:0 of channel 0, from registers that start at zero and
  // at all ones; every other bit of the four registers keeps its start value
  // but for the closing fields of CH 0x260.
  const struct {
    const char* name;
    ddr2::u8 freq, cas, alt, hb_revision;
    // b260 and b2c0 are field values, not register images. With b260 = 1 and a start of all ones,
    // CH 0x260 goes to 0xFFFF7FFF and the closing fields make it 0xFBF64FFF; from zero the same
    // case ends at 0x03064C00.
    sim::u32 hi298, v29c, b260, b2c0;
  } cases[] = {
      {"CL 3 at 533", 1, 0, 0, 2, 0, 0, 0, 0},
      {"CL 3 at 667", 2, 0, 0, 2, 0, 0, 0, 0},
      {"CL 3 at 800, alt", 3, 0, 1, 2, 0, 0, 0, 0},
      {"CL 4 at 533", 1, 1, 0, 2, 0x10A0, 0x00222200, 0, 3},
      {"CL 4 at 533, alt", 1, 1, 1, 2, 0x10A0, 0x00222200, 1, 3},
      {"CL 4 at 533, alt, revision 0", 1, 1, 1, 0, 0x08A0, 0x00222200, 1, 2},
      {"CL 4 at 533, revision 0 without alt", 1, 1, 0, 0, 0x10A0, 0x00222200, 0, 3},
      {"CL 4 at 667, alt, revision 0", 2, 1, 1, 0, 0x08B0, 0x00222200, 1, 3},
      {"CL 4 at 800", 3, 1, 0, 2, 0x10B0, 0x00222200, 1, 3},
      {"CL 5 at 667", 2, 2, 0, 2, 0x10B0, 0x00342200, 0, 0},
      {"CL 5 at 667, alt", 2, 2, 1, 2, 0x10B0, 0x00342200, 0, 3},
      {"CL 5 at 533, alt, revision 0: no rewrite", 1, 2, 1, 0, 0x10A0, 0x00342200, 0, 0},
      {"CL 5 at 800, alt", 3, 2, 1, 2, 0x10B0, 0x00342200, 0, 3},
      {"CL 6 at 533", 1, 3, 0, 2, 0x1930, 0x00462200, 0, 0},
      {"CL 6 at 800, alt", 3, 3, 1, 2, 0x1930, 0x00462200, 0, 0},
      // The remaining cells of both tables.
      {"CL 3 at 800", 3, 0, 0, 2, 0, 0, 0, 0},
      {"CL 3 at 533, alt", 1, 0, 1, 2, 0, 0, 0, 0},
      {"CL 3 at 667, alt", 2, 0, 1, 2, 0, 0, 0, 0},
      {"CL 4 at 667", 2, 1, 0, 2, 0x10B0, 0x00222200, 0, 3},
      {"CL 4 at 667, alt", 2, 1, 1, 2, 0x10B0, 0x00222200, 1, 3},
      {"CL 4 at 800, alt", 3, 1, 1, 2, 0x10B0, 0x00222200, 1, 3},
      {"CL 5 at 533", 1, 2, 0, 2, 0x10A0, 0x00342200, 0, 0},
      {"CL 5 at 800", 3, 2, 0, 2, 0x10B0, 0x00342200, 0, 0},
      {"CL 6 at 667", 2, 3, 0, 2, 0x1930, 0x00462200, 0, 0},
      {"CL 6 at 800", 3, 3, 0, 2, 0x1930, 0x00462200, 0, 0},
      {"CL 6 at 533, alt", 1, 3, 1, 2, 0x1930, 0x00462200, 0, 0},
      {"CL 6 at 667, alt", 2, 3, 1, 2, 0x1930, 0x00462200, 0, 0},
  };
  for (const auto& c : cases) {
    // Two starts are needed to see both kinds of error: from zero a bit that was not set shows,
    // from all ones a bit that was not cleared.
    for (const sim::u8 fill : test::kStartFills) {
      SCOPED_TRACE(testing::Message() << c.name << ", registers start at " << std::hex << unsigned{fill});
      // Repeats the fill byte in all four bytes, matching what LatencyBench stores: 0xFF gives
      // 0xFFFFFFFF.
      const sim::u32 start = fill * 0x01010101u;
      LatencyBench b(c.hb_revision, fill);
      // Population code 0 (a dual-rank x16 DIMM alone): the population word
      // is 0, so a bit of the table value below bit 16 would show as well.
      auto cfg = config(c.freq, c.cas, c.alt, 0, 0);
      cfg.rank_mask[0] = 0x01;
      ASSERT_EQ(b.run(cfg).outcome, sim::Outcome::completed);
      EXPECT_EQ(b.mc().get32(0x298), c.hi298 << 16);
      // No start value enters this expectation or the one for CH 0x298, because the bits of both
      // registers are fully replaced.
      EXPECT_EQ(b.mc().get32(test::off(Ch::ctl_29c)), c.v29c);
      // Bits 15:14 from the table, then the closing fields.
      EXPECT_EQ(b.mc().get32(test::off(Ch::ctl_260)),
                ((((start & 0xFFFF3FFF) | (c.b260 << 14)) & 0xFBF6CFFF) | 0x03060C00));
      // Only bits 1:0 are replaced: a field of 2 gives 0xFFFFFFFE from all ones and 0x00000002
      // from zero.
      EXPECT_EQ(b.mc().get32(0x2C0), (start & 0xFFFFFFFC) | c.b2c0);
      EXPECT_EQ(b.mc().get8(test::off(Ch::ctl_264_byte)), 0xFF);
    }
  }
}

// All 16 codes are tried at the three rates. A code with only its low two bits in use gives
// 0x0001, one with only its high two bits gives 0x0040, and one with both gives 0x1414. The rate
// matters only at 533, where codes 6, 9, 10, 11 and 14 have words of their own.
TEST(LatencySettings, PopulationWord) {
  const struct {
    ddr2::u8 code, freq;
    sim::u16 word;
  } cases[] = {
      {10, 1, 0x143C}, {10, 2, 0x1414}, {10, 3, 0x1414}, {6, 1, 0x1435}, {14, 1, 0x1435},
      {9, 1, 0x145C},  {11, 1, 0x145C}, {9, 3, 0x1414},  {5, 1, 0x1414}, {15, 2, 0x1414},
      {4, 1, 0x0040},  {8, 2, 0x0040},  {12, 3, 0x0040}, {1, 1, 0x0001}, {2, 2, 0x0001},
      {3, 3, 0x0001},  {0, 2, 0x0000},
      // The remaining cells of the table.
      {0, 1, 0x0000},  {0, 3, 0x0000},  {1, 2, 0x0001},  {1, 3, 0x0001},  {2, 1, 0x0001},
      {2, 3, 0x0001},  {3, 1, 0x0001},  {3, 2, 0x0001},  {4, 2, 0x0040},  {4, 3, 0x0040},
      {5, 2, 0x1414},  {5, 3, 0x1414},  {6, 2, 0x1414},  {6, 3, 0x1414},  {7, 1, 0x1414},
      {7, 2, 0x1414},  {7, 3, 0x1414},  {8, 1, 0x0040},  {8, 3, 0x0040},  {9, 2, 0x1414},
      {11, 2, 0x1414}, {11, 3, 0x1414}, {12, 1, 0x0040}, {12, 2, 0x0040}, {13, 1, 0x1414},
      {13, 2, 0x1414}, {13, 3, 0x1414}, {14, 2, 0x1414}, {14, 3, 0x1414}, {15, 1, 0x1414},
      {15, 3, 0x1414},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << int(c.code) << " freq " << int(c.freq));
    LatencyBench b;
    // Latency and table set stay fixed because the word is looked up by code and rate: code 10 at
    // 533 also gives 0x143C in the CL 4 alt case of ChannelAccessSequence.
    auto cfg = config(c.freq, 2, 0, c.code, 0);
    cfg.rank_mask[0] = 0x01;  // populated even with code 0 (dual-rank x16 alone)
    ASSERT_EQ(b.run(cfg).outcome, sim::Outcome::completed);
    // A 16-bit read leaves out the upper half, which by now holds the latency table value.
    EXPECT_EQ(b.mc().get16(0x298), c.word);
  }
}

TEST(LatencySettings, OnlyPopulatedChannelsAreTouched) {
  LatencyBench only1;
  ASSERT_EQ(only1.run(config(2, 2, 0, 0, 6)).outcome, sim::Outcome::completed);
  EXPECT_TRUE(only1.lines_matching(test::mem_range(test::mc(0), test::mc(0x400))).empty());
  // 0x698 is CH 0x298 of channel 1 (0x298 + 0x400). Code 6 at 667 gives 0x1414 in the low half,
  // and CL 5 gives 0x10B0 in the high half.
  EXPECT_EQ(only1.mc().get32(0x698), 0x10B01414u);

  LatencyBench both;
  // Different codes show that each channel uses its own: 10 gives 0x143C and 6 gives 0x1435, while
  // the shared rate and latency put 0x10A0 in both upper halves.
  ASSERT_EQ(both.run(config(1, 2, 0, 10, 6)).outcome, sim::Outcome::completed);
  EXPECT_EQ(both.mc().get32(0x298), 0x10A0143Cu);
  EXPECT_EQ(both.mc().get32(0x698), 0x10A01435u);

  LatencyBench none;
  ASSERT_EQ(none.run(config(2, 2, 0, 0, 0)).outcome, sim::Outcome::completed);
  // With no channel populated even the revision register is left unread.
  EXPECT_TRUE(none.lines().empty());
}

TEST(LatencySettings, Stops) {
  // This stop is found only after channel 0 has its table values, once the revision has been read
  // as 0. Channel 1 is populated too but has no lines here, because the stop comes before its
  // turn. The closing fields of channel 0 are not reached either.
  const Lines ch0_tables_cl4_800 = {
      w(16, test::ch(0, 0x298), 0x0001),
      r(32, test::ch(0, 0x298), 0xFFFF0001), w(32, test::ch(0, 0x298), 0x10B00001),
      r(Ch::ctl_29c, 0, 0xFFFFFFFF), w(Ch::ctl_29c, 0, 0x00222200),
      r(Ch::ctl_260, 0, 0xFFFFFFFF), w(Ch::ctl_260, 0, 0xFFFF7FFF),
      r(32, test::ch(0, 0x2C0), 0xFFFFFFFF), w(32, test::ch(0, 0x2C0), 0xFFFFFFFF),
      r(Hb::revision, 0x00), "out16 0080 ee00"};
  const struct {
    const char* name;
    sim::u8 hb_revision;
    ddr2::MemConfig cfg;
    sim::u8 code;
    // Except for the CL 4 at 800 case, the port write is the whole trace: a bad rate, latency or
    // population code is refused before a register is touched.
    Lines lines;
  } cases[] = {
      {"frequency index 0", 2, config(0, 2, 0, 1, 1), ddr2::Fatal::freq_zero, {"out16 0080 ee40"}},
      {"CL 7 (cas_override 5)", 2, config(2, 4, 0, 1, 1), ddr2::Fatal::memory_or_cas,
       {"out16 0080 eee5"}},
      {"cas 254 (cas_override 255)", 2, config(3, 254, 1, 1, 1), ddr2::Fatal::memory_or_cas,
       {"out16 0080 eee5"}},
      {"frequency index 4", 2, config(4, 2, 0, 1, 1), ddr2::Fatal::table_index,
       {"out16 0080 eeff"}},
      {"population code 16", 2, config(2, 2, 0, 16, 1), ddr2::Fatal::table_index,
       {"out16 0080 eeff"}},
      {"alt tables, revision 0, CL 4 at 800: after the table values of channel 0", 0,
       config(3, 1, 1, 1, 1), ddr2::Fatal::alt_cl4_800, ch0_tables_cl4_800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LatencyBench b(c.hb_revision);
    auto res = b.run(c.cfg);
    // The outcome is checked apart from the code because the CL 4 at 800 stop uses code 0, which
    // could otherwise be mistaken for no error.
    EXPECT_EQ(res.outcome, sim::Outcome::fatal);
    EXPECT_EQ(res.fatal_code, c.code);
    EXPECT_EQ(b.lines(), c.lines);
  }
}

}  // namespace
