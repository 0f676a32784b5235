// The DRAM initialisation command sequence, checked through the trace.
#include <fmt/format.h>

#include <array>
#include <initializer_list>

#include "support.hpp"

using ddr2::Ch;

namespace {

using test::Bench;

struct Dimm {
  unsigned slot;
  unsigned ranks;  // 1 or 2
  bool x16 = false;
};

// The configuration the SPD analysis leaves for these DIMMs.
ddr2::MemConfig config(const std::vector<Dimm>& dimms, ddr2::u8 freq, ddr2::u8 cas,
                       ddr2::u8 twr) {
  ddr2::MemConfig cfg{};
  cfg.freq = freq;
  cfg.cas = cas;
  cfg.twr = twr;
  for (const Dimm& d : dimms) {
    const bool dual = d.ranks == 2;
    const unsigned code = dual ? (d.x16 ? 0 : 2) : (d.x16 ? 3 : 1);
    cfg.dimm_codes[d.slot / 2] |= static_cast<ddr2::u8>(code << (2 * (d.slot % 2)));
    cfg.rank_present[2 * d.slot] = 1;
    cfg.rank_present[2 * d.slot + 1] = dual ? 1 : 0;
    cfg.dual_rank[d.slot] = dual ? 1 : 0;
  }
  return cfg;
}

// What one rank receives: each command selected in CH 0x271 of its channel
// (bits 7, 6 and 0 kept) and followed by its reads at p + offset.
struct Expect {
  unsigned rank;
  ddr2::u32 e;  // EMRS(1) offset
  ddr2::u32 m;  // first MRS offset
};

std::vector<std::string> expected_trace(std::initializer_list<Expect> ranks,
                                        std::array<ddr2::u8, 2> reg = {0, 0}) {
  std::vector<std::string> out;
  for (const Expect& x : ranks) {
    const unsigned c = x.rank / 4;
    const ddr2::u32 p = x.rank * 0x8000000u;
    auto issue = [&](ddr2::u8 cmd, std::initializer_list<ddr2::u32> offsets) {
      out.push_back(fmt::format("r8 {:08x} {:02x}", test::addr(Ch::command, c), reg[c]));
      reg[c] = static_cast<ddr2::u8>((reg[c] & 0xC1) | cmd);
      out.push_back(fmt::format("w8 {:08x} {:02x}", test::addr(Ch::command, c), reg[c]));
      for (ddr2::u32 o : offsets) out.push_back(fmt::format("r32 {:08x} 00000000", p | o));
    };
    issue(0x02, {0});
    issue(0x04, {0});
    issue(0x28, {0});
    issue(0x38, {0});
    issue(0x18, {x.e});
    issue(0x06, {x.m});
    issue(0x04, {0});
    issue(0x0C, {0, 0});
    issue(0x06, {x.m & ~0x800u});
    issue(0x18, {x.e | 0x1C00, x.e});
  }
  return out;
}

TEST(DramInit, SingleRankX8InSlot0ExactTrace) {
  Bench b;
  const ddr2::MemConfig cfg = config({{0, 1}}, 3, 2, 6);
  auto r = b.call([&] { ddr2::dram_init_sequence(&cfg); });
  EXPECT_EQ(r.outcome, sim::Outcome::completed);
  const std::vector<std::string> expected = {
      test::r(Ch::command, 0, 0x00), test::w(Ch::command, 0, 0x02), "r32 00000000 00000000",  // NOP
      test::r(Ch::command, 0, 0x02), test::w(Ch::command, 0, 0x04), "r32 00000000 00000000",  // precharge all
      test::r(Ch::command, 0, 0x04), test::w(Ch::command, 0, 0x28), "r32 00000000 00000000",  // EMRS(2)
      test::r(Ch::command, 0, 0x28), test::w(Ch::command, 0, 0x38), "r32 00000000 00000000",  // EMRS(3)
      test::r(Ch::command, 0, 0x38), test::w(Ch::command, 0, 0x18), "r32 00000020 00000000",  // EMRS(1)
      test::r(Ch::command, 0, 0x18), test::w(Ch::command, 0, 0x06), "r32 00005ad8 00000000",  // MRS, DLL reset
      test::r(Ch::command, 0, 0x06), test::w(Ch::command, 0, 0x04), "r32 00000000 00000000",  // precharge all
      test::r(Ch::command, 0, 0x04), test::w(Ch::command, 0, 0x0C), "r32 00000000 00000000",  // refresh
      "r32 00000000 00000000",                                      // refresh
      test::r(Ch::command, 0, 0x0C), test::w(Ch::command, 0, 0x06), "r32 000052d8 00000000",  // MRS
      test::r(Ch::command, 0, 0x06), test::w(Ch::command, 0, 0x18), "r32 00001c20 00000000",  // OCD default
      "r32 00000020 00000000",                                      // OCD exit
  };
  EXPECT_EQ(b.lines(), expected);
}

TEST(DramInit, CommandRegisterKeepsBits7To6And0) {
  Bench b;
  b.mc().put8(test::off(Ch::command), 0xFF);
  const ddr2::MemConfig cfg = config({{0, 1}}, 3, 2, 6);
  b.call([&] { ddr2::dram_init_sequence(&cfg); });
  EXPECT_EQ(b.lines(), expected_trace({{0, 0x20, 0x5AD8}}, {0xFF, 0}));
  EXPECT_EQ(b.mc().get8(test::off(Ch::command)), 0xD9);  // left at the EMRS(1) selection
}

struct PlacementCase : test::Named {
  std::vector<Dimm> dimms;
  ddr2::u8 freq, cas, twr;
  std::vector<Expect> ranks;
};

class DramInitPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(DramInitPlacement, RanksGetTheirCommandsInOrder) {
  const PlacementCase& pc = GetParam();
  const ddr2::MemConfig cfg = config(pc.dimms, pc.freq, pc.cas, pc.twr);
  Bench b;
  auto r = b.call([&] { ddr2::dram_init_sequence(&cfg); });
  EXPECT_EQ(r.outcome, sim::Outcome::completed);
  std::vector<std::string> expected;
  std::array<ddr2::u8, 2> reg = {0, 0};
  for (const Expect& x : pc.ranks) {
    auto part = expected_trace({x}, reg);
    expected.insert(expected.end(), part.begin(), part.end());
    reg[x.rank / 4] = 0x18;
  }
  EXPECT_EQ(b.lines(), expected);
}

// M = CAS part | (twr - 1) << 12 | 0x858.
INSTANTIATE_TEST_SUITE_P(
    Cases, DramInitPlacement,
    ::testing::Values(
        PlacementCase{"DualRankX8InSlot1Alone", {{1, 2}}, 3, 2, 6,
                      {{2, 0x20, 0x5AD8}, {3, 0x20, 0x5AD8}}},
        PlacementCase{"SingleRankInSlot2UsesChannel1", {{2, 1}}, 2, 0, 3,
                      {{4, 0x20, 0x2000 | 0x180 | 0x858}}},
        PlacementCase{"DualRankX16TerminationOff", {{0, 2, true}}, 3, 3, 5,
                      {{0, 0, 0x4000 | 0x300 | 0x858}, {1, 0, 0x4000 | 0x300 | 0x858}}},
        // 533 MT/s, two DIMMs per channel: 150 ohm for the dual-rank x8 DIMM
        // next to a single-rank one, 75 ohm otherwise.
        PlacementCase{"FourDimmsAt533",
                      {{0, 2}, {1, 1}, {2, 1, true}, {3, 2}},
                      1, 1, 4,
                      {{0, 0x200, 0x3A58}, {1, 0x200, 0x3A58}, {2, 0x20, 0x3A58},
                       {4, 0x20, 0x3A58}, {6, 0x200, 0x3A58}, {7, 0x200, 0x3A58}}},
        // 667 MT/s: 50 ohm for every rank of a two-DIMM channel.
        PlacementCase{"FourDimmsAt667",
                      {{0, 2}, {1, 1}, {2, 1, true}, {3, 2}},
                      2, 1, 4,
                      {{0, 0x220, 0x3A58}, {1, 0x220, 0x3A58}, {2, 0x220, 0x3A58},
                       {4, 0x220, 0x3A58}, {6, 0x220, 0x3A58}, {7, 0x220, 0x3A58}}}),
    [](const auto& p) { return std::string(p.param.name); });

// Every population of one channel at both frequency groups, against the
// termination rule: one DIMM gives 75 ohm to its ranks; two DIMMs give 50 ohm
// at 667 and 800 MT/s, and at 533 MT/s 75 ohm, except 150 ohm for a
// dual-rank x8 DIMM next to a single-rank one. A dual-rank x16 DIMM has no
// population code (its two bits read 0): its ranks get termination off, and
// a DIMM beside it is terminated as one alone.
TEST(DramInit, TerminationOfEveryPopulation) {
  enum Kind : unsigned { none, single_x8, dual_x8, single_x16, dual_x16 };
  constexpr unsigned kCode[] = {0, 1, 2, 3, 0};
  constexpr ddr2::u32 k75 = 0x20, k150 = 0x200, k50 = 0x220;
  constexpr ddr2::u32 kM = 0x200 | 0x3000 | 0x858;  // cas 1, twr 4
  for (const ddr2::u8 freq : {ddr2::u8{1}, ddr2::u8{3}}) {
    for (unsigned k0 = none; k0 <= dual_x16; ++k0) {
      for (unsigned k1 = none; k1 <= dual_x16; ++k1) {
        if (k0 == none && k1 == none) continue;
        SCOPED_TRACE(fmt::format("freq {} kinds {} {}", freq, k0, k1));
        const unsigned kind[2] = {k0, k1};
        const bool two = kCode[k0] != 0 && kCode[k1] != 0;
        std::vector<Dimm> dimms;
        std::vector<Expect> ranks;
        for (unsigned slot = 0; slot < 2; ++slot) {
          const unsigned k = kind[slot];
          if (k == none) continue;
          const bool dual = k == dual_x8 || k == dual_x16;
          dimms.push_back({slot, dual ? 2u : 1u, k == single_x16 || k == dual_x16});
          ddr2::u32 e = k == dual_x16 ? 0 : k75;
          if (two && freq != 1) e = k50;
          if (two && freq == 1 && k == dual_x8 && kind[1 - slot] != dual_x8) e = k150;
          ranks.push_back({2 * slot, e, kM});
          if (dual) ranks.push_back({2 * slot + 1, e, kM});
        }
        const ddr2::MemConfig cfg = config(dimms, freq, 1, 4);
        ASSERT_EQ(cfg.dimm_codes[0], kCode[k0] | kCode[k1] << 2);
        Bench b;
        ASSERT_EQ(b.call([&] { ddr2::dram_init_sequence(&cfg); }).outcome, sim::Outcome::completed);
        std::vector<std::string> expected;
        std::array<ddr2::u8, 2> reg = {0, 0};
        for (const Expect& x : ranks) {
          auto part = expected_trace({x}, reg);
          expected.insert(expected.end(), part.begin(), part.end());
          reg[0] = 0x18;
        }
        EXPECT_EQ(b.lines(), expected);
      }
    }
  }
}

TEST(DramInit, SecondRankNeedsTheDualRankFlag) {
  // A second rank marked present on a DIMM not flagged dual-rank is skipped.
  ddr2::MemConfig cfg = config({{2, 1}}, 3, 2, 6);
  cfg.rank_present[5] = 1;
  Bench b;
  b.call([&] { ddr2::dram_init_sequence(&cfg); });
  EXPECT_EQ(b.lines(), expected_trace({{4, 0x20, 0x5AD8}}));
}

TEST(DramInit, CasAbove3StopsAfterFirstRanksEmrs1) {
  // The first present rank is rank 2; it has had NOP to EMRS(1) when the
  // mode register value is refused.
  const ddr2::MemConfig cfg = config({{1, 2}, {2, 1}}, 3, 4, 6);
  Bench b;
  auto r = b.call([&] { ddr2::dram_init_sequence(&cfg); });
  EXPECT_EQ(r.outcome, sim::Outcome::fatal);
  ASSERT_TRUE(r.fatal_code.has_value());
  EXPECT_EQ(*r.fatal_code, 0xE5);
  std::vector<std::string> expected = expected_trace({{2, 0x20, 0}});
  expected.resize(15);  // up to the EMRS(1) read
  expected.push_back("out16 0080 eee5");
  EXPECT_EQ(b.lines(), expected);
}

TEST(DramInit, OutOfRangeTableIndexStopsBeforeEmrs1) {
  struct Case {
    ddr2::u8 freq;
    ddr2::u8 code;
  };
  for (const Case c : {Case{4, 0x1}, Case{255, 0x1}, Case{3, 16}, Case{2, 0x41}}) {
    ddr2::MemConfig cfg = config({{0, 1}}, c.freq, 0, 6);
    cfg.dimm_codes[0] = c.code;
    Bench b;
    auto r = b.call([&] { ddr2::dram_init_sequence(&cfg); });
    EXPECT_EQ(r.outcome, sim::Outcome::fatal) << int{c.freq} << " " << int{c.code};
    EXPECT_EQ(r.fatal_code.value_or(0), 0xFF);
    std::vector<std::string> expected = expected_trace({{0, 0, 0}});
    expected.resize(12);  // NOP to EMRS(3)
    expected.push_back("out16 0080 eeff");
    EXPECT_EQ(b.lines(), expected);
  }
}

}  // namespace
