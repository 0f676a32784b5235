// Rank geometry, population codes and the whole SPD analysis.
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

// The defaults describe a single-rank x8 DIMM with eight banks, 14 rows and 10 columns, an
// organisation the lookup accepts as code 6. A test can therefore name just the properties it
// varies.
struct Dimm {
  std::uint8_t rows = 14, cols = 10;
  bool dual = false, x16 = false, banks8 = true;
};

// A configuration as validation leaves it; the encoded fields hold garbage.
MemConfig config(const std::array<std::optional<Dimm>, 4>& dimms) {
  MemConfig c{};
  // The nonzero fill makes stale contents visible. An encoder that ORs into the old value, or
  // leaves an element without DIMMs untouched, misses the 0 that cases such as
  // dual_1gbit_slot1_rev2 expect.
  c.dimm_codes[0] = c.dimm_codes[1] = 0xFF;
  c.rank_mask[0] = c.rank_mask[1] = 0xFF;
  c.geom[0] = c.geom[1] = 0xDEADBEEF;
  for (unsigned d = 0; d < 4; ++d) {
    if (!dimms[d]) continue;
    const Dimm& m = *dimms[d];
    // DIMM d owns ranks 2d and 2d + 1, so slot 3 supplies ranks 6 and 7.
    c.rank_present[2 * d] = 1;
    c.rank_present[2 * d + 1] = m.dual ? 1 : 0;
    c.dual_rank[d] = m.dual;
    c.x16[d] = m.x16;
    c.banks8[d] = m.banks8;
    // Both ranks get rows and columns even on a single-rank DIMM. Presence must then come from
    // rank_present, not from a nonzero geometry.
    c.rank_rows[2 * d] = c.rank_rows[2 * d + 1] = m.rows;
    c.rank_cols[2 * d] = c.rank_cols[2 * d + 1] = m.cols;
  }
  return c;
}

// Each call gets a new board and bench, so the log holds this run alone. A halt comes back as an
// outcome that the caller checks, and cfg keeps whatever was written before it.
sim::BootResult encode(MemConfig& cfg, std::uint8_t hb_revision, std::vector<std::string>* lines = nullptr) {
  sim::Board b;
  b.hb_revision = hb_revision;
  test::Bench bench(b);
  auto r = bench.call([&] { ddr2::encode_rank_geometry(&cfg); });
  if (lines) *lines = bench.lines();
  return r;
}

TEST(SpdGeometry, EveryTableEntryMatchesTheSharedGeometryRows) {
  // All 32 combinations inside the index range: a code exactly where a row of
  // geometry_table has that organisation, a halt everywhere else.
  for (std::uint8_t banks8 = 0; banks8 < 2; ++banks8)
    for (std::uint8_t x16 = 0; x16 < 2; ++x16)
      for (std::uint8_t cols = 9; cols <= 10; ++cols)
        for (std::uint8_t rows = 12; rows <= 15; ++rows) {
          // -1 survives the loop below when no row has this organisation, and then stands for an
          // expected halt.
          int want = -1;
          for (unsigned code = 0; code < ddr2::kGeometryCodes; ++code) {
            const auto& g = ddr2::geometry_table[code];
            if (g.rows_minus_12 + 12 == rows && g.cols_minus_9 + 9 == cols && g.banks8 == banks8 &&
                g.width == (x16 ? 16 : 8))
              want = static_cast<int>(code);
          }
          // The DIMM sits in slot 3, whose first rank is 6, the rank passed to the lookup below.
          // Reading rank 0 or DIMM 0 by mistake would find an empty slot.
          MemConfig cfg = config({std::nullopt, std::nullopt, std::nullopt,
                                  Dimm{rows, cols, false, x16 != 0, banks8 != 0}});
          std::uint8_t got = 0xEE;
          test::Bench bench;
          const auto r = bench.call([&] { got = ddr2::lookup_geometry_code(6, &cfg); });
          const auto where = testing::Message() << "rows " << +rows << " cols " << +cols << " x16 " << +x16
                                                << " banks8 " << +banks8;
          if (want < 0) {
            EXPECT_EQ(r.outcome, Outcome::halted) << where;
          } else {
            ASSERT_EQ(r.outcome, Outcome::completed) << where;
            EXPECT_EQ(got, want) << where;
          }
        }
}

TEST(SpdGeometry, RowsOrColumnsOutsideTheTableHaltWithoutFatalWord) {
  // Each axis is tried just outside both ends and at the extremes of a byte, with the other axis
  // valid. Low values matter because an index made by subtraction can wrap: 11 - 12 is 255 in
  // eight bits.
  const std::pair<std::uint8_t, std::uint8_t> outside[] = {{11, 10}, {16, 10}, {0, 10}, {255, 10},
                                                           {14, 8},  {14, 11}, {14, 0}, {13, 255}};
  for (auto [rows, cols] : outside) {
    // A valid DIMM in slot 0 accompanies the bad one in slot 2, so one good geometry must not hide
    // the other.
    MemConfig cfg = config({Dimm{}, std::nullopt, Dimm{rows, cols}, std::nullopt});
    std::vector<std::string> lines;
    const auto r = encode(cfg, 2, &lines);
    EXPECT_EQ(r.outcome, Outcome::halted) << +rows << "/" << +cols;
    EXPECT_FALSE(r.fatal_code.has_value());
    EXPECT_EQ(r.progress, std::vector<std::uint8_t>{0x21});
    // With position 0, rfind matches just at the start of the line, which makes this a prefix
    // test. It fails on any logged 16-bit port write.
    for (const auto& l : lines) EXPECT_NE(l.rfind("out16", 0), 0u) << l;
  }
}

// Rows and columns are both within range here, so the halt has to come from the table entry
// itself, unlike in the test above.
TEST(SpdGeometry, UnsupportedEntryHaltsAfterProgress21) {
  // x8, four banks, 9 columns: every entry of that row is unsupported.
  MemConfig cfg = config({std::nullopt, Dimm{14, 9, false, false, false}, std::nullopt, std::nullopt});
  const auto r = encode(cfg, 2);
  EXPECT_EQ(r.outcome, Outcome::halted);
  EXPECT_FALSE(r.fatal_code.has_value());
  EXPECT_EQ(r.last_progress, 0x21);
}

// Slots 0 and 1 feed element 0 of the expected arrays, slots 2 and 3 element 1. A geometry word
// has one byte per rank, lowest rank in the lowest byte, and the mask has one bit per rank. Ranks
// 2 and 3 alone thus give a word like 0x86860000 and mask 0x0C.
struct EncodeCase : test::Named {
  std::array<std::optional<Dimm>, 4> dimms;
  std::uint8_t hb_revision;
  std::array<std::uint32_t, 2> geom;
  std::array<std::uint8_t, 2> rank_mask;
  std::array<std::uint8_t, 2> dimm_codes;
};

class SpdGeometryEncode : public testing::TestWithParam<EncodeCase> {};

TEST_P(SpdGeometryEncode, MasksGeometryWordsAndPopulationCodes) {
  const EncodeCase& c = GetParam();
  MemConfig cfg = config(c.dimms);
  std::vector<std::string> lines;
  // Stops here on a halt, since the fields compared below would still hold their garbage fill.
  ASSERT_EQ(encode(cfg, c.hb_revision, &lines).outcome, Outcome::completed);
  EXPECT_EQ(cfg.geom[0], c.geom[0]);
  EXPECT_EQ(cfg.geom[1], c.geom[1]);
  EXPECT_EQ(cfg.rank_mask[0], c.rank_mask[0]);
  EXPECT_EQ(cfg.rank_mask[1], c.rank_mask[1]);
  EXPECT_EQ(cfg.dimm_codes[0], c.dimm_codes[0]);
  EXPECT_EQ(cfg.dimm_codes[1], c.dimm_codes[1]);
  // Progress 0x21, then the host bridge revision read afresh for each rank.
  std::vector<std::string> expected = {"out8 0080 21"};
  // One read is expected per present rank, so a revision cached before the loop would give too
  // short a log.
  for (unsigned r = 0; r < 8; ++r)
    if (cfg.rank_present[r]) expected.push_back(test::r(ddr2::Hb::revision, c.hb_revision));
  EXPECT_EQ(lines, expected);
}

// A rank's expected byte is its geometry code, plus 0x80 for eight banks when the revision is not
// 0. Code 6 thus gives 0x86 at revisions 1 and 2 but 0x06 at revision 0, while four-bank code 2
// stays 0x02.
const Dimm k512x8{14, 10, false, false, false};  // code 2
const Dimm k1gx8{14, 10, false, false, true};    // code 6
const Dimm k1gx8dual{14, 10, true, false, true};
// Population codes take two bits per slot: 1 for single-rank x8, 2 for dual-rank x8, 3 for
// single-rank x16. This dual-rank x16 DIMM gets 0, the same as an empty slot. In
// four_banks_no_flag, x16 in slot 2 and dual x8 in slot 3 give 3 + (2 << 2) = 0x0B.
const Dimm k1gx16dual{13, 10, true, true, true}; // code 7
const Dimm k512x16{13, 10, false, true, false};  // code 3

INSTANTIATE_TEST_SUITE_P(
    Populations, SpdGeometryEncode,
    testing::Values(
        EncodeCase{"single_512mbit_x8_rev0", {k512x8, std::nullopt, k512x8, std::nullopt}, 0,
                   {0x00000002, 0x00000002}, {0x01, 0x01}, {0x01, 0x01}},
        EncodeCase{"dual_1gbit_slot1_rev2", {std::nullopt, k1gx8dual, std::nullopt, std::nullopt}, 2,
                   {0x86860000, 0}, {0x0C, 0}, {0x08, 0}},
        EncodeCase{"dual_1gbit_slot1_rev0", {std::nullopt, k1gx8dual, std::nullopt, std::nullopt}, 0,
                   {0x06060000, 0}, {0x0C, 0}, {0x08, 0}},
        EncodeCase{"dual_x16_not_coded", {k1gx8, std::nullopt, std::nullopt, k1gx16dual}, 1,
                   {0x00000086, 0x87870000}, {0x01, 0x0C}, {0x01, 0x00}},
        EncodeCase{"four_banks_no_flag", {k1gx8, k512x8, k512x16, k1gx8dual}, 1,
                   {0x00020086, 0x86860003}, {0x05, 0x0D}, {0x05, 0x0B}}),
    [](const testing::TestParamInfo<EncodeCase>& i) { return std::string(i.param.name); });

// ---- the whole analysis ----------------------------------------------------

struct Analysed {
  sim::BootResult result;
  MemConfig cfg{};
};

// Reading and analysis share one bench call, so a stop in either ends up in the same result with
// one progress list. The configuration starts zeroed, unlike the garbage-filled one above.
Analysed analyse(sim::Board b) {
  Analysed r;
  test::Bench bench(b);
  ddr2::SpdBuffer buf{};
  r.result = bench.call([&] {
    ddr2::read_spd_all(&buf);
    ddr2::analyze_spd(&b.input, &buf, &r.cfg);
  });
  return r;
}

sim::Board two_ddr2_800(std::uint8_t freq_override = 0) {
  sim::Board b;
  b.spd[0] = SpdImage().bytes();
  b.spd[2] = SpdImage().bytes();
  b.hb_revision = 0x02;
  b.fsb_mts = 800;
  b.input.freq_override = freq_override;
  return b;
}

TEST(SpdAnalysis, TwoSingleRankDdr2_800Dimms) {
  const Analysed r = analyse(two_ddr2_800());
  ASSERT_EQ(r.result.outcome, Outcome::completed) << r.result.detail;
  const MemConfig& c = r.cfg;
  // The two codes for 800 differ: fsb uses 2 and freq uses 3. The cas field is the latency less 3,
  // so CL 5 is stored as 2.
  EXPECT_EQ(c.fsb, 2);
  EXPECT_EQ(c.freq, 3);
  EXPECT_EQ(c.cas, 2);
  EXPECT_EQ(c.rank_mask[0], 0x01);
  EXPECT_EQ(c.rank_mask[1], 0x01);
  EXPECT_EQ(c.geom[0], 0x86u);
  EXPECT_EQ(c.geom[1], 0x86u);
  EXPECT_EQ(c.dimm_codes[0], 0x01);
  EXPECT_EQ(c.dimm_codes[1], 0x01);
  EXPECT_EQ(std::vector<std::uint8_t>({c.tras, c.trp, c.trcd, c.twr, c.trfc, c.twtr, c.trrd, c.trtp}),
            (std::vector<std::uint8_t>{9, 2, 2, 6, 36, 3, 3, 3}));
  EXPECT_EQ(c.fast_refresh, 1);
  EXPECT_EQ(c.tckmax_ok, 1);
  // The exact sequence is compared, so a skipped or repeated stage fails. With two DIMMs, the
  // validation run 0x04 to 0x08 and the timing run 0x11 to 0x20 each appear twice.
  EXPECT_EQ(r.result.progress,
            (std::vector<std::uint8_t>{0x04, 0x05, 0x06, 0x07, 0x08, 0x04, 0x05, 0x06, 0x07, 0x08,  // validation
                                       0x09, 0x09, 0x09, 0x10,                                      // frequency
                                       0x11, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x20,
                                       0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x20,  // timings
                                       0x21, 0x21}));
}

TEST(SpdAnalysis, FrequencyOverrideIsTheFinalFrequency) {
  // Override 3 with a DIMM that passes only at 667 (CL 4 only, 3.0 ns).
  sim::Board slow;
  // The tRP byte counts quarter nanoseconds, so 60 is 15 ns. That is 5 clocks at 3.0 ns but 6 at
  // 2.5 ns, stored as 2 and 3, so the field shows which frequency the timings were derived from.
  slow.spd[1] = SpdImage().set(Spd::trp, 60).set(Spd::cas_latencies, 0x10).set(Spd::tck_cl_x, 0x30).set(Spd::tac_cl_x, 0x45).bytes();
  slow.input.freq_override = 3;
  Analysed r = analyse(slow);
  ASSERT_EQ(r.result.outcome, Outcome::completed);
  EXPECT_EQ(r.cfg.freq, 3);
  EXPECT_EQ(r.cfg.cas, 1);
  EXPECT_EQ(r.cfg.trp, 3);  // derived at the final frequency (2 at 667)
  EXPECT_EQ(r.cfg.tras, 9);  // (6 at 667)

  // FSB 533 searches only at 533; the override still wins.
  sim::Board fsb533 = two_ddr2_800(2);
  fsb533.fsb_mts = 533;
  r = analyse(fsb533);
  ASSERT_EQ(r.result.outcome, Outcome::completed);
  EXPECT_EQ(r.cfg.fsb, 1);
  EXPECT_EQ(r.cfg.freq, 2);
  // The latency stays at CL 3 as found at 533 although the override raises the frequency to 667:
  // the CAS search is not repeated.
  EXPECT_EQ(r.cfg.cas, 0);
}

TEST(SpdAnalysis, Stops) {
  // No DIMM in any slot: no validation codes, fatal 0xE8.
  Analysed r = analyse(sim::Board{});
  EXPECT_EQ(r.result.outcome, Outcome::fatal);
  EXPECT_EQ(r.result.fatal_code, 0xE8);
  EXPECT_TRUE(r.result.progress.empty());

  // All DIMMs on slots the straps remove count as absent too.
  sim::Board removed;
  removed.spd[3] = SpdImage().bytes();
  removed.hb_e9 = 0x20;
  r = analyse(removed);
  EXPECT_EQ(r.result.fatal_code, 0xE8);

  // An override beyond the tables.
  r = analyse(two_ddr2_800(4));
  EXPECT_EQ(r.result.outcome, Outcome::fatal);
  EXPECT_EQ(r.result.fatal_code, 0xE6);
  EXPECT_EQ(r.result.last_progress, 0x10);

  // A dual-rank DIMM whose byte 3 is 16 passes validation as single rank and
  // is then refused by the geometry lookup.
  sim::Board rows16;
  rows16.spd[0] = SpdImage().dual_rank().rows_cols(16, 10).bytes();
  r = analyse(rows16);
  EXPECT_EQ(r.result.outcome, Outcome::halted);
  // Reaching 0x21 shows that validation, frequency selection and timing derivation all let this
  // DIMM through.
  EXPECT_EQ(r.result.last_progress, 0x21);
}

}  // namespace
