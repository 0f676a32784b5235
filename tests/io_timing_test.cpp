// I/O timing and clock-crossing set-up: the global registers, the timing
// groups from the tables or computed from the calibrated phase, the closing
// per-lane and population-dependent registers, and the stops.
#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ddr2/io_timing_registers.hpp"
#include "support.hpp"

using ddr2::Ch;
using ddr2::Mc;
using ddr2::SetupRegs;

namespace {

using test::Bench;
using test::mc;
using sim::u32;

// ---- expected access sequences ---------------------------------------------

// One expected access (addresses as MC offsets): a read whose value is not
// checked, a plain write, a read-modify-write whose write must be
// (read & keep) | set, or a second write derived from the previous written
// value the same way.
struct Op {
  enum Kind { read, write, update, rewrite } kind;
  unsigned width;
  u32 reg;
  u32 keep = 0;
  u32 set = 0;
};
Op rd(unsigned w, u32 reg) { return {Op::read, w, reg}; }
Op wr(unsigned w, u32 reg, u32 v) { return {Op::write, w, reg, 0, v}; }
Op upd(unsigned w, u32 reg, u32 keep, u32 set) { return {Op::update, w, reg, keep, set}; }
Op rewr(unsigned w, u32 reg, u32 keep, u32 set) { return {Op::rewrite, w, reg, keep, set}; }

// Checks that the accesses from index `from` on are exactly `ops` (and, with
// `to_end`, that nothing follows).
testing::AssertionResult accesses_are(const std::vector<sim::Access>& acc, size_t from,
                                      const std::vector<Op>& ops, bool to_end = false) {
  size_t i = from;
  u32 last_write = 0;
  auto take = [&](const Op& op, sim::Access::Kind kind, size_t k) -> std::string {
    const std::string want = fmt::format("{}{} {:08x}", kind == sim::Access::read ? 'r' : 'w',
                                         op.width * 8, mc(op.reg));
    if (i >= acc.size()) return fmt::format("op {}: wanted {}, trace ended", k, want);
    const sim::Access& a = acc[i];
    if (a.kind != kind || a.width != op.width || a.addr != mc(op.reg))
      return fmt::format("op {}: wanted {}, got {}", k, want, sim::format_access(a));
    return "";
  };
  for (size_t k = 0; k < ops.size(); ++k) {
    const Op& op = ops[k];
    const u32 mask = op.width == 4 ? 0xFFFFFFFFu : (1u << (8 * op.width)) - 1;
    u32 expected = op.set & mask;
    if (op.kind == Op::read || op.kind == Op::update) {
      if (auto e = take(op, sim::Access::read, k); !e.empty()) return testing::AssertionFailure() << e;
      expected = ((acc[i].value & op.keep) | op.set) & mask;
      ++i;
      if (op.kind == Op::read) continue;
    }
    if (op.kind == Op::rewrite) expected = ((last_write & op.keep) | op.set) & mask;
    if (auto e = take(op, sim::Access::write, k); !e.empty()) return testing::AssertionFailure() << e;
    if (acc[i].value != expected)
      return testing::AssertionFailure()
             << fmt::format("op {}: wanted value {:x}, got {}", k, expected, sim::format_access(acc[i]));
    last_write = acc[i].value;
    ++i;
  }
  if (to_end && i != acc.size())
    return testing::AssertionFailure() << "more accesses follow: " << sim::format_access(acc[i]);
  return testing::AssertionSuccess();
}

size_t first_access(const std::vector<sim::Access>& acc, sim::Access::Kind kind, unsigned width,
                    u32 reg) {
  for (size_t i = 0; i < acc.size(); ++i)
    if (acc[i].kind == kind && acc[i].width == width && acc[i].addr == mc(reg)) return i;
  return acc.size();
}

// ---- fixtures -----------------------------------------------------------------

ddr2::MemConfig config(ddr2::u8 fsb, ddr2::u8 freq, ddr2::u8 mask0, ddr2::u8 mask1,
                       ddr2::u8 code0 = 1, ddr2::u8 code1 = 1, ddr2::u8 alt = 0) {
  ddr2::MemConfig cfg{};
  cfg.fsb = fsb;
  cfg.freq = freq;
  cfg.rank_mask[0] = mask0;
  cfg.rank_mask[1] = mask1;
  cfg.dimm_codes[0] = code0;
  cfg.dimm_codes[1] = code1;
  cfg.alt_mode = alt;
  return cfg;
}

sim::Board board_with_crossing(const std::string& crossing_eye) {
  sim::Board b;
  b.sampler.crossing_eye = crossing_eye;
  return b;
}

// A controller bit the module must keep: MC 0x190 bit 7 reads 1 whatever is
// written.
class Bit7Held final : public sim::Device {
 public:
  std::vector<sim::Claim> claims(const sim::Machine&) const override {
    return {sim::register_claim(sim::Region::mc, 0x190)};
  }
  void write(sim::Machine& m, sim::Space s, u32 offset, unsigned width, u32 value) override {
    Device::write(m, s, offset, width, value);
    if (offset <= 0x190 && 0x190 < offset + width)
      m.mc().put8(0x190, static_cast<sim::u8>(m.mc().get8(0x190) | 0x80));
  }
};

sim::BootResult run(Bench& b, const ddr2::MemConfig& cfg) {
  return b.call([&] { (void)ddr2::program_io_timing(&cfg); });
}

// Where groups 0, 1, 3 and 8 of channel 0 land.
struct GroupFields {
  unsigned coarse, fine, near, after;
  bool operator==(const GroupFields&) const = default;
};
GroupFields group_of_channel0(const sim::RegFile& r, unsigned g) {
  const u32 s5dc = r.get32(0x5DC), s5d8 = r.get32(0x5D8), s5d0 = r.get32(test::off(Ch::io_5d0)),
            s5e0 = r.get32(0x5E0);
  const u32 c510 = r.get16(0x510), f51c = r.get16(0x51C);
  switch (g) {
    case 0: return {c510 & 0xF, f51c & 7, (s5dc >> 10) & 1, (s5dc >> 6) & 1};
    case 1: return {(c510 >> 8) & 0xF, (f51c >> 6) & 7, (s5d8 >> 21) & 1, (s5d8 >> 20) & 1};
    case 3: return {(c510 >> 12) & 0xF, (f51c >> 9) & 7, (s5d0 >> 6) & 1, (s5d0 >> 5) & 1};
    case 8: return {r.get16(0x908) & 0xFu, r.get16(0x914) & 7u, (s5e0 >> 8) & 1, s5e0 & 1};
  }
  return {99, 99, 99, 99};
}

// ---- global set-up and channel writes ---------------------------------------

TEST(IoTiming, GlobalSetupInOrderWithoutSearchAt533) {
  for (const sim::u8 fill : test::kStartFills) {
    SCOPED_TRACE(testing::Message() << "registers start at " << std::hex << unsigned{fill});
    Bench b;
    sim::RegFile& r = b.mc();
    r.put8(test::off(SetupRegs::r1e4), fill);
    for (u32 x = 0x1B4; x <= 0x1D0; x += 4) r.put8(x, fill);
    r.put32(test::off(SetupRegs::r1e0), fill * 0x01010101u);
    r.put8(test::off(Mc::io_1ac), fill);
    r.put16(test::off(Mc::io_ctl), static_cast<sim::u16>(fill * 0x0101u));
    r.put16(test::off(SetupRegs::r5e8), static_cast<sim::u16>(fill * 0x0101u));
    r.put16(test::off(SetupRegs::r9e8), static_cast<sim::u16>(fill * 0x0101u));
    r.put8(test::off(Mc::crossing), fill);
    // FSB 800 at 533 MT/s: MC 0x199 0x1A, MC 0x1E4 0xB, MC 0x1AC the FSB-533 entry 5.
    ASSERT_EQ(run(b, config(2, 1, 0x01, 0)).outcome, sim::Outcome::completed);
    std::vector<Op> ops = {wr(1, 0x199, 0x1B), wr(1, 0x199, 0x1A), upd(1, 0x1E4, 0xF0, 0x0B)};
    for (u32 x = 0x1B4; x <= 0x1D0; x += 4) ops.push_back(upd(1, x, 0xFE, 0));
    const std::vector<Op> rest = {
        upd(4, 0x1E0, 0xFFFFE000, 0x1803), upd(1, 0x9FF, 0xFF, 0x80),
        upd(1, test::off(Mc::io_1ac), 0xE1, 0x0A),         rewr(1, test::off(Mc::io_1ac), 0xFE, 0),
        upd(2, test::off(Mc::io_ctl), 0x3FFF, 0x8000),     wr(2, test::off(Mc::crossing_word), 0),
        wr(2, 0x19C, 0xBFFF),              wr(2, 0x1A4, 0x1000),
        upd(2, 0x5E8, 0xFFFF, 0x4000),     upd(2, 0x9E8, 0xBFFF, 0),
        rd(1, test::off(Mc::crossing)),    upd(1, test::off(Mc::crossing), 0x80, 0),  // table path
    };
    ops.insert(ops.end(), rest.begin(), rest.end());
    EXPECT_TRUE(accesses_are(b.accesses(), 0, ops));
    // No calibration at 533 MT/s: the sampler and the clock phase are left alone.
    EXPECT_TRUE(b.lines_matching(test::mem_range(mc(0x180), mc(0x18C))).empty());
    EXPECT_TRUE(b.lines_matching(test::mem_range(test::addr(Mc::freq_timing), mc(0x1FC))).empty());
  }
}

TEST(IoTiming, ChannelGroupsWrittenInOrder) {
  for (const sim::u8 fill : test::kStartFills) {
    SCOPED_TRACE(testing::Message() << "registers start at " << std::hex << unsigned{fill});
    Bench b;
    for (u32 x : {0x5DCu, 0x5D8u, test::off(Ch::io_5d0), 0x5E0u}) b.mc().put32(x, fill * 0x01010101u);
    for (u32 x : {0x51Cu, 0x918u, 0x914u}) b.mc().put16(x, static_cast<sim::u16>(fill * 0x0101u));
    ASSERT_EQ(run(b, config(2, 1, 0x01, 0)).outcome, sim::Outcome::completed);
    // Channel 0, 533 normal: G0 0,7,2,00  G1 0,0,0,11  G2 0,0,0,11  G3 0,6,6,00
    // G4 1,14,7,10  G8 1,5,7,00, the other groups 0. Groups 4 to 11 of channel
    // 0 have their delays in channel 1's block.
    const std::vector<Op> ops = {
        upd(4, 0x5DC, ~0x3C000u, 0),         upd(4, 0x5D8, ~0xC00000u, 0),
        upd(4, test::off(Ch::io_5d0), ~0x180u, 0),           upd(4, 0x5E0, 0x0000FFFF, 0x01010000),
        wr(2, 0x510, 0x6007),                wr(2, 0x90C, 0x000E),
        wr(2, 0x908, 0x0005),                upd(2, 0x51C, 0xF000, 0x0C02),
        upd(2, 0x918, 0xF000, 0x0007),       upd(2, 0x914, 0xF000, 0x0007),
        upd(4, 0x5DC, ~0xC00u, 0x800),       upd(4, 0x5D8, ~0x200000u, 0x200000),
        upd(4, test::off(Ch::io_5d0), ~0x40u, 0),            upd(4, 0x5E0, ~0xFF00u, 0x1000),
        upd(4, 0x5DC, ~0xC0u, 0x80),         upd(4, 0x5D8, ~0x100000u, 0x100000),
        upd(4, test::off(Ch::io_5d0), ~0x20u, 0),            upd(4, 0x5E0, ~0xFFu, 0),
    };
    const auto acc = b.accesses();
    EXPECT_TRUE(accesses_are(acc, first_access(acc, sim::Access::read, 4, 0x5DC), ops));
  }
}

TEST(IoTiming, ClosingInOrderChannel0First) {
  for (const sim::u8 fill : test::kStartFills) {
    SCOPED_TRACE(testing::Message() << "registers start at " << std::hex << unsigned{fill});
    // 800 MT/s at FSB 800 with a failed calibration: the table path.
    Bench b(board_with_crossing("1"));
    for (unsigned c = 0; c < 2; ++c) {
      const u32 base = 0x400 * c;
      for (u32 x = 0x550; x <= 0x5DC; ++x) b.mc().put8(base + x, fill);
      b.mc().put32(test::off(Ch::rcven, c), fill * 0x01010101u);
    }
    for (u32 x : {0x18Cu, 0x1E4u, 0x1E8u, 0x5F4u, 0x9F4u}) b.mc().put8(x, fill);
    // Channel 0 holds ranks 2 and 3 only, channel 1 ranks 0 and 1 only.
    ASSERT_EQ(run(b, config(2, 3, 0x0C, 0x03, 8, 2)).outcome, sim::Outcome::completed);

    std::vector<Op> ops = {upd(2, 0x19C, 0xFFF0, 0xA040), upd(2, 0x19C, 0xFF00, 0xA040),
                           upd(2, 0x19C, 0xF000, 0xA040), rd(2, 0x19C), wr(2, 0x19C, 0xA040)};
    const ddr2::u8 absent_ranks[2] = {0xC0 | (0x3 << 2), 0xC0 | (0xC << 2)};
    const u32 cleared_bit[2] = {0xFD, 0xFE};  // ranks 3:2 -> bit 1, ranks 1:0 -> bit 0
    for (unsigned c = 0; c < 2; ++c) {
      const u32 base = 0x400 * c;
      const std::vector<Op> part = {upd(1, test::off(Ch::io_5d0_byte, c), 0xF8, 0x04), rd(1, base + 0x5D8),
                                    wr(1, base + 0x5D8, absent_ranks[c]),
                                    upd(1, base + 0x5D9, 0xC0, 0x17),
                                    upd(1, base + 0x5DC, 0xF3, 0x08),
                                    upd(1, base + 0x5DC, cleared_bit[c], 0)};
      ops.insert(ops.end(), part.begin(), part.end());
    }
    const u32 lane_nibble[2][8] = {{0xF, 0xA, 0xA, 5, 0, 0, 0, 0}, {0xF, 0xF, 0xA, 5, 0, 0, 0, 0}};
    for (unsigned c = 0; c < 2; ++c)
      for (u32 k = 0; k < 8; ++k) ops.push_back(upd(1, 0x400 * c + 0x55C + 0x10 * k, 0xF0, lane_nibble[c][k]));
    const u32 pair[2][2] = {{2, 2}, {1, 0}};  // FSB 800, 800 MT/s
    for (unsigned c = 0; c < 2; ++c) {
      for (u32 k = 0; k < 8; ++k) ops.push_back(upd(1, 0x400 * c + 0x550 + 0x10 * k, 0xF0, pair[c][0]));
      for (u32 k = 0; k < 8; ++k) ops.push_back(upd(1, 0x400 * c + 0x554 + 0x10 * k, 0xF8, pair[c][1]));
    }
    const std::vector<Op> tail = {
        upd(1, 0x1E4, 0xDF, 0),
        upd(4, test::off(Ch::rcven), ~(1u << 20), 0), upd(4, test::off(Ch::rcven, 1), ~(1u << 20), 0),
        wr(2, 0x1A0, 0xFFFF),         wr(2, 0x1A4, 0x13CF),          upd(1, 0x18C, 0xC1, 0x10),
        rewr(1, 0x18C, 0xFF, 0x01),   upd(1, 0x1E8, 0xFF, 0x01),
        upd(1, test::off(Ch::rcven_ctl), 0xFF, 0x01),
        upd(1, test::off(Ch::rcven_ctl, 1), 0xFF, 0x01),
    };
    ops.insert(ops.end(), tail.begin(), tail.end());
    const auto acc = b.accesses();
    EXPECT_TRUE(accesses_are(acc, first_access(acc, sim::Access::read, 2, 0x19C), ops, true));
  }
}

// The rank-dependent closing bytes for every way a channel's ranks can be
// populated: the absent ranks in CH 0x5D8 bits 5:2, CH 0x5DC bit 1 cleared
// for a rank on the second DIMM and bit 0 for one on the first.
TEST(IoTiming, ClosingRankBytesForEveryRankMask) {
  for (const ddr2::u8 m : std::initializer_list<ddr2::u8>{0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x0C, 0x0F}) {
    SCOPED_TRACE(testing::Message() << "rank mask " << unsigned{m});
    Bench b;
    b.mc().put8(0x5DC, 0xFF);
    ASSERT_EQ(run(b, config(2, 1, m, 0)).outcome, sim::Outcome::completed);
    std::vector<Op> ops = {upd(1, test::off(Ch::io_5d0_byte), 0xF8, 0x04), rd(1, 0x5D8),
                           wr(1, 0x5D8, 0xC0u | ((~m & 0xFu) << 2)), upd(1, 0x5D9, 0xC0, 0x17),
                           upd(1, 0x5DC, 0xF3, 0x08)};
    if ((m & 0x0C) != 0) ops.push_back(upd(1, 0x5DC, 0xFD, 0));
    if ((m & 0x03) != 0) ops.push_back(upd(1, 0x5DC, 0xFE, 0));
    ops.push_back(upd(1, 0x55C, 0xF0, 0));  // the lane nibbles follow
    const auto acc = b.accesses();
    EXPECT_TRUE(accesses_are(acc, first_access(acc, sim::Access::read, 1, test::off(Ch::io_5d0_byte)), ops));
  }
}

// ---- the three paths -----------------------------------------------------------

struct PathCase : test::Named {
  ddr2::u8 fsb, freq, alt;
  std::string crossing_eye;
  std::vector<std::string> phase_after;  // MC 0x190 accesses after the search
  ddr2::u8 mc18c;                         // bits 5:1 of the MC 0x18C write
  sim::u16 coarse_ch0;                    // CH 0x510 of channel 0: groups 0 to 3
};

class Paths : public ::testing::TestWithParam<PathCase> {};

TEST_P(Paths, PhaseTablesAndMc18c) {
  const PathCase& p = GetParam();
  Bench b(board_with_crossing(p.crossing_eye));
  b.machine.add_device(std::make_unique<Bit7Held>());
  b.mc().put8(test::off(Mc::crossing), 0x80);
  const auto r = run(b, config(p.fsb, p.freq, 0x01, 0x01, 1, 1, p.alt));
  ASSERT_EQ(r.outcome, sim::Outcome::completed);
  const auto acc = b.accesses();
  std::vector<std::string> phase;
  for (size_t i = first_access(acc, sim::Access::write, 2, 0x9E8); i < acc.size(); ++i)
    if (acc[i].addr == test::addr(Mc::crossing)) phase.push_back(sim::format_access(acc[i]));
  EXPECT_EQ(phase, p.phase_after);
  EXPECT_EQ(r.mc.get8(0x18C) & 0x3E, p.mc18c);
  EXPECT_EQ(r.mc.get16(0x510), p.coarse_ch0);
}

INSTANTIATE_TEST_SUITE_P(
    IoTiming, Paths,
    ::testing::Values(
        // 533: no search; each channel's table path returns the phase to 0
        // with bit 7 kept; 533 tables.
        PathCase{"at533", 2, 1, 0, "1",
                 {test::r(Mc::crossing, 0x80), test::r(Mc::crossing, 0x80), test::w(Mc::crossing, 0x80),
                  test::r(Mc::crossing, 0x80), test::w(Mc::crossing, 0x80)}, 0x10, 0x6007},
        PathCase{"at533_alternative", 2, 1, 1, "1",
                 {test::r(Mc::crossing, 0x80), test::r(Mc::crossing, 0x80), test::w(Mc::crossing, 0x80),
                  test::r(Mc::crossing, 0x80), test::w(Mc::crossing, 0x80)}, 0x10, 0x277E},
        // 800, sweep ends at (15,6) without a window: coarse + 2 written, then the
        // table path returns the phase to 0; the alternative flag changes nothing.
        PathCase{"at800_failed", 2, 3, 0, "1",
                 {test::r(Mc::crossing, 0xEF), test::w(Mc::crossing, 0xE1),
                  test::r(Mc::crossing, 0xE1), test::w(Mc::crossing, 0x80),
                  test::r(Mc::crossing, 0x80), test::w(Mc::crossing, 0x80)}, 0x10, 0x522B},
        PathCase{"at800_failed_alternative", 2, 3, 1, "1",
                 {test::r(Mc::crossing, 0xEF), test::w(Mc::crossing, 0xE1),
                  test::r(Mc::crossing, 0xE1), test::w(Mc::crossing, 0x80),
                  test::r(Mc::crossing, 0x80), test::w(Mc::crossing, 0x80)}, 0x10, 0x522B},
        // 667, failed: computed from where the sweep stopped, (15,6), about one
        // clock on: the delays come out near the table values.
        PathCase{"at667_failed", 2, 2, 0, "1", {test::r(Mc::crossing, 0xEF)}, 0x1A, 0x944D},
        // Calibrated: 800 at (5,3) + 2 coarse, 667 at (4,0).
        PathCase{"at800_calibrated", 0, 3, 0, "111111111xx0",
                 {test::r(Mc::crossing, 0xB5), test::w(Mc::crossing, 0xB7)}, 0x12, 0xCA95},
        PathCase{"at667_calibrated", 2, 2, 0, "111111xxx0", {test::r(Mc::crossing, 0x84)}, 0x0A, 0xD882}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- computed delays ---------------------------------------------------------------

TEST(IoTiming, ComputedDelaysRoundWrapAndHold) {
  struct Case {
    const char* name;
    ddr2::u8 fsb, freq;
    std::string crossing_eye;
    unsigned group;
    GroupFields fields;
  };
  const Case cases[] = {
      // 800, class 2, phase (5,3), coarse0 7, R 690: t = 1739 - 1250 = 489.
      {"800 group 0", 0, 3, "111111111xx0", 0, {5, 2, 1, 0}},
      // t = 941 within 300 after R.
      {"800 group 1", 0, 3, "111111111xx0", 1, {10, 1, 1, 1}},
      // 667, class 1, phase (6,0), Ct 9 Ft 0: t = 1425, coarse 15, held.
      {"667 hold", 2, 2, "1111111111xxx0", 3, {14, 7, 0, 0}},
      // Phase (3,4), Ct 12 Ft 0: t = 1473, excess 59 > 43, wraps.
      {"667 wrap", 2, 2, "1111xxxxx0", 8, {0, 0, 0, 0}},
      // Phase (6,2), Ct 9 Ft 0: t = 1449, excess 35 <= 43, held.
      {"667 hold near the limit", 2, 2, "11111111111xx0", 3, {14, 7, 0, 0}},
      // Phase (0,2), R 24, Ct 13 Ft 7: t = 1343 lies within 300 before R + P5.
      {"667 near the next clock", 2, 2, "0", 0, {14, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    Bench b(board_with_crossing(c.crossing_eye));
    const auto r = run(b, config(c.fsb, c.freq, 0x01, 0));
    ASSERT_EQ(r.outcome, sim::Outcome::completed) << c.name;
    const GroupFields got = group_of_channel0(r.mc, c.group);
    EXPECT_EQ(got, c.fields) << c.name << ": coarse " << got.coarse << " fine " << got.fine
                             << " near " << got.near << " after " << got.after;
  }
}

// Only dual-rank x8 DIMMs (codes 2, 8, 10) clear S; at 667 MT/s in
// alternative mode that picks the other group-3 entry, and nothing else moves.
TEST(IoTiming, SingleRankFlagPicksGroup3At667Alternative) {
  // Phase left at (0,2): t = Ct * 95 + (Ft + 2) * 12.
  auto run_with = [](ddr2::u8 code) {
    Bench b(board_with_crossing("0"));
    auto r = run(b, config(2, 2, 0x01, 0x01, code, code, 1));
    EXPECT_EQ(r.outcome, sim::Outcome::completed);
    return r.mc;
  };
  auto group3 = [](const sim::RegFile& r, unsigned c) {
    const u32 base = 0x400 * c, flags = r.get32(test::off(Ch::io_5d0, c));
    return GroupFields{u32{r.get16(base + 0x510)} >> 12, (u32{r.get16(base + 0x51C)} >> 9) & 7,
                       (flags >> 6) & 1, (flags >> 5) & 1};
  };
  auto without_group3 = [](sim::RegFile r) {
    for (unsigned c : {0u, 1u}) {
      const u32 base = 0x400 * c, flags = test::off(Ch::io_5d0, c);
      r.put16(base + 0x510, static_cast<sim::u16>(r.get16(base + 0x510) & 0x0FFF));
      r.put16(base + 0x51C, static_cast<sim::u16>(r.get16(base + 0x51C) & ~0x0E00));
      r.put32(flags, r.get32(flags) & ~0x60u);
    }
    return r;
  };
  // R = 24; flags 1,1 within 300 units after R.
  const sim::RegFile single = run_with(1);
  EXPECT_EQ(group3(single, 0), (GroupFields{2, 4, 1, 1}));  // 0,2,2: t = 238
  EXPECT_EQ(group3(single, 1), (GroupFields{0, 2, 1, 1}));  // 0,0,0: t = 24
  for (ddr2::u8 code : {ddr2::u8{2}, ddr2::u8{8}, ddr2::u8{10}}) {
    const sim::RegFile dual = run_with(code);
    EXPECT_EQ(group3(dual, 0), (GroupFields{3, 6, 0, 0})) << unsigned{code};  // 0,3,4: t = 357
    EXPECT_EQ(group3(dual, 1), (GroupFields{1, 3, 1, 1})) << unsigned{code};  // 0,1,1: t = 131
    EXPECT_TRUE(without_group3(dual) == without_group3(single)) << unsigned{code};
  }
  for (ddr2::u8 code : {ddr2::u8{4}, ddr2::u8{15}}) EXPECT_TRUE(run_with(code) == single) << unsigned{code};
}

// ---- population --------------------------------------------------------------------

TEST(IoTiming, OnlyChannel1UsesChannel0BlockForItsOuterGroups) {
  Bench b;
  // Channel 0 is empty (its code 0 is never looked at).
  const auto r = run(b, config(2, 1, 0, 0x01, 0, 1));
  ASSERT_EQ(r.outcome, sim::Outcome::completed);
  // Channel 1, 533 normal: G4 coarse 14 fine 7, G8 coarse 5 fine 2. Nothing
  // else in channel 0's block is touched but MC 0x5E8 of the set-up.
  const std::vector<std::string> block0 = {
      "r16 fed145e8 0000", "w16 fed145e8 4000", "w16 fed1450c 000e", "w16 fed14508 0005",
      "r16 fed14518 0000", "w16 fed14518 0007", "r16 fed14514 0000", "w16 fed14514 0002"};
  EXPECT_EQ(b.lines_matching(test::mem_range(test::addr(Ch::rank_boundary, 0),
                                             test::addr(Ch::rank_boundary, 1))),
            block0);
  EXPECT_EQ(r.mc.get16(0x1A0), 0x0011);
  EXPECT_EQ(r.mc.get16(test::off(SetupRegs::r1a4)), 0x13C0);
}

// MC 0x1A0 and MC 0x1A4 for every frequency and each of the three
// populations: a cell that only one population reads shows only there.
TEST(IoTiming, PopulationValues) {
  struct Case {
    ddr2::u8 freq, mask0, mask1;
    sim::u16 mc1a0, mc1a4;
  };
  const Case cases[] = {
      {1, 0x01, 0x03, 0x1111, 0x13CF}, {1, 0x03, 0, 0x1100, 0x100F}, {1, 0, 0x01, 0x0011, 0x13C0},
      {2, 0x01, 0x03, 0x3333, 0x13CF}, {2, 0x03, 0, 0x3300, 0x100F}, {2, 0, 0x01, 0x0033, 0x13C0},
      {3, 0x01, 0x03, 0xFFFF, 0x13CF}, {3, 0x03, 0, 0xFF00, 0x100F}, {3, 0, 0x01, 0x00FF, 0x13C0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "freq " << unsigned{c.freq} << " masks " << unsigned{c.mask0} << ", "
                                    << unsigned{c.mask1});
    Bench b;
    const auto r = run(b, config(2, c.freq, c.mask0, c.mask1));
    ASSERT_EQ(r.outcome, sim::Outcome::completed);
    EXPECT_EQ(r.mc.get16(0x1A0), c.mc1a0);
    EXPECT_EQ(r.mc.get16(test::off(SetupRegs::r1a4)), c.mc1a4);
  }
}

// ---- every table cell, through the registers -----------------------------------------

// The group entries of the fixed tables, per channel and
// variant: setting, coarse, fine, then near and after.
struct GroupRow {
  const char* variant;
  const char* groups[2];  // channel 0, channel 1
};
const GroupRow kGroupRows[] = {
    {"533 normal",
     {"0,7,2,00 0,0,0,11 0,0,0,11 0,6,6,00 1,14,7,10 0,0,0,00 0,0,0,00 0,0,0,00 1,5,7,00 0,0,0,00 0,0,0,00 0,0,0,00",
      "0,10,5,00 0,1,0,11 0,1,0,11 0,7,7,00 1,14,7,10 0,0,0,00 0,0,0,00 0,0,0,00 1,5,2,00 0,0,0,00 0,0,0,00 0,0,0,00"}},
    {"533 alternative",
     {"0,14,2,10 0,7,0,00 0,7,0,00 0,2,2,11 2,2,7,11 0,0,0,00 0,0,0,00 0,0,0,00 1,10,7,00 0,0,0,00 0,0,0,00 0,0,0,00",
      "0,14,5,10 0,6,0,00 0,6,0,00 0,1,7,11 2,1,7,11 0,0,0,00 0,0,0,00 0,0,0,00 1,10,2,00 0,0,0,00 0,0,0,00 0,0,0,00"}},
    {"667 normal",
     {"0,13,7,10 0,4,2,00 0,4,5,00 0,9,0,00 2,5,0,00 2,3,0,11 0,0,0,00 0,0,0,00 1,12,0,00 1,10,0,00 0,0,0,00 0,0,0,00",
      "0,12,4,00 0,3,0,11 0,3,5,00 0,9,5,00 2,2,0,11 2,0,0,11 0,0,0,00 0,0,0,00 1,9,0,00 1,7,0,00 0,0,0,00 0,0,0,00"}},
    // Group 3 by S: 0 then 1.
    {"667 alternative S=0",
     {"1,1,7,11 0,8,2,00 0,8,5,00 0,3,4,00 2,9,0,00 2,7,0,00 0,0,0,00 0,0,0,00 2,0,0,11 1,14,0,10 0,0,0,00 0,0,0,00",
      "1,0,4,11 0,7,0,00 0,7,5,00 0,1,1,11 2,6,0,00 2,4,0,00 0,0,0,00 0,0,0,00 1,13,0,10 1,11,0,00 0,0,0,00 0,0,0,00"}},
    {"667 alternative S=1",
     {"1,1,7,11 0,8,2,00 0,8,5,00 0,2,2,11 2,9,0,00 2,7,0,00 0,0,0,00 0,0,0,00 2,0,0,11 1,14,0,10 0,0,0,00 0,0,0,00",
      "1,0,4,11 0,7,0,00 0,7,5,00 0,0,0,11 2,6,0,00 2,4,0,00 0,0,0,00 0,0,0,00 1,13,0,10 1,11,0,00 0,0,0,00 0,0,0,00"}},
    {"800",
     {"0,11,2,10 0,2,5,11 0,2,1,11 0,5,3,00 2,5,5,00 2,5,7,00 2,4,7,00 2,4,3,00 1,11,4,10 1,11,5,10 1,10,4,10 1,9,7,00",
      "0,11,2,10 0,2,1,11 0,2,5,11 0,5,3,00 2,4,6,00 2,4,1,00 2,3,4,00 2,2,0,11 1,11,0,10 1,10,2,10 1,9,5,00 1,8,1,00"}},
};

// Channel c's twelve groups as read back from the registers, in the table's
// form; without the flags, "setting,coarse,fine" only.
std::string groups_of(const sim::RegFile& r, unsigned c, bool with_flags) {
  const u32 own = 0x400 * c, other = 0x400 * (1 - c);
  const u32 s5dc = r.get32(own + 0x5DC), s5d8 = r.get32(own + 0x5D8),
            s5d0 = r.get32(test::off(Ch::io_5d0, c)), s5e0 = r.get32(own + 0x5E0);
  std::string out;
  for (unsigned g = 0; g < 12; ++g) {
    u32 setting, coarse, fine, near, after;
    if (g < 4) {
      const unsigned nib[4] = {0, 8, 4, 12}, fin[4] = {0, 6, 3, 9};
      coarse = (r.get16(own + 0x510) >> nib[g]) & 0xF;
      fine = (r.get16(own + 0x51C) >> fin[g]) & 7;
      const u32 reg[4] = {s5dc, s5d8, s5dc, s5d0};
      const unsigned set_at[4] = {14, 22, 16, 7}, near_at[4] = {10, 21, 11, 6}, after_at[4] = {6, 20, 7, 5};
      setting = (reg[g] >> set_at[g]) & 3;
      near = (reg[g] >> near_at[g]) & 1;
      after = (reg[g] >> after_at[g]) & 1;
    } else {
      const unsigned k = (g - 4) % 4;
      const bool outer = g < 8;  // groups 4 to 7
      coarse = (r.get16(other + (outer ? 0x50C : 0x508)) >> (4 * k)) & 0xF;
      fine = (r.get16(other + (outer ? 0x518 : 0x514)) >> (3 * k)) & 7;
      setting = (s5e0 >> (2 * k + (outer ? 24 : 16))) & 3;
      near = (s5e0 >> (k + (outer ? 12 : 8))) & 1;
      after = (s5e0 >> (k + (outer ? 4 : 0))) & 1;
    }
    if (!out.empty()) out += ' ';
    out += with_flags ? fmt::format("{},{},{},{}{}", setting, coarse, fine, near, after)
                      : fmt::format("{},{},{}", setting, coarse, fine);
  }
  return out;
}

std::string without_flags(const std::string& row) {
  std::string out;
  size_t start = 0;
  while (start < row.size()) {
    size_t end = row.find(' ', start);
    if (end == std::string::npos) end = row.size();
    const std::string cell = row.substr(start, end - start);
    if (!out.empty()) out += ' ';
    out += cell.substr(0, cell.rfind(','));
    start = end + 1;
  }
  return out;
}

// MC 0x190 reads `phase` from the set-up's MC 0x9E8 write on (right after
// the calibrations): the computed path then works from that reference.
class PhaseAfterSearch final : public sim::Device {
 public:
  explicit PhaseAfterSearch(sim::u8 phase) : phase_(phase) {}
  std::vector<sim::Claim> claims(const sim::Machine&) const override {
    return {sim::register_claim(sim::Region::mc, 0x9E8)};
  }
  void write(sim::Machine& m, sim::Space s, u32 offset, unsigned width, u32 value) override {
    Device::write(m, s, offset, width, value);
    if (offset == 0x9E8) m.mc().put8(0x190, phase_);
  }

 private:
  sim::u8 phase_;
};

// With reference 0 at 667 MT/s every group reads back its table coarse and
// fine exactly (the table's flags are not used there).
TEST(IoTiming, EveryGroupCellReachesItsFields) {
  struct Case {
    const char* name;
    ddr2::u8 fsb, freq, alt;
    const char* row;  // variant in kGroupRows; "667 alternative S=" gets the S digit
  };
  const Case cases[] = {
      {"533 normal", 2, 1, 0, "533 normal"},         {"533 alternative", 0, 1, 1, "533 alternative"},
      {"667 normal, FSB 1066", 0, 2, 0, "667 normal"}, {"667 normal, FSB 800", 2, 2, 0, "667 normal"},
      {"667 alternative, FSB 1066", 0, 2, 1, "667 alternative S="},
      {"667 alternative, FSB 800", 2, 2, 1, "667 alternative S="},
      {"800, FSB 1066", 0, 3, 0, "800"},             {"800, FSB 800", 2, 3, 1, "800"},
  };
  // Code 2 clears S, S0 and S1; code 5 sets all three.
  for (const Case& c : cases) {
    for (ddr2::u8 code : {ddr2::u8{2}, ddr2::u8{5}}) {
      std::string variant = c.row;
      if (variant.back() == '=') variant += code == 5 ? '1' : '0';
      const GroupRow* row = nullptr;
      for (const GroupRow& g : kGroupRows)
        if (variant == g.variant) row = &g;
      ASSERT_NE(row, nullptr) << variant;
      // 800 MT/s without a window takes the table path.
      Bench b(board_with_crossing(c.freq == 3 ? "1" : "0"));
      const bool computed = c.freq == 2;
      if (computed) b.machine.add_device(std::make_unique<PhaseAfterSearch>(0));
      const auto r = run(b, config(c.fsb, c.freq, 0x01, 0x01, code, code, c.alt));
      ASSERT_EQ(r.outcome, sim::Outcome::completed) << c.name;
      for (unsigned ch = 0; ch < 2; ++ch) {
        const std::string want = computed ? without_flags(row->groups[ch]) : row->groups[ch];
        EXPECT_EQ(groups_of(r.mc, ch, !computed), want)
            << c.name << ", code " << unsigned{code} << ", channel " << ch;
      }
    }
  }
}

// The computed entries at the edges of every rule, all twelve groups of both
// channels read back. t - R is the cell's own position Ct * Uc + Ft * Uf, so
// the flag windows are met at the positions the tables and the units of a
// class put closest to their edges (no cell lies exactly on one); the phase
// chosen after the search places the rest. Units: class 0 101/13, class 1
// 95/12, class 2 93/13; one clock is 1500 at 667 MT/s and 1250 at 800 MT/s.
TEST(IoTiming, ComputedEntriesAtTheEdgesOfEveryRule) {
  struct Case {
    const char* name;
    ddr2::u8 fsb, freq, alt, code;
    sim::u8 phase;  // MC 0x190 after the search: fine in bits 6:4, coarse in bits 3:0
    const char* groups[2];
  };
  const Case cases[] = {
      // R = 5 * 95 + 2 * 12 = 499. Ch 0 G9: t = 1449, coarse 15 at 35 over the
      // top 1414, the most a class-1 position is held (limit 43). Ch 1 G0:
      // t = 1687 - 1500 = 187, rest 92 rounds to fine 8: coarse 2 fine 0; R - t
      // = 312, no flag. Ch 0 G3, ch 1 G8: t = 1354, coarse 14 fine 2 as it is.
      // Ch 0 G5, ch 1 G1: t - R = 285, the largest at 667 with both flags.
      // Cells 0,0,0: t = R, both flags.
      {"667, class 1, phase (5,2)", 2, 2, 0, 1, 0x25,
       {"0,3,3,10 0,9,4,00 0,9,7,00 0,14,2,00 2,10,2,00 2,8,2,11 0,5,2,11 0,5,2,11 1,1,4,00 1,14,7,00 0,5,2,11 0,5,2,11",
        "0,2,0,00 0,8,2,11 0,8,7,00 0,14,7,00 2,7,2,11 2,5,2,11 0,5,2,11 0,5,2,11 1,14,2,00 1,12,2,00 0,5,2,11 0,5,2,11"}},
      // R = 131. Ch 0 G0: t = 1450, fine 3 at coarse 15 is 47 over the top,
      // the least a class-1 position wraps to 0,0; t - R = 1319 lies within 300
      // before the next clock: near. Ch 1 G0: t - R = 1188, the closest below
      // that window: no flag.
      {"667, class 1, phase (1,3)", 2, 2, 0, 1, 0x31,
       {"0,0,0,10 0,5,5,00 0,6,1,00 0,10,3,00 2,6,3,00 2,4,3,11 0,1,3,11 0,1,3,11 1,13,3,00 1,11,3,00 0,1,3,11 0,1,3,11",
        "0,13,7,00 0,4,3,11 0,5,1,00 0,11,1,00 2,3,3,11 2,1,3,11 0,1,3,11 0,1,3,11 1,10,3,00 1,8,3,00 0,1,3,11 0,1,3,11"}},
      // Alternative tables with S = 0, R = 132. Ch 0 G9: t = 1434, 41 over the
      // top 1393, the most a class-2 position is held (limit 53). Ch 1 G8: t - R
      // = 1209, the closest above 1200: near.
      {"667 alternative, class 2, phase (1,3)", 0, 2, 1, 2, 0x31,
       {"1,3,3,11 0,9,5,00 0,10,1,00 0,4,7,00 2,10,3,00 2,8,3,00 0,1,3,11 0,1,3,11 2,1,3,11 1,14,7,10 0,1,3,11 0,1,3,11",
        "1,1,7,11 0,8,3,00 0,9,1,00 0,2,4,11 2,7,3,00 2,5,3,00 0,1,3,11 0,1,3,11 1,14,3,10 1,12,3,00 0,1,3,11 0,1,3,11"}},
      // R = 424. Ch 1 G9: t = 1447, 54 over the top, the least a class-2
      // position wraps. Ch 1 G8: t = 1633 - 1500 = 133, 291 before R: near.
      {"667 alternative, class 2, phase (4,4)", 0, 2, 1, 2, 0x44,
       {"1,6,4,11 0,12,6,00 0,13,2,00 0,8,1,00 2,13,4,00 2,11,4,00 0,4,4,11 0,4,4,11 2,4,4,11 1,2,4,10 0,4,4,11 0,4,4,11",
        "1,5,1,11 0,11,4,00 0,12,2,00 0,5,5,11 2,10,4,00 2,8,4,00 0,4,4,11 0,4,4,11 1,1,4,10 1,0,0,00 0,4,4,11 0,4,4,11"}},
      // R = 0. Ch 0 G5, ch 1 G1: t - R = 303, the smallest at 667 beyond the
      // 300 after R: no flag.
      {"667, class 0, phase (0,0)", 1, 2, 0, 1, 0x00,
       {"0,13,7,10 0,4,2,00 0,4,5,00 0,9,0,00 2,5,0,00 2,3,0,00 0,0,0,11 0,0,0,11 1,12,0,10 1,10,0,00 0,0,0,11 0,0,0,11",
        "0,12,4,10 0,3,0,00 0,3,5,00 0,9,5,00 2,2,0,11 2,0,0,11 0,0,0,11 0,0,0,11 1,9,0,00 1,7,0,00 0,0,0,11 0,0,0,11"}},
      // R = 1606, beyond one clock. Ch 0 G0: t = 3010 - 1500 = 1510, rest 96
      // rounds to fine 8: coarse 15. The clock is shorter than the top 1505,
      // so the delay is held at 14,7; 96 before R: near.
      {"667, class 0, phase (15,7)", 1, 2, 0, 1, 0x7F,
       {"0,14,7,10 0,5,3,00 0,5,6,00 0,10,1,00 2,6,1,00 2,4,1,00 0,1,1,00 0,1,1,00 1,13,1,10 1,11,1,00 0,1,1,00 0,1,1,00",
        "0,13,5,10 0,4,1,00 0,4,6,00 0,10,6,00 2,3,1,00 2,1,1,00 0,1,1,00 0,1,1,00 1,10,1,00 1,8,1,00 0,1,1,00 0,1,1,00"}},
      // 800 MT/s: the reference is two coarse steps after the phase. R = 186.
      // Ch 1 G9: t - R = 956, the closest above 950: near. Ch 1 G6: t - R =
      // 331, the smallest at 800 beyond 300: no flag.
      {"800, class 2, phase (0,0)", 0, 3, 0, 1, 0x00,
       {"0,13,2,10 0,4,5,11 0,4,1,11 0,7,3,00 2,7,5,00 2,7,7,00 2,6,7,00 2,6,3,00 1,0,1,10 1,0,2,10 1,12,4,10 1,11,7,00",
        "0,13,2,10 0,4,1,11 0,4,5,11 0,7,3,00 2,6,6,00 2,6,1,00 2,5,4,00 2,4,0,11 1,13,0,10 1,12,2,10 1,11,5,00 1,10,1,00"}},
      // R = 202. Ch 0 G1, ch 1 G2: t - R = 267, the largest at 800 with both
      // flags.
      {"800, class 0, phase (0,0)", 1, 3, 0, 1, 0x00,
       {"0,0,7,10 0,4,5,11 0,4,1,11 0,7,3,00 2,7,5,00 2,7,7,00 2,6,7,00 2,6,3,00 1,1,2,10 1,1,3,10 1,0,2,10 1,11,7,10",
        "0,0,7,10 0,4,1,11 0,4,5,11 0,7,3,00 2,6,6,00 2,6,1,00 2,5,4,00 2,4,0,11 1,0,5,10 1,12,2,10 1,11,5,10 1,10,1,00"}},
      // R = 190. Ch 0 G11: t - R = 939, the closest below 950: no flag.
      {"800, class 1, phase (0,0)", 2, 3, 0, 1, 0x00,
       {"0,0,1,10 0,4,5,11 0,4,1,11 0,7,3,00 2,7,5,00 2,7,7,00 2,6,7,00 2,6,3,00 1,0,3,10 1,0,4,10 1,12,4,10 1,11,7,00",
        "0,0,1,10 0,4,1,11 0,4,5,11 0,7,3,00 2,6,6,00 2,6,1,00 2,5,4,00 2,4,0,11 1,13,0,10 1,12,2,10 1,11,5,00 1,10,1,00"}},
      // R = 305. Ch 1 G9: t = 1261 - 1250 = 11, 294 before R: near.
      {"800, class 2, phase (1,2)", 0, 3, 0, 1, 0x21,
       {"0,1,1,10 0,5,7,11 0,5,3,11 0,8,5,00 2,8,7,00 2,9,2,00 2,8,2,00 2,7,5,00 1,1,3,10 1,1,4,10 1,0,3,10 1,13,2,00",
        "0,1,1,10 0,5,3,11 0,5,7,11 0,8,5,00 2,8,1,00 2,7,3,00 2,6,6,00 2,5,2,11 1,0,6,10 1,0,1,10 1,12,7,00 1,11,3,00"}},
      // R = 321. Ch 0 G11: t = 1260 - 1250 = 10, 311 before R: no flag.
      {"800, class 1, phase (1,3)", 2, 3, 0, 1, 0x31,
       {"0,1,4,10 0,6,1,11 0,5,4,11 0,8,6,00 2,9,1,00 2,9,3,00 2,8,3,00 2,7,6,00 1,1,6,10 1,1,7,10 1,0,6,10 1,0,1,00",
        "0,1,4,10 0,5,4,11 0,6,1,11 0,8,6,00 2,8,2,00 2,7,4,00 2,6,7,00 2,5,3,11 1,1,2,10 1,0,4,10 1,13,1,00 1,11,4,00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At 800 MT/s the computed path needs a calibration that succeeds.
    Bench b(board_with_crossing(c.freq == 3 ? "111111111xx0" : "0"));
    b.machine.add_device(std::make_unique<PhaseAfterSearch>(c.phase));
    const auto r = run(b, config(c.fsb, c.freq, 0x01, 0x01, c.code, c.code, c.alt));
    ASSERT_EQ(r.outcome, sim::Outcome::completed);
    for (unsigned ch = 0; ch < 2; ++ch) EXPECT_EQ(groups_of(r.mc, ch, true), c.groups[ch]) << "channel " << ch;
  }
}

// The per-row tables by fsb * 3 + (freq - 1), and MC 0x1AC's FSB-533 entry at
// 533 MT/s; the lane nibbles by frequency.
TEST(IoTiming, RowTablesByFsbAndFrequency) {
  struct Case {
    ddr2::u8 fsb, freq;
    sim::u8 mc199, mc1e4, mc1ac;
    sim::u8 pair[4];  // channel 0 nibble, field; channel 1 nibble, field
  };
  const Case cases[] = {
      {0, 1, 0x1A, 0xB, 5, {2, 5, 2, 3}}, {0, 2, 0x0A, 0x8, 0, {3, 4, 3, 1}}, {0, 3, 0x0A, 0x8, 0, {2, 2, 2, 0}},
      {1, 1, 0x1A, 0xB, 5, {2, 5, 2, 3}}, {1, 2, 0x10, 0x0, 5, {0, 0, 0, 0}}, {1, 3, 0x10, 0x0, 5, {0, 0, 0, 0}},
      {2, 1, 0x1A, 0xB, 5, {2, 5, 2, 3}}, {2, 2, 0x10, 0x9, 2, {3, 5, 3, 3}}, {2, 3, 0x10, 0x9, 2, {2, 2, 1, 0}},
  };
  const sim::u8 lanes[3][2][8] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {{5, 5, 5, 0, 0, 0, 0, 0}, {5, 5, 5, 0, 0, 0, 0, 0}},
      {{0xF, 0xA, 0xA, 5, 0, 0, 0, 0}, {0xF, 0xF, 0xA, 5, 0, 0, 0, 0}},
  };
  const sim::u16 mc19c[3] = {0xA74E, 0xA64C, 0xA040};
  for (const Case& c : cases) {
    const std::string name = fmt::format("fsb {} freq {}", c.fsb, c.freq);
    Bench b;
    const auto r = run(b, config(c.fsb, c.freq, 0x01, 0x01));
    ASSERT_EQ(r.outcome, sim::Outcome::completed) << name;
    const std::vector<std::string> pulse = {fmt::format("w8 fed14199 {:02x}", c.mc199 | 1),
                                            fmt::format("w8 fed14199 {:02x}", c.mc199)};
    EXPECT_EQ(b.lines_matching(test::mem_range(test::addr(SetupRegs::r199), test::addr(SetupRegs::r199) + 1)), pulse) << name;
    EXPECT_EQ(r.mc.get8(test::off(SetupRegs::r1e4)), c.mc1e4) << name;
    EXPECT_EQ((r.mc.get8(test::off(Mc::io_1ac)) >> 1) & 0xF, c.mc1ac) << name;
    EXPECT_EQ(r.mc.get16(test::off(SetupRegs::r19c)), mc19c[c.freq - 1]) << name;
    for (unsigned ch = 0; ch < 2; ++ch) {
      for (u32 k = 0; k < 8; ++k) {
        const u32 lane = 0x400 * ch + 0x10 * k;
        EXPECT_EQ(r.mc.get8(lane + 0x550), c.pair[2 * ch]) << name << " ch " << ch << " lane " << k;
        EXPECT_EQ(r.mc.get8(lane + 0x554), c.pair[2 * ch + 1]) << name << " ch " << ch << " lane " << k;
        EXPECT_EQ(r.mc.get8(lane + 0x55C), lanes[c.freq - 1][ch][k]) << name << " ch " << ch << " lane " << k;
      }
    }
  }
}

// ---- stops -------------------------------------------------------------------------

TEST(IoTiming, Stops) {
  struct Case {
    const char* name;
    ddr2::u8 fsb, freq, mask0, mask1, code0, code1;
    ddr2::u8 code;
    std::vector<std::string> last_lines;  // the memory accesses just before the stop
  };
  const Case cases[] = {
      {"code 0", 2, 1, 0x01, 0, 0, 1, 0x70, {test::r(Mc::crossing, 0x00)}},
      // Channel 0 is programmed before channel 1's code 16 stops the boot.
      {"code 16 on channel 1", 2, 1, 0x01, 0x01, 1, 16, 0x70, {"r32 fed145e0 01011000", "w32 fed145e0 01011000"}},
      {"no channel", 2, 1, 0, 0, 1, 1, 0x77, {"r8 fed141e4 0b", "w8 fed141e4 0b"}},
      // A frequency outside 1 to 3 on the table path, after the phase reset.
      {"freq 4, channel 0", 0, 4, 0x01, 0, 1, 1, 0x75,
       {test::r(Mc::crossing, 0x00), test::w(Mc::crossing, 0x00)}},
      {"freq 0, channel 1", 1, 0, 0, 0x01, 1, 1, 0x76,
       {test::r(Mc::crossing, 0x00), test::w(Mc::crossing, 0x00)}},
      // A row outside the tables stops before the first write.
      {"freq 0 at FSB 1066", 0, 0, 0x01, 0, 1, 1, 0xFF, {}},
      {"freq 4 at FSB 800", 2, 4, 0x01, 0, 1, 1, 0xFF, {}},
  };
  for (const Case& c : cases) {
    Bench b;
    const auto r = run(b, config(c.fsb, c.freq, c.mask0, c.mask1, c.code0, c.code1));
    ASSERT_EQ(r.outcome, sim::Outcome::fatal) << c.name;
    EXPECT_EQ(r.fatal_code, c.code) << c.name;
    auto mem = b.lines_matching([](const sim::Access& a) {
      return a.kind == sim::Access::read || a.kind == sim::Access::write;
    });
    if (c.last_lines.empty()) {
      EXPECT_TRUE(mem.empty()) << c.name;
    } else {
      ASSERT_GE(mem.size(), c.last_lines.size()) << c.name;
      const std::vector<std::string> tail(mem.end() - static_cast<std::ptrdiff_t>(c.last_lines.size()), mem.end());
      EXPECT_EQ(tail, c.last_lines) << c.name;
    }
  }
}

}  // namespace
