// Memory frequency and clock-ratio setup: the frequency field and the rate
// check, the ratio rows, the frequency-dependent bits and their refusals.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "ddr2/frequency_registers.hpp"
#include "support.hpp"

using ddr2::Ch;
using ddr2::Mc;

namespace {

using test::Bench;
using Lines = std::vector<std::string>;

using test::r;
using test::w;

// Only fsb and freq are set; the other fields keep what MemConfig{} gives them. A step that comes
// to depend on another field needs that field set by its own test.
ddr2::MemConfig config(ddr2::u8 fsb, ddr2::u8 freq) {
  ddr2::MemConfig cfg{};
  cfg.fsb = fsb;
  cfg.freq = freq;
  return cfg;
}

// Without an argument the frequency field reads back as written. With one it reads back as that
// index once it has been written: for 667 with readback 1, 0x00F00420 goes in and 0x00F00410 comes
// out, while the read before the write still shows the seeded value.
sim::Board board_with(std::optional<sim::u8> readback = std::nullopt) {
  sim::Board b;
  b.controller.freq_readback = readback;
  return b;
}

// The step puts the index in bits 6:4 and sets bit 10, so 0x00F00072 with index 3 becomes
// 0x00F00432. A verifying read follows. If it shows a different index, the register is read once
// more and that index is stored in cfg.freq. Among the adopted indexes tried here only 0 lets the
// call complete; the others stop it, whether slower or faster than asked.
TEST(ControllerFrequency, SetMemoryFrequency) {
  const struct {
    const char* name;
    ddr2::u8 fsb, freq;
    // Index the controller reports instead of the one written; nullopt means it accepts the
    // request, and then the trace holds a single verifying read rather than two.
    std::optional<sim::u8> readback;
    Lines lines;
    // cfg.freq is checked after stops as well, because adoption happens before the refusal: 667
    // asked and 533 read back leaves 1 here although the call ends in a fatal stop.
    ddr2::u8 freq_after;
    std::optional<sim::u8> fatal;
  } cases[] = {
      {"800 on the 800 FSB: equal rates pass", 2, 3, std::nullopt,
       {r(Mc::freq_ctl, 0x00F00072), w(Mc::freq_ctl, 0x00F00432),
        r(Mc::freq_ctl, 0x00F00432)},
       3, std::nullopt},
      {"533 on the 533 FSB", 1, 1, std::nullopt,
       {r(Mc::freq_ctl, 0x00F00071), w(Mc::freq_ctl, 0x00F00411),
        r(Mc::freq_ctl, 0x00F00411)},
       1, std::nullopt},
      {"the controller takes 533 for 667: one more read, its value adopted, and a slower rate "
       "stops too",
       0, 2, 1,
       {r(Mc::freq_ctl, 0x00F00070), w(Mc::freq_ctl, 0x00F00420),
        r(Mc::freq_ctl, 0x00F00410), r(Mc::freq_ctl, 0x00F00410), "out16 0080 ee25"},
       1, ddr2::Fatal::rate_above_fsb},
      {"667 on the 533 FSB: refused after MC 0xC00 was written", 1, 2, std::nullopt,
       {r(Mc::freq_ctl, 0x00F00071), w(Mc::freq_ctl, 0x00F00421),
        r(Mc::freq_ctl, 0x00F00421), "out16 0080 ee25"},
       2, ddr2::Fatal::rate_above_fsb},
      {"the check uses the rate requested, not the one adopted", 1, 2, 1,
       {r(Mc::freq_ctl, 0x00F00071), w(Mc::freq_ctl, 0x00F00421),
        r(Mc::freq_ctl, 0x00F00411), r(Mc::freq_ctl, 0x00F00411),
        "out16 0080 ee25"},
       1, ddr2::Fatal::rate_above_fsb},
      {"533 asked on the 533 FSB, 667 taken: the adopted rate is checked too", 1, 1, 2,
       {r(Mc::freq_ctl, 0x00F00071), w(Mc::freq_ctl, 0x00F00411),
        r(Mc::freq_ctl, 0x00F00421), r(Mc::freq_ctl, 0x00F00421),
        "out16 0080 ee25"},
       2, ddr2::Fatal::rate_above_fsb},
      {"533 asked on the 533 FSB, 800 taken", 1, 1, 3,
       {r(Mc::freq_ctl, 0x00F00071), w(Mc::freq_ctl, 0x00F00411),
        r(Mc::freq_ctl, 0x00F00431), r(Mc::freq_ctl, 0x00F00431),
        "out16 0080 ee25"},
       3, ddr2::Fatal::rate_above_fsb},
      {"800 taken for 533 on the 1066 FSB: faster than asked stops", 0, 1, 3,
       {r(Mc::freq_ctl, 0x00F00070), w(Mc::freq_ctl, 0x00F00410),
        r(Mc::freq_ctl, 0x00F00430), r(Mc::freq_ctl, 0x00F00430),
        "out16 0080 ee25"},
       3, ddr2::Fatal::rate_above_fsb},
      {"667 taken for 533 on the 800 FSB", 2, 1, 2,
       {r(Mc::freq_ctl, 0x00F00072), w(Mc::freq_ctl, 0x00F00412),
        r(Mc::freq_ctl, 0x00F00422), r(Mc::freq_ctl, 0x00F00422),
        "out16 0080 ee25"},
       2, ddr2::Fatal::rate_above_fsb},
      {"any index taken for an index 0 asked is faster", 2, 0, 1,
       {r(Mc::freq_ctl, 0x00F00072), w(Mc::freq_ctl, 0x00F00402),
        r(Mc::freq_ctl, 0x00F00412), r(Mc::freq_ctl, 0x00F00412),
        "out16 0080 ee25"},
       1, ddr2::Fatal::rate_above_fsb},
      {"667 taken for 800 on the 800 FSB stops", 2, 3, 2,
       {r(Mc::freq_ctl, 0x00F00072), w(Mc::freq_ctl, 0x00F00432),
        r(Mc::freq_ctl, 0x00F00422), r(Mc::freq_ctl, 0x00F00422), "out16 0080 ee25"},
       2, ddr2::Fatal::rate_above_fsb},
      {"an adopted index no ratio row serves stops at once", 2, 3, 5,
       {r(Mc::freq_ctl, 0x00F00072), w(Mc::freq_ctl, 0x00F00432),
        r(Mc::freq_ctl, 0x00F00452), r(Mc::freq_ctl, 0x00F00452),
        "out16 0080 eeff"},
       5, ddr2::Fatal::table_index},
      {"an adopted 0 is left to the ratio step", 2, 3, 0,
       {r(Mc::freq_ctl, 0x00F00072), w(Mc::freq_ctl, 0x00F00432),
        r(Mc::freq_ctl, 0x00F00402), r(Mc::freq_ctl, 0x00F00402)},
       0, std::nullopt},
      {"a frequency index past the rate table touches nothing", 2, 6, std::nullopt,
       {"out16 0080 eeff"}, 6, ddr2::Fatal::table_index},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(board_with(c.readback));
    // The seed puts 7 in bits 6:4, an index no case asks for, so a step that only ORs in the new
    // index would show: 0x70 with 0x10 ORed in stays 0x70, where 0x10 is expected. The low bits
    // carry the FSB index and must survive the write.
    b.mc().put32(test::off(Mc::freq_ctl), 0x00F00070 | c.fsb);  // bits 6:4 replaced, the rest kept
    auto cfg = config(c.fsb, c.freq);
    auto res = b.call([&] { ddr2::set_memory_frequency(&cfg); });
    // The whole trace is compared, so an extra read, a dropped one or a changed order fails even
    // when the final register value is right.
    EXPECT_EQ(b.lines(), c.lines);
    EXPECT_EQ(cfg.freq, c.freq_after);
    EXPECT_EQ(res.outcome, c.fatal ? sim::Outcome::fatal : sim::Outcome::completed);
    // A case with no fatal expects the result to hold no code at all, which differs from a code of
    // 0.
    EXPECT_EQ(res.fatal_code, c.fatal);
  }
}

struct RatioCase {
  ddr2::u8 fsb, freq;
  // a[i] and b[i] are the words for the pattern registers 8 * i past pattern_a0 and pattern_b0;
  // both channels get the same word. c04 is the full value of ratio_ctl.
  sim::u32 a[4], b[4], c04;
  sim::u8 c30_bit0;
};

// The rows cover each FSB index from 0 to 2 with the rates it can carry. FSB index 1 appears only
// with 533, since SetMemoryFrequency shows 667 refused on that bus before a ratio is needed.
TEST(ControllerFrequency, ClockRatioRows) {
  const RatioCase cases[] = {
      {0, 1, {0, 0, 0, 0}, {0x04080102, 0x08010204, 0, 0x08020000}, 0x0F0F0F0F, 1},
      {0, 2, {0, 0, 0, 0x10000000}, {0x04080102, 0x10010208, 0x00000400, 0x40800208}, 0x0F0F0F0F,
       0},
      {0, 3, {0, 0, 0, 0}, {0x01020000, 0x04010000, 0x00020000, 0x04080200}, 0x03030303, 0},
      {1, 1, {0, 0, 0, 0}, {0x00020001, 0x01040000, 0x08020000, 0x08010204}, 0x03030505, 0},
      {2, 1, {0, 0, 0, 0}, {0x00040102, 0x08010400, 0x00020000, 0x04020000}, 0x07070707, 0},
      {2, 2, {0x02000000, 0, 0, 0x10000000}, {0x00040001, 0x10020800, 0x01000400, 0x20010204},
       0x07070D0B, 0},
      {2, 3, {0, 0, 0, 0}, {0x00020001, 0x08020000, 0x01040000, 0x08010204}, 0x03030505, 0},
  };
  using ddr2::FreqRegs;
  for (const RatioCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "fsb " << int(c.fsb) << " freq " << int(c.freq));
    Bench b;
    // Starting bit 0 at the opposite value proves that it is really driven both ways: an expected
    // 1 turns 0xA4 into 0xA5, an expected 0 turns 0xA5 into 0xA4. The other bits of 0xA4 must come
    // through unchanged.
    b.mc().put8(test::off(FreqRegs::ratio_mode), 0xA4 | (c.c30_bit0 ^ 1));  // bit 0 starts opposite
    b.mc().put16(test::off(FreqRegs::ratio_enable), 0x1234);
    auto cfg = config(c.fsb, c.freq);
    ASSERT_EQ(b.call([&] { ddr2::program_clock_ratio(&cfg); }).outcome, sim::Outcome::completed);
    // Each value to channel 0 and then channel 1, A0, B0, A1, B1, ...
    Lines expected;
    // The order is part of the expectation: for each i, A goes to both channels before B does.
    // That gives 16 writes, zero words included, ahead of the three control registers.
    for (unsigned i = 0; i < 4; ++i) {
      for (unsigned ch = 0; ch < 2; ++ch) expected.push_back(w(FreqRegs::pattern_a0.plus(8 * i), ch, c.a[i]));
      for (unsigned ch = 0; ch < 2; ++ch) expected.push_back(w(FreqRegs::pattern_b0.plus(8 * i), ch, c.b[i]));
    }
    // ratio_ctl is written outright with no read before it, unlike the two registers that follow,
    // which are read and then changed.
    expected.push_back(w(FreqRegs::ratio_ctl, c.c04));
    expected.push_back(r(FreqRegs::ratio_mode, 0xA4u | (c.c30_bit0 ^ 1u)));
    expected.push_back(w(FreqRegs::ratio_mode, 0xA4u | c.c30_bit0));
    expected.push_back(r(FreqRegs::ratio_enable, 0x1234));
    // Only bit 7 is added, 0x1234 | 0x80 = 0x12B4, and this write comes last, after the patterns
    // and the mode bit are in place.
    expected.push_back(w(FreqRegs::ratio_enable, 0x12B4));
    EXPECT_EQ(b.lines(), expected);
  }
}

// The trace of the frequency settings with MC 0x1FA, CH 0x5F8 and CH 0x5D0
// seeded all ones on channel 0 and clear on channel 1, so that both kept and
// written bits show. A case differs from another only in the select value of
// MC 0x1FA, the frequency timing word and CH 0x5F8 bit 1; at 800 MT/s the
// trace ends with CH 0x5D0 bits 29:9 set on both channels.
struct Settings {
  ddr2::u8 fsb, freq;
  // Value written back after reading 0xFFFF. The low three bits become 001 at 533 and 110 at 667
  // and 800, and the seeded ones above them stay.
  ddr2::u16 freq_sel_written;
  // Written whole, without a read. It depends on the FSB as well as the rate: 533 gives 0x9A01 on
  // FSB indexes 0 and 1 but 0x9E01 on index 2.
  ddr2::u16 freq_timing;
  bool dll_bit;
};

Lines settings_trace(const Settings& s) {
  using ddr2::FreqRegs;
  // The two starting values complement each other. Clearing bit 1 shows only on channel 0 (0xFF to
  // 0xFD) and setting it only on channel 1 (0x00 to 0x02), so either outcome is visible on one of
  // them.
  const ddr2::u8 dll0 = s.dll_bit ? 0xFF : 0xFD, dll1 = s.dll_bit ? 0x02 : 0x00;
  Lines l = {r(FreqRegs::freq_sel, 0xFFFF), w(FreqRegs::freq_sel, s.freq_sel_written),
             w(Mc::freq_timing, s.freq_timing),
             r(Ch::dll_ctl, 0, 0xFF), w(Ch::dll_ctl, 0, dll0),
             r(Ch::dll_ctl, 1, 0x00), w(Ch::dll_ctl, 1, dll1),
             r(Ch::io_5d0, 0, 0xFFFFFFFF), w(Ch::io_5d0, 0, 0xFFFFFFFF),
             r(Ch::io_5d0, 1, 0), w(Ch::io_5d0, 1, 0x80000000)};
  // This is a second read and write per channel, made after bit 31 has been set on both. Channel 1
  // therefore reads 0x80000000, and adding bits 29:9 (0x3FFFFE00) gives 0xBFFFFE00 with bit 30
  // still clear.
  if (s.freq == ddr2::FreqIndex::mts_800) {
    const Lines at_800 = {r(Ch::io_5d0, 0, 0xFFFFFFFF), w(Ch::io_5d0, 0, 0xFFFFFFFF),
                          r(Ch::io_5d0, 1, 0x80000000), w(Ch::io_5d0, 1, 0xBFFFFE00)};
    l.insert(l.end(), at_800.begin(), at_800.end());
  }
  return l;
}

TEST(ControllerFrequency, FrequencySettings) {
  const Settings cases[] = {
      // fsb, freq, MC 0x1FA written, MC 0x1F8, CH 0x5F8 bit 1
      {0, 1, 0xFFF9, 0x9A01, true},
      {0, 2, 0xFFFE, 0x6320, false},
      {0, 3, 0xFFFE, 0x6320, true},
      {1, 1, 0xFFF9, 0x9A01, true},
      {2, 1, 0xFFF9, 0x9E01, true},
      {2, 2, 0xFFFE, 0x6320, false},
      {2, 3, 0xFFFE, 0x6B20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "fsb " << int(c.fsb) << " freq " << int(c.freq));
    Bench b;
    // These three seeds touch channel 0 only; settings_trace relies on channel 1 reading zero in a
    // new Bench.
    b.mc().put16(test::off(ddr2::FreqRegs::freq_sel), 0xFFFF);
    b.mc().put8(test::off(Ch::dll_ctl), 0xFF);
    b.mc().put32(test::off(Ch::io_5d0), 0xFFFFFFFF);
    auto cfg = config(c.fsb, c.freq);
    ASSERT_EQ(b.call([&] { ddr2::program_frequency_settings(&cfg); }).outcome,
              sim::Outcome::completed);
    EXPECT_EQ(b.lines(), settings_trace(c));
  }
}

TEST(ControllerFrequency, RatioAndSettingsRefuseKeysOutsideTheirRows) {
  // Frequency index 0 stops with its own code; any other key without a row
  // stops before a register is touched rather than using a neighbour's row.
  const struct {
    ddr2::u8 fsb, freq;
    sim::u8 code;
  } cases[] = {{2, 0, ddr2::Fatal::freq_zero},
               {0, 4, ddr2::Fatal::table_index},
               {3, 1, ddr2::Fatal::table_index},
               {7, 3, ddr2::Fatal::table_index}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "fsb " << int(c.fsb) << " freq " << int(c.freq));
    auto cfg = config(c.fsb, c.freq);
    // Both steps share one signature, so a single loop can check that they refuse the same keys
    // with the same code. Each run gets its own Bench, which keeps the first step's trace out of
    // the second's.
    for (auto step : {ddr2::program_clock_ratio, ddr2::program_frequency_settings}) {
      Bench b;
      auto res = b.call([&] { step(&cfg); });
      EXPECT_EQ(res.fatal_code, c.code);
      // The stop word on port 0x80 is 0xEE in the high byte and the code in the low one, so a code
      // of 0x40 prints as ee40. It must be the only line, which proves that no register was
      // accessed first.
      EXPECT_EQ(b.lines(), Lines{fmt::format("out16 0080 ee{:02x}", c.code)});
    }
  }
}

TEST(ControllerFrequency, WarmStartStillRefusesFrequencyZero) {
  // Warm start: the frequency step is skipped, the ratio step still stops.
  Bench b;
  b.mc().put32(0xF14, 0x103);
  b.mc().put16(0xA0C, 0x0505);
  ddr2::MemConfig cfg{};
  // FSB index 2 has ratio rows, so the expected stop can only come from the frequency index, which
  // is left at zero.
  cfg.fsb = 2;
  cfg.rank_present[0] = 1;
  cfg.rank_mask[0] = 1;
  ddr2::MemInitInput in{};
  auto res = b.call([&] { ddr2::program_controller(&in, 0, &cfg); });
  // Nothing above sets warm_start, so a 1 here was stored during the call. It confirms that the
  // run took the path this test is about.
  EXPECT_EQ(cfg.warm_start, 1);
  EXPECT_EQ(res.fatal_code, ddr2::Fatal::freq_zero);
  EXPECT_EQ(res.last_progress, 0x27);
  // The empty range shows that neither the frequency field nor ratio_ctl was accessed before the
  // stop.
  EXPECT_TRUE(b.lines_matching(test::mem_range(test::addr(Mc::freq_ctl), test::addr(ddr2::FreqRegs::ratio_ctl))).empty());
  EXPECT_TRUE(b.lines_matching(test::mem_range(test::mc(0x220), test::mc(0x240))).empty());
}

}  // namespace
