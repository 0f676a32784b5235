// Receive-enable calibration on the simulated machine, with the lane model
// supplying each lane's strobe.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "support.hpp"

using ddr2::Ch;
using ddr2::Mc;

namespace ddr2 {
// Helper of the receive-enable stage (not a stage of its own): splits the
// earliest lane value into the common setting and writes it.
u16 write_common_setting(u32 channel, u16 earliest, u32 clock);
}  // namespace ddr2

namespace {

using sim::u16;
using sim::u32;
using sim::u8;


struct Rig {
  Rig(sim::RcvenParams lanes, u8 freq, u8 fsb, u8 cas, std::array<u8, 2> masks, u8 ecc = 0)
      : bench(board(std::move(lanes), fsb)) {
    cfg.freq = freq;
    cfg.fsb = fsb;
    cfg.cas = cas;
    cfg.ecc = ecc;
    cfg.rank_mask[0] = masks[0];
    cfg.rank_mask[1] = masks[1];
    // As the frequency step leaves it: the clock the lanes run at.
    bench.mc().put8(test::off(Mc::fsb_strap), static_cast<u8>((fsb & 0x7) | (freq << 4)));
  }
  static sim::Board board(sim::RcvenParams lanes, u8 fsb) {
    sim::Board b;
    b.rcven = std::move(lanes);
    b.fsb_code = fsb;
    return b;
  }
  sim::BootResult train() {
    return bench.call([this] { ddr2::train_receive_enable(&cfg); });
  }

  test::Bench bench;
  ddr2::MemConfig cfg{};
};

// Every lane of both channels at one delay.
sim::RcvenParams lanes_at(std::int32_t delay) {
  sim::RcvenParams p;
  for (auto& ch : p.delay_ps) ch.fill(delay);
  return p;
}

bool is_status_byte(u32 off) {
  for (u32 c = 0; c < 2; ++c)
    for (u32 lane = 0; lane < 9; ++lane)
      if (off == test::off(ddr2::RcvenLaneStatus::reg(lane), c)) return true;
  return false;
}

// The search as its register steps: MC offsets; a read followed by a write
// of the same width and address is one read-modify-write "m"; the sample
// pulses, DRAM reads and delays are left out and each probe's three status
// reads show as "sss".
std::vector<std::string> steps(const test::Bench& b) {
  std::vector<std::string> out;
  const auto acc = b.accesses();
  for (size_t i = 0; i < acc.size(); ++i) {
    const sim::Access& a = acc[i];
    if (a.kind == sim::Access::in || a.kind == sim::Access::out || a.addr < sim::kDramTop) continue;
    const u32 off = a.addr - sim::kMcBase;
    if (off == test::off(Ch::rcven_ctl, 0) || off == test::off(Ch::rcven_ctl, 1)) continue;
    const unsigned bits = a.width * 8u;
    if (a.kind == sim::Access::read && is_status_byte(off)) {
      if (!out.empty() && out.back().find_first_not_of('s') == std::string::npos &&
          out.back().size() < 3)
        out.back() += 's';
      else
        out.push_back("s");
      continue;
    }
    if (a.kind == sim::Access::read && i + 1 < acc.size() &&
        acc[i + 1].kind == sim::Access::write && acc[i + 1].addr == a.addr &&
        acc[i + 1].width == a.width) {
      out.push_back(fmt::format("m{} {:x} {:0{}x}", bits, off, acc[i + 1].value, a.width * 2));
      ++i;
      continue;
    }
    if (a.kind == sim::Access::read)
      out.push_back(fmt::format("r{} {:x}", bits, off));
    else
      out.push_back(fmt::format("w{} {:x} {:0{}x}", bits, off, a.value, a.width * 2));
  }
  return out;
}

// What one channel was left programmed with.
struct Programmed {
  unsigned coarse, quarter;
  std::array<unsigned, 8> fine;
};
Programmed programmed(const sim::RegFile& mc, unsigned c) {
  Programmed p{Ch::Rcven::saved.get(mc.get32(test::off(Ch::rcven, c))),
               Ch::Quarter::quarters.get(mc.get8(test::off(Ch::quarter, c))), {}};
  const u32 words = mc.get16(test::off(Ch::fine_low, c)) |
                    (u32{mc.get16(test::off(Ch::fine_high, c))} << 16);
  for (unsigned lane = 0; lane < 8; ++lane) p.fine[lane] = (words >> (4 * lane)) & 0xF;
  return p;
}

// One clock and the fine step in lane-value units (ps).
int clock_ps(u8 freq) { return 10 * ddr2::clock_period_10ps[freq]; }
int fine_ps(u8 freq, u8 fsb) {
  constexpr int kStep[3] = {180, 183, 186};
  return kStep[freq == 1 ? 1 : fsb];
}
// The delay a lane gets from the common setting and its fine value.
int setting_ps(const Programmed& p, unsigned lane, u8 freq, u8 fsb) {
  const int clock = clock_ps(freq);
  return static_cast<int>(p.coarse) * clock + static_cast<int>(p.quarter) * (clock / 4) +
         static_cast<int>(p.fine[lane]) * fine_ps(freq, fsb);
}

std::optional<u32> last_coarse_written(const test::Bench& b) {
  std::optional<u32> n;
  for (const sim::Access& a : b.accesses())
    if (a.kind == sim::Access::write &&
        (a.addr == test::addr(Ch::rcven, 0) || a.addr == test::addr(Ch::rcven, 1)))
      n = (a.value >> 16) & 0x1F;
  return n;
}

// ---- the worked example -----------------------------------------------------

// 667 MT/s with the 1066 FSB: lane 0 ends at (5, 2, 3), lanes 1 to 7 at
// (5, 1, 10): lane values 17128 and 17638, coarse 5, quarter 2, remaining
// 628 and 1138, fine values 3 and 6.
TEST(RcvenWorkedExample, CommonSettingFromTheEarliestLaneAndFineValuesForTheRest) {
  sim::RcvenParams p = lanes_at(17600);
  // Lane 0 reaches its end through a short dip before the preamble: no
  // clean strobe ends at (5, 2, 3) with the search starting at coarse 5.
  p.waveforms = {{0, 0, {16300, 16500, 17000, 18550}}};
  Rig rig(p, 2, 0, 1, {0x01, 0x00});
  ASSERT_EQ(rig.train().outcome, sim::Outcome::completed);

  const Programmed got = programmed(rig.bench.mc(), 0);
  EXPECT_EQ(got.coarse, 5u);
  EXPECT_EQ(got.quarter, 2u);
  EXPECT_EQ(got.fine, (std::array<unsigned, 8>{3, 6, 6, 6, 6, 6, 6, 6}));

  // From lane 7's last probe on: its last quarter step, the common setting,
  // the fine words with the 3-bit fields beside them and the lane numbers,
  // all without read-backs, then the lane-enable writes.
  const std::vector<std::string> tail = {
      "sss",
      "m8 53d 04",
      "m8 53d 08",
      "m32 248 00050000",
      "m32 5c4 00000000",
      "m32 5b4 00001000",
      "m32 5a4 00002000",
      "w16 52c 6663",
      "m16 534 0924",
      "m32 594 00003000",
      "m32 584 00004000",
      "m32 574 00005000",
      "m32 564 00006000",
      "w16 530 6666",
      "m16 538 0924",
      "m32 554 00007000",
      "w8 53c fc",
      "w8 53c f0",
      "w8 53c c0",
      "w8 53c 00",
  };
  // The closing touches only MC 0x5F4 and 0x9F4, which steps() leaves out.
  const auto all = steps(rig.bench);
  ASSERT_GE(all.size(), tail.size());
  EXPECT_EQ(
      std::vector<std::string>(all.end() - static_cast<std::ptrdiff_t>(tail.size()), all.end()),
      tail);
}

// ---- the search, step by step -------------------------------------------------

TEST(RcvenSearch, EveryStepWritesItsFieldAndReadsItBackWhereTheStepsSay) {
  sim::RcvenParams p = lanes_at(20000);
  // Lane 0: high for five quarter clocks (a coarse carry), low at (5, 2),
  // high again one quarter on (the confirming step returns), its edge two
  // fine steps on, high three quarters back (one whole clock back), and a
  // final quarter step that carries into the coarse count.
  // Lane 1: a confirming step that carries, and a low region longer than
  // the fine range (the fine count wraps into the quarter count). Lane 2:
  // the same with a low region so long that the fine count wraps through
  // every quarter and the quarter count then carries into the coarse count.
  p.waveforms = {{0, 0, {11200, 12000, 16300, 16900}}, {0, 1, {14000, 17700}}, {0, 2, {14000, 19950}}};
  Rig rig(p, 2, 0, 0, {0x01, 0x00});
  // CH 0x534 starts at all ones: the search sets lane 0's strobe field
  // (bits 2:0) to 4 and keeps the other lanes' fields.
  rig.bench.mc().put16(0x534, 0xFFFF);
  ASSERT_EQ(rig.train().outcome, sim::Outcome::completed);

  std::vector<std::string> e;
  auto add = [&](std::initializer_list<std::string> l) { e.insert(e.end(), l); };
  auto quarter = [&](unsigned j) { add({fmt::format("m8 53d {:02x}", j << 2), "r32 53d"}); };
  auto coarse = [&](unsigned n) { add({fmt::format("m32 248 {:08x}", n << 16), "r32 248"}); };
  auto fine = [&](unsigned k) { add({fmt::format("m16 52c {:04x}", k), "r32 52c"}); };
  auto probe = [&] { add({"sss"}); };
  auto lane_start = [&](u32 lane_reg) {
    quarter(0);
    coarse(4);
    add({"m16 534 fffc", "r32 534"});
    fine(0);
    add({fmt::format("m32 {:x} 00000000", lane_reg), "r32 540"});
  };

  add({"m8 53c 00", "r32 53c"});
  // Lane 0.
  lane_start(0x5C4);
  for (unsigned j = 1; j <= 3; ++j) {
    probe();
    quarter(j);
  }
  probe();
  coarse(5);
  quarter(0);
  for (unsigned j = 1; j <= 2; ++j) {
    probe();
    quarter(j);
  }
  probe();     // (5, 2): not all high
  quarter(3);  // confirming step
  probe();     // all high again: back to (5, 2), quarter first
  quarter(2);
  coarse(5);
  for (unsigned k = 1; k <= 2; ++k) {
    probe();
    fine(k);
  }
  probe();                                                       // (5, 2, 2): not all low
  add({"m32 248 00040000", "m8 53d 0c", "r32 248", "r32 53d"});  // back off
  probe();
  coarse(3);  // one clock back
  probe();
  add({"m32 248 00040000", "m8 53d 00"});  // quarter on, carried, no read-back
  // Lanes 1 and 2 read high up to quarter 3 of coarse 4, so the confirming
  // step carries into coarse 5; the fine walk then crosses whole quarters
  // (fourteen steps and a wrap each) and ends at fine 11, and the lane backs
  // off to (n, j) and ends a quarter on.
  auto confirm_carries = [&](u32 lane_reg) {
    lane_start(lane_reg);
    for (unsigned j = 1; j <= 3; ++j) {
      probe();
      quarter(j);
    }
    probe();    // (4, 3): not all high
    coarse(5);  // confirming step carries
    quarter(0);
    probe();
  };
  auto fine_walk = [&](unsigned last) {
    for (unsigned k = 1; k <= last; ++k) {
      probe();
      fine(k);
    }
    probe();
  };
  auto back_off_and_end = [&](unsigned n, unsigned j) {
    add({fmt::format("m32 248 {:08x}", n << 16), fmt::format("m8 53d {:02x}", j << 2), "r32 248", "r32 53d"});
    probe();  // low: no clock back
    add({fmt::format("m8 53d {:02x}", (j + 1) << 2)});
  };
  // Lane 1.
  confirm_carries(0x5B4);
  fine_walk(14);
  quarter(1);  // fine count wraps
  fine(0);
  fine_walk(11);  // (5, 1, 11): not all low
  back_off_and_end(4, 2);
  // Lane 2.
  confirm_carries(0x5A4);
  for (unsigned j = 0; j <= 3; ++j) {
    fine_walk(14);
    if (j < 3) {
      quarter(j + 1);  // fine count wraps
    } else {
      coarse(6);  // and the quarter count after it
      quarter(0);
    }
    fine(0);
  }
  fine_walk(11);  // (6, 0, 11): not all low
  back_off_and_end(5, 1);

  // After the opening's MC 0x5FF read-modify-write and read.
  const auto all = steps(rig.bench);
  ASSERT_GE(all.size(), 2 + e.size());
  EXPECT_EQ((std::vector<std::string>(all.begin(), all.begin() + 2)),
            (std::vector<std::string>{"m8 5ff 00", "r32 5ff"}));
  EXPECT_EQ(std::vector<std::string>(all.begin() + 2,
                                     all.begin() + 2 + static_cast<std::ptrdiff_t>(e.size())),
            e);
}

TEST(RcvenSearch, OpeningAndClosingTouchBothChannelsWhateverThePopulation) {
  Rig rig(lanes_at(20000), 2, 0, 0, {0x00, 0x00});
  rig.bench.mc().put8(test::off(Ch::rcven_ctl), 0xFF);
  rig.bench.mc().put8(test::off(Ch::rcven_ctl, 1), 0xF3);
  rig.bench.mc().put8(test::off(Mc::seq_flag), 0xFF);
  ASSERT_EQ(rig.train().outcome, sim::Outcome::completed);
  const std::vector<std::string> want = {
      test::r(Ch::rcven_ctl, 0, 0xFF),        test::w(Ch::rcven_ctl, 0, 0xF3),
          test::r(Ch::rcven_ctl, 1, 0xF3),        test::w(Ch::rcven_ctl, 1, 0xF3),
      test::r(Mc::seq_flag, 0xFF),        test::w(Mc::seq_flag, 0x7F),
          test::r(Ch::rcven_ctl_dword, 0, 0x000000F3), test::r(Ch::rcven_ctl_dword, 1, 0x000000F3),
      test::r(Mc::seq_flag_dword, 0x0000007F), test::r(Ch::rcven_ctl, 0, 0xF3),
          test::w(Ch::rcven_ctl, 0, 0xF1),        test::r(Ch::rcven_ctl, 1, 0xF3),
      test::w(Ch::rcven_ctl, 1, 0xF1),        test::r(Ch::rcven_ctl, 0, 0xF1),
          test::w(Ch::rcven_ctl, 0, 0xF3),        test::r(Ch::rcven_ctl, 1, 0xF1),
      test::w(Ch::rcven_ctl, 1, 0xF3),        test::r(Ch::rcven_ctl, 0, 0xF3),
          test::w(Ch::rcven_ctl, 0, 0xF7),        test::r(Ch::rcven_ctl, 1, 0xF3),
      test::w(Ch::rcven_ctl, 1, 0xF7),        test::r(Ch::rcven_ctl, 0, 0xF7),
          test::w(Ch::rcven_ctl, 0, 0xFF),        test::r(Ch::rcven_ctl, 1, 0xF7),
      test::w(Ch::rcven_ctl, 1, 0xFF),
  };
  EXPECT_EQ(rig.bench.lines(), want);
}

// ---- probes -------------------------------------------------------------------

TEST(RcvenProbe, ThreeSamplesEachAndAllThreeMustAgree) {
  struct Case {
    const char* where;
    unsigned n, j, k;
    u8 all_high, all_low;
  };
  // Lane 0's preamble runs from 18500 to 21500 ps; 60 ps around an edge the
  // samples alternate.
  const Case cases[] = {
      {"before the preamble", 4, 0, 0, 1, 0},
      {"inside the preamble", 6, 2, 0, 0, 1},
      {"at the preamble's start", 6, 0, 2, 0, 0},
      {"at the first rising edge", 7, 0, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    sim::RcvenParams p = lanes_at(20000);
    p.noise_ps = 60;
    Rig rig(p, 2, 0, 0, {0x01, 0x00});
    rig.bench.mc().put32(test::off(Ch::rcven), c.n << 16);
    rig.bench.mc().put8(test::off(Ch::quarter), static_cast<u8>(c.j << 2));
    rig.bench.mc().put16(test::off(Ch::fine_low), static_cast<u16>(c.k));
    u8 high = 9, low = 9;
    ASSERT_EQ(rig.bench.call([&] {
                high = ddr2::probe_all_high(ddr2::RcvenLaneStatus::lane0.of_channel0(), 0x08000000);
              }).outcome,
              sim::Outcome::completed);
    const auto lines = rig.bench.lines();
    ASSERT_EQ(rig.bench.call([&] {
                low = ddr2::probe_all_low(ddr2::RcvenLaneStatus::lane0.of_channel0(), 0x08000000);
              }).outcome,
              sim::Outcome::completed);
    EXPECT_EQ(high, c.all_high);
    EXPECT_EQ(low, c.all_low);
    // One sample: pulse bit 1 of both channels' sample registers, read the
    // DRAM, settle, read the status byte; three of them.
    ASSERT_EQ(lines.size(), 33u);
    for (size_t s = 0; s < 3; ++s) {
      const u32 before = s == 0 ? 0x00 : 0x02;
      const std::vector<std::string> sample(lines.begin() + 11 * s, lines.begin() + 11 * s + 10);
      EXPECT_EQ(sample,
                (std::vector<std::string>{
                    test::r(Ch::rcven_ctl, 0, before), test::w(Ch::rcven_ctl, 0, 0x00),
                        test::r(Ch::rcven_ctl, 0, 0x00), test::w(Ch::rcven_ctl, 0, 0x02),
                    test::r(Ch::rcven_ctl, 1, before), test::w(Ch::rcven_ctl, 1, 0x00),
                        test::r(Ch::rcven_ctl, 1, 0x00), test::w(Ch::rcven_ctl, 1, 0x02),
                    "r32 08000000 00000000", "in8 0061 20"}))
          << "sample " << s;
      EXPECT_EQ(lines[11 * s + 10].substr(0, 11), "r8 fed145cc");
    }
  }
}

// ---- stops ----------------------------------------------------------------------

TEST(RcvenStops, EachLimitStopsWithItsCode) {
  struct Case {
    const char* name;
    u8 freq, fsb, cas;
    sim::RcvenParams lanes;
    u8 code;
    std::optional<u32> last_coarse;  // last coarse value written before the stop
  };
  auto late = lanes_at(20000);
  late.delay_ps[0][0] = 60000;  // the preamble lies beyond coarse 15
  auto confirm = lanes_at(20000);
  confirm.delay_ps[0][0] = 48500;  // the high region ends at (15, 3)
  auto stuck_low = lanes_at(20000);
  stuck_low.waveforms = {{0, 0, {0}}};
  auto early = lanes_at(20000);
  early.delay_ps[0][0] = -1000;  // the preamble lies before coarse 0
  early.burst_clocks = 8;        // and the strobe still toggles at the start
  const Case cases[] = {
      {"high region never left", 2, 0, 0, late, 0x6F, 15},
      {"search start beyond coarse 15", 2, 0, 12, lanes_at(20000), 0x6F, std::nullopt},
      {"confirming step passes coarse 15", 2, 0, 0, confirm, 0x60, 15},
      {"low region runs past coarse 15", 2, 0, 0, stuck_low, 0x60, 15},
      {"stepping back passes coarse 0", 2, 0, 0, early, 0x62, 0},
      {"FSB code without fine weights", 2, 3, 0, lanes_at(20000), 0xFF, std::nullopt},
      {"frequency without a clock period", 5, 0, 0, lanes_at(20000), 0xFF, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.lanes, c.freq, c.fsb, c.cas, {0x01, 0x01});
    const sim::BootResult r = rig.train();
    ASSERT_EQ(r.outcome, sim::Outcome::fatal);
    EXPECT_EQ(r.fatal_code, c.code);
    EXPECT_EQ(last_coarse_written(rig.bench), c.last_coarse);
    EXPECT_EQ(rig.bench.lines().back(), fmt::format("out16 0080 ee{:02x}", c.code));
  }
}

// ---- where training lands -----------------------------------------------------

TEST(RcvenSearch, TrainingLandsWhereTheBoardPutEachLane) {
  struct Case {
    const char* name;
    u8 freq, fsb, cas;
    std::array<std::int32_t, 8> ch0;
    std::int32_t ch1_shift;  // channel 1: channel 0's lanes reversed, shifted
    u32 noise_ps;
  };
  const Case cases[] = {
      {"533/1066 FSB, search starts before the preamble",
       1,
       0,
       1,
       {18500, 18620, 18800, 18560, 19050, 18700, 18900, 19100},
       300,
       0},
      {"533/533 FSB, search starts inside the strobe's burst",
       1,
       1,
       3,
       {20500, 20380, 20900, 20100, 20620, 20750, 20200, 21000},
       -250,
       0},
      // No FSB row of its own: 533 MT/s takes its weights whatever the code.
      {"533 with FSB code 3",
       1,
       3,
       1,
       {18700, 18820, 19000, 18760, 19250, 18900, 19100, 19300},
       150,
       0},
      {"533/800 FSB, noisy edges",
       1,
       2,
       2,
       {19400, 19900, 19650, 19500, 20050, 19800, 19450, 20100},
       120,
       60},
      {"667/1066 FSB", 2, 0, 2, {21000, 21300, 21150, 21480, 21050, 21600, 21220, 21390}, 200, 0},
      {"667/800 FSB, search starts inside the preamble",
       2,
       2,
       3,
       {20000, 20150, 20090, 20400, 20260, 20330, 20050, 20480},
       90,
       0},
      {"800/1066 FSB", 3, 0, 2, {19000, 19230, 19110, 19560, 19340, 19700, 19420, 19050}, 400, 0},
      {"800/800 FSB, lanes 1.6 ns apart",
       3,
       2,
       3,
       {21000, 21400, 21800, 22200, 22600, 21200, 21600, 21000},
       -300,
       0},
      {"800/800 FSB, noisy edges",
       3,
       2,
       2,
       {19800, 19950, 20060, 19870, 20120, 19910, 20200, 19990},
       150,
       40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::RcvenParams p;
    for (unsigned lane = 0; lane < 8; ++lane) {
      p.delay_ps[0][lane] = c.ch0[lane];
      p.delay_ps[1][lane] = c.ch0[7 - lane] + c.ch1_shift;
    }
    p.noise_ps = c.noise_ps;
    Rig rig(p, c.freq, c.fsb, c.cas, {0x03, 0x01});
    ASSERT_EQ(rig.train().outcome, sim::Outcome::completed);
    for (unsigned ch = 0; ch < 2; ++ch) {
      const Programmed got = programmed(rig.bench.mc(), ch);
      for (unsigned lane = 0; lane < 8; ++lane) {
        const int want = p.delay_ps[ch][lane];
        EXPECT_LT(std::abs(setting_ps(got, lane, c.freq, c.fsb) - want),
                  fine_ps(c.freq, c.fsb) + static_cast<int>(c.noise_ps))
            << "channel " << ch << " lane " << lane;
        EXPECT_EQ((rig.bench.mc().get32(0x400 * ch + 0x5C4 - 0x10 * lane) >> 12) & 0x7, lane);
      }
      EXPECT_EQ(rig.bench.mc().get16(0x400 * ch + 0x534) & 0xFFF, 0x924);
      EXPECT_EQ(rig.bench.mc().get16(0x400 * ch + 0x538) & 0xFFF, 0x924);
    }
  }
}

TEST(RcvenSearch, AFarLaneGetsFineValue14) {
  // Lane 6 is 20 fine steps beyond the others: its remaining delay is far
  // above 15 steps and its fine value saturates without touching lane 7's.
  sim::RcvenParams p = lanes_at(18000);
  p.delay_ps[0][6] = 18000 + 20 * 180;
  Rig rig(p, 2, 0, 0, {0x01, 0x00});
  ASSERT_EQ(rig.train().outcome, sim::Outcome::completed);
  const Programmed got = programmed(rig.bench.mc(), 0);
  EXPECT_EQ(got.fine[6], 14u);
  EXPECT_EQ(got.fine[7], got.fine[5]);
  EXPECT_LT(got.fine[7], 14u);
}

TEST(RcvenSearch, EccLaneIsSearchedAndCanSetTheCommonSettingButGetsNoFineValue) {
  // Lanes 0 to 7 around 20 ns, the ECC lane 1.5 ns earlier; at 667 MT/s the
  // common quarter clock is 2 from the data lanes and 0 with the ECC lane.
  for (const u8 ecc : {u8{0}, u8{1}}) {
    SCOPED_TRACE(ecc);
    sim::RcvenParams p = lanes_at(20000);
    p.delay_ps[0][8] = 18500;
    Rig rig(p, 2, 0, 0, {0x01, 0x00}, ecc);
    rig.bench.mc().put32(0x544, 0x00007000);
    ASSERT_EQ(rig.train().outcome, sim::Outcome::completed);
    const Programmed got = programmed(rig.bench.mc(), 0);
    EXPECT_EQ(got.coarse, 6u);
    EXPECT_EQ(got.quarter, ecc ? 0u : 2u);
    for (unsigned lane = 0; lane < 8; ++lane)
      EXPECT_LT(std::abs(setting_ps(got, lane, 2, 0) - 20000), 180) << "lane " << lane;

    std::vector<std::string> ecc_lane;
    for (const std::string& s : steps(rig.bench))
      if (s.find(" 544 ") != std::string::npos || s.find(" 54c") != std::string::npos)
        ecc_lane.push_back(s);
    const auto status_reads =
        rig.bench.lines_matching(test::mem_range(test::mc(0x54C), test::mc(0x54D)));
    if (ecc) {
      EXPECT_EQ(ecc_lane, std::vector<std::string>{"m32 544 00000000"});  // lane number stays 0
      EXPECT_FALSE(status_reads.empty());
    } else {
      EXPECT_TRUE(ecc_lane.empty());
      EXPECT_TRUE(status_reads.empty());
    }
  }
}

TEST(RcvenSearch, OneChannelProbesItsFirstRankAndLeavesTheOtherBlockAlone) {
  struct Case {
    std::array<u8, 2> masks;
    u32 probe;
    unsigned trained;
    u32 other_lo, other_hi;  // the other channel's block
    std::vector<u32> other_touched;
  };
  const Case cases[] = {
      {{0x00, 0x0C}, 0x30000000, 1, 0x200, 0x600,
       {test::off(Ch::rcven_ctl, 0), test::off(Mc::seq_flag)}},
      {{0x0A, 0x00}, 0x08000000, 0, 0x600, 0xA00, {test::off(Ch::rcven_ctl, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trained);
    Rig rig(lanes_at(20000), 3, 2, 2, c.masks);
    ASSERT_EQ(rig.train().outcome, sim::Outcome::completed);
    std::vector<u32> touched;
    size_t dram_reads = 0;
    for (const sim::Access& a : rig.bench.accesses()) {
      if (a.kind == sim::Access::in || a.kind == sim::Access::out) continue;
      if (a.addr < sim::kDramTop) {
        EXPECT_EQ(a.addr, c.probe);
        ++dram_reads;
        continue;
      }
      const u32 off = a.addr - sim::kMcBase;
      if (off >= c.other_lo && off < c.other_hi &&
          std::find(touched.begin(), touched.end(), off) == touched.end())
        touched.push_back(off);
    }
    EXPECT_GT(dram_reads, 0u);
    std::sort(touched.begin(), touched.end());
    EXPECT_EQ(touched, c.other_touched);
    const Programmed got = programmed(rig.bench.mc(), c.trained);
    EXPECT_LT(std::abs(setting_ps(got, 0, 3, 2) - 20000), 186);
  }
}

// ---- the common setting ---------------------------------------------------------

TEST(RcvenCommonSetting, QuarterCountOf4CarriesIntoTheCoarseCount) {
  struct Case {
    u32 clock;
    u16 earliest;
    u32 coarse_word;  // CH 0x248 as written (bits 20:16)
    u8 quarter_byte;  // CH 0x53D as written (bits 3:2)
    u16 r4;
  };
  const Case cases[] = {
      // 533 MT/s: a clock is 3750, a quarter 937; 6 x 3750 + 3748 gives 4
      // quarters, carried to coarse 7, quarter 0.
      {3750, 6 * 3750 + 3747, 0x00060000, 0x0C, 936},
      {3750, 6 * 3750 + 3748, 0x00070000, 0x00, 0},
      {3750, 6 * 3750 + 3749, 0x00070000, 0x00, 1},
      // 800 MT/s: coarse 16 lands as bit 20.
      {2500, 16 * 2500 + 1000, 0x00100000, 0x04, 375},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.earliest);
    test::Bench b;
    u16 r4 = 0;
    ASSERT_EQ(b.call([&] { r4 = ddr2::write_common_setting(0, c.earliest, c.clock); }).outcome,
              sim::Outcome::completed);
    EXPECT_EQ(r4, c.r4);
    EXPECT_EQ(steps(b), (std::vector<std::string>{fmt::format("m8 53d {:02x}", c.quarter_byte),
                                                  fmt::format("m32 248 {:08x}", c.coarse_word)}));
  }
}

// ---- rcven_calibrate --------------------------------------------------------------

TEST(RcvenCalibrate, WaitsForPreparationThenSetsMc1acByFrequency) {
  struct Case {
    u8 freq;
    std::optional<u32> field;  // bits 11:7 written; none: stop 0xFF
  };
  const Case cases[] = {{0, 6}, {1, 7}, {2, 9}, {3, 11}, {4, 15}, {5, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freq);
    Rig rig(lanes_at(20000), c.freq, 0, 0, {0x00, 0x00});
    rig.bench.mc().put32(test::off(Mc::rcven_timing), 0xFFFFFFFF);
    const sim::BootResult r = rig.bench.call([&] { ddr2::rcven_calibrate(&rig.cfg); });
    const auto lines = rig.bench.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string>{"r8 fed141a8 20", "r8 fed141a8 20", "r8 fed141a8 00"}));
    if (c.field) {
      ASSERT_EQ(r.outcome, sim::Outcome::completed);
      EXPECT_EQ(lines[3], test::r(Mc::rcven_timing, 0xFFFFFFFF));
      EXPECT_EQ(lines[4], test::w(Mc::rcven_timing, 0xFFFFF07Fu | (*c.field << 7)));
    } else {
      ASSERT_EQ(r.outcome, sim::Outcome::fatal);
      EXPECT_EQ(r.fatal_code, 0xFF);
      EXPECT_EQ(lines[3], "out16 0080 eeff");
    }
  }
}

}  // namespace
