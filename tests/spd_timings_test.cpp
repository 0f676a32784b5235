// Timing derivation on prepared SPD buffers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>

#include "tests/spd_fixture.hpp"
#include "tests/support.hpp"

namespace {

using ddr2::MemConfig;
using sim::Outcome;
using test::Spd;
using test::SpdImage;
using Dimms = std::array<std::optional<SpdImage>, 4>;

// Outcome of one derivation run: how the simulated call ended, the config it left behind and the
// accesses it made. A fatal stop is reported in result, so cfg holds meaningful timings only once
// the outcome has been checked to be completed.
struct Derived {
  sim::BootResult result;
  MemConfig cfg{};
  std::vector<std::string> lines;
};

// Builds the SPD buffer and a config in the state that derive_timings expects, then runs it on a
// simulated machine. The DIMMs reach the code only through the buffer; the bench's board is left
// at its defaults.
Derived derive(const Dimms& dimms, std::uint8_t freq) {
  const ddr2::SpdBuffer buf = test::spd_buffer(dimms);
  Derived r;
  // Whatever the fields held before, the start values are set first.
  std::memset(&r.cfg, 0x5A, sizeof r.cfg);
  // The loop below writes only the even entries, so without this the odd ones would keep the
  // nonzero fill and look like populated ranks.
  std::memset(r.cfg.rank_present, 0, sizeof r.cfg.rank_present);
  r.cfg.freq = freq;
  // The bank flags as validation leaves them; an absent slot's flag says
  // eight banks, which no count may heed.
  for (unsigned d = 0; d < 4; ++d) {
    // Each slot owns two consecutive entries, so slot 3 is marked at index 6. Only the first of
    // the pair is set, which is enough to make the slot count as present.
    r.cfg.rank_present[2 * d] = dimms[d] ? 1 : 0;
    // The || binds tighter than ?:, and its short circuit keeps an empty optional from being
    // dereferenced.
    r.cfg.banks8[d] = !dimms[d] || dimms[d]->get(Spd::banks) == 8 ? 1 : 0;
  }
  test::Bench bench;
  r.result = bench.call([&] { ddr2::derive_timings(&buf, &r.cfg); });
  r.lines = bench.lines();
  return r;
}

Derived derive_one(const SpdImage& dimm, std::uint8_t freq) { return derive({dimm, std::nullopt, std::nullopt, std::nullopt}, freq); }

// Progress codes expected when the given number of DIMMs is processed one after another. Every
// DIMM but the last yields all ten codes; the last stops after the code given. For example,
// codes(2, 0x12) is the full list followed by 0x11, 0x12. The comparison with last works because
// the list ascends, with 0x20 following 0x19.
std::vector<std::uint8_t> codes(unsigned dimms, std::uint8_t last = 0x20) {
  const std::uint8_t all[] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x20};
  std::vector<std::uint8_t> out;
  for (unsigned d = 0; d < dimms; ++d)
    for (std::uint8_t c : all)
      if (d + 1 < dimms || c <= last) out.push_back(c);
  return out;
}

// The stored values are encoded, not plain clocks: at 2.5 ns per clock, tRAS of 45 ns is 18 clocks
// and is stored as 9, tRP of 5 clocks as 2, tRFC of 51 clocks as 36. tWR, tWTR, tRRD and tRTP are
// stored as the clock count itself.
TEST(SpdTimings, DefaultDimmAt800) {
  // Two DIMMs in slots 1 and 3; slot 2 holds bytes that would stop, unread.
  ddr2::SpdBuffer buf = test::spd_buffer({std::nullopt, SpdImage(), SpdImage().set(Spd::burst, 0), SpdImage()});
  MemConfig cfg{};
  cfg.freq = 3;
  // Entries 2 and 6 are the first ranks of slots 1 and 3. Slot 2 stays at zero, and that alone
  // must keep its bad burst byte from being looked at.
  cfg.rank_present[2] = cfg.rank_present[6] = 1;
  test::Bench bench;
  const auto result = bench.call([&] { ddr2::derive_timings(&buf, &cfg); });
  ASSERT_EQ(result.outcome, Outcome::completed);
  EXPECT_EQ(cfg.tras, 9);   // 45 ns: 18 clocks
  EXPECT_EQ(cfg.trp, 2);    // 12.5 ns: 5 clocks
  EXPECT_EQ(cfg.trcd, 2);
  EXPECT_EQ(cfg.twr, 6);    // 15 ns
  EXPECT_EQ(cfg.trfc, 36);  // 127 ns: 51 clocks
  EXPECT_EQ(cfg.twtr, 3);   // 7.5 ns
  EXPECT_EQ(cfg.trrd, 3);
  EXPECT_EQ(cfg.trtp, 3);
  EXPECT_EQ(cfg.fast_refresh, 1);
  // Two full rounds of codes, one per present DIMM; the absent slots add none.
  EXPECT_EQ(result.progress, codes(2));
  // Writes to port 0x80 carry the progress codes; any other access would mean the derivation
  // touched hardware instead of working from the buffer alone.
  EXPECT_EQ(bench.lines_matching([](const sim::Access& a) { return !(a.kind == sim::Access::out && a.addr == 0x80); }).size(), 0u);
}

// One SPD byte put on a neutral DIMM, and the config field it should drive. The member pointer
// lets a single test body check whichever field the case names.
struct FieldCase : test::Named {
  unsigned byte;
  std::uint8_t value;
  std::uint8_t freq;
  std::uint8_t MemConfig::*field;
  std::uint8_t expected;
};

class SpdTimingsField : public testing::TestWithParam<FieldCase> {};

TEST_P(SpdTimingsField, SmallestCountThatCovers) {
  const FieldCase& c = GetParam();
  // A DIMM whose other requirements all sit at the start values.
  SpdImage dimm = SpdImage()
                      .set(Spd::tras, 1).set(Spd::trp, 1).set(Spd::trcd, 0).set(Spd::twr, 0)
                      .set(Spd::trfc, 1).set(Spd::twtr, 1).set(Spd::trrd, 1).set(Spd::trtp, 1)
                      .set(Spd::refresh, 0x80);
  // Applied last so that it overrides the neutral value of the same byte. The neutral tRP, tWTR,
  // tRRD and tRTP are 1 because zero in those bytes is refused, while zero is accepted for tRCD
  // and tWR.
  dimm.set(c.byte, c.value);
  const Derived r = derive_one(dimm, c.freq);
  ASSERT_EQ(r.result.outcome, Outcome::completed);
  EXPECT_EQ(r.cfg.*c.field, c.expected);
}

// Most bytes count quarter nanoseconds, tRAS and tRFC whole ones. With tRTP at 533, where a clock
// is 3.75 ns, 30 is 7.5 ns and fits 2 clocks exactly, while 31 is 7.75 ns and needs 3. In the
// refresh byte, bit 7 does not affect the result: 0x02 here and 0x82 in the next test both set
// fast_refresh.
INSTANTIATE_TEST_SUITE_P(
    Counts, SpdTimingsField,
    testing::Values(
        FieldCase{"tras_45ns_800", Spd::tras, 45, 3, &MemConfig::tras, 9},
        FieldCase{"tras_rounded_up_ns", Spd::tras, 43, 3, &MemConfig::tras, 8},
        FieldCase{"tras_24_clocks", Spd::tras, 60, 3, &MemConfig::tras, 15},
        FieldCase{"tras_floor", Spd::tras, 1, 1, &MemConfig::tras, 0},
        FieldCase{"trp_15ns_800", Spd::trp, 60, 3, &MemConfig::trp, 3},
        FieldCase{"trp_15ns_667", Spd::trp, 60, 2, &MemConfig::trp, 2},
        FieldCase{"trp_10_clocks_eight_banks", Spd::trp, 100, 3, &MemConfig::trp, 7},
        FieldCase{"trcd_zero_accepted", Spd::trcd, 0, 3, &MemConfig::trcd, 0},
        FieldCase{"trcd_10_clocks", Spd::trcd, 100, 3, &MemConfig::trcd, 7},
        FieldCase{"twr_15ns", Spd::twr, 60, 3, &MemConfig::twr, 6},
        FieldCase{"twr_start_covers", Spd::twr, 30, 3, &MemConfig::twr, 3},
        FieldCase{"twr_10ns_800", Spd::twr, 40, 3, &MemConfig::twr, 4},
        FieldCase{"twr_8_clocks", Spd::twr, 80, 3, &MemConfig::twr, 8},
        FieldCase{"trfc_127ns", Spd::trfc, 127, 3, &MemConfig::trfc, 36},
        FieldCase{"trfc_fraction_ignored", Spd::trfc_ext, 0x0E, 3, &MemConfig::trfc, 0},
        FieldCase{"trfc_78_clocks", Spd::trfc, 195, 3, &MemConfig::trfc, 63},
        FieldCase{"twtr_15_clocks", Spd::twtr, 150, 3, &MemConfig::twtr, 15},
        FieldCase{"trrd_10ns_533", Spd::trrd, 40, 1, &MemConfig::trrd, 3},
        FieldCase{"trtp_7_5ns_533", Spd::trtp, 30, 1, &MemConfig::trtp, 2},
        FieldCase{"trtp_31_533", Spd::trtp, 31, 1, &MemConfig::trtp, 3},
        FieldCase{"refresh_7_8us_no_bit7", Spd::refresh, 0x02, 3, &MemConfig::fast_refresh, 1},
        FieldCase{"refresh_15_6us", Spd::refresh, 0x80, 3, &MemConfig::fast_refresh, 0},
        FieldCase{"refresh_31_3us", Spd::refresh, 0x83, 3, &MemConfig::fast_refresh, 0}),
    [](const testing::TestParamInfo<FieldCase>& i) { return std::string(i.param.name); });

// tRCD of 50 is 5 clocks, stored as 2, and 60 is 6 clocks, stored as 3. Running both orders
// catches a derivation that keeps the last DIMM's value instead of the largest.
TEST(SpdTimings, CountsAreMaximaOverDimmsInEitherOrder) {
  const SpdImage trcd2 = SpdImage().set(Spd::trcd, 50).set(Spd::refresh, 0x80);
  const SpdImage trcd3 = SpdImage().set(Spd::trcd, 60).set(Spd::refresh, 0x82);
  for (const Dimms& d : {Dimms{trcd2, std::nullopt, trcd3, std::nullopt}, Dimms{trcd3, std::nullopt, trcd2, std::nullopt}}) {
    const Derived r = derive(d, 3);
    ASSERT_EQ(r.result.outcome, Outcome::completed);
    EXPECT_EQ(r.cfg.trcd, 3);
    EXPECT_EQ(r.cfg.fast_refresh, 1);  // never cleared by a later DIMM
  }
}

// The fatal code alone does not identify the parameter, since refresh, tWR and tRRD share 0xE0;
// last_code tells them apart.
struct StopCase : test::Named {
  unsigned byte;
  std::uint8_t value;
  std::uint8_t last_code;
  std::uint8_t fatal;
};

class SpdTimingsStop : public testing::TestWithParam<StopCase> {};

TEST_P(SpdTimingsStop, StopsAfterTheProgressCodeOfTheParameter) {
  const StopCase& c = GetParam();
  // The second DIMM is refused; the first passes completely.
  const Derived r = derive({SpdImage(), std::nullopt, std::nullopt, SpdImage().set(c.byte, c.value)}, 3);
  ASSERT_EQ(r.result.outcome, Outcome::fatal);
  EXPECT_EQ(r.result.fatal_code, c.fatal);
  // The first DIMM must finish all ten codes before the second begins. A tRCD stop therefore shows
  // thirteen codes, ending in 0x13.
  EXPECT_EQ(r.result.progress, codes(2, c.last_code));
}

// The upper limits are probed one step beyond the largest value accepted in the field cases: tRP
// 101 against 100, tWR 81 against 80, tRFC 196 against 195, tWTR 151 against 150.
INSTANTIATE_TEST_SUITE_P(
    Stops, SpdTimingsStop,
    testing::Values(
        // The saved block holds tRAS up to 24 clocks, tRP and tRCD up to 10.
        StopCase{"tras_25_clocks", Spd::tras, 61, 0x11, 0xEC},
        StopCase{"trp_11_clocks", Spd::trp, 101, 0x12, 0xEB},
        StopCase{"trp_zero", Spd::trp, 0, 0x12, 0xEB},
        StopCase{"trcd_11_clocks", Spd::trcd, 101, 0x13, 0xEE},
        // The module programs 7.8 us and has no room to save another.
        StopCase{"refresh_3_9us", Spd::refresh, 0x01, 0x14, 0xE0},
        StopCase{"refresh_3_9us_self_refresh_bit", Spd::refresh, 0x81, 0x14, 0xE0},
        StopCase{"no_burst_8", Spd::burst, 0x04, 0x15, 0xE7},
        // The mode register's write recovery holds 2 to 8 clocks.
        StopCase{"twr_9_clocks", Spd::twr, 81, 0x16, 0xE0},
        StopCase{"trfc_79_clocks", Spd::trfc, 196, 0x17, 0xE4},
        StopCase{"trfc_256ns_more", Spd::trfc_ext, 0x01, 0x17, 0xE4},
        StopCase{"twtr_16_clocks", Spd::twtr, 151, 0x18, 0xEF},
        StopCase{"twtr_zero", Spd::twtr, 0, 0x18, 0xEF},
        StopCase{"trrd_16_clocks", Spd::trrd, 151, 0x19, 0xE0},
        StopCase{"trrd_zero", Spd::trrd, 0, 0x19, 0xE0},
        StopCase{"trtp_16_clocks", Spd::trtp, 151, 0x20, 0xED},
        StopCase{"trtp_zero", Spd::trtp, 0, 0x20, 0xED}),
    [](const testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

}  // namespace
