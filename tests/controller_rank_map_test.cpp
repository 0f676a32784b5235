// Rank boundaries, geometry bytes and the channel-mode block.
#include <initializer_list>

#include "support.hpp"

using ddr2::Ch;
using ddr2::Mc;
using ddr2::Hb;

namespace {

using test::Bench;
using test::ch;
using test::mc;

// One populated rank. Ranks 0 to 3 belong to channel 0 and 4 to 7 to channel 1. The low seven bits
// of the geometry byte select the size: here 0x00 is 256 MB, 0x01 is 128, 0x02 and 0x04 are 512
// and 0x06 is 1024.
struct Rank {
  unsigned rank;
  ddr2::u8 geom_byte;
};

// Builds the fields the rank map reads, keeping the presence flags and the channel masks in step.
// The channel and DIMM sizes stay 0, because program_rank_boundaries fills them in.
ddr2::MemConfig config_with(std::initializer_list<Rank> ranks, ddr2::u8 no_interleave = 0) {
  ddr2::MemConfig cfg{};
  for (const Rank& r : ranks) {
    const unsigned c = r.rank / 4, i = r.rank % 4;
    cfg.rank_present[r.rank] = 1;
    cfg.rank_mask[c] = static_cast<ddr2::u8>(cfg.rank_mask[c] | (1u << i));
    // One byte per rank, lowest rank in the lowest byte. The bytes are ORed in, so a rank listed
    // twice would get a mixed code.
    cfg.geom[c] |= ddr2::u32{r.geom_byte} << (8 * i);
  }
  cfg.no_interleave = no_interleave;
  return cfg;
}

// Reads back the four 16-bit boundary words of channel c, which lie two bytes apart.
std::array<sim::u16, 4> boundaries(Bench& b, unsigned c) {
  std::array<sim::u16, 4> out{};
  for (unsigned r = 0; r < 4; ++r) out[r] = b.mc().get16(test::off(Ch::rank_boundary.plus(2 * r), c));
  return out;
}

TEST(SetMapDefaults, WritesTheTemporaryLayoutInOrder) {
  Bench b;
  // The preloads do not show up in the trace. Their values are chosen so that the kept bits can be
  // seen: the low nibble of 0x262 survives while the high nibble becomes 0xF, and only bit 0 of
  // the first-ranks byte is cleared.
  b.mc().put8(0x262, 0x05);
  b.mc().put8(0x662, 0x0A);
  b.mc().put8(test::off(Ch::first_ranks), 0xFF);
  b.mc().put8(test::off(Ch::first_ranks, 1), 0x01);
  b.mc().put8(test::off(Mc::rank_mode), 0x40);
  auto r = b.call([] { ddr2::set_map_defaults(); });
  ASSERT_EQ(r.outcome, sim::Outcome::completed);
  // The temporary layout is eight 128 MB ranks, stacked, 1024 MB in total. Boundaries count 64 MB
  // units, so channel 0 gets 2, 4, 6, 8; in channel 1 only the last one includes channel 0, 8 + 8
  // = 0x10. The flat size, low top and upper top all describe the same 1024 MB.
  const std::vector<std::string> expected = {
      "r8 fed14262 05",       "w8 fed14262 f5",       "r8 fed14662 0a",       "w8 fed14662 fa",
      test::r(Ch::first_ranks, 0, 0xFF), test::w(Ch::first_ranks, 0, 0xFE),
      test::r(Ch::first_ranks, 1, 0x01), test::w(Ch::first_ranks, 1, 0x00),
      test::w(Ch::rank_geometry, 0, 0x01010101), test::w(Ch::rank_geometry, 1, 0x01010101),
      test::w(Ch::boundaries_01, 0, 0x00040002), test::w(Ch::boundaries_23, 0, 0x00080006),
      test::w(Ch::boundaries_01, 1, 0x00040002), test::w(Ch::boundaries_23, 1, 0x00100006),
      test::r(Mc::rank_mode, 0x40), test::w(Mc::rank_mode, 0x42), "w32 fed14104 00000000",
      "w16 fed14102 0400", "w8 fed14110 58", "w16 fed1410e 0000", "w16 fed14108 0000",
      "w16 fed1410a 0000", test::w(Hb::low_top, 0x4000), test::w(Hb::top, 0x0010),
      test::w(Hb::upper_top, 0x0400), test::w(Hb::gfx_base, 0x40000000), "w32 e00000a8 00000000",
      test::w(Hb::gtt_base, 0x40000000),
  };
  EXPECT_EQ(b.lines(), expected);
}

struct BoundaryCase {
  const char* name;
  ddr2::MemConfig cfg;
  // Running ends of the ranks in 64 MB units; an absent rank repeats the value before it. Ranks of
  // 512 and 512 MB give 8, 16, 16, 16.
  std::array<sim::u16, 4> ch0, ch1;
  std::array<ddr2::u16, 2> ch_size_mb;
  std::array<ddr2::u32, 4> dimm_size_mb;
  // Expected to be 0 only when both slots of the channel have their first rank, and 1 otherwise,
  // also for an empty channel.
  sim::u8 first_ranks_bit[2];  // CH 0x260 bit 0
};

TEST(ProgramRankBoundaries, BoundariesSizesAndPresenceBits) {
  // Rank 1 carries the eight-bank bit (ignored for the size); rank 2 of the
  // first case is absent but has a geometry byte, which must not count.
  ddr2::MemConfig two_gb = config_with({{0, 0x06}, {1, 0x86}});
  two_gb.geom[0] |= 0x08u << 16;
  // Interleaved channels both count from 0. When stacked, the size of channel 0 is added to
  // channel 1 from its highest present rank upwards: 4, 8, 8, 8 becomes 4, 24, 24, 24 after 1024
  // MB (16 units). An empty channel 1 stays at 0.
  const BoundaryCase cases[] = {
      {"two 1024 MB ranks", two_gb, {16, 32, 32, 32}, {0, 0, 0, 0}, {2048, 0}, {2048, 0, 0, 0},
       {1, 1}},
      {"second slot only", config_with({{2, 0x04}, {3, 0x04}}), {0, 0, 8, 16}, {0, 0, 0, 0},
       {1024, 0}, {0, 1024, 0, 0}, {1, 1}},
      {"both first ranks in channel 1", config_with({{0, 0x02}, {4, 0x00}, {6, 0x00}}),
       {8, 8, 8, 8}, {4, 4, 8, 8}, {512, 512}, {512, 0, 256, 256}, {1, 0}},
      {"stacked", config_with({{0, 0x02}, {1, 0x02}, {4, 0x00}, {5, 0x00}}, 1), {8, 16, 16, 16},
       {4, 24, 24, 24}, {1024, 512}, {1024, 0, 512, 0}, {1, 1}},
      {"same ranks interleaved", config_with({{0, 0x02}, {1, 0x02}, {4, 0x00}, {5, 0x00}}),
       {8, 16, 16, 16}, {4, 8, 8, 8}, {1024, 512}, {1024, 0, 512, 0}, {1, 1}},
      {"stacked, highest rank of channel 1 is the last",
       config_with({{0, 0x02}, {4, 0x00}, {6, 0x00}, {7, 0x00}}, 1), {8, 8, 8, 8}, {4, 4, 8, 20},
       {512, 768}, {512, 0, 256, 512}, {1, 0}},
      {"stacked, channel 1 empty", config_with({{0, 0x02}}, 1), {8, 8, 8, 8}, {0, 0, 0, 0},
       {512, 0}, {512, 0, 0, 0}, {1, 1}},
  };
  for (const BoundaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.mc().put8(0x262, 0xA5);
    b.mc().put8(0x662, 0x5A);
    // Bit 0 starts clear in channel 0 and set in channel 1, so the cases show it being set as well
    // as cleared, while bit 7 must survive.
    b.mc().put8(test::off(Ch::first_ranks), 0x80);
    b.mc().put8(test::off(Ch::first_ranks, 1), 0x81);
    // The step writes the sizes into its configuration, so it works on a copy of the constant
    // case.
    ddr2::MemConfig cfg = c.cfg;
    ASSERT_EQ(b.call([&] { ddr2::program_rank_boundaries(&cfg); }).outcome,
              sim::Outcome::completed);
    EXPECT_EQ(boundaries(b, 0), c.ch0);
    EXPECT_EQ(boundaries(b, 1), c.ch1);
    // The geometry register receives the bytes unchanged, including the eight-bank bit and the
    // byte of an absent rank; only the size calculation leaves them out.
    EXPECT_EQ(b.mc().get32(test::off(Ch::rank_geometry)), c.cfg.geom[0]);
    EXPECT_EQ(b.mc().get32(test::off(Ch::rank_geometry, 1)), c.cfg.geom[1]);
    EXPECT_EQ(b.mc().get8(0x262), 0x05 | ((c.cfg.rank_mask[0] & 0x0F) << 4));
    EXPECT_EQ(b.mc().get8(0x662), 0x0A | ((c.cfg.rank_mask[1] & 0x0F) << 4));
    EXPECT_EQ(b.mc().get8(test::off(Ch::first_ranks)), 0x80 | c.first_ranks_bit[0]);
    EXPECT_EQ(b.mc().get8(test::off(Ch::first_ranks, 1)), 0x80 | c.first_ranks_bit[1]);
    EXPECT_EQ(cfg.ch_size_mb[0], c.ch_size_mb[0]);
    EXPECT_EQ(cfg.ch_size_mb[1], c.ch_size_mb[1]);
    // DIMM d consists of ranks 2d and 2d + 1, so ranks 4 and 5 of 256 MB make DIMM 2 a 512 MB one.
    for (unsigned d = 0; d < 4; ++d) {
      EXPECT_EQ(cfg.dimm_size_mb[d], c.dimm_size_mb[d]) << "DIMM " << d;
    }
  }
}

TEST(ProgramRankBoundaries, StackedAccessesInOrder) {
  Bench b;
  ddr2::MemConfig cfg = config_with({{0, 0x02}, {1, 0x02}, {4, 0x00}, {5, 0x00}}, 1);
  b.call([&] { ddr2::program_rank_boundaries(&cfg); });
  // The boundary word of a rank of channel c.
  auto boundary = [](unsigned c, unsigned rank, sim::u32 v) {
    return test::w(Ch::rank_boundary.plus(2 * rank), c, v);
  };
  // Both channels first get their plain boundaries. A second pass then rewrites channel 1 from its
  // highest present rank, here rank 1: 0x08 + 0x10 = 0x18. Rank 0 of channel 1 is not written
  // again.
  const std::vector<std::string> expected = {
      test::w(Ch::rank_geometry, 0, 0x00000202), test::w(Ch::rank_geometry, 1, 0x00000000),
      "r8 fed14262 00", "w8 fed14262 30", "r8 fed14662 00", "w8 fed14662 30",
      test::r(Ch::first_ranks, 0, 0x00), test::w(Ch::first_ranks, 0, 0x01),
      test::r(Ch::first_ranks, 1, 0x00), test::w(Ch::first_ranks, 1, 0x01),
      boundary(0, 0, 0x0008), boundary(0, 1, 0x0010), boundary(0, 2, 0x0010), boundary(0, 3, 0x0010),
      boundary(1, 0, 0x0004), boundary(1, 1, 0x0008), boundary(1, 2, 0x0008), boundary(1, 3, 0x0008),
      boundary(1, 1, 0x0018), boundary(1, 2, 0x0018), boundary(1, 3, 0x0018),
  };
  EXPECT_EQ(b.lines(), expected);
}

TEST(ProgramRankBoundaries, GeometryCodeOutsideTheTableStops) {
  // A damaged saved block can carry code 10 on a present rank; bit 7 does
  // not hide it. The same code on an absent rank is never looked up.
  for (ddr2::u8 byte : {ddr2::u8{0x0A}, ddr2::u8{0x8A}, ddr2::u8{0x7F}}) {
    Bench b;
    ddr2::MemConfig cfg = config_with({{0, 0x02}, {1, byte}});
    auto r = b.call([&] { ddr2::program_rank_boundaries(&cfg); });
    EXPECT_EQ(r.outcome, sim::Outcome::fatal);
    EXPECT_EQ(r.fatal_code, ddr2::Fatal::table_index);
  }
  Bench b;
  ddr2::MemConfig cfg = config_with({{0, 0x02}});
  cfg.geom[0] |= 0x7Fu << 8;
  EXPECT_EQ(b.call([&] { ddr2::program_rank_boundaries(&cfg); }).outcome, sim::Outcome::completed);
  // The 512 MB come from rank 0 alone.
  EXPECT_EQ(cfg.ch_size_mb[0], 512);
}

// Channel sizes in MB and the registers they lead to. The interleaved part is twice the smaller
// channel and the flat part is the rest: 512 and 2048 give 1024 and 1536. With one channel empty
// or with stacking, everything is flat.
struct ModeCase {
  const char* name;
  ddr2::u16 a, b;
  ddr2::u8 no_interleave;
  sim::u16 interleaved, flat;  // MC 0x104, MC 0x102
  sim::u8 mode;                // MC 0x110
  // With interleaving, 0x108 holds the size of channel 0 and 0x10A half of the interleaved part.
  // Stacking two populated channels sets both to 0.
  sim::u16 boundary, half;     // MC 0x108, MC 0x10A
};

TEST(ProgramChannelMode, SizesAndModeByte) {
  // The no-interleave flag matters only when both channels are populated: with one channel empty
  // the expected values are the same with and without it.
  const ModeCase cases[] = {
      {"interleaved, a > b", 1024, 512, 0, 1024, 512, 0x44, 1024, 512},
      {"interleaved, a = b", 512, 512, 0, 1024, 0, 0x45, 512, 512},
      {"interleaved, a < b", 512, 2048, 0, 1024, 1536, 0x45, 512, 512},
      {"channel 0 only", 1024, 0, 0, 0, 1024, 0x3C, 1024, 0},
      {"channel 1 only", 0, 512, 0, 0, 512, 0x1D, 0, 0},
      {"stacked", 1024, 512, 1, 0, 1536, 0x58, 0, 0},
      {"stacked, channel 0 only", 1024, 0, 1, 0, 1024, 0x3C, 1024, 0},
      {"stacked, channel 1 only", 0, 512, 1, 0, 512, 0x1D, 0, 0},
      {"256 MB in total", 256, 0, 0, 0, 256, 0x3C, 256, 0},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    // Starting from all ones shows that only bit 1 is cleared, the bit that set_map_defaults sets.
    b.mc().put8(test::off(Mc::rank_mode), 0xFF);
    b.mc().put32(0x104, 0xFFFFFFFF);
    b.mc().put16(0x10E, 0xFFFF);
    ddr2::MemConfig cfg{};
    cfg.ch_size_mb[0] = c.a;
    cfg.ch_size_mb[1] = c.b;
    cfg.no_interleave = c.no_interleave;
    ASSERT_EQ(b.call([&] { ddr2::program_channel_mode(&cfg); }).outcome, sim::Outcome::completed);
    EXPECT_EQ(b.mc().get8(test::off(Mc::rank_mode)), 0xFD);
    EXPECT_EQ(b.mc().get16(0x104), c.interleaved);
    EXPECT_EQ(b.mc().get16(0x106), 0xFFFF);  // a word write
    EXPECT_EQ(b.mc().get16(0x102), c.flat);
    EXPECT_EQ(b.mc().get8(0x110), c.mode);
    EXPECT_EQ(b.mc().get16(0x10E), 0);
    EXPECT_EQ(b.mc().get16(0x108), c.boundary);
    EXPECT_EQ(b.mc().get16(0x10A), c.half);
  }
}

TEST(ProgramChannelMode, AccessesInOrder) {
  Bench b;
  b.mc().put8(test::off(Mc::rank_mode), 0x42);
  ddr2::MemConfig cfg{};
  cfg.ch_size_mb[0] = 1024;
  cfg.ch_size_mb[1] = 512;
  b.call([&] { ddr2::program_channel_mode(&cfg); });
  // The mode bit set by the temporary layout is dropped first, before the new sizes are written.
  const std::vector<std::string> expected = {
      test::r(Mc::rank_mode, 0x42),    test::w(Mc::rank_mode, 0x40),    "w16 fed14104 0400",
          "w16 fed14102 0200",
      "w8 fed14110 44",    "w16 fed1410e 0000", "w16 fed14108 0400", "w16 fed1410a 0200",
  };
  EXPECT_EQ(b.lines(), expected);
}

TEST(ProgramChannelMode, LessThan256MbStopsBeforeAnyWrite) {
  // From the rank map, as in the sequence: one 128 MB rank stops, one
  // 256 MB rank is enough.
  struct Case {
    ddr2::u8 geom_byte;
    bool stops;
  } cases[] = {{0x01, true}, {0x00, false}};
  for (const Case& c : cases) {
    Bench b;
    ddr2::MemConfig cfg = config_with({{4, c.geom_byte}});
    // This call fills in the channel sizes that the next one checks; without it both cases would
    // have 0 MB.
    b.call([&] { ddr2::program_rank_boundaries(&cfg); });
    auto r = b.call([&] { ddr2::program_channel_mode(&cfg); });
    if (c.stops) {
      EXPECT_EQ(r.outcome, sim::Outcome::fatal);
      EXPECT_EQ(r.fatal_code, ddr2::Fatal::memory_or_cas);
      // The trace covers the latest call only, so the boundary writes of the first step are not in
      // it.
      EXPECT_EQ(b.lines(), std::vector<std::string>{"out16 0080 eee5"});
    } else {
      EXPECT_EQ(r.outcome, sim::Outcome::completed);
      EXPECT_EQ(b.mc().get8(0x110), 0x1D);
    }
  }
}

}  // namespace
