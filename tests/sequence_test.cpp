// The programming sequence's own decisions: warm start, resets, skip rules.
#include "ddr2/sequence_registers.hpp"
#include "support.hpp"

using ddr2::Ch;
using ddr2::D31f0;
using ddr2::Mc;
using ddr2::SeqRegs;

namespace {

using test::Bench;

struct SeqSetup {
  std::vector<unsigned> slots = {0, 2};  // the slots holding a DIMM
  sim::u32 f14 = 0;                  // MC 0xF14 at entry
  sim::u16 save = 0;                 // MC 0xA0C/0xA0D at entry
  sim::u8 c20 = 0;                   // MC 0xC20 at entry
  sim::u8 hb_revision = 2;
  ddr2::u8 boot_mode = 0;
  ddr2::u8 alt_mode_select = 0;
  std::array<sim::u32, 2> ch248{};   // CH 0x248 at entry
  sim::u16 c1c = 0;                  // MC 0xC1C at entry
};

struct SeqRun {
  sim::BootResult result;
  ddr2::MemConfig cfg{};
  std::vector<std::string> lines;
  std::vector<std::string> all;      // every access of the sequence
  std::vector<sim::u8> progress;
};

// Registers the sequence itself owns.
bool sequence_register(const sim::Access& a) {
  if (a.kind == sim::Access::in || a.kind == sim::Access::out) return a.addr == 0xCF9 || a.addr == 0x84;
  const sim::u32 owned[] = {test::addr(SeqRegs::warm_status), test::addr(SeqRegs::rcven_save_ch0),
                            test::addr(SeqRegs::rcven_save_ch0.plus(1)), test::addr(SeqRegs::reset_done),
                            test::addr(Mc::seq_flag), test::addr(D31f0::pmcon2),
                            test::addr(D31f0::pmcon3)};
  return std::find(std::begin(owned), std::end(owned), a.addr) != std::end(owned);
}

// What the SPD path gives for single-rank x8 1 GB DDR2-800 DIMMs in the
// given slots (slots 0 and 1 on channel 0, 2 and 3 on channel 1; the DIMM in
// slot s holds rank 2s).
ddr2::MemConfig one_rank_dimms(const std::vector<unsigned>& slots) {
  ddr2::MemConfig cfg{};
  cfg.freq = 3;
  cfg.fsb = 2;
  cfg.cas = 2;
  cfg.trcd = cfg.trp = 2;
  cfg.tras = 9;
  cfg.twr = 6;
  cfg.trfc = 36;
  cfg.trrd = cfg.trtp = cfg.twtr = 3;
  for (unsigned slot : slots) {
    const unsigned c = slot / 2, rank = 2 * slot, within = rank % 4;
    cfg.rank_present[rank] = 1;
    cfg.rank_mask[c] = static_cast<ddr2::u8>(cfg.rank_mask[c] | 1u << within);
    cfg.geom[c] |= 0x86u << (8 * within);
    cfg.dimm_codes[c] = static_cast<ddr2::u8>(cfg.dimm_codes[c] | 1u << (2 * (slot % 2)));
    cfg.rank_rows[rank] = 14;
    cfg.rank_cols[rank] = 10;
    cfg.banks8[slot] = 1;
  }
  return cfg;
}

SeqRun run_sequence(const SeqSetup& s) {
  sim::Board board;
  board.hb_revision = s.hb_revision;
  Bench b(board);
  b.mc().put32(test::off(SeqRegs::warm_status), s.f14);
  b.mc().put16(test::off(SeqRegs::rcven_save_both), s.save);
  b.mc().put8(test::off(SeqRegs::reset_done), s.c20);
  b.mc().put16(test::off(SeqRegs::clock_ctl), s.c1c);
  for (unsigned c = 0; c < 2; ++c) b.mc().put32(test::off(Ch::rcven, c), s.ch248[c]);
  b.machine.d31f0().put8(test::off(D31f0::pmcon2), 0x80);  // set at entry by mem_init
  SeqRun run;
  run.cfg = one_rank_dimms(s.slots);
  ddr2::MemInitInput in{};
  in.alt_mode_select = s.alt_mode_select;
  run.result = b.call([&] { ddr2::program_controller(&in, s.boot_mode, &run.cfg); });
  run.lines = b.lines_matching(sequence_register);
  run.all = b.lines();
  run.progress = run.result.progress;
  return run;
}

bool has(const std::vector<std::string>& lines, const std::string& l) {
  return std::find(lines.begin(), lines.end(), l) != lines.end();
}

// The accesses between two progress codes, both excluded.
std::vector<std::string> between(const std::vector<std::string>& lines, sim::u8 from, sim::u8 to) {
  auto first = std::find(lines.begin(), lines.end(), fmt::format("out8 0080 {:02x}", from));
  auto last = std::find(first, lines.end(), fmt::format("out8 0080 {:02x}", to));
  if (first == lines.end() || last == lines.end()) return {"missing progress codes"};
  return {first + 1, last};
}

TEST(Sequence, ColdBootWritesEveryProgressCodeInOrder) {
  auto run = run_sequence({});
  const std::vector<sim::u8> expected = {0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29,
                                         0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
                                         0x38, 0x39, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45};
  EXPECT_EQ(run.progress, expected);
  EXPECT_EQ(run.result.outcome, sim::Outcome::completed);
  EXPECT_EQ(run.cfg.warm_start, 0);
  EXPECT_TRUE(run.result.reset_requests.empty());
  // Channel-done bits set; the in-progress bit is left for mem_init to
  // clear once the call is over.
  EXPECT_EQ(run.result.mc.get32(test::off(SeqRegs::warm_status)) & 3, 3u);
  EXPECT_EQ(run.result.d31f0.get8(test::off(D31f0::pmcon2)) & 0x80, 0x80);
  EXPECT_EQ(run.result.mc.get8(test::off(Mc::seq_flag)) & 0x80, 0x80);
}

TEST(Sequence, WarmStatusWithoutSavedSettingTrainsAsCold) {
  // Bit 8 set, no saved receive-enable setting, channel 0 not done: cold
  // training, and the reset of the done-bit rule is still requested.
  auto run = run_sequence({.f14 = 0x102, .save = 0xE0E0});
  EXPECT_EQ(run.cfg.warm_start, 0);
  ASSERT_EQ(run.result.reset_requests.size(), 1u);
  EXPECT_EQ(run.result.reset_requests[0].value, 0x0E);
  EXPECT_EQ(run.result.reset_requests[0].last_progress, 0x22);
}

TEST(Sequence, WarmStartResetRuleOnChannelOneOnly) {
  // A DIMM only on channel 1, its done bit clear, reset-done bit clear.
  auto run = run_sequence({.slots = {2}, .f14 = 0x101, .save = 0x0500});
  EXPECT_EQ(run.cfg.warm_start, 1);
  ASSERT_EQ(run.result.reset_requests.size(), 1u);
  EXPECT_TRUE(has(run.lines, test::w(D31f0::pmcon3, 0x08)));
  EXPECT_TRUE(has(run.lines, test::w(D31f0::pmcon2, 0x00)));
  // The sequence goes on with progress 0x23 after the request.
  const auto& p = run.progress;
  EXPECT_EQ(std::vector<sim::u8>(p.begin(), p.begin() + 2), (std::vector<sim::u8>{0x22, 0x23}));
  EXPECT_EQ(run.result.reset_requests[0].last_progress, 0x22);

  auto done = run_sequence({.slots = {2}, .f14 = 0x101, .save = 0x0500, .c20 = 1});
  EXPECT_TRUE(done.result.reset_requests.empty());
  auto ok = run_sequence({.slots = {2}, .f14 = 0x102, .save = 0x0500});
  EXPECT_TRUE(ok.result.reset_requests.empty());
}

// The reset rule and the restore of a warm start for a DIMM in each slot
// alone: a channel holds a DIMM when either of its slots does, and only a
// populated channel whose done bit is clear asks for the reset; the restore
// marks the populated channel done in CH 0x5F4 whichever of its slots holds
// the DIMM.
TEST(Sequence, WarmStartRulesForADimmInEachSlot) {
  for (unsigned slot = 0; slot < 4; ++slot) {
    const unsigned own = slot / 2;
    // Done bits: none, only the populated channel's, only the other one's.
    for (const sim::u32 done : {0u, 1u << own, 1u << (1 - own)}) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << ", done bits " << done);
      auto run = run_sequence({.slots = {slot}, .f14 = 0x100 | done, .save = 0x0505});
      ASSERT_EQ(run.result.outcome, sim::Outcome::completed) << run.result.detail;
      EXPECT_EQ(run.cfg.warm_start, 1);
      const bool reset = (done & (1u << own)) == 0;
      ASSERT_EQ(run.result.reset_requests.size(), reset ? 1u : 0u);
      if (reset) {
        EXPECT_EQ(run.result.reset_requests[0].last_progress, 0x22);
      }
      for (unsigned c = 0; c < 2; ++c)
        EXPECT_EQ(run.result.mc.get8(test::off(Ch::rcven_ctl, c)) & 1, c == own ? 1 : 0) << "channel " << c;
    }
  }
}

TEST(Sequence, WarmStartRestoresSavedSettingAndSkipsTraining) {
  auto run = run_sequence({.slots = {2}, .f14 = 0x103, .save = 0x0700});
  EXPECT_EQ(run.cfg.warm_start, 1);
  EXPECT_EQ(Ch::Rcven::saved.get(run.result.mc.get32(test::off(Ch::rcven, 1))), 7u);
  EXPECT_EQ(run.result.mc.get8(test::off(Ch::rcven_ctl, 1)) & 1, 1);
  EXPECT_EQ(run.result.mc.get8(test::off(Ch::rcven_ctl)) & 1, 0);  // channel 0 unpopulated
  // No closing writes on a warm start: MC 0x1F0 never touched by the sequence.
  EXPECT_EQ(run.result.mc.get16(test::off(Mc::io_ctl)), 0);
}

TEST(Sequence, ColdBootSavesReceiveEnableCoarse) {
  Bench b;
  b.mc().put8(test::off(SeqRegs::rcven_save_ch0), 0xE0);  // bits 7:5 of the save bytes are kept
  b.mc().put8(test::off(SeqRegs::rcven_save_ch0.plus(1)), 0xA0);
  ddr2::MemConfig cfg = one_rank_dimms({0, 2});
  ddr2::MemInitInput in{};
  auto r = b.call([&] { ddr2::program_controller(&in, 0, &cfg); });
  ASSERT_EQ(r.outcome, sim::Outcome::completed) << r.detail;
  for (unsigned c = 0; c < 2; ++c) {
    const sim::u8 coarse = static_cast<sim::u8>((b.mc().get32(test::off(Ch::rcven, c)) >> 16) & 0x1F);
    EXPECT_NE(coarse, 0);
    EXPECT_EQ(b.mc().get8(test::off(SeqRegs::rcven_save_ch0.plus(c))), (c == 0 ? 0xE0 : 0xA0) | coarse);
  }
  // For each channel: CH 0x248 read, then the save byte read and written.
  auto saves = b.lines_matching([](const sim::Access& a) {
    return a.addr == test::addr(SeqRegs::rcven_save_ch0) || a.addr == test::addr(SeqRegs::rcven_save_ch0.plus(1));
  });
  ASSERT_GE(saves.size(), 4u);
  EXPECT_EQ(saves[saves.size() - 4].substr(0, 12), "r8 fed14a0c ");
  EXPECT_EQ(saves[saves.size() - 3].substr(0, 12), "w8 fed14a0c ");
  EXPECT_EQ(saves[saves.size() - 2].substr(0, 12), "r8 fed14a0d ");
  EXPECT_EQ(saves[saves.size() - 1].substr(0, 12), "w8 fed14a0d ");
}

TEST(Sequence, AltModeFromInputAndResumePort84) {
  for (ddr2::u8 sel : {ddr2::u8{1}, ddr2::u8{2}, ddr2::u8{3}}) {
    auto run = run_sequence({.alt_mode_select = sel});
    EXPECT_EQ(run.cfg.alt_mode, sel == 2 ? 1 : 0);
  }
  auto resume = run_sequence({.boot_mode = 1});
  EXPECT_EQ(resume.lines.front(), "out8 0084 21");
  EXPECT_EQ(resume.result.progress.front(), 0x22);
}

TEST(Sequence, RevisionZeroWarmStartResetsOnce) {
  // First pass: reset-done clear -> set it, reset with 0x06 and wait.
  auto first = run_sequence({.f14 = 0x103, .save = 0x0505, .hb_revision = 0});
  EXPECT_EQ(first.result.outcome, sim::Outcome::reset_wait);
  ASSERT_EQ(first.result.reset_requests.size(), 1u);
  EXPECT_EQ(first.result.reset_requests[0].value, 0x06);
  EXPECT_EQ(first.result.last_progress, 0x37);
  EXPECT_EQ(first.result.mc.get8(test::off(SeqRegs::reset_done)) & 1, 1);
  EXPECT_EQ(first.result.mc.get8(test::off(Mc::seq_flag)) & 0x80, 0);
  EXPECT_EQ(first.result.d31f0.get8(test::off(D31f0::pmcon2)) & 0x80, 0);
  // Second pass: the bit is set -> proceed and clear it.
  auto second = run_sequence({.f14 = 0x103, .save = 0x0505, .c20 = 1, .hb_revision = 0});
  EXPECT_EQ(second.result.outcome, sim::Outcome::completed);
  EXPECT_EQ(second.result.mc.get8(test::off(SeqRegs::reset_done)) & 1, 0);
  // Any other revision leaves the reset-done bit alone.
  auto other = run_sequence({.f14 = 0x103, .save = 0x0505, .c20 = 1, .hb_revision = 1});
  EXPECT_EQ(other.result.mc.get8(test::off(SeqRegs::reset_done)), 1);
  EXPECT_TRUE(other.result.reset_requests.empty());
}

// The warm-start decision and both resets, access by access: the done-bit
// reset goes on to progress 0x23, the revision-0 reset waits for good.
TEST(Sequence, WarmStartResetsInOrder) {
  auto run = run_sequence({.f14 = 0x102, .save = 0x0505, .hb_revision = 0});
  EXPECT_EQ(run.result.outcome, sim::Outcome::reset_wait);
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           // Sequence flag, warm-start status, save bytes, reset-done
                           // bit, then the reset a channel not done asks for.
                           test::r(Mc::seq_flag, 0x00), test::w(Mc::seq_flag, 0x00),
                           "r32 fed14f14 00000102", "r16 fed14a0c 0505", "r8 fed14c20 00",
                           test::r(D31f0::pmcon3, 0x00), test::w(D31f0::pmcon3, 0x08),
                           test::r(D31f0::pmcon2, 0x80), test::w(D31f0::pmcon2, 0x00),
                           "out8 0cf9 0e", "r32 fed14f14 00000102", "w32 fed14f14 00000103",
                           // The revision-0 warm-start reset.
                           "r8 fed14c20 00", test::r(Mc::seq_flag, 0x00),
                           test::w(Mc::seq_flag, 0x00), test::r(D31f0::pmcon2, 0x00),
                           test::w(D31f0::pmcon2, 0x00), "r8 fed14c20 00", "w8 fed14c20 01",
                           "out8 0cf9 06"}));
  EXPECT_EQ(run.all.back(), "out8 0cf9 06");
}

// On a warm start the saved coarse setting goes back into CH 0x248 of both
// channels, other bits kept; only a populated channel gets its bit 0 set.
TEST(Sequence, WarmStartRestoreAccessesInOrder) {
  auto run = run_sequence(
      {.slots = {2}, .f14 = 0x103, .save = 0x0700, .ch248 = {0x00000000, 0xFFFF0000}});
  ASSERT_EQ(run.result.outcome, sim::Outcome::completed) << run.result.detail;
  EXPECT_EQ(between(run.all, 0x38, 0x39),
            (std::vector<std::string>{"r8 fed14a0c 00", test::r(Ch::rcven, 0, 0x00000000),
                                      test::w(Ch::rcven, 0, 0x00000000), "r8 fed14a0d 07",
                                      test::r(Ch::rcven, 1, 0xFFFF0600),
                                      test::w(Ch::rcven, 1, 0xFFE70600),
                                      test::r(Ch::rcven_ctl, 1, 0x00),
                                      test::w(Ch::rcven_ctl, 1, 0x01)}));
}

// The sequence's own accesses between the steps: the clock set-up bit, the
// compensation wait and its result, the map bit before the final channel
// settings and the closing writes of a cold start; after the last progress
// code nothing (the entry clears the in-progress bit, after the CMOS save of
// a full boot). A warm start leaves out the wait, the result and the cold
// start's closing writes.
TEST(Sequence, OwnAccessesBetweenTheSteps) {
  using test::r;
  using test::w;
  using Lines = std::vector<std::string>;
  const Lines clock = {r(SeqRegs::clock_ctl, 0x1234), w(SeqRegs::clock_ctl, 0x9234)};

  auto cold = run_sequence({.c1c = 0x1234});
  ASSERT_EQ(cold.result.outcome, sim::Outcome::completed) << cold.result.detail;
  EXPECT_EQ(between(cold.all, 0x26, 0x27), clock);
  // Three busy reads of the model's compensation cycle, then the result: a
  // difference of 0 on both channels changes no group, and bits 7 and 1.
  EXPECT_EQ(between(cold.all, 0x33, 0x34),
            (Lines{r(Mc::comp_ctl_byte, 0x01), r(Mc::comp_ctl_byte, 0x01), r(Mc::comp_ctl_byte, 0x01),
                   r(Mc::comp_ctl_byte, 0x00), r(32, test::ch(0, 0x4A8), 0), r(32, test::ch(1, 0x4A8), 0),
                   r(Mc::comp_ctl_byte, 0x00), w(Mc::comp_ctl_byte, 0x82)}));
  const Lines finish = between(cold.all, 0x42, 0x43);
  ASSERT_GE(finish.size(), 2u);
  EXPECT_EQ(Lines(finish.begin(), finish.begin() + 2), (Lines{r(Mc::map_ctl, 0x02), w(Mc::map_ctl, 0x02)}));
  EXPECT_EQ(between(cold.all, 0x43, 0x44),
            (Lines{r(Mc::comp_ctl_byte, 0x82), w(Mc::comp_ctl_byte, 0x80), r(Mc::comp_ctl_byte, 0x80),
                   r(Mc::io_ctl, 0x8000), w(Mc::io_ctl, 0x9000), r(Mc::seq_flag, 0x00), w(Mc::seq_flag, 0x80),
                   r(Mc::comp_ctl_byte, 0x80), w(Mc::comp_ctl_byte, 0x82)}));
  const auto last = std::find(cold.all.begin(), cold.all.end(), "out8 0080 45");
  EXPECT_EQ(Lines(last + 1, cold.all.end()), Lines{});

  auto warm = run_sequence({.f14 = 0x103, .save = 0x0505, .c1c = 0x1234});
  ASSERT_EQ(warm.result.outcome, sim::Outcome::completed) << warm.result.detail;
  ASSERT_EQ(warm.cfg.warm_start, 1);
  EXPECT_EQ(between(warm.all, 0x26, 0x27), clock);
  EXPECT_TRUE(between(warm.all, 0x33, 0x34).empty());
  EXPECT_EQ(between(warm.all, 0x43, 0x44),
            (Lines{r(Mc::seq_flag, 0x00), w(Mc::seq_flag, 0x80), r(Mc::comp_ctl_byte, 0x00),
                   w(Mc::comp_ctl_byte, 0x82)}));
  const auto warm_last = std::find(warm.all.begin(), warm.all.end(), "out8 0080 45");
  EXPECT_EQ(Lines(warm_last + 1, warm.all.end()), Lines{});
}

// The resume path writes 0x21 to port 0x84 first and issues no DRAM
// command; the full path does.
TEST(Sequence, ResumeSkipsOnlyTheDramCommands) {
  auto resume = run_sequence({.boot_mode = 1});
  ASSERT_EQ(resume.result.outcome, sim::Outcome::completed) << resume.result.detail;
  ASSERT_GE(resume.all.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(resume.all.begin(), resume.all.begin() + 2),
            (std::vector<std::string>{"out8 0084 21", "out8 0080 22"}));
  EXPECT_TRUE(between(resume.all, 0x36, 0x37).empty());
  auto cold = run_sequence({});
  EXPECT_FALSE(has(cold.all, "out8 0084 21"));
  EXPECT_FALSE(between(cold.all, 0x36, 0x37).empty());
}

}  // namespace
