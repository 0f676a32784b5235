// Several boots on one machine: the warm-start and reset rules of the
// programming sequence against the platform's reset model.
#include "boot_support.hpp"
#include "support.hpp"

using ddr2::Ch;
using ddr2::D31f0;
using ddr2::Hb;
using ddr2::Mc;

namespace {

using sim::BootKind;
using sim::Outcome;

using test::describe;


sim::Poke poke(unsigned boot, sim::u32 offset, unsigned width, sim::u32 and_mask, sim::u32 or_mask) {
  sim::Poke p;
  p.boot = boot;
  p.region = sim::Region::mc;
  p.offset = offset;
  p.width = width;
  p.and_mask = and_mask;
  p.or_mask = or_mask;
  return p;
}

// What each kind of reset keeps of the state the module leaves behind.
TEST(ResetModel, EachKindKeepsItsState) {
  struct Case {
    sim::ResetKind kind;
    bool pm_kept;    // D31F0 0xA2 and 0xA4
    bool warm;       // MC 0xF14 bit 8 set, done bits, save bytes, reset-done bit kept
  } cases[] = {
      {sim::ResetKind::power_cycle, false, false},
      {sim::ResetKind::full, true, false},
      {sim::ResetKind::warm, true, true},
      {sim::ResetKind::resume, true, false},
      {sim::ResetKind::power_loss, true, false},
  };
  const std::array<sim::u8, 16> block = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (const Case& c : cases) {
    sim::Board board;
    board.hb_revision = 5;
    sim::Machine m(board);
    m.set_cmos_block(block);
    m.mc().put32(0xF14, 0x00000003);
    m.mc().put16(0xA0C, 0x1F1F);
    m.mc().put8(0xC20, 0xFF);    // only bit 0 is the reset-done bit
    m.mc().put8(test::off(Mc::seq_flag), 0x80);    // any other controller register
    // The clock set-up, every bit set: a warm reset keeps the frequency
    // field and its enable bit and the frequency settings' fields alone.
    m.mc().put32(test::off(Mc::freq_ctl), 0xFFFFFFFF);
    m.mc().put32(test::off(Mc::clock_phase), 0xFFFFFFFF);
    for (unsigned channel : {0u, 1u}) {
      m.mc().put8(test::off(Ch::dll_ctl, channel), 0xFF);
      m.mc().put32(test::off(Ch::io_5d0, channel), 0xFFFFFFFF);
    }
    // The electrical set-up and training, kept by a warm reset; the bytes
    // just outside its ranges are not.
    for (sim::u32 at : {0x133u, 0x134u, 0x13Fu, 0x140u, 0x190u, 0x191u, 0x92Cu, 0x93Fu, 0x940u, 0x9E3u, 0x9E4u})
      m.mc().put8(at, 0x5A);
    m.hb().put16(test::off(Hb::top), 0x0020);  // host-bridge memory map
    m.d31f0().put8(test::off(D31f0::pmcon2), 0x80);
    m.d31f0().put8(test::off(D31f0::pmcon3), 0x08);
    m.d31f0().put32(0xAC, 0x00100000);
    m.reset(c.kind);
    const char* what = sim::reset_kind_name(c.kind);
    EXPECT_EQ(m.cmos_block(), block) << what;
    EXPECT_EQ(m.d31f0().get8(test::off(D31f0::pmcon2)), c.pm_kept ? 0x80 : 0) << what;
    EXPECT_EQ(m.d31f0().get8(test::off(D31f0::pmcon3)), c.pm_kept ? 0x08 : 0) << what;
    EXPECT_EQ(m.d31f0().get32(0xAC), 0u) << what;
    EXPECT_EQ(m.mc().get32(0xF14), c.warm ? 0x103u : 0u) << what;
    EXPECT_EQ(m.mc().get16(0xA0C), c.warm ? 0x1F1F : 0) << what;
    EXPECT_EQ(m.mc().get8(0xC20), c.warm ? 0x01 : 0) << what;
    EXPECT_EQ(m.mc().get8(test::off(Mc::seq_flag)), 0) << what;
    EXPECT_EQ(m.hb().get16(test::off(Hb::top)), 0) << what;
    for (sim::u32 at : {0x134u, 0x13Fu, 0x190u, 0x92Cu, 0x93Fu, 0x9E3u})
      EXPECT_EQ(m.mc().get8(at), c.warm ? 0x5A : 0) << what << fmt::format(" MC {:#x}", at);
    for (sim::u32 at : {0x133u, 0x140u, 0x191u, 0x940u, 0x9E4u})
      EXPECT_EQ(m.mc().get8(at), 0) << what << fmt::format(" MC {:#x}", at);
    // Straps come back from the board.
    EXPECT_EQ(m.hb().get8(test::off(Hb::revision)), 5) << what;
    EXPECT_EQ(m.mc().get8(test::off(Mc::fsb_strap)) & 7, 2) << what;
    EXPECT_EQ(m.mc().get32(test::off(Mc::freq_ctl)), c.warm ? 0x472u : 0x2u) << what;
    EXPECT_EQ(m.mc().get32(test::off(Mc::clock_phase)), c.warm ? 0x0007FFFFu : 0u) << what;
    for (unsigned ch : {0u, 1u}) {
      EXPECT_EQ(m.mc().get8(test::off(Ch::dll_ctl, ch)), c.warm ? 0x02 : 0) << what;
      // Kept whole: the frequency settings and the I/O timing's group flags.
      EXPECT_EQ(m.mc().get32(test::off(Ch::io_5d0, ch)), c.warm ? 0xFFFFFFFFu : 0u) << what;
    }
  }
}

// The board's power-failure status (D31F0 0xA2 bit 2) is there at the first
// power-on alone: a reset but a power cycle keeps it, a power cycle clears it
// for good.
TEST(ResetModel, PowerFailStatusOnlyAtFirstPowerOn) {
  sim::Board board;
  board.pwr_fail_status = true;
  sim::Machine m(board);
  const sim::u32 pmcon2 = test::off(D31f0::pmcon2);
  EXPECT_EQ(m.d31f0().get8(pmcon2), 0x04);
  m.reset(sim::ResetKind::full);
  EXPECT_EQ(m.d31f0().get8(pmcon2), 0x04);
  m.reset(sim::ResetKind::power_cycle);
  EXPECT_EQ(m.d31f0().get8(pmcon2), 0);
  m.reset(sim::ResetKind::power_cycle);
  EXPECT_EQ(m.d31f0().get8(pmcon2), 0);
}

TEST(Scenario, WarmResetWithBothChannelsDoneSkipsTraining) {
  auto board = test::default_board();
  board.scenario = {BootKind::cold, BootKind::warm_reset};
  sim::Machine m(board);
  const auto boots = m.run();
  ASSERT_EQ(boots.size(), 2u);
  const auto& cold = boots[0];
  const auto& warm = boots[1];
  ASSERT_EQ(cold.outcome, Outcome::completed) << describe(cold);
  ASSERT_EQ(warm.outcome, Outcome::completed) << describe(warm);
  EXPECT_TRUE(warm.reset_requests.empty());
  // The receive-enable coarse setting comes back from the save bytes.
  for (unsigned c = 0; c < 2; ++c) {
    const sim::u32 saved = cold.mc.get8(0xA0C + c) & 0x1F;
    EXPECT_NE(saved, 0u);
    EXPECT_EQ(Ch::Rcven::saved.get(warm.mc.get32(test::off(Ch::rcven, c))), saved)
        << "channel " << c;
    EXPECT_EQ(warm.mc.get8(test::off(Ch::rcven_ctl, c)) & 1, 1) << "channel " << c;
  }
  // Training and clock changes were skipped: no calibration of the
  // crossing phase (MC 0x190 keeps the cold boot's phase across the warm
  // reset), no receive-enable search (CH 0x53C untouched), and the
  // full-path DRAM commands still ran.
  EXPECT_EQ(warm.mc.get8(test::off(Mc::crossing)), cold.mc.get8(test::off(Mc::crossing)));
  EXPECT_EQ(warm.mc.get8(0x53C), 0);
  EXPECT_TRUE(test::dram_all_valid(warm)) << test::dram_verdict(warm);
  // The controller kept its clock set-up: the warm start runs at the cold
  // boot's frequency with its frequency settings, and the memory works.
  const sim::u32 freq = test::off(Mc::freq_ctl), phase = test::off(Mc::clock_phase);
  EXPECT_EQ(warm.mc.get32(freq) & 0x470, cold.mc.get32(freq) & 0x470);
  EXPECT_EQ(Mc::FreqCtl::freq.get(warm.mc.get32(freq)), 3u);
  EXPECT_EQ(warm.mc.get32(phase) & 0x7FFFF, cold.mc.get32(phase) & 0x7FFFF);
  for (unsigned c : {0u, 1u}) {
    const sim::u32 dll = test::off(Ch::dll_ctl, c), io = test::off(Ch::io_5d0, c);
    EXPECT_EQ(warm.mc.get8(dll) & 0x02, cold.mc.get8(dll) & 0x02);
    EXPECT_EQ(warm.mc.get32(io) & 0xBFFFFE00, cold.mc.get32(io) & 0xBFFFFE00);
  }
  EXPECT_TRUE(test::memory_works(warm)) << test::memory_verdict(warm);
  ASSERT_TRUE(warm.memory);
  EXPECT_EQ(warm.memory->data_rate_mts, 800u);
  // Every progress code is written on every path.
  EXPECT_EQ(warm.progress.back(), 0x45);
}

TEST(Scenario, WarmStartWithAChannelNotDoneResetsOnce) {
  auto board = test::default_board();
  board.scenario = {BootKind::cold, BootKind::warm_reset};
  board.pokes = {poke(2, 0xF14, 4, ~0x1u, 0)};  // channel 0's done bit lost
  sim::Machine m(board);
  const auto boots = m.run();
  ASSERT_EQ(boots.size(), 3u);
  const auto& warm = boots[1];
  ASSERT_EQ(warm.outcome, Outcome::completed) << describe(warm);
  ASSERT_EQ(warm.reset_requests.size(), 1u);
  EXPECT_EQ(warm.reset_requests[0].value, 0x0E);
  EXPECT_EQ(warm.reset_requests[0].last_progress, 0x22);
  EXPECT_EQ(warm.d31f0.get8(test::off(D31f0::pmcon3)) & 0x08, 0x08);
  // The full reset clears the warm state: the next boot trains as a cold
  // boot and asks for no further reset.
  const auto& after = boots[2];
  EXPECT_EQ(sim::boot_label(after), "after-full-reset");
  ASSERT_EQ(after.outcome, Outcome::completed) << describe(after);
  EXPECT_TRUE(after.reset_requests.empty());
  EXPECT_EQ(after.mc.get32(0xF14) & 0x100, 0u);      // no warm status
  EXPECT_NE(after.mc.get8(0xA0C) & 0x1F, 0);        // trained and saved again

  // With the reset-done bit already set, no reset at all.
  board.pokes.push_back(poke(2, 0xC20, 1, 0xFF, 0x01));
  sim::Machine m2(board);
  const auto boots2 = m2.run();
  ASSERT_EQ(boots2.size(), 2u);
  EXPECT_TRUE(boots2[1].reset_requests.empty());
  EXPECT_EQ(boots2[1].outcome, Outcome::completed) << describe(boots2[1]);
}

// Channel 0 populated only in its second slot: its done bit counts as for a
// DIMM in the first slot. With the done bits kept the warm boot restores
// channel 0's receive enable without a reset; with channel 0's done bit lost
// it asks for the reset, and the boot after it trains as cold.
TEST(Scenario, WarmStartOfAChannelPopulatedInItsSecondSlot) {
  auto board = test::default_board();
  board.spd[1] = board.spd[0];
  board.spd[0].reset();
  board.spd[2].reset();
  board.scenario = {BootKind::cold, BootKind::warm_reset};
  for (const bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "channel 0's done bit lost" : "done bits kept");
    board.pokes.clear();
    if (lost) board.pokes = {poke(2, 0xF14, 4, ~0x1u, 0)};
    sim::Machine m(board);
    const auto boots = m.run();
    ASSERT_EQ(boots.size(), lost ? 3u : 2u);
    ASSERT_EQ(boots[0].outcome, Outcome::completed) << describe(boots[0]);
    const auto& warm = boots[1];
    ASSERT_EQ(warm.outcome, Outcome::completed) << describe(warm);
    EXPECT_TRUE(test::memory_works(warm)) << test::memory_verdict(warm);
    const sim::u32 saved = boots[0].mc.get8(0xA0C) & 0x1F;
    EXPECT_NE(saved, 0u);
    EXPECT_EQ(Ch::Rcven::saved.get(warm.mc.get32(test::off(Ch::rcven))), saved);
    EXPECT_EQ(warm.mc.get8(test::off(Ch::rcven_ctl)) & 1, 1);
    EXPECT_EQ(warm.mc.get8(test::off(Ch::rcven_ctl, 1)) & 1, 0);
    if (!lost) {
      EXPECT_TRUE(warm.reset_requests.empty());
      continue;
    }
    ASSERT_EQ(warm.reset_requests.size(), 1u);
    EXPECT_EQ(warm.reset_requests[0].value, 0x0E);
    EXPECT_EQ(warm.reset_requests[0].last_progress, 0x22);
    const auto& after = boots[2];
    EXPECT_EQ(sim::boot_label(after), "after-full-reset");
    ASSERT_EQ(after.outcome, Outcome::completed) << describe(after);
    EXPECT_TRUE(after.reset_requests.empty());
    EXPECT_NE(after.mc.get8(0xA0C) & 0x1F, 0);  // trained and saved again
  }
}

TEST(Scenario, RevisionZeroWarmStartResetsThenProceeds) {
  auto board = test::default_board();
  board.hb_revision = 0;
  board.scenario = {BootKind::cold, BootKind::warm_reset};
  sim::Machine m(board);
  const auto boots = m.run();
  ASSERT_EQ(boots.size(), 3u);
  ASSERT_EQ(boots[0].outcome, Outcome::completed) << describe(boots[0]);
  EXPECT_EQ(boots[0].mc.get8(0xC20) & 1, 0);
  // The warm start sets the reset-done bit and waits for the 0x06 reset.
  const auto& warm = boots[1];
  EXPECT_EQ(warm.outcome, Outcome::reset_wait) << describe(warm);
  ASSERT_EQ(warm.reset_requests.size(), 1u);
  EXPECT_EQ(warm.reset_requests[0].value, 0x06);
  EXPECT_EQ(warm.reset_requests[0].last_progress, 0x37);
  EXPECT_EQ(warm.mc.get8(0xC20) & 1, 1);
  EXPECT_EQ(warm.d31f0.get8(test::off(D31f0::pmcon2)) & 0x80, 0);
  // The next pass finds the bit set, proceeds and clears it.
  const auto& after = boots[2];
  EXPECT_EQ(sim::boot_label(after), "after-warm-reset");
  ASSERT_EQ(after.outcome, Outcome::completed) << describe(after);
  EXPECT_TRUE(after.reset_requests.empty());
  EXPECT_EQ(after.mc.get8(0xC20) & 1, 0);
  EXPECT_EQ(after.progress.back(), 0x45);
}

TEST(Scenario, UnfinishedCallIsAnsweredWithAReset) {
  auto board = test::default_board();
  board.scenario = {BootKind::cold, BootKind::warm_reset};
  board.pokes = {poke(1, 0xC00, 1, 0xF8, 0x03)};  // FSB code 3 on the first boot
  sim::Machine m(board);
  const auto boots = m.run();
  ASSERT_GE(boots.size(), 3u);
  EXPECT_EQ(boots[0].outcome, Outcome::fatal);
  EXPECT_EQ(boots[0].fatal_code.value_or(0), 0xE9);
  EXPECT_EQ(boots[0].d31f0.get8(test::off(D31f0::pmcon2)) & 0x80, 0x80);  // left in progress
  const auto& second = boots[1];
  ASSERT_FALSE(second.reset_requests.empty());
  EXPECT_EQ(second.reset_requests[0].value, 0x0E);
  EXPECT_EQ(second.reset_requests[0].last_progress, 0x03);
  EXPECT_EQ(second.outcome, Outcome::completed) << describe(second);
  const auto& third = boots[2];
  EXPECT_EQ(third.outcome, Outcome::completed) << describe(third);
  EXPECT_TRUE(third.reset_requests.empty());
  EXPECT_EQ(third.d31f0.get8(test::off(D31f0::pmcon2)) & 0x80, 0);
}

}  // namespace
