// The DRAM model's verdicts: hand-made command sequences through the
// platform helpers, and the module's own sequence on a few populations.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>

#include "ddr2/platform.hpp"
#include "sim/dram_params.hpp"
#include "ddr2/registers.hpp"
#include "support.hpp"

using ddr2::Ch;

namespace {

using sim::u32;
using sim::u8;
using test::Bench;

// The SPD bytes the model reads: 3 (row address bits) and 5 (ranks - 1).
std::vector<u8> spd_image(unsigned ranks, u8 rows = 14) {
  std::vector<u8> s(64, 0);
  // Byte 2 is the SPD memory type, and 8 stands for DDR2 SDRAM.
  s[2] = 8;
  s[3] = rows;
  // The byte holds ranks - 1, so a dual-rank DIMM stores 1; passing 0 ranks would wrap to 0xFF.
  s[5] = static_cast<u8>(ranks - 1);
  return s;
}

// One command selection in CH 0x271 of a channel and its read in a rank.
struct Op {
  u8 cmd;
  // Address within the rank. For MRS and EMRS the address lines carry the register value, so the
  // offset is the operand, with register bit 0 at offset bit 3.
  u32 offset;
};

constexpr u32 kE = 0x20;    // EMRS(1): 75 ohm
// By field: 0x38 holds burst code 3 (BL 8), 0x40 is interleaved, 0x380 holds CAS code 5, 0x800 is
// the DLL reset and 0x7000 holds 5, which means a write recovery of 6 because that code is clocks
// - 1.
constexpr u32 kM = 0x5AD8;  // MRS: CL 5, WR 6, BL 8, interleaved, DLL reset

// Twelve steps: NOP, precharge all, EMRS(2), EMRS(3), EMRS(1), MRS with DLL reset, precharge all,
// two refreshes, MRS with the reset bit cleared, EMRS(1) with OCD default (0x1C00) and EMRS(1)
// with OCD exit. The broken cases address steps by index, 0 to 11, so adding or moving one here
// means renumbering them.
std::vector<Op> good_sequence(u32 e = kE, u32 m = kM) {
  return {{0x02, 0},     {0x04, 0},          {0x28, 0}, {0x38, 0},
          {0x18, e},     {0x06, m},          {0x04, 0}, {0x0C, 0},
          {0x0C, 0},     {0x06, m & ~0x800u}, {0x18, e | 0x1C00}, {0x18, e}};
}

// Plays the steps on one rank. Ranks sit 0x8000000 apart whatever is populated, so rank 4 starts
// at 0x20000000. The channel is a separate argument and is not derived from the rank, which lets a
// test select the command in one channel and read through the other. Callers run it inside
// Bench::call.
void issue(unsigned channel, unsigned rank, const std::vector<Op>& ops) {
  for (const Op& op : ops) {
    // Selecting comes first because the read that follows is what sends the command. The last
    // selection stays in force after the loop, so a later read would repeat that command.
    Ch::command.update(channel, Ch::Command::code.in_place(op.cmd));
    (void)ddr2::dram_read32(rank * 0x8000000u | op.offset);
  }
}

// Collects the DRAM report straight from the bench's machine without booting it, so it judges just
// what the test issued.
sim::BootResult verdict(Bench& b) {
  sim::BootResult r;
  sim::report_dram(b.machine, r);
  return r;
}

// The pointer leads into r.dram, so r must outlive it; null means the report has no entry for that
// rank.
const sim::DramRankReport* find_rank(const sim::BootResult& r, unsigned rank) {
  for (const auto& rep : r.dram)
    if (rep.rank == rank) return &rep;
  return nullptr;
}

std::vector<unsigned> reported_ranks(const sim::BootResult& r) {
  std::vector<unsigned> out;
  for (const auto& rep : r.dram) out.push_back(rep.rank);
  return out;
}

// Single-rank DIMMs in slots 0 and 2: ranks 0 and 4.
sim::Board two_channel_board() {
  // A slot's first rank is twice its number, and slots 2 and 3 belong to channel 1. One rank in
  // each channel lets a test check that commands to one leave the other alone.
  sim::Board board;
  board.spd[0] = spd_image(1);
  board.spd[2] = spd_image(1);
  return board;
}

TEST(DramModel, RankCountFromSpd) {
  struct Case {
    std::optional<std::vector<u8>> spd;
    unsigned ranks;
  };
  // An empty slot, a rank count above two and an image too short to hold byte 5 each count as no
  // ranks.
  const Case cases[] = {
      {std::nullopt, 0},
      {spd_image(1), 1},
      {spd_image(2, 14), 2},
      {spd_image(2, 15), 2},
      {spd_image(2, 16), 1},  // the module uses it as a single-rank DIMM
      {spd_image(3), 0},
      {std::vector<u8>{0, 0, 8}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sim::dimm_rank_count(c.spd), c.ranks)
        << (c.spd ? fmt::format("byte 5 {}", c.spd->size() > 5 ? (*c.spd)[5] : 0) : "none");

  // The report lists exactly the present ranks; no command, no verdict.
  sim::Board board;
  // Slot 1 gives ranks 2 and 3. Slot 3 has 16 row bits, so it counts as single-rank and gives rank
  // 6 without rank 7.
  board.spd[1] = spd_image(2, 14);
  board.spd[3] = spd_image(2, 16);
  Bench b(board);
  const auto r = verdict(b);
  EXPECT_EQ(reported_ranks(r), (std::vector<unsigned>{2, 3, 6}));
  EXPECT_FALSE(r.dram_checked);
  for (const auto& rep : r.dram) {
    EXPECT_FALSE(rep.initialised);
    EXPECT_TRUE(rep.violations.empty());
  }
}

// Decodes several register pairs back from the issued offsets. Termination comes from two EMRS(1)
// bits: 0x20 alone is 75 ohm, 0x200 alone 150, both 50, neither off. For 0x29D8 the CAS field is
// 0x180, code 3, and the write recovery field 0x2000, code 2, so 3 clocks.
TEST(DramModel, GoodSequenceReportsModeRegisters) {
  struct Case {
    u32 e, m;
    unsigned cl, wr;
    const char* termination;
  };
  const Case cases[] = {
      {0x20, 0x5AD8, 5, 6, "75"},
      {0x000, 0x29D8, 3, 3, "off"},
      {0x200, 0x1B58, 6, 2, "150"},
      {0x220, 0x3A58, 4, 4, "50"},
      {0x20, 0x7AD8, 5, 8, "75"},  // the highest write recovery code, 8 clocks
  };
  for (const Case& c : cases) {
    Bench b(two_channel_board());
    b.call([&] { issue(1, 4, good_sequence(c.e, c.m)); });
    const auto r = verdict(b);
    EXPECT_TRUE(r.dram_checked);
    const auto* rep = find_rank(r, 4);
    ASSERT_NE(rep, nullptr);
    EXPECT_TRUE(rep->initialised) << fmt::format("{:x} {:x}", c.e, c.m);
    EXPECT_TRUE(rep->violations.empty()) << fmt::format("{}", fmt::join(rep->violations, "; "));
    EXPECT_EQ(rep->cas_latency, c.cl);
    EXPECT_EQ(rep->burst_length, 8u);
    EXPECT_EQ(rep->write_recovery, c.wr);
    EXPECT_EQ(rep->termination, c.termination);
    // Rank 0 saw nothing.
    EXPECT_FALSE(find_rank(r, 0)->initialised);
  }
}

struct BrokenCase : test::Named {
  // Edits a fresh copy of the good sequence, so indices refer to its unmodified order until the
  // lambda itself erases or inserts.
  std::function<void(std::vector<Op>&)> change;
  const char* violation;  // part of the expected verdict
  unsigned rank = 0;
  // Has to match the channel that decodes the rank, 0 for ranks 0 to 3, unless the mismatch is
  // what the case tests.
  unsigned select_channel = 0;  // channel whose CH 0x271 the commands go to
};

class DramModelBroken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(DramModelBroken, IsReported) {
  const BrokenCase& bc = GetParam();
  std::vector<Op> ops = good_sequence();
  bc.change(ops);
  Bench b(two_channel_board());
  b.call([&] { issue(bc.select_channel, bc.rank, ops); });
  const auto r = verdict(b);
  const auto* rep = find_rank(r, bc.rank);
  // Holds for the absent ranks 1 and 2 as well: a rank that was addressed gets an entry even
  // though no DIMM provides it.
  ASSERT_NE(rep, nullptr);
  EXPECT_FALSE(rep->initialised);
  // A substring of one violation is enough, since a single change may upset more than one rule.
  const bool found = std::any_of(rep->violations.begin(), rep->violations.end(),
                                 [&](const std::string& v) { return v.find(bc.violation) != std::string::npos; });
  EXPECT_TRUE(found) << "violations: " << fmt::format("{}", fmt::join(rep->violations, "; "));
}

// Changes both MRS steps alike, so the bad field is what gets reported and not a disagreement
// between the two; the DLL reset bit keeps its difference. For CasLatency2, 0x5AD8 with 0x380
// cleared is 0x5858, and setting 0x100 gives 0x5958, CAS code 2.
void set_mrs(std::vector<Op>& ops, u32 clear, u32 set) {
  for (size_t i : {5u, 9u}) ops[i].offset = (ops[i].offset & ~clear) | set;
}

// Insertions at index 6 land right after the first MRS, in the middle of the sequence. Erasing
// step 8 leaves one refresh, so the violation is noticed at the MRS that follows it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DramModelBroken,
    ::testing::Values(
        BrokenCase{"MissingDllReset", [](auto& o) { o[5].offset &= ~0x800u; }, "DLL reset missing"},
        BrokenCase{"DllResetInSecondMrs", [](auto& o) { o[9].offset |= 0x800; },
                   "second MRS still resets the DLL"},
        BrokenCase{"Emrs3BeforeEmrs2", [](auto& o) { std::swap(o[2], o[3]); },
                   "wrong order: EMRS(2) missing before this EMRS(3)"},
        BrokenCase{"NoFirstPrecharge", [](auto& o) { o.erase(o.begin() + 1); },
                   "wrong order: precharge all missing before this EMRS(2)"},
        BrokenCase{"OneRefresh", [](auto& o) { o.erase(o.begin() + 8); },
                   "second refresh missing before this MRS"},
        BrokenCase{"BurstLength4", [](auto& o) { set_mrs(o, 0x38, 0x10); }, "burst length 4"},
        BrokenCase{"SequentialBurst", [](auto& o) { set_mrs(o, 0x40, 0); }, "sequential burst"},
        BrokenCase{"CasLatency2", [](auto& o) { set_mrs(o, 0x380, 0x100); },
                   "CAS latency code 2"},
        BrokenCase{"WriteRecoveryReserved", [](auto& o) { set_mrs(o, 0x7000, 0); },
                   "write recovery code 0"},
        BrokenCase{"DllDisabled", [](auto& o) { o[4].offset |= 0x08; }, "disables the DLL"},
        BrokenCase{"AdditiveLatency", [](auto& o) { o[4].offset |= 0x40; }, "additive latency 1"},
        BrokenCase{"NoOcdDefault", [](auto& o) { o[10].offset = kE; }, "OCD default (111)"},
        BrokenCase{"NoOcdExit", [](auto& o) { o.pop_back(); },
                   "incomplete: EMRS(1) with OCD exit"},
        BrokenCase{"NopInTheMiddle", [](auto& o) { o.insert(o.begin() + 6, Op{0x02, 0}); },
                   "NOP in the middle"},
        BrokenCase{"DataReadMidSequence", [](auto& o) { o.insert(o.begin() + 6, Op{0x0E, 0}); },
                   "before the initialisation sequence finished"},
        BrokenCase{"NoCommandSelected", [](auto& o) { o.insert(o.begin() + 6, Op{0x00, 0}); },
                   "selects no DRAM command"},
        BrokenCase{"CommandAfterCompletion", [](auto& o) { o.push_back(Op{0x06, kM}); },
                   "MRS after the initialisation sequence was complete"},
        BrokenCase{"CommandToAbsentRank", [](auto&) {}, "NOP to an absent rank", 1},
        BrokenCase{"DataReadFromAbsentRank", [](auto& o) { o = {Op{0x1E, 0}}; },
                   "from an absent rank", 2},
        // Rank 4 decodes CH 0x271 of channel 1 (MC 0x671), still 0 here.
        BrokenCase{"SelectedInTheOtherChannel", [](auto&) {}, "selects no DRAM command", 4, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DramModel, DataReadsAfterInitialisation) {
  sim::Board board = two_channel_board();
  board.dram.read_data = 0x12345678;
  Bench b(board);
  b.call([] {
    issue(0, 0, good_sequence());
    // Without this the selection would still be EMRS(1) from the last step, and the read below
    // would count as a further command instead of returning data.
    Ch::command.set(0, Ch::Command::code_low);  // normal operation, as after the channel setup
    (void)ddr2::dram_read32(0x40);
  });
  EXPECT_EQ(b.lines().back(), "r32 00000040 12345678");
  const auto r = verdict(b);
  const auto* rep = find_rank(r, 0);
  ASSERT_NE(rep, nullptr);
  EXPECT_TRUE(rep->initialised);
  EXPECT_TRUE(rep->violations.empty());
}

TEST(DramModel, ModeRegistersSurviveOnlyAResume) {
  struct Case {
    sim::ResetKind kind;
    bool kept;
  };
  for (const Case c : {Case{sim::ResetKind::power_cycle, false}, Case{sim::ResetKind::full, false},
                       Case{sim::ResetKind::warm, false}, Case{sim::ResetKind::resume, true}}) {
    // A new bench for each kind, so registers kept by one reset can't leak into the next case.
    Bench b(two_channel_board());
    b.call([] { issue(0, 0, good_sequence()); });
    b.machine.reset(c.kind);
    const auto r = verdict(b);
    const auto* rep = find_rank(r, 0);
    ASSERT_NE(rep, nullptr);
    EXPECT_EQ(rep->initialised, c.kept) << sim::reset_kind_name(c.kind);
    EXPECT_EQ(rep->cas_latency.has_value(), c.kept);
    // An empty string means no mode register is known, which differs from "off", a decoded
    // setting.
    EXPECT_EQ(rep->termination, c.kept ? "75" : "");
  }
}

TEST(DramModel, ResumeBootWithoutCommandsHasNoViolations) {
  Bench b(two_channel_board());
  b.call([] {
    issue(0, 0, good_sequence());
    auto partial = good_sequence();
    // Keeps the steps up to the first EMRS(1), so rank 4 has started but never saw an MRS.
    partial.resize(5);
    issue(1, 4, partial);  // left in the middle, as by a fatal stop
  });
  const sim::BootResult r = b.machine.boot(sim::BootKind::resume);
  // The resume boot sends no commands of its own, so there is nothing to judge, and the
  // half-finished sequence from before it must not be charged to this boot.
  EXPECT_FALSE(r.dram_checked);
  EXPECT_EQ(reported_ranks(r), (std::vector<unsigned>{0, 4}));
  for (const auto& rep : r.dram)
    EXPECT_TRUE(rep.violations.empty()) << rep.rank << ": " << fmt::format("{}", fmt::join(rep.violations, "; "));
  EXPECT_TRUE(find_rank(r, 0)->initialised);
}

// The module's own sequence on the boards of the command-sequence examples.
struct PopulationCase : test::Named {
  std::vector<std::pair<unsigned, std::vector<u8>>> dimms;  // slot, SPD
  ddr2::MemConfig cfg;
  // Doubles as the list of ranks the report must contain, in this order.
  std::vector<std::pair<unsigned, const char*>> termination;  // rank, ohm
};

ddr2::MemConfig config_for(const std::vector<std::pair<unsigned, unsigned>>& slot_code,
                           ddr2::u8 freq, ddr2::u8 cas, ddr2::u8 twr) {
  // slot_code: slot and population code (0 standing for a dual-rank x16 DIMM).
  ddr2::MemConfig cfg{};
  cfg.freq = freq;
  cfg.cas = cas;
  cfg.twr = twr;
  for (auto [slot, code] : slot_code) {
    // Codes 0 and 2 are dual-rank, 1 and 3 single-rank.
    const bool dual = code == 0 || code == 2;
    // Two bits per slot, one entry per channel: code 2 in slot 0 and code 1 in slot 1 give 2 | 1
    // << 2 = 6. Code 0 leaves the bits as an empty slot has them, so rank_present is what tells
    // the two apart.
    cfg.dimm_codes[slot / 2] |= static_cast<u8>(code << (2 * (slot % 2)));
    cfg.rank_present[2 * slot] = 1;
    cfg.rank_present[2 * slot + 1] = dual ? 1 : 0;
    cfg.dual_rank[slot] = dual ? 1 : 0;
  }
  return cfg;
}

class DramModelModule : public ::testing::TestWithParam<PopulationCase> {};

// Runs the module's own sequence and holds it to the same rules as the hand-made ones. The SPD
// images and the config describe the population separately and must agree, as the model reads the
// first and the module is given the second.
TEST_P(DramModelModule, SequenceIsValidOnEveryPresentRank) {
  const PopulationCase& pc = GetParam();
  sim::Board board;
  for (const auto& [slot, spd] : pc.dimms) board.spd[slot] = spd;
  Bench b(board);
  auto out = b.call([&] { ddr2::dram_init_sequence(&pc.cfg); });
  // Stops here if the sequence did not finish, because the report would then describe a partial
  // run.
  ASSERT_EQ(out.outcome, sim::Outcome::completed);
  const auto r = verdict(b);
  EXPECT_TRUE(r.dram_checked);
  std::vector<unsigned> expected_ranks;
  for (const auto& t : pc.termination) expected_ranks.push_back(t.first);
  EXPECT_EQ(reported_ranks(r), expected_ranks);
  for (const auto& [rank, ohm] : pc.termination) {
    const auto* rep = find_rank(r, rank);
    ASSERT_NE(rep, nullptr);
    EXPECT_TRUE(rep->initialised) << rank;
    EXPECT_TRUE(rep->violations.empty()) << rank << ": " << fmt::format("{}", fmt::join(rep->violations, "; "));
    // cfg.cas is a code starting at CL 3, so 2 means CL 5, while cfg.twr is compared as plain
    // clocks.
    EXPECT_EQ(rep->cas_latency, pc.cfg.cas + 3u);
    EXPECT_EQ(rep->burst_length, 8u);
    EXPECT_EQ(rep->write_recovery, unsigned{pc.cfg.twr});
    EXPECT_EQ(rep->termination, ohm) << rank;
  }
}

// The four-DIMM cases share one population and differ in speed and timing: with freq 1 the
// dual-rank DIMMs expect 150 ohm and the single-rank ones 75, with freq 3 all expect 50. Ranks 3
// and 5 are missing because slots 1 and 2 hold single-rank DIMMs.
INSTANTIATE_TEST_SUITE_P(
    Cases, DramModelModule,
    ::testing::Values(
        PopulationCase{"SingleRankX8Slot0", {{0, spd_image(1)}}, config_for({{0, 1}}, 3, 2, 6),
                       {{0, "75"}}},
        PopulationCase{"DualRankX8Slot1", {{1, spd_image(2)}}, config_for({{1, 2}}, 3, 2, 6),
                       {{2, "75"}, {3, "75"}}},
        PopulationCase{"SingleRankSlot2", {{2, spd_image(1)}}, config_for({{2, 1}}, 2, 1, 4),
                       {{4, "75"}}},
        PopulationCase{"DualRankX16Slot0", {{0, spd_image(2)}}, config_for({{0, 0}}, 3, 3, 5),
                       {{0, "off"}, {1, "off"}}},
        PopulationCase{"FourDimmsAt533",
                       {{0, spd_image(2)}, {1, spd_image(1)}, {2, spd_image(1)}, {3, spd_image(2)}},
                       config_for({{0, 2}, {1, 1}, {2, 3}, {3, 2}}, 1, 0, 3),
                       {{0, "150"}, {1, "150"}, {2, "75"}, {4, "75"}, {6, "150"}, {7, "150"}}},
        PopulationCase{"FourDimmsAt800",
                       {{0, spd_image(2)}, {1, spd_image(1)}, {2, spd_image(1)}, {3, spd_image(2)}},
                       config_for({{0, 2}, {1, 1}, {2, 3}, {3, 2}}, 3, 3, 6),
                       {{0, "50"}, {1, "50"}, {2, "50"}, {4, "50"}, {6, "50"}, {7, "50"}}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
