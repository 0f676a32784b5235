// The saved configuration block: packing, CMOS placement, restore and the
// refusal of a damaged block.
#include <cstring>

#include "ddr2/saved_block.hpp"
#include "support.hpp"

namespace {

using test::Bench;

ddr2::MemConfig sample_config() {
  ddr2::MemConfig c{};
  c.freq = 3;
  c.tckmax_ok = 1;
  c.fsb = 2;
  c.fast_refresh = 1;
  c.cas = 2;
  c.rank_mask[0] = 0x03;
  c.rank_mask[1] = 0x01;
  c.dimm_codes[0] = 0x2;
  c.dimm_codes[1] = 0x1;
  c.trcd = 2;
  c.trp = 2;
  c.tras = 9;
  c.twr = 6;
  c.trfc = 36;
  c.trrd = 3;
  c.trtp = 3;
  c.twtr = 3;
  c.geom[0] = 0x00008686;
  c.geom[1] = 0x00000002;
  c.dimm_size_mb[0] = 2048;
  c.dimm_size_mb[2] = 512;
  return c;
}

struct Saved {
  ddr2::MemInitOutput out;
  std::vector<std::string> cmos_lines;
};

Saved save(const ddr2::MemConfig& cfg) {
  Bench b;
  Saved s;
  std::memset(&s.out, 0x5A, sizeof s.out);
  b.call([&] { ddr2::save_config(&cfg, &s.out); });
  s.cmos_lines = b.lines();
  return s;
}

struct Restored {
  sim::BootResult result;
  ddr2::MemConfig cfg{};
  ddr2::MemInitInput in{};
  std::vector<std::string> lines;
};

Restored restore(const std::array<sim::u8, 16>& block) {
  Bench b;
  b.machine.set_cmos_block(block);
  Restored r;
  r.result = b.call([&] { ddr2::restore_config(&r.cfg, &r.in); });
  r.lines = b.lines();
  return r;
}

std::array<sim::u8, 16> block_of(const ddr2::MemInitOutput& out) {
  std::array<sim::u8, 16> b{};
  std::memcpy(b.data(), out.saved, 16);
  return b;
}

TEST(SavedConfig, SaveWritesCmosInIndexDataPairs) {
  const auto s = save(sample_config());
  const int index[16] = {0x85, 0x86, 0x87, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB,
                         0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3};
  ASSERT_EQ(s.cmos_lines.size(), 32u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(s.cmos_lines[2 * i], fmt::format("out8 0072 {:02x}", index[i]));
    EXPECT_EQ(s.cmos_lines[2 * i + 1], fmt::format("out8 0073 {:02x}", s.out.saved[i]));
  }
}

TEST(SavedConfig, PacksFieldsAndFillsOutput) {
  const auto s = save(sample_config());
  const ddr2::u32 w0 = s.out.saved[0] | s.out.saved[1] << 8 | s.out.saved[2] << 16 |
                       static_cast<ddr2::u32>(s.out.saved[3]) << 24;
  const ddr2::u32 w1 = s.out.saved[4] | s.out.saved[5] << 8 | s.out.saved[6] << 16 |
                       static_cast<ddr2::u32>(s.out.saved[7]) << 24;
  // freq 3, tckmax 1, fsb 2, fast_refresh 1, cas 2, masks 3/1, codes 2/1.
  EXPECT_EQ(w0, 0x12132000u | 0x200u | 0x2Bu);
  EXPECT_EQ(w0 & 0x8C00u, 0u);  // bits 10, 11 and 15 always 0
  EXPECT_EQ(w1, (2u) | (2u << 3) | (9u << 6) | (6u << 10) | (36u << 14) | (3u << 20) |
                    (3u << 24) | (3u << 28));
  EXPECT_EQ(s.out.saved[8], 0x86);
  EXPECT_EQ(s.out.saved[12], 0x02);
  EXPECT_EQ(s.out.dimm_size_mb[0], 2048u);
  EXPECT_EQ(s.out.dimm_size_mb[1], 0u);
  EXPECT_EQ(s.out.dimm_size_mb[2], 512u);
  EXPECT_EQ(s.out.no_interleave, 0);
  EXPECT_EQ(s.out.zero_49, 0);
  EXPECT_EQ(s.out.freq, 3);
  EXPECT_EQ(s.out.unused_51, 0x5A);  // never written
  EXPECT_TRUE(std::all_of(s.out.unused_32, s.out.unused_32 + 16, [](auto c) { return c == 0x5A; }));
}

TEST(SavedConfig, RestoreReturnsWhatWasSaved) {
  const auto cfg = sample_config();
  const auto r = restore(block_of(save(cfg).out));
  ASSERT_EQ(r.result.outcome, sim::Outcome::completed);
  // Index then data, 16 pairs, byte 0 first, and nothing else.
  const auto block = block_of(save(cfg).out);
  const int index[16] = {0x85, 0x86, 0x87, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB,
                         0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3};
  ASSERT_EQ(r.lines.size(), 32u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(r.lines[2 * i], fmt::format("out8 0072 {:02x}", index[i]));
    EXPECT_EQ(r.lines[2 * i + 1], fmt::format("in8 0073 {:02x}", block[i]));
  }
  const auto& c = r.cfg;
  EXPECT_EQ(c.freq, cfg.freq);
  EXPECT_EQ(c.fsb, cfg.fsb);
  EXPECT_EQ(c.cas, cfg.cas);
  EXPECT_EQ(c.tckmax_ok, 1);
  EXPECT_EQ(c.fast_refresh, 1);
  EXPECT_EQ(c.rank_mask[0], 3);
  EXPECT_EQ(c.rank_mask[1], 1);
  EXPECT_EQ(c.dimm_codes[0], 2);
  EXPECT_EQ(c.dimm_codes[1], 1);
  EXPECT_EQ(c.geom[0], cfg.geom[0]);
  EXPECT_EQ(c.geom[1], cfg.geom[1]);
  for (auto [got, want] : {std::pair{c.trcd, cfg.trcd}, {c.trp, cfg.trp}, {c.tras, cfg.tras},
                           {c.twr, cfg.twr}, {c.trfc, cfg.trfc}, {c.trrd, cfg.trrd},
                           {c.trtp, cfg.trtp}, {c.twtr, cfg.twtr}})
    EXPECT_EQ(got, want);
  // Ranks 0, 1 (code 6: 14 rows, 10 columns) and 4 (code 2).
  const ddr2::u8 present[8] = {1, 1, 0, 0, 1, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c.rank_present[i], present[i]) << i;
  EXPECT_EQ(c.rank_rows[0], 14);
  EXPECT_EQ(c.rank_cols[1], 10);
  EXPECT_EQ(c.rank_rows[2], 0);
  // Eight banks for code 6, four for code 2.
  EXPECT_EQ(c.banks8[0], 1);
  EXPECT_EQ(c.banks8[2], 0);
  EXPECT_EQ(c.ch_size_mb[0], 0);
  EXPECT_EQ(c.dimm_size_mb[0], 0u);
  // The block stays in the caller's record.
  EXPECT_EQ(0, std::memcmp(r.in.saved, block_of(save(cfg).out).data(), 16));
}

TEST(SavedConfig, FieldsWiderThanTheirSlotLoseHighBits) {
  auto cfg = sample_config();
  cfg.trcd = 8;
  cfg.trp = 9;
  cfg.tras = 16;
  const auto r = restore(block_of(save(cfg).out));
  EXPECT_EQ(r.cfg.trcd, 0);
  EXPECT_EQ(r.cfg.trp, 1);
  EXPECT_EQ(r.cfg.tras, 0);

  // Every field full: each keeps only its own bits, and word 0 bits 10, 11
  // and 15 stay 0.
  ddr2::MemConfig full;
  std::memset(&full, 0xFF, sizeof full);
  const auto s = save(full);
  EXPECT_EQ(std::vector<sim::u8>(s.out.saved, s.out.saved + 8),
            (std::vector<sim::u8>{0xFF, 0x73, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(SavedConfig, RankBitsDecidePresence) {
  std::array<sim::u8, 16> block{};
  block[0] = 0x23;                 // freq 3, fsb 2
  block[2] = 0x59;                 // rank_mask[0] = 0x9, rank_mask[1] = 0x5
  block[8] = 0x84;                 // rank 0: code 4 with the eight-bank bit
  block[9] = 0x06;                 // rank 1: mask bit clear
  block[11] = 0x05;                // rank 3, the only rank of DIMM 1: code 5
  block[12] = 0x06;                // rank 4: code 6 without the bit (revision 0)
  block[14] = 0x01;                // rank 6, the only rank of DIMM 3: code 1 (x16, 9 columns)
  const auto r = restore(block);
  ASSERT_EQ(r.result.outcome, sim::Outcome::completed);
  EXPECT_EQ(r.cfg.rank_present[0], 1);
  EXPECT_EQ(r.cfg.rank_rows[0], 13);
  EXPECT_EQ(r.cfg.rank_cols[0], 10);
  EXPECT_EQ(r.cfg.rank_present[1], 0);
  EXPECT_EQ(r.cfg.rank_rows[1], 0);
  EXPECT_EQ(r.cfg.rank_cols[1], 0);
  // The eight-bank flag comes from the geometry table for the DIMM's first
  // present rank, whatever bit 7 of the byte says.
  const ddr2::u8 banks8[4] = {1, 1, 1, 0};
  for (int d = 0; d < 4; ++d) EXPECT_EQ(r.cfg.banks8[d], banks8[d]) << "DIMM " << d;
  // So does the x16 flag, from the device width (codes 5 and 1), so that a
  // resume programs the tFAW of the full boot; code 1 has 9 columns.
  const ddr2::u8 x16[4] = {0, 1, 0, 1};
  for (int d = 0; d < 4; ++d) EXPECT_EQ(r.cfg.x16[d], x16[d]) << "DIMM " << d;
  EXPECT_EQ(r.cfg.rank_cols[3], 10);
  EXPECT_EQ(r.cfg.rank_cols[6], 9);
}

// A block the later steps cannot serve is refused right after it is read.
TEST(SavedConfig, DamagedBlockIsRefusedBeforeAnythingElse) {
  struct Case {
    const char* what;
    sim::u8 b0, b1, b2;
    sim::u8 geom;
    bool refused;
    unsigned at = 8;  // block byte of the geometry code
  } cases[] = {
      {"freq 4", 0x24, 0x00, 0x01, 0x06, true},
      {"freq 7", 0x27, 0x00, 0x01, 0x06, true},
      {"fsb 3", 0x33, 0x00, 0x01, 0x06, true},
      {"fsb 7", 0x73, 0x00, 0x01, 0x06, true},
      {"cas 4", 0x23, 0x40, 0x01, 0x06, true},
      {"cas 7", 0x23, 0x70, 0x01, 0x06, true},
      {"code 10 on a present rank", 0x23, 0x00, 0x01, 0x0A, true},
      {"code 0x7F with bank bit", 0x23, 0x00, 0x01, 0xFF, true},
      {"code 12 on channel 1 rank 3", 0x23, 0x00, 0x81, 0x0C, true, 15},
      {"code 10 on an absent rank", 0x23, 0x00, 0x00, 0x0A, false},
      {"code 12 on absent channel 1 rank 2", 0x23, 0x00, 0x81, 0x0C, false, 14},
      {"code 9 with bank bit", 0x23, 0x20, 0x01, 0x89, false},
      {"freq 0 (refused later)", 0x20, 0x00, 0x01, 0x06, false},
      {"667 on the 533 FSB", 0x12, 0x00, 0x01, 0x06, true},
      {"800 on the 533 FSB", 0x13, 0x00, 0x01, 0x06, true},
      {"533 on the 533 FSB", 0x11, 0x00, 0x01, 0x06, false},
      {"800 on the 1066 FSB", 0x03, 0x00, 0x01, 0x06, false},
  };
  for (const Case& c : cases) {
    std::array<sim::u8, 16> block{};
    block[0] = c.b0;
    block[1] = c.b1;
    block[2] = c.b2;
    block[c.at] = c.geom;
    EXPECT_EQ(ddr2::saved_block_damaged(block.data()), c.refused) << c.what;
    const auto r = restore(block);
    if (c.refused) {
      EXPECT_EQ(r.result.outcome, sim::Outcome::fatal) << c.what;
      EXPECT_EQ(r.result.fatal_code.value_or(0), 0xE1) << c.what;
      ASSERT_EQ(r.lines.size(), 33u) << c.what;  // 16 CMOS pairs, then the stop
      EXPECT_EQ(r.lines.back(), "out16 0080 eee1");
    } else {
      EXPECT_EQ(r.result.outcome, sim::Outcome::completed) << c.what;
    }
  }
}

// The pure pack and unpack give what the CMOS paths give.
TEST(SavedConfig, PureFunctionsMatchSaveAndRestore) {
  const auto cfg = sample_config();
  const auto saved = save(cfg);
  std::array<sim::u8, 16> packed{};
  ddr2::pack_saved_block(&cfg, packed.data());
  EXPECT_EQ(packed, block_of(saved.out));

  // Compared byte for byte, padding included: both records start zeroed
  // (an aggregate's {} need not clear its padding, nor a copy keep it).
  ddr2::MemConfig unpacked, restored;
  std::memset(&unpacked, 0, sizeof unpacked);
  std::memset(&restored, 0, sizeof restored);
  ddr2::unpack_saved_block(packed.data(), &unpacked);
  Bench b;
  b.machine.set_cmos_block(packed);
  ddr2::MemInitInput in{};
  ASSERT_EQ(b.call([&] { ddr2::restore_config(&restored, &in); }).outcome, sim::Outcome::completed);
  EXPECT_EQ(0, std::memcmp(&unpacked, &restored, sizeof unpacked));
}

// The nineteen fields of words 0 and 1 never share a bit.
TEST(SavedConfig, LayoutFieldsAreDisjoint) {
  sim::u32 used[2] = {0, 0};
  for (unsigned i = 0; i < ddr2::kSavedFields; ++i) {
    const auto& f = ddr2::saved_fields[i];
    ASSERT_LT(f.word, 2u) << "row " << i;
    EXPECT_EQ(used[f.word] & f.field.bits(), 0u) << "row " << i;
    used[f.word] |= f.field.bits();
  }
  EXPECT_EQ(used[0], 0xFFFF73FFu);
  EXPECT_EQ(used[1], 0xFFFFFFFFu);
}

}  // namespace
