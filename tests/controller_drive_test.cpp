// Drive and compensation settings: the signal groups of each populated
// channel, the population values, the compensation control registers, and
// the compensation result as the controller model delivers it.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "ddr2/platform.hpp"
#include "ddr2/registers.hpp"
#include "ddr2/drive_registers.hpp"
#include "support.hpp"

using ddr2::Mc;
using ddr2::DriveRegs;

namespace {

using test::Bench;
using Lines = std::vector<std::string>;

using test::r;
using test::w;
void append(Lines& a, const Lines& b) { a.insert(a.end(), b.begin(), b.end()); }

// The word registers (+ 0x1A) of channel 0's seven groups; the group base
// is 0x1A below.
constexpr sim::u32 kGroupWord[7] = {0x336, 0x362, 0x38E, 0x3BA, 0x3E6, 0x412, 0x43E};

// What one group receives.
struct GroupExpect {
  sim::u16 word;  // + 0x28
  sim::u8 byte;   // + 0x27
  sim::u8 bit7;   // + 0x29 bit 7
  sim::u8 value;  // + 0x21, and bits 9:2 of + 0x1A
};

// One group's accesses on registers that read `fill` (the + 0x29 byte reads
// the high byte of the word just written at + 0x28).
Lines group_lines(unsigned c, unsigned j, const GroupExpect& e, sim::u8 fill) {
  const sim::u32 g = test::ch(c, kGroupWord[j] - 0x1A);
  const sim::u8 hi = static_cast<sim::u8>(e.word >> 8);
  const sim::u16 fill16 = static_cast<sim::u16>(fill * 0x101);
  return {w(16, g + 0x28, e.word),
          w(8, g + 0x27, e.byte),
          r(8, g + 0x29, hi),
          w(8, g + 0x29, (hi & 0x7Fu) | (e.bit7 << 7)),
          r(8, g + 0x25, fill),
          w(8, g + 0x25, fill | 0x80u),
          r(8, g + 0x21, fill),
          w(8, g + 0x21, e.value),
          r(8, g + 0x1F, fill),
          w(8, g + 0x1F, fill | 0x02u),
          r(16, g + 0x1A, fill16),
          w(16, g + 0x1A, (fill16 & 0xFC03u) | (sim::u32{e.value} << 2))};
}

Lines pop_lines(sim::u32 a0, sim::u32 a1, sim::u8 fill, sim::u8 t) {
  return {r(8, a0, fill), w(8, a0, (fill & 0xC0u) | t), r(8, a1, fill), w(8, a1, (fill & 0xC0u) | t)};
}

// A bench whose group and population registers read `fill` on channel 0
// (all ones unless a test says otherwise) and zero on channel 1, so that kept
// and set bits both show; the global population bytes start at `global`.
struct DriveBench : Bench {
  explicit DriveBench(sim::Board board = {}, sim::u8 fill = 0xFF, sim::u8 global = 0x5A)
      : Bench(std::move(board)) {
    for (sim::u32 x = 0x330; x < 0x458; ++x) mc().put8(x, fill);
    for (sim::u32 x = 0x164; x < 0x171; ++x) mc().put8(x, global);
  }
};

ddr2::MemConfig config(ddr2::u8 fsb, ddr2::u8 freq, ddr2::u8 code0, ddr2::u8 code1) {
  ddr2::MemConfig cfg{};
  cfg.fsb = fsb;
  cfg.freq = freq;
  cfg.dimm_codes[0] = code0;
  cfg.dimm_codes[1] = code1;
  cfg.rank_mask[0] = code0 != 0 ? 0x01 : 0;
  cfg.rank_mask[1] = code1 != 0 ? 0x01 : 0;
  return cfg;
}

TEST(DriveSettings, FullSequenceAtClassTwo) {
  // 667 MT/s on the 1066 FSB is class 2. Channel 0: one single-rank x8 DIMM
  // (code 1), channel 1: two dual-rank x8 DIMMs (code 10).
  DriveBench b;
  const auto cfg = config(0, 2, 1, 10);
  ASSERT_EQ(b.call([&] { ddr2::program_drive_settings(&cfg); }).outcome, sim::Outcome::completed);

  const GroupExpect common[7] = {
      {0x0242, 0x40, 0, 0x66}, {},  // group 1 per channel, below
      {0x1292, 0x80, 1, 0x33}, {0x1292, 0x80, 1, 0x33}, {0x0242, 0x40, 0, 0x88},
      {0x0242, 0x40, 0, 0x88}, {0x0242, 0x40, 1, 0x66},
  };
  const GroupExpect group1[2] = {{0x1292, 0x80, 0, 0x66}, {0x02C2, 0xC0, 0, 0xCC}};
  Lines expected;
  for (unsigned c = 0; c < 2; ++c) {
    const sim::u8 fill = c == 0 ? 0xFF : 0x00;
    for (unsigned j = 0; j < 7; ++j) append(expected, group_lines(c, j, j == 1 ? group1[c] : common[j], fill));
    append(expected, pop_lines(test::ch(c, 0x450), test::ch(c, 0x454), fill, 0x2D));
  }
  // Global bytes from channel 0's code.
  append(expected, pop_lines(test::addr(DriveRegs::global_pop[0]), test::addr(DriveRegs::global_pop[1]), 0x5A, 0x18));
  append(expected, pop_lines(test::addr(DriveRegs::global_pop[2]), test::addr(DriveRegs::global_pop[3]), 0x5A, 0x18));
  append(expected, {w(DriveRegs::comp_138, 0x00021980), w(DriveRegs::comp_13c, 0x00021980),
                    w(DriveRegs::comp_134, 0x29A02607), w(Mc::comp_ctl, 0x5840F600),
                    w(DriveRegs::comp_go, 0x01), r(Mc::comp_ctl_byte, 0x00),
                    w(Mc::comp_ctl_byte, 0x01)});
  EXPECT_EQ(b.lines(), expected);
}

// One register of the machine after the step.
struct Field {
  sim::u32 offset;
  unsigned width;
  sim::u32 mask;
  sim::u32 value;
};

TEST(DriveSettings, PopulationSelectsGroupOneAndPopulationValues) {
  // Channel 0's group 1: word + 0x28 at 0x370, byte + 0x21 at 0x369, word
  // + 0x1A at 0x362. The 800 FSB makes 667 and 800 MT/s class 1, 533 class 0.
  const struct {
    const char* name;
    ddr2::u8 freq, code, alt;
    std::vector<Field> fields;
  } cases[] = {
      {"dual-rank x8 at 667 with alt_mode: selector 0, value 0x66", 2, 2, 1,
       {{0x370, 2, 0xFFFF, 0x1212}, {0x369, 1, 0xFF, 0x66}, {0x362, 2, 0x03FC, 0x66 << 2}}},
      {"the same without alt_mode: selector 1, value 0x77", 2, 2, 0,
       {{0x370, 2, 0xFFFF, 0x1A5A}, {0x369, 1, 0xFF, 0x77}, {0x362, 2, 0x03FC, 0x77 << 2}}},
      {"second DIMM dual-rank alone at 667 with alt_mode", 2, 8, 1,
       {{0x370, 2, 0xFFFF, 0x1212}, {0x369, 1, 0xFF, 0x66}}},
      {"alt_mode at 800 keeps the normal selector and value", 3, 2, 1,
       {{0x370, 2, 0xFFFF, 0x1A5A}, {0x369, 1, 0xFF, 0x77}}},
      {"dual-rank and single-rank: selector 2", 3, 6, 0,
       {{0x370, 2, 0xFFFF, 0x0686}, {0x36F, 1, 0xFF, 0x80}, {0x369, 1, 0xFF, 0xCC}}},
      {"code 10 at 533", 1, 10, 0,
       {{0x450, 1, 0x3F, 0x09}, {0x454, 1, 0x3F, 0x09}, {0x164, 1, 0x3F, 0x2D},
        {0x170, 1, 0x3F, 0x2D}, {0x138, 4, ~0u, 0x0002D980}, {0x134, 4, ~0u, 0x21602607},
        {test::off(Mc::comp_ctl), 4, 0xFFFFFFFE, 0x4840F600}}},
      {"code 9 at 533", 1, 9, 0,
       {{0x450, 1, 0x3F, 0x09}, {0x454, 1, 0x3F, 0x09}, {0x168, 1, 0x3F, 0x1B},
        {0x16C, 1, 0x3F, 0x1B}}},
      {"code 10 at 800", 3, 10, 0,
       {{0x450, 1, 0x3F, 0x2D}, {0x164, 1, 0x3F, 0x2D}, {0x138, 4, ~0u, 0x00025980},
        {0x134, 4, ~0u, 0x32002607}, {test::off(Mc::comp_ctl), 4, 0xFFFFFFFE, 0x4854F600}}},
      {"populated channel with code 0 (dual-rank x16 alone)", 3, 0, 0,
       {{0x369, 1, 0xFF, 0x00}, {0x450, 1, 0x3F, 0x00}, {0x164, 1, 0x3F, 0x00}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DriveBench b;
    auto cfg = config(2, c.freq, c.code, 0);
    cfg.rank_mask[0] = 0x01;
    cfg.alt_mode = c.alt;
    ASSERT_EQ(b.call([&] { ddr2::program_drive_settings(&cfg); }).outcome,
              sim::Outcome::completed);
    for (const Field& f : c.fields)
      EXPECT_EQ(b.mc().get(f.offset, f.width) & f.mask, f.value) << std::hex << f.offset;
  }
}

TEST(DriveSettings, PopulationTablesForEveryCode) {
  // Every population code at 533 MT/s (class 0), at 800 MT/s (class 1) and
  // at 667 MT/s with alt_mode (class 1), on the 800 FSB, with channel 0's
  // registers and the global bytes starting at zero and at all ones. Group 1
  // shows its selector through the class word and byte at + 0x28 and + 0x27
  // (0x370, 0x36F) and its value at + 0x21 (0x369) and in bits 9:2 of + 0x1A
  // (0x362); group 0 (selector 0) through 0x344 and 0x343.
  const struct {
    sim::u8 sel, sel_alt, value, ch_fast, ch_533, global_fast, global_533;
  } rows[16] = {
      {1, 1, 0x00, 0x00, 0x00, 0x00, 0x00}, {1, 1, 0x66, 0x2D, 0x2D, 0x18, 0x18},
      {1, 0, 0x77, 0x2D, 0x2D, 0x18, 0x18}, {1, 1, 0x66, 0x2D, 0x2D, 0x18, 0x18},
      {1, 1, 0x66, 0x2D, 0x2D, 0x03, 0x03}, {1, 1, 0xAA, 0x2D, 0x09, 0x2D, 0x1B},
      {2, 2, 0xCC, 0x2D, 0x09, 0x2D, 0x1B}, {1, 1, 0x88, 0x2D, 0x09, 0x2D, 0x1B},
      {1, 0, 0x77, 0x2D, 0x2D, 0x03, 0x03}, {2, 2, 0xCC, 0x2D, 0x09, 0x2D, 0x1B},
      {2, 2, 0xCC, 0x2D, 0x09, 0x2D, 0x2D}, {1, 1, 0xAA, 0x2D, 0x09, 0x2D, 0x1B},
      {1, 1, 0x66, 0x2D, 0x2D, 0x03, 0x03}, {1, 1, 0x88, 0x2D, 0x09, 0x2D, 0x1B},
      {1, 1, 0x88, 0x2D, 0x09, 0x2D, 0x1B}, {1, 1, 0x77, 0x2D, 0x09, 0x2D, 0x1B},
  };
  const sim::u16 class_word[2][3] = {{0x0606, 0x1E1E, 0x0646}, {0x1212, 0x1A5A, 0x0686}};
  const sim::u8 class_byte[2][3] = {{0x00, 0x00, 0x40}, {0x00, 0x40, 0x80}};
  const struct {
    ddr2::u8 freq, alt;
    unsigned k;
  } runs[] = {{1, 0, 0}, {3, 0, 1}, {2, 1, 1}};
  for (unsigned code = 0; code < 16; ++code) {
    for (const auto& run : runs) {
      for (const sim::u8 fill : test::kStartFills) {
        SCOPED_TRACE(testing::Message() << "code " << code << " freq " << int(run.freq) << " alt "
                                        << int(run.alt) << " registers start at " << std::hex << int(fill));
        const auto& row = rows[code];
        const bool fast = run.freq != 1;
        const unsigned s = run.alt ? row.sel_alt : row.sel;
        const sim::u8 v = run.alt && (code == 2 || code == 8) ? 0x66 : row.value;
        const sim::u8 t = fast ? row.ch_fast : row.ch_533;
        const sim::u8 g = fast ? row.global_fast : row.global_533;
        DriveBench b({}, fill, fill);
        auto cfg = config(2, run.freq, static_cast<ddr2::u8>(code), 0);
        cfg.rank_mask[0] = 0x01;
        cfg.alt_mode = run.alt;
        ASSERT_EQ(b.call([&] { ddr2::program_drive_settings(&cfg); }).outcome,
                  sim::Outcome::completed);
        EXPECT_EQ(b.mc().get16(0x370), class_word[run.k][s]);
        EXPECT_EQ(b.mc().get8(0x36F), class_byte[run.k][s]);
        EXPECT_EQ(b.mc().get8(0x369), v);
        EXPECT_EQ(b.mc().get16(0x362), ((fill * 0x0101u) & 0xFC03u) | (sim::u32{v} << 2));
        EXPECT_EQ(b.mc().get16(0x344), class_word[run.k][0]);
        EXPECT_EQ(b.mc().get8(0x343), class_byte[run.k][0]);
        EXPECT_EQ(b.mc().get8(0x450), (fill & 0xC0u) | t);
        EXPECT_EQ(b.mc().get8(0x454), (fill & 0xC0u) | t);
        for (sim::u32 x : {0x164u, 0x168u, 0x16Cu, 0x170u}) EXPECT_EQ(b.mc().get8(x), (fill & 0xC0u) | g) << x;
      }
    }
  }
}

TEST(DriveSettings, OnlyChannelOne) {
  DriveBench b;
  auto cfg = config(2, 3, 0, 4);
  cfg.dimm_codes[0] = 1;  // stale code of the empty channel is not used
  ASSERT_EQ(b.call([&] { ddr2::program_drive_settings(&cfg); }).outcome, sim::Outcome::completed);
  // Nothing of channel 0's groups or population bytes.
  EXPECT_TRUE(b.lines_matching(test::mem_range(test::mc(0x300), test::mc(0x460))).empty());
  EXPECT_EQ(b.mc().get8(0x450 + 0x400), 0x2D);
  // The global bytes take channel 1's code (4: 0x03).
  for (sim::u32 x : {0x164u, 0x168u, 0x16Cu, 0x170u}) EXPECT_EQ(b.mc().get8(x), 0x43) << x;
  // Bit 27 cleared for the empty channel 0, bit 28 as in the table.
  const Lines comp = b.lines_matching(test::mem_range(test::addr(Mc::comp_ctl), test::mc(0x134)));
  EXPECT_EQ(comp, (Lines{w(Mc::comp_ctl, 0x5854F600), r(Mc::comp_ctl, 0x5854F600),
                         w(Mc::comp_ctl, 0x5054F600), r(Mc::comp_ctl_byte, 0x00),
                         w(Mc::comp_ctl_byte, 0x01)}));

  // No channel at all: both enable bits cleared, one after the other.
  DriveBench none;
  auto empty = config(2, 3, 0, 0);
  ASSERT_EQ(none.call([&] { ddr2::program_drive_settings(&empty); }).outcome,
            sim::Outcome::completed);
  EXPECT_EQ(none.lines_matching(test::mem_range(test::addr(Mc::comp_ctl), test::mc(0x134))),
            (Lines{w(Mc::comp_ctl, 0x5854F600), r(Mc::comp_ctl, 0x5854F600),
                   w(Mc::comp_ctl, 0x5054F600), r(Mc::comp_ctl, 0x5054F600),
                   w(Mc::comp_ctl, 0x4054F600), r(Mc::comp_ctl_byte, 0x00),
                   w(Mc::comp_ctl_byte, 0x01)}));
}

sim::u32 comp_result(unsigned a, unsigned b) { return (a << 12) | (b << 18) | 0xFF000FFF; }

TEST(DriveSettings, CompensationResultThroughTheController) {
  // The differences around each threshold. Channel 1 always measures a
  // difference that leaves it alone, so each case shows one channel change.
  const struct {
    unsigned a, b;
    bool rewrite;
    sim::u16 word;
  } cases[] = {
      {40, 14, true, 0x1120},  // 26
      {63, 0, true, 0x1120},   // 63
      {35, 10, true, 0x0B14},  // 25
      {16, 0, true, 0x0B14},   // 16
      {20, 5, true, 0x0508},   // 15
      {11, 0, true, 0x0508},   // 11
      {10, 0, false, 0},       // 10
      {0, 5, false, 0},        // -5
      {0, 63, false, 0},       // -63
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "A " << c.a << " B " << c.b);
    sim::Board board;
    board.controller.comp_busy_reads = 3;
    board.controller.comp_result = {comp_result(c.a, c.b), comp_result(5, 30)};
    DriveBench b(board);
    const auto cfg = config(2, 3, 1, 1);
    // The drive settings start the cycle; the controller ends it.
    ASSERT_EQ(b.call([&] {
                 ddr2::program_drive_settings(&cfg);
                 while ((Mc::comp_ctl_byte.read() & 1) != 0) {
                 }
               }).outcome,
              sim::Outcome::completed);
    EXPECT_EQ(b.lines_matching(test::mem_range(test::addr(Mc::comp_ctl), test::mc(0x131))),
              (Lines{w(Mc::comp_ctl, 0x5854F600), r(Mc::comp_ctl_byte, 0x00),
                     w(Mc::comp_ctl_byte, 0x01), r(Mc::comp_ctl_byte, 0x01), r(Mc::comp_ctl_byte, 0x01),
                     r(Mc::comp_ctl_byte, 0x01), r(Mc::comp_ctl_byte, 0x00)}));

    ASSERT_EQ(b.call([&] { ddr2::apply_compensation_result(&cfg); }).outcome,
              sim::Outcome::completed);
    // Channel 0's + 0x1F bytes of groups 4 and 5 read 0xFF after the drive
    // settings; bits 1:0 of the byte survive.
    Lines expected = {r(32, test::ch(0, 0x4A8), comp_result(c.a, c.b))};
    if (c.rewrite) {
      append(expected, {r(8, test::ch(0, 0x3EB), 0xFF), w(16, test::ch(0, 0x3EB), c.word | 0x03u),
                        r(8, test::ch(0, 0x417), 0xFF), w(16, test::ch(0, 0x417), c.word | 0x03u)});
    }
    append(expected, {r(32, test::ch(1, 0x4A8), comp_result(5, 30)), r(Mc::comp_ctl_byte, 0x00),
                      w(Mc::comp_ctl_byte, 0x82)});
    EXPECT_EQ(b.lines(), expected);
  }
}

TEST(DriveSettings, CompensationSkipsAnEmptyChannel) {
  sim::Board board;
  board.controller.comp_busy_reads = 0;
  board.controller.comp_result = {comp_result(40, 0), comp_result(40, 0)};
  DriveBench b(board);
  const auto cfg = config(2, 3, 0, 5);
  ASSERT_EQ(b.call([&] {
               ddr2::program_drive_settings(&cfg);
               while ((Mc::comp_ctl_byte.read() & 1) != 0) {
               }
               ddr2::apply_compensation_result(&cfg);
             }).outcome,
            sim::Outcome::completed);
  EXPECT_TRUE(b.lines_matching(test::mem_range(test::mc(0x300), test::mc(0x4B0))).empty());
  EXPECT_EQ(b.mc().get16(0x3EB + 0x400), 0x1122);  // channel 1's byte read 0x02
  EXPECT_EQ(b.mc().get8(test::off(Mc::comp_ctl_byte)) & 0x83, 0x82);
}

TEST(DriveSettings, KeysOutsideTheTablesStopBeforeAnyAccess) {
  const struct {
    ddr2::u8 fsb, freq, code;
  } cases[] = {{2, 0, 1}, {2, 4, 1}, {4, 2, 1}, {2, 2, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.fsb) << " " << int(c.freq) << " " << int(c.code));
    DriveBench b;
    auto cfg = config(c.fsb, c.freq, c.code, 0);
    auto res = b.call([&] { ddr2::program_drive_settings(&cfg); });
    EXPECT_EQ(res.fatal_code, ddr2::Fatal::table_index);
    EXPECT_EQ(b.lines(), Lines{"out16 0080 eeff"});
  }
}

}  // namespace
