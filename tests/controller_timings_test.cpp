// DRAM timing registers: the nineteen accesses of a populated channel, the
// channel and DIMM flags, the overrides and the frequency-dependent values.
#include <string>
#include <vector>

#include "support.hpp"

using ddr2::Ch;

namespace {

using test::Bench;

// 667 MT/s on the 1066 FSB, CL 5, tRCD/tRP 5, tRAS 15, tWR 5, tRFC 43
// clocks; one eight-bank x8 DIMM in slot 0.
ddr2::MemConfig worked_example() {
  ddr2::MemConfig cfg{};
  cfg.freq = 2;
  cfg.fsb = 0;
  cfg.cas = 2;
  cfg.trcd = 2;
  cfg.trp = 2;
  cfg.tras = 6;
  cfg.twr = 5;
  cfg.trfc = 28;
  cfg.rank_present[0] = 1;
  cfg.banks8[0] = 1;
  cfg.rank_mask[0] = 0x01;
  return cfg;
}

// Runs the step with the channel's timing block (CH 0x240..0x2A0 of both
// channels) preloaded with one byte value.
struct Run {
  sim::BootResult result;
  std::vector<std::string> lines;
};
Run run_timings(const ddr2::MemConfig& cfg, const ddr2::MemInitInput& in = {}, sim::u8 fill = 0) {
  Bench b;
  for (sim::u32 c = 0; c < 2; ++c)
    for (sim::u32 x = 0x240; x < 0x2A0; ++x) b.mc().put8(x + 0x400 * c, fill);
  Run r;
  r.result = b.call([&] { ddr2::program_dram_timings(&in, &cfg); });
  r.lines = b.lines();
  return r;
}

const std::vector<std::string> kDoneLines = {"r8 fed1402c 00", "w8 fed1402c 01"};

// Channel 0 of the worked example on registers that read 0.
const std::vector<std::string> kExampleOnZero = {
    "w16 fed14250 7b69",     "w32 fed14252 0354ac35", "w16 fed14256 5468",
    "w32 fed14258 00055d46", "w16 fed1425b 0c35", test::r(Ch::ctl_260_word, 0, 0x0000),
    test::w(Ch::ctl_260_word, 0, 0x0190), test::r(Ch::ctl_29c, 0, 0x00000000),
    test::w(Ch::ctl_29c, 0, 0x00040000), "r32 fed1424c 00000000", "w32 fed1424c 00011100",
    "w16 fed1425e 15f5", test::r(Ch::ctl_264, 0, 0x00000000), test::w(Ch::ctl_264, 0, 0x000E0000),
    test::r(Ch::ctl_268, 0, 0x00000000), test::w(Ch::ctl_268, 0, 0x000A2800),
    test::r(Ch::ctl_244, 0, 0x00000000), test::w(Ch::ctl_244, 0, 0x00040000),
    test::r(Ch::rcven_word, 0, 0x0000), test::w(Ch::rcven_word, 0, 0x0A00),
    test::r(Ch::ctl_274_byte, 0, 0x00), test::w(Ch::ctl_274_byte, 0, 0x01),
    test::w(Ch::ctl_241_word, 0, 0x0110), test::r(Ch::ctl_244, 0, 0x00040000),
    test::w(Ch::ctl_244, 0, 0x00040000), test::w(Ch::ctl_244_word, 0, 0x2310),
    "r32 fed14265 00000e00", "w32 fed14265 00000e00", "r32 fed14269 00000a28",
    "w32 fed14269 000fca28",
};

// The same on registers that read all ones: the keep masks show, and the
// odd-offset accesses read what the earlier ones left.
const std::vector<std::string> kExampleOnOnes = {
    "w16 fed14250 7b69",     "w32 fed14252 0354ac35", "w16 fed14256 5468",
    "w32 fed14258 00055d46", "w16 fed1425b 0c35", test::r(Ch::ctl_260_word, 0, 0xFFFF),
    test::w(Ch::ctl_260_word, 0, 0xFD91), test::r(Ch::ctl_29c, 0, 0xFFFFFFFF),
    test::w(Ch::ctl_29c, 0, 0xFFF5FFFF), "r32 fed1424c ffffffff", "w32 fed1424c ffff11ff",
    "w16 fed1425e 15f5", test::r(Ch::ctl_264, 0, 0xFFFFFFFF), test::w(Ch::ctl_264, 0, 0xFFCEFFFF),
    test::r(Ch::ctl_268, 0, 0xFFFFFFFF), test::w(Ch::ctl_268, 0, 0xFFCA28FF),
    test::r(Ch::ctl_244, 0, 0xFFFFFFFF), test::w(Ch::ctl_244, 0, 0xFFF7FFFF),
    test::r(Ch::rcven_word, 0, 0xFFFF), test::w(Ch::rcven_word, 0, 0xEAFF),
    test::r(Ch::ctl_274_byte, 0, 0xFF), test::w(Ch::ctl_274_byte, 0, 0xFF),
    test::w(Ch::ctl_241_word, 0, 0x0110), test::r(Ch::ctl_244, 0, 0xFFF7FFFF),
    test::w(Ch::ctl_244, 0, 0xFFF5FFFF), test::w(Ch::ctl_244_word, 0, 0x2310),
    "r32 fed14265 ffffceff", "w32 fed14265 ffffcee0", "r32 fed14269 ffffca28",
    "w32 fed14269 ffffca28",
};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The same lines moved to channel 1 (CH x + 0x400).
std::vector<std::string> on_channel1(std::vector<std::string> lines) {
  for (auto& l : lines) l.replace(l.find("fed142"), 6, "fed146");
  return lines;
}

TEST(DramTimings, WorkedExampleAccessByAccess) {
  const struct {
    sim::u8 fill;
    const std::vector<std::string>& channel0;
  } cases[] = {{0x00, kExampleOnZero}, {0xFF, kExampleOnOnes}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fill);
    auto r = run_timings(worked_example(), {}, c.fill);
    EXPECT_EQ(r.result.outcome, sim::Outcome::completed);
    EXPECT_EQ(r.lines, concat(c.channel0, kDoneLines));
  }
}

TEST(DramTimings, ChannelPopulation) {
  // Only channel 1: channel 0 is never accessed, channel 1 gets the full
  // sequence, then MC 0x2C.
  auto only1 = worked_example();
  only1.rank_present[0] = 0;
  only1.banks8[0] = 0;
  only1.rank_mask[0] = 0;
  only1.rank_present[4] = 1;
  only1.banks8[2] = 1;
  only1.rank_mask[1] = 0x01;
  EXPECT_EQ(run_timings(only1).lines, concat(on_channel1(kExampleOnZero), kDoneLines));

  // Both channels: identical values, channel 0 first.
  auto both = worked_example();
  both.rank_mask[1] = 0x01;
  EXPECT_EQ(run_timings(both).lines,
            concat(concat(kExampleOnZero, on_channel1(kExampleOnZero)), kDoneLines));

  // No rank at all: only MC 0x2C.
  ddr2::MemConfig none = worked_example();
  none.rank_present[0] = 0;
  none.rank_mask[0] = 0;
  EXPECT_EQ(run_timings(none).lines, kDoneLines);
}

// One register field of channel 0 after the step.
struct Field {
  sim::u32 offset;
  unsigned width;
  sim::u32 mask;
  sim::u32 value;  // in place
};

struct FieldCase : test::Named {
  void (*setup)(ddr2::MemConfig&, ddr2::MemInitInput&);
  std::vector<Field> fields;
};

const FieldCase kFieldCases[] = {
    {"four-bank DIMM only: bits 12:9 hold tRP, bit 21 set",
     [](ddr2::MemConfig& c, ddr2::MemInitInput&) { c.banks8[0] = 0; },
     {{0x252, 4, 0x00201E00, (1u << 21) | (5u << 9)}, {0x25B, 2, 0x1E00, 5u << 9}}},
    {"a slot without its first rank adds no eight-bank flag",
     [](ddr2::MemConfig& c, ddr2::MemInitInput&) {
       c.banks8[0] = 0;
       c.banks8[1] = 1;        // slot 1 has no first rank (rank 2)...
       c.rank_present[1] = 1;  // ...rank 1 is the second rank of slot 0
     },
     {{0x252, 4, 0x00201E00, (1u << 21) | (5u << 9)}}},
    {"an eight-bank DIMM in slot 1 sets the flag",
     [](ddr2::MemConfig& c, ddr2::MemInitInput&) {
       c.banks8[0] = 0;
       c.rank_present[2] = 1;
       c.banks8[1] = 1;
     },
     {{0x252, 4, 0x00201E00, 6u << 9}, {0x25B, 2, 0x1E00, 6u << 9}}},
    // tFAW: 37.5 ns (13 clocks at 667 MT/s) unless a present DIMM has x16
    // devices with 10 column bits, a 2 KB page: then 50 ns (17 clocks).
    {"x16 DIMM with 10 column bits: tFAW 50 ns",
     [](ddr2::MemConfig& c, ddr2::MemInitInput&) { c.x16[0] = 1, c.rank_cols[0] = 10; },
     {{0x252, 4, 0x07C00000, 17u << 22}}},
    {"x16 DIMM with 9 column bits (1 KB page): tFAW 37.5 ns",
     [](ddr2::MemConfig& c, ddr2::MemInitInput&) { c.x16[0] = 1, c.rank_cols[0] = 9; },
     {{0x252, 4, 0x07C00000, 13u << 22}}},
    {"x8 DIMM with 10 column bits (1 KB page): tFAW 37.5 ns",
     [](ddr2::MemConfig& c, ddr2::MemInitInput&) { c.rank_cols[0] = 10; },
     {{0x252, 4, 0x07C00000, 13u << 22}}},
    {"a 2 KB-page DIMM in the other channel sets 50 ns here too",
     [](ddr2::MemConfig& c, ddr2::MemInitInput&) {
       c.rank_cols[0] = 10;
       c.rank_present[6] = 1, c.x16[3] = 1, c.rank_cols[6] = 10;
     },
     {{0x252, 4, 0x07C00000, 17u << 22}}},
    {"a slot without its first rank adds no 2 KB page",
     [](ddr2::MemConfig& c, ddr2::MemInitInput&) {
       c.rank_present[1] = 1;  // the second rank of slot 0; slot 1 has no rank 2
       c.x16[1] = 1, c.rank_cols[2] = 10, c.rank_cols[3] = 10;
     },
     {{0x252, 4, 0x07C00000, 13u << 22}}},
    {"tRCD override 6 reaches both tRCD fields",
     [](ddr2::MemConfig& c, ddr2::MemInitInput& in) {
       in.trcd_override = 6;
       c.trcd = 5;
     },
     {{0x256, 2, 0xF000, 6u << 12}, {0x258, 4, 0x00FF0000, 6u << 16}}},
    {"tRP, tRAS and tRFC overrides reach their fields unchanged",
     [](ddr2::MemConfig& c, ddr2::MemInitInput& in) {
       in.trp_override = 7, c.trp = 6;
       in.tras_override = 20, c.tras = 19;
       in.trfc_override = 60, c.trfc = 59;
     },
     {{0x250, 2, 0xF800, 20u << 11},
      {0x252, 4, 0x003FFFFF, ((0xA0u | 7) << 13) | (8u << 9) | 60},
      {0x25B, 2, 0x1FFF, (8u << 9) | 60}}},
    {"CL 3: empty CL pattern and CL - 3 field",
     [](ddr2::MemConfig& c, ddr2::MemInitInput&) { c.cas = 0; },
     {{0x24C, 4, 0x0001FF00, 0},
      {test::off(Ch::ctl_29c), 4, 0x000E0000, 0},
      {test::off(Ch::ctl_264), 4, 0x003F0000, 12u << 16}}},
    {"CL 4", [](ddr2::MemConfig& c, ddr2::MemInitInput&) { c.cas = 1; },
     {{0x24C, 4, 0x0001FF00, 0x10000}, {test::off(Ch::ctl_29c), 4, 0x000E0000, 1u << 17}}},
    {"CL 6", [](ddr2::MemConfig& c, ddr2::MemInitInput&) { c.cas = 3; },
     {{0x24C, 4, 0x0001FF00, 0x12200}, {test::off(Ch::ctl_29c), 4, 0x000E0000, 3u << 17},
      {0x258, 4, 0x0000F800, 12u << 11}}},
    {"800 MT/s on the 1066 FSB: CH 0x241, tFAW, refresh, FSB clocks rounded down",
     [](ddr2::MemConfig& c, ddr2::MemInitInput&) { c.freq = 3, c.cas = 3; },
     // 14 clocks of 2.5 ns in 3.75 ns FSB clocks: 9.33
     {{test::off(Ch::ctl_241_word), 2, 0xFFFF, 0x0060}, {0x252, 4, 0x07C00000, 15u << 22},
      {test::off(Ch::ctl_268), 4, 0x003FFF00, 3120u << 8}, {test::off(Ch::rcven_word), 2, 0x1F00, 9u << 8}}},
    {"800 MT/s on the 800 FSB",
     [](ddr2::MemConfig& c, ddr2::MemInitInput&) { c.freq = 3, c.fsb = 2; },
     {{test::off(Ch::ctl_241_word), 2, 0xFFFF, 0x0050}, {test::off(Ch::rcven_word), 2, 0x1F00, 6u << 8}}},
    {"800 MT/s with a 2 KB page: tFAW 20 clocks",
     [](ddr2::MemConfig& c, ddr2::MemInitInput&) {
       c.freq = 3, c.fsb = 2, c.x16[0] = 1, c.rank_cols[0] = 10;
     },
     {{0x252, 4, 0x07C00000, 20u << 22}}},
    {"533 MT/s on the 533 FSB",
     [](ddr2::MemConfig& c, ddr2::MemInitInput&) { c.freq = 1, c.fsb = 1; },
     {{test::off(Ch::ctl_241_word), 2, 0xFFFF, 0x0110}, {0x252, 4, 0x07C00000, 10u << 22},
      {test::off(Ch::ctl_268), 4, 0x003FFF00, 2080u << 8}, {test::off(Ch::rcven_word), 2, 0x1F00, 6u << 8}}},
    {"533 MT/s with a 2 KB page: tFAW 14 clocks",
     [](ddr2::MemConfig& c, ddr2::MemInitInput&) {
       c.freq = 1, c.fsb = 1, c.x16[0] = 1, c.rank_cols[0] = 10;
     },
     {{0x252, 4, 0x07C00000, 14u << 22}}},
};

TEST(DramTimings, FieldsFollowConfiguration) {
  for (const FieldCase& fc : kFieldCases) {
    SCOPED_TRACE(fc.name);
    auto cfg = worked_example();
    ddr2::MemInitInput in{};
    fc.setup(cfg, in);
    auto r = run_timings(cfg, in);
    ASSERT_EQ(r.result.outcome, sim::Outcome::completed);
    for (const Field& f : fc.fields) {
      EXPECT_EQ(r.result.mc.get(f.offset, f.width) & f.mask, f.value) << std::hex << f.offset;
    }
  }
}

TEST(DramTimings, KeysOutsideTheTablesStopBeforeAnyAccess) {
  // A frequency index or FSB code no table has a row for: the step reads
  // nothing outside its tables and touches no register.
  const struct {
    ddr2::u8 freq, fsb;
  } cases[] = {{0, 0}, {4, 0}, {2, 4}, {2, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "freq " << int(c.freq) << " fsb " << int(c.fsb));
    auto cfg = worked_example();
    cfg.freq = c.freq;
    cfg.fsb = c.fsb;
    auto r = run_timings(cfg);
    EXPECT_EQ(r.result.outcome, sim::Outcome::fatal);
    EXPECT_EQ(r.result.fatal_code, ddr2::Fatal::table_index);
    EXPECT_EQ(r.lines, std::vector<std::string>{"out16 0080 eeff"});
  }
}

}  // namespace
