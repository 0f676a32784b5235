// The memory check of completed boots: the programmed timings against the
// DIMMs' SPD minimums, and the memory test through the programmed decode.
#include <gtest/gtest.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>

#include "sim/board_file.hpp"
#include "sim/machine.hpp"
#include "sim/memory_check.hpp"
#include "sim/memory_readings.hpp"
#include "tests/boot_support.hpp"
#include "tests/support.hpp"

namespace {

namespace fs = std::filesystem;
using sim::BootKind;
using sim::Outcome;

std::vector<fs::path> files(const std::string& dir, const std::string& ext) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(std::string(DDR2_SOURCE_DIR) + "/" + dir))
    if (e.path().extension() == ext) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Every shipped board: each completed boot carries a check, and the check
// passes but for the findings listed here: a board that shows a failed check
// on purpose (an override the module takes).
TEST(MemoryCheck, ShippedBoards) {
  const std::map<std::string, std::vector<std::string>> findings = {
      {"trcd-override-3", {"timings: rank 0: tRCD 7.5 ns < 12.5 ns from slot 0 SPD byte 29",
                           "timings: rank 4: tRCD 7.5 ns < 12.5 ns from slot 2 SPD byte 29"}},
      {"trcd-override-3 (cold, resume)",
       {"timings: rank 0: tRCD 7.5 ns < 12.5 ns from slot 0 SPD byte 29",
        "timings: rank 4: tRCD 7.5 ns < 12.5 ns from slot 2 SPD byte 29"}}};
  unsigned completed = 0;
  auto check = [&](const std::string& name, const sim::Board& board) {
    sim::Machine m(board);
    for (const auto& r : m.run()) {
      SCOPED_TRACE(name + ": " + test::describe(r));
      if (r.outcome != Outcome::completed) {
        EXPECT_FALSE(r.memory);
        continue;
      }
      ++completed;
      ASSERT_TRUE(r.memory);
      std::vector<std::string> expected;
      if (auto f = findings.find(name); f != findings.end()) expected = f->second;
      EXPECT_TRUE(test::only_findings(*r.memory, expected)) << test::memory_verdict(r);
    }
  };
  for (const fs::path& path : files("boards", ".toml")) {
    const std::string name = path.stem().string();
    const sim::Board board = sim::load_board_file(path);
    check(name, board);
    // And resumed after a cold boot, where the board's own run is one cold boot.
    if (board.scenario.empty() && !board.saved_block) {
      sim::Board twice = board;
      twice.scenario = {BootKind::cold, BootKind::resume};
      twice.expect.clear();
      check(name + " (cold, resume)", twice);
    }
  }
  EXPECT_GE(completed, 50u);
}

// Every shipped SPD image alone in slot 0, and every pair in slots 0 and 2,
// cold and then resumed.
TEST(MemoryCheck, ShippedSpdImagesAloneAndInPairs) {
  const auto images = files("boards/spd", ".hex");
  unsigned checked = 0;
  auto run = [&](const std::string& name, sim::Board b) {
    b.scenario = {BootKind::cold, BootKind::resume};
    sim::Machine m(b);
    for (const auto& r : m.run()) {
      if (r.outcome != Outcome::completed) continue;
      ++checked;
      ASSERT_TRUE(r.memory) << name;
      EXPECT_TRUE(test::memory_works(r)) << name << "\n" << test::memory_verdict(r);
    }
  };
  for (size_t i = 0; i < images.size(); ++i) {
    sim::Board alone;
    alone.spd[0] = sim::load_spd_image(images[i]);
    run(images[i].stem().string(), alone);
    for (size_t j = i; j < images.size(); ++j) {
      sim::Board pair = alone;
      pair.spd[2] = sim::load_spd_image(images[j]);
      run(images[i].stem().string() + " + " + images[j].stem().string(), pair);
    }
  }
  EXPECT_GE(checked, 300u);
}

TEST(MemoryCheck, DefaultBoardReachesEveryByteWithItsMargins) {
  sim::Machine m(test::default_board());
  const auto r = m.run().at(0);
  ASSERT_TRUE(r.memory);
  const auto& mc = *r.memory;
  EXPECT_EQ(mc.verdict(), "timings: passed; data: passed on 2048 MB");
  EXPECT_EQ(mc.data_rate_mts, 800u);
  EXPECT_EQ(mc.tck_ps, 2500u);
  ASSERT_EQ(mc.ranks.size(), 2u);
  for (const auto& rank : mc.ranks) {
    EXPECT_EQ(rank.capacity, sim::u64{1} << 30);
    EXPECT_EQ(rank.reached, rank.capacity);
  }
  EXPECT_EQ(mc.reachable, sim::u64{2} << 30);
  EXPECT_EQ(mc.expected, sim::u64{2} << 30);
  EXPECT_EQ(mc.blocks_tested, 32u);
  ASSERT_EQ(mc.dimms.size(), 2u);
  // 5-5-5 at 2.5 ns, 45 ns tRAS, 127.5 ns tRFC: every margin 0.
  std::map<std::string, sim::TimingRow> rows;
  for (const auto& row : mc.dimms[0].rows) rows[std::string(row.name)] = row;
  EXPECT_EQ(rows.at("tRCD").programmed_clocks, 5u);
  EXPECT_EQ(rows.at("tRCD").required_ps, 12500u);
  EXPECT_EQ(rows.at("tRAS").programmed_clocks, 18u);
  EXPECT_EQ(rows.at("tRFC").programmed_clocks, 51u);
  EXPECT_EQ(rows.at("tRFC").required_ps, 127500u);
  EXPECT_EQ(rows.at("tREFI").programmed_ps, 7800000u);
  EXPECT_EQ(rows.at("CL").programmed_clocks, 5u);
  EXPECT_FALSE(rows.at("tRRD").programmed_clocks);  // no register carries it
  EXPECT_EQ(rows.at("tRRD").required_ps, 7500u);
}

// Overrides the module takes although a DIMM cannot run them: reported, with
// the figures, for both ranks.
struct OverrideCase : test::Named {
  ddr2::MemInitInput input;
  std::vector<std::string> violations;
};
ddr2::MemInitInput with(ddr2::u8 ddr2::MemInitInput::*field, ddr2::u8 v) {
  ddr2::MemInitInput in{};
  in.*field = v;
  return in;
}

class Overrides : public ::testing::TestWithParam<OverrideCase> {};

TEST_P(Overrides, ViolationsCarryTheFigures) {
  auto board = test::default_board();
  board.input = GetParam().input;
  sim::Machine m(board);
  const auto r = m.run().at(0);
  ASSERT_EQ(r.outcome, Outcome::completed) << test::describe(r);
  ASSERT_TRUE(r.memory);
  EXPECT_EQ(r.memory->timing_violations, GetParam().violations);
  EXPECT_TRUE(r.memory->data_passed()) << test::memory_verdict(r);
  // Named apart: a timing shortfall fails the timings, the data passes.
  const size_t n = GetParam().violations.size();
  EXPECT_EQ(r.memory->verdict(),
            (n == 0 ? std::string("timings: passed")
                    : fmt::format("timings: {} violation{}", n, n == 1 ? "" : "s")) +
                "; data: passed on 2048 MB");
}

INSTANTIATE_TEST_SUITE_P(
    DefaultBoard, Overrides,
    ::testing::Values(
        OverrideCase{"trcd_3", with(&ddr2::MemInitInput::trcd_override, 3),
                     {"rank 0: tRCD 7.5 ns < 12.5 ns from slot 0 SPD byte 29",
                      "rank 4: tRCD 7.5 ns < 12.5 ns from slot 2 SPD byte 29"}},
        OverrideCase{"trcd_4", with(&ddr2::MemInitInput::trcd_override, 4),
                     {"rank 0: tRCD 10 ns < 12.5 ns from slot 0 SPD byte 29",
                      "rank 4: tRCD 10 ns < 12.5 ns from slot 2 SPD byte 29"}},
        OverrideCase{"trp_4", with(&ddr2::MemInitInput::trp_override, 4),
                     {"rank 0: tRP 10 ns < 12.5 ns from slot 0 SPD byte 27",
                      "rank 0: tRPA 12.5 ns < 15 ns from slot 0 SPD bytes 27, 17",
                      "rank 4: tRP 10 ns < 12.5 ns from slot 2 SPD byte 27",
                      "rank 4: tRPA 12.5 ns < 15 ns from slot 2 SPD bytes 27, 17"}},
        OverrideCase{"tras_15", with(&ddr2::MemInitInput::tras_override, 15),
                     {"rank 0: tRAS 37.5 ns < 45 ns from slot 0 SPD byte 30",
                      "rank 4: tRAS 37.5 ns < 45 ns from slot 2 SPD byte 30"}},
        // The field counts tRFC + 10 clocks: 50 is 40 clocks.
        OverrideCase{"trfc_50", with(&ddr2::MemInitInput::trfc_override, 50),
                     {"rank 0: tRFC 100 ns < 127.5 ns from slot 0 SPD bytes 42, 40",
                      "rank 4: tRFC 100 ns < 127.5 ns from slot 2 SPD bytes 42, 40"}},
        OverrideCase{"cas_3", with(&ddr2::MemInitInput::cas_override, 1),
                     {"rank 0: CAS latency 3 not listed by slot 0 at 2.5 ns (SPD bytes 18, "
                      "9/23/25: CL 5 from 2.5 ns, CL 4 from 3 ns, CL 3 from 3.75 ns)",
                      "rank 4: CAS latency 3 not listed by slot 2 at 2.5 ns (SPD bytes 18, "
                      "9/23/25: CL 5 from 2.5 ns, CL 4 from 3 ns, CL 3 from 3.75 ns)"}},
        // Longer than needed is no violation.
        OverrideCase{"trcd_8_is_fine", with(&ddr2::MemInitInput::trcd_override, 8), {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A register changed between the end of the boot and the memory test.
struct Tamper : test::Named {
  sim::u32 offset;
  unsigned width;
  sim::u32 value;
  std::vector<std::string> failures;  // each must show, in this order of first appearance
};
class TamperedMap : public ::testing::TestWithParam<Tamper> {};

// One dual-rank DIMM of 2 x 512 MB in slot 0: boundaries 8, 16, 16, 16.
TEST_P(TamperedMap, TheMemoryTestFails) {
  sim::Machine m(test::board_with({{test::dimm(512, 8, 2), {}, {}, {}}}));
  auto r = m.run().at(0);
  ASSERT_TRUE(r.memory && r.memory->passed()) << test::memory_verdict(r);
  r.mc.put(GetParam().offset, GetParam().width, GetParam().value);
  const auto check = sim::check_memory(m.board(), r.mc, r.hb, r.dram, r.dram_checked);
  EXPECT_TRUE(check.timings_passed());
  const std::string all = fmt::format("{}", fmt::join(check.data_failures, "\n"));
  for (const std::string& f : GetParam().failures) EXPECT_NE(all.find(f), std::string::npos) << f << "\nin\n" << all;
}

INSTANTIATE_TEST_SUITE_P(
    DualRankDimm, TamperedMap,
    ::testing::Values(
        // Rank 0 claims 768 MB: its upper 256 MB land on its lower cells,
        // rank 1 keeps only 256 MB of its range.
        Tamper{"rank0_boundary_too_high", 0x200, 2, 12,
               {"aliasing: system addresses 0x0 and 0x20000000 reach one cell of rank 0 (rank 0 bank 0 row 0 column 0)",
                "rank 1: 256 MB of its 512 MB reachable", "768 MB reachable, the DIMMs hold 1024 MB",
                "0x0 (channel 0, rank 0, slot 0, bank 0, row 0, column 0) lane 3: read "
                "0x0000000020000000, wrote 0x0000000000000000 (address in address)"}},
        Tamper{"rank1_boundary_too_low", 0x202, 2, 12,
               {"system 0x30000000 to 0x3fffffff (256 MB) reaches no DRAM: rank 2 has no DRAM",
                "rank 1: 256 MB of its 512 MB reachable", "768 MB reachable, the DIMMs hold 1024 MB"}},
        Tamper{"geometry_code", 0x208, 1, 0x00,
               {"rank 0: geometry code 0 (13 rows, 10 columns, 4 banks) is not the devices' 14 rows, "
                "10 columns, 4 banks",
                "aliasing", "rank 0: 256 MB of its 512 MB reachable"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Memory above the PCI hole comes back through the remap window.
TEST(MemoryCheck, RemapWindowBringsBackTheHole) {
  sim::Machine m(test::board_with({{test::dimm(1024, 8, 2), {}, test::dimm(1024, 8, 2), {}}}));
  const auto r = m.run().at(0);
  ASSERT_TRUE(r.memory) << test::describe(r);
  EXPECT_TRUE(r.memory->passed()) << test::memory_verdict(r);
  EXPECT_EQ(r.memory->reachable, sim::u64{4} << 30);
  EXPECT_NE(r.hb.get16(0x9A), 0);  // a window
}

// Without a window, what lies above the low top is the documented loss.
TEST(MemoryCheck, SmallExcessWithoutWindowIsTheDocumentedLoss) {
  auto board = test::board_with({{test::dimm(1024, 8, 2), {}, test::dimm(1024, 8, 1), {}}});
  board.input.pci_hole_mb = 1024 + 32;  // low top 3040 MB, 32 MB above it
  sim::Machine m(board);
  const auto r = m.run().at(0);
  ASSERT_TRUE(r.memory) << test::describe(r);
  EXPECT_EQ(r.hb.get16(0x9A), 0);
  EXPECT_TRUE(r.memory->passed()) << test::memory_verdict(r);
  EXPECT_EQ(r.memory->expected, sim::u64{3040} << 20);
  EXPECT_EQ(r.memory->reachable, sim::u64{3040} << 20);
}

}  // namespace
namespace {
// Beyond the channel's last boundary: no rank at all.
TEST(MemoryCheck, AddressBeyondTheLastBoundaryReachesNoDram) {
  sim::Machine m(test::board_with({{test::dimm(512, 8, 2), {}, {}, {}}}));
  auto r = m.run().at(0);
  for (sim::u32 reg : {0x202u, 0x204u, 0x206u}) r.mc.put16(reg, 12);
  const auto check = sim::check_memory(m.board(), r.mc, r.hb, r.dram, r.dram_checked);
  const std::string all = fmt::format("{}", fmt::join(check.data_failures, "\n"));
  EXPECT_NE(all.find("system 0x30000000 to 0x3fffffff (256 MB) reaches no DRAM: channel 0 address "
                     "0x30000000 beyond its last rank boundary (CH 0x206 = 12)"),
            std::string::npos)
      << all;
}
}  // namespace
namespace {
// Stacked channels, channel 0 = 1024 MB, channel 1 = ranks 4 and 5 of 256 MB:
// channel 1's boundaries 4, 24, 24, 24 place rank 4 at 1024..1280 MB and
// rank 5, the highest present, at 1280..1536 MB, ending at the total.
TEST(MemoryReadings, StackedChannelOneCountsOnFromChannelZerosTop) {
  sim::AddressMap map;
  map.mode = 0x58;
  map.non_interleaved = sim::u64{1536} << 20;
  map.rank_top[0] = {8, 16, 16, 16};
  map.rank_top[1] = {4, 24, 24, 24};
  map.geometry_code[0] = {4, 4, 0, 0};  // 512 MB ranks
  map.geometry_code[1] = {0, 0, 0, 0};  // 256 MB ranks
  map.ranks_present = {0x3, 0x3};
  const auto spans = sim::rank_spans(map, 1);
  constexpr sim::u64 MB = sim::u64{1} << 20;
  EXPECT_EQ(spans[0].start, 1024 * MB);
  EXPECT_EQ(spans[0].end, 1280 * MB);
  EXPECT_EQ(spans[1].start, 1280 * MB);
  EXPECT_EQ(spans[1].end, 1536 * MB);
  EXPECT_EQ(spans[2].start, spans[2].end);  // absent ranks: empty
  EXPECT_EQ(spans[3].start, spans[3].end);

  struct Probe {
    sim::u64 memory;
    unsigned rank;
    sim::u64 offset;
  };
  for (const Probe& p : {Probe{1023 * MB, 1, 511 * MB}, Probe{1024 * MB, 4, 0},
                         Probe{1280 * MB - 8, 4, 256 * MB - 8}, Probe{1280 * MB, 5, 0},
                         Probe{1536 * MB - 8, 5, 256 * MB - 8}}) {
    const sim::Target t = sim::decode_channel(map, p.memory < 1024 * MB ? 0 : 1, p.memory);
    EXPECT_TRUE(t.dram) << std::hex << p.memory << ": " << t.why;
    EXPECT_EQ(t.rank, p.rank) << std::hex << p.memory;
    EXPECT_EQ(t.rank_offset, p.offset) << std::hex << p.memory;
  }
  EXPECT_FALSE(sim::decode_channel(map, 1, 1536 * MB).dram);
  // Not stacked (mode bit 2): channel 1's boundaries are its own from 0.
  map.mode = 0x45;
  EXPECT_EQ(sim::rank_spans(map, 1)[0].start, 0u);
  EXPECT_EQ(sim::rank_spans(map, 1)[1].end, 24 * 64 * MB);
}
}  // namespace
namespace {
// The oracle itself: one setting of the data path made wrong between the end
// of the boot and the memory test. Each fails the data verdict on the lanes
// and ranks that setting serves, and only there. Two dual-rank DIMMs of
// 2 x 512 MB in slots 0 and 2: ranks 0, 1 (channel 0) and 4, 5 (channel 1).
struct OracleCase : test::Named {
  std::function<void(sim::BootResult&)> tamper;
  std::optional<std::array<sim::u8, 8>> lanes;  // lanes read back wrong per rank, when exact
  std::string shows;                            // in the data verdict's problems
};

void flip(sim::RegFile& f, sim::u32 offset, unsigned width, sim::u32 bits) {
  f.put(offset, width, f.get(offset, width) ^ bits);
}
// A field moved by `delta` within its range.
void shift_field(sim::RegFile& f, sim::u32 offset, unsigned width, unsigned low, unsigned bits,
                 int delta) {
  const sim::u32 mask = ((1u << bits) - 1) << low;
  const sim::u32 v = f.get(offset, width);
  const int now = static_cast<int>((v & mask) >> low);
  const int max = (1 << bits) - 1;
  const int moved = now + delta <= max && now + delta >= 0 ? now + delta : now - delta;
  f.put(offset, width, (v & ~mask) | (static_cast<sim::u32>(moved) << low));
}
constexpr sim::u32 kCh1 = 0x400;

class Oracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(Oracle, AWrongSettingFailsTheDataOfItsLanes) {
  sim::Machine m(test::board_with({{test::dimm(512, 8, 2), {}, test::dimm(512, 8, 2), {}}}));
  auto r = m.run().at(0);
  ASSERT_TRUE(r.memory && r.memory->passed()) << test::memory_verdict(r);
  if (GetParam().tamper) GetParam().tamper(r);
  const auto check = sim::check_memory(m.board(), r.mc, r.hb, r.dram, r.dram_checked);
  const std::string all = fmt::format("{}", fmt::join(check.problems(), "\n"));
  if (!GetParam().tamper) {
    EXPECT_TRUE(check.passed()) << all;
    return;
  }
  EXPECT_FALSE(check.data_passed());
  EXPECT_NE(all.find("data: " + GetParam().shows), std::string::npos) << GetParam().shows << "\nin\n" << all;
  if (GetParam().lanes) {
    EXPECT_EQ(check.lanes_read_wrong, *GetParam().lanes) << all;
  }
}

using Lanes = std::array<sim::u8, 8>;
INSTANTIATE_TEST_SUITE_P(
    TwoDualRankDimms, Oracle,
    ::testing::Values(
        OracleCase{"untouched", nullptr, std::nullopt, ""},
        // Eight fine steps (about 1.5 ns) move lane 3 out of its preamble.
        OracleCase{"rcven_lane_beyond_window",
                   [](auto& r) { shift_field(r.mc, 0x52C, 2, 12, 4, 8); },
                   Lanes{0x08, 0x08, 0, 0, 0, 0, 0, 0}, "channel 0 lane 3 receive enable"},
        OracleCase{"read_latency_one_clock_short",
                   [](auto& r) { shift_field(r.mc, kCh1 + 0x248, 4, 8, 5, -1); },
                   Lanes{0, 0, 0, 0, 0xFF, 0xFF, 0, 0}, "channel 1 read return"},
        OracleCase{"crossing_phase_outside_the_eye",
                   [](auto& r) { shift_field(r.mc, 0x190, 1, 0, 4, 6); },
                   Lanes{0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0}, "clock crossing MC 0x190"},
        // Group 5's coarse delay of channel 0 lives in channel 1's block.
        OracleCase{"io_timing_group_delay", [](auto& r) { flip(r.mc, kCh1 + 0x50C, 2, 0x10); },
                   Lanes{0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, "channel 0 I/O timing group 5"},
        OracleCase{"io_timing_lane_trim", [](auto& r) { flip(r.mc, kCh1 + 0x56C, 1, 0x01); },
                   Lanes{0, 0, 0, 0, 0x40, 0x40, 0, 0}, "channel 1 lane 6 I/O timing: strobe trim"},
        OracleCase{"drive_strength", [](auto& r) { flip(r.mc, kCh1 + 0x374 + 0x21, 1, 0x11); },
                   Lanes{0, 0, 0, 0, 0xFF, 0xFF, 0, 0}, "channel 1 drive: group 2 strength"},
        OracleCase{"mode_register_cl",
                   [](auto& r) {
                     for (auto& rank : r.dram)
                       if (rank.rank == 5) rank.cas_latency = *rank.cas_latency + 1;
                   },
                   Lanes{0, 0, 0, 0, 0, 0xFF, 0, 0}, "rank 5: the DRAM's CAS latency 6 (MRS A6:A4)"},
        OracleCase{"rank_boundary", [](auto& r) { r.mc.put16(0x200, 12); }, std::nullopt,
                   "rank 1: 256 MB of its 512 MB reachable"},
        OracleCase{"geometry_code", [](auto& r) { flip(r.mc, 0x209, 1, 0x02); }, std::nullopt,
                   "rank 1: geometry code"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });
}  // namespace
namespace {
// A whole-nanosecond byte (tRAS, tRFC without a fraction) is covered by
// clocks whose length rounded up to a whole ns reaches it: a shortfall
// within that rounding is a note. The fraction of byte 40, which the module
// leaves out, counts: a shortfall from it is a violation.
struct RoundingCase : test::Named {
  std::string image;  // boards/spd, in slots 0 and 2
  std::vector<std::pair<size_t, sim::u8>> bytes;  // SPD bytes changed
  std::string note, violation;                    // of rank 0; "" for none
};
class WholeNanosecondRounding : public ::testing::TestWithParam<RoundingCase> {};

// A cold boot of a shipped image in slots 0 and 2, with SPD bytes changed;
// the check of rank 0, its first note and first violation.
void expect_rank0_check(const RoundingCase& c) {
  auto image = sim::load_spd_image(std::string(DDR2_SOURCE_DIR) + "/boards/spd/" + c.image);
  for (const auto& [at, v] : c.bytes) image[at] = v;
  image[63] = sim::spd_checksum(image);
  sim::Board b;
  b.spd[0] = b.spd[2] = image;
  sim::Machine m(b);
  const auto r = m.run().at(0);
  ASSERT_EQ(r.outcome, Outcome::completed) << test::describe(r);
  ASSERT_TRUE(r.memory);
  const auto& mc = *r.memory;
  auto first = [](const std::vector<std::string>& v) { return v.empty() ? std::string() : v.front(); };
  EXPECT_EQ(first(mc.timing_notes), c.note);
  EXPECT_EQ(first(mc.timing_violations), c.violation);
  EXPECT_EQ(mc.timings_passed(), c.violation.empty());
  EXPECT_TRUE(mc.data_passed()) << test::memory_verdict(r);
}

TEST_P(WholeNanosecondRounding, IsANoteAndAFractionIsNot) { expect_rank0_check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Spd, WholeNanosecondRounding,
    ::testing::Values(
        // Byte 42 = 128, byte 40 = 0 at 533 MT/s: 34 clocks = 127.5 ns.
        RoundingCase{"trfc_128_at_533",
                     "ddr2-533-444_1gb-x8_1r_trfc128.hex",
                     {},
                     "rank 0: tRFC 127.5 ns (34 clocks) < 128 ns from slot 0 SPD bytes 42, 40, within "
                     "the rounding to whole ns (127.5 ns rounds up to 128 ns)",
                     ""},
        // Byte 30 = 42 at 533 MT/s: 11 clocks = 41.25 ns.
        RoundingCase{"tras_42_at_533",
                     "ddr2-533-444_1gb-x8_1r.hex",
                     {{30, 42}},
                     "rank 0: tRAS 41.25 ns (11 clocks) < 42 ns from slot 0 SPD byte 30, within the "
                     "rounding to whole ns (41.25 ns rounds up to 42 ns)",
                     ""},
        // 127.75 ns (byte 40 bits 3:1 = 5) at 800 MT/s: the module covers
        // 127 ns with 51 clocks, 127.5 ns.
        RoundingCase{"trfc_fraction_at_800",
                     "ddr2-800-555_1gb-x8_1r.hex",
                     {{42, 127}, {40, 0x0A}},
                     "",
                     "rank 0: tRFC 127.5 ns < 127.75 ns from slot 0 SPD bytes 42, 40"},
        RoundingCase{"default_dimm", "ddr2-800-555_1gb-x8_1r.hex", {}, "", ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// SPD readings with no requirement of their own to violate, and the cycle
// time of the latency the module chose.
class SpdReadings : public ::testing::TestWithParam<RoundingCase> {};

TEST_P(SpdReadings, HoldTheDimmToWhatItStates) { expect_rank0_check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Spd, SpdReadings,
    ::testing::Values(
        // Byte 12 bits 6:0 = 6 is a reserved code: no stated period, so the
        // DIMM is held to DDR2's 7.8 us, which the module's 7.8 us meets.
        RoundingCase{"reserved_refresh_code",
                     "ddr2-800-555_1gb-x8_1r.hex",
                     {{12, 0x86}},
                     "rank 0: tREFI 7800 ns against a reserved code (0x86) in slot 0 SPD byte 12, "
                     "held to DDR2's 7.8 us",
                     ""},
        // The highest latency (CL 5, byte 9) needs 3.75 ns, CL 4 (byte 23)
        // 3 ns: the module runs CL 4 at 667 MT/s, which the DIMM lists.
        RoundingCase{"cycle_time_of_a_lower_latency",
                     "ddr2-800-555_1gb-x8_1r.hex",
                     {{9, 0x3D}, {23, 0x30}},
                     "",
                     ""},
        // Byte 9 0x1F has a reserved tenths nibble: at most 2 ns, which the
        // 3.75 ns clock the module runs CL 4 at still meets.
        RoundingCase{"reserved_tenths_of_a_cycle_time",
                     "ddr2-533-444_1gb-x8_1r.hex",
                     {{9, 0x1F}},
                     "",
                     ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Where the model and the module part: at 667 MT/s a crossing calibration
// that finds no edge (the sampler all ones) leaves the phase where the sweep
// stopped, coarse 15 fine 6, and the module counts the group delays from it;
// the data crosses outside any eye (docs/memory-check.md).
TEST(MemoryCheck, CrossingWithoutAnEyeAt667IsAFinding) {
  auto b = test::default_board();
  b.input.freq_override = 2;
  b.sampler.crossing_eye = "1111";
  sim::Machine m(b);
  const auto r = m.run().at(0);
  ASSERT_EQ(r.outcome, Outcome::completed) << test::describe(r);
  ASSERT_TRUE(r.memory);
  EXPECT_TRUE(r.memory->timings_passed());
  ASSERT_FALSE(r.memory->data_passed());
  EXPECT_EQ(r.memory->data_path_faults,
            std::vector<std::string>{"clock crossing MC 0x190 = coarse 15 fine 6 (on the sampler "
                                     "coarse 15 fine 4..7) with no eye on the sampler"});
  // At 800 MT/s the module falls back to the fixed delays at rest: passed.
  b.input.freq_override = 3;
  sim::Machine m800(b);
  EXPECT_TRUE(test::memory_works(m800.run().at(0)));
}
}  // namespace
