// Whole boots of simulated boards, from the entry to the saved block.
#include <fmt/ranges.h>

#include <array>
#include <cstring>
#include <set>

#include "boot_support.hpp"
#include "ddr2/codes.hpp"
#include "support.hpp"
#include "tools/module/progress_names.hpp"

using ddr2::Ch;
using ddr2::Hb;

namespace {

using sim::BootKind;
using sim::Outcome;
using sim::SpeedBin;

// A full boot shows every progress code the tools have a name for, each of
// them named, in the order of the table.
TEST(Boot, ProgressCodesAreTheNamedOnes) {
  sim::Machine m(test::default_board());
  const auto boots = m.run();
  ASSERT_EQ(boots.size(), 1u);
  std::vector<sim::u8> shown;
  for (sim::u8 code : boots[0].progress)
    if (shown.empty() || shown.back() != code) shown.push_back(code);
  std::vector<sim::u8> named;
  for (const auto& n : tool::progress_names) named.push_back(n.code);
  // Codes shown more than once in a row (0x09, 0x11 for the second DIMM) count once.
  std::vector<sim::u8> distinct;
  for (sim::u8 code : shown)
    if (std::find(distinct.begin(), distinct.end(), code) == distinct.end()) distinct.push_back(code);
  EXPECT_EQ(distinct, named);
}

TEST(Boot, DefaultBoardColdBoot) {
  sim::Machine m(test::default_board());
  const auto boots = m.run();
  ASSERT_EQ(boots.size(), 1u);
  const auto& r = boots[0];
  ASSERT_EQ(r.outcome, Outcome::completed) << test::describe(r);
  EXPECT_EQ(r.last_progress, 0x45);
  EXPECT_TRUE(r.reset_requests.empty());

  // 800 MT/s, CAS latency 5, FSB 800; one x8 single-rank DIMM per channel.
  const auto& block = r.cmos_block_after;
  const sim::u32 w0 = test::word_of(block, 0);
  EXPECT_EQ(w0 & 0x7, 3u);                // freq
  EXPECT_EQ((w0 >> 3) & 1, 1u);           // tckmax_ok
  EXPECT_EQ((w0 >> 4) & 0x7, 2u);         // fsb
  EXPECT_EQ((w0 >> 7) & 3, 0u);           // ecc, no_interleave
  EXPECT_EQ((w0 >> 9) & 1, 1u);           // fast_refresh: 7.8 us
  EXPECT_EQ((w0 >> 12) & 0x7, 2u);        // cas: CL 5
  EXPECT_EQ((w0 >> 16) & 0xFF, 0x11u);    // rank_mask {1, 1}
  EXPECT_EQ(w0 >> 24, 0x11u);             // dimm_codes {1, 1}
  // tRCD 5, tRP 5, tRAS 18, tWR 6, tRFC 51, tRRD 3, tRTP 3, tWTR 3 clocks.
  const sim::u32 w1 = test::word_of(block, 1);
  EXPECT_EQ(w1, 2u | 2u << 3 | 9u << 6 | 6u << 10 | 36u << 14 | 3u << 20 | 3u << 24 | 3u << 28);
  // 1 Gbit x8 eight-bank ranks: geometry code 6 with the eight-bank bit.
  EXPECT_EQ(test::word_of(block, 2), 0x86u);
  EXPECT_EQ(test::word_of(block, 3), 0x86u);

  ASSERT_TRUE(r.output_written);
  EXPECT_EQ(0, std::memcmp(r.output.saved, block.data(), 16));
  EXPECT_EQ(r.output.dimm_size_mb[0], 1024u);
  EXPECT_EQ(r.output.dimm_size_mb[1], 0u);
  EXPECT_EQ(r.output.dimm_size_mb[2], 1024u);
  EXPECT_EQ(r.output.dimm_size_mb[3], 0u);
  EXPECT_EQ(r.output.freq, 3);
  EXPECT_EQ(r.output.no_interleave, 0);
  EXPECT_EQ(r.output.zero_49, 0);

  // 2048 MB below the 1024 MB default PCI hole: low top 2048 MB, no remap.
  EXPECT_EQ(r.hb.get16(test::off(Hb::low_top)), 0x8000);
  EXPECT_EQ(r.hb.get16(test::off(Hb::top)), 0x0020);
  EXPECT_EQ(r.hb.get16(test::off(Hb::upper_top)), 0x0800);
  EXPECT_EQ(r.hb.get32(test::off(Hb::gfx_base)), 0x80000000u);
  EXPECT_EQ(r.hb.get32(test::off(Hb::gtt_base)), 0x7FF00000u);
  EXPECT_EQ(r.mc.get8(0x110), 0x45);  // interleaved, equal channels

  EXPECT_TRUE(r.dram_checked);
  ASSERT_EQ(r.dram.size(), 2u) << test::dram_verdict(r);
  EXPECT_TRUE(test::dram_all_valid(r)) << test::dram_verdict(r);
  EXPECT_TRUE(test::memory_works(r)) << test::memory_verdict(r);
  for (const auto& rank : r.dram) {
    EXPECT_EQ(rank.cas_latency.value_or(0), 5u);
    EXPECT_EQ(rank.burst_length.value_or(0), 8u);
    EXPECT_EQ(rank.write_recovery.value_or(0), 6u);
  }
}

TEST(Boot, ResumeRestoresTheColdBootsConfiguration) {
  auto board = test::default_board();
  board.scenario = {BootKind::cold, BootKind::resume};
  sim::Machine m(board);
  const auto boots = m.run();
  ASSERT_EQ(boots.size(), 2u);
  const auto& cold = boots[0];
  const auto& resume = boots[1];
  ASSERT_EQ(cold.outcome, Outcome::completed);
  ASSERT_EQ(resume.outcome, Outcome::completed) << test::describe(resume);
  EXPECT_EQ(resume.input_before.boot_mode, 1);
  // The block read from CMOS lands in the caller's record; the output
  // record is not written on the resume path.
  EXPECT_EQ(0, std::memcmp(resume.input_after.saved, cold.cmos_block_after.data(), 16));
  EXPECT_FALSE(resume.output_written);
  EXPECT_EQ(resume.cmos_block_after, cold.cmos_block_after);
  // No DRAM command on resume: the DRAM keeps its contents in self-refresh.
  for (const auto& rank : resume.dram) EXPECT_TRUE(rank.violations.empty()) << test::dram_verdict(resume);
  // The same memory map.
  for (sim::u32 reg : {0xB0u, 0xA0u, 0xA2u, 0x98u, 0x9Au})
    EXPECT_EQ(resume.hb.get16(reg), cold.hb.get16(reg)) << std::hex << reg;
  EXPECT_EQ(resume.hb.get32(test::off(Hb::gfx_base)), cold.hb.get32(test::off(Hb::gfx_base)));
  EXPECT_EQ(resume.hb.get32(test::off(Hb::gtt_base)), cold.hb.get32(test::off(Hb::gtt_base)));
}

// Boards across the populations and speeds the module supports.
struct BoardCase : test::Named {
  test::Slots slots;
  unsigned fsb;
  ddr2::u8 expect_freq;
  sim::u8 expect_rank_mask0, expect_rank_mask1;
  sim::u32 expect_sizes[4];
  // What the memory check finds on both boots (docs/memory-check.md); none:
  // the memory works.
  std::vector<std::string> findings = {};
};

class Populations : public ::testing::TestWithParam<BoardCase> {};

TEST_P(Populations, BootCompletesWithAValidDramSequence) {
  const BoardCase& c = GetParam();
  auto board = test::board_with(c.slots, c.fsb);
  board.scenario = {BootKind::cold, BootKind::resume};
  sim::Machine m(board);
  const auto boots = m.run();
  ASSERT_EQ(boots.size(), 2u);
  for (const auto& r : boots) {
    ASSERT_EQ(r.outcome, Outcome::completed) << test::describe(r);
    ASSERT_TRUE(r.memory) << test::describe(r);
    EXPECT_TRUE(test::only_findings(*r.memory, c.findings)) << test::memory_verdict(r);
  }
  const auto& cold = boots[0];
  EXPECT_TRUE(test::dram_all_valid(cold)) << test::dram_verdict(cold);
  const sim::u32 w0 = test::word_of(cold.cmos_block_after, 0);
  EXPECT_EQ(w0 & 7, c.expect_freq);
  EXPECT_EQ((w0 >> 16) & 0xF, c.expect_rank_mask0);
  EXPECT_EQ((w0 >> 20) & 0xF, c.expect_rank_mask1);
  sim::u32 total = 0;
  for (int d = 0; d < 4; ++d) {
    EXPECT_EQ(cold.output.dimm_size_mb[d], c.expect_sizes[d]) << "DIMM " << d;
    total += c.expect_sizes[d];
  }
  EXPECT_EQ(cold.hb.get16(test::off(Hb::top)), total / 64);  // top of memory
  // The resume boot builds the same memory map.
  EXPECT_EQ(boots[1].hb.get16(test::off(Hb::top)), cold.hb.get16(test::off(Hb::top)));
  EXPECT_EQ(boots[1].mc.get8(0x110), cold.mc.get8(0x110));
}

using test::dimm;
const SpeedBin k533 = SpeedBin::ddr2_533_444, k667 = SpeedBin::ddr2_667_555, k800b = SpeedBin::ddr2_800_666;

INSTANTIATE_TEST_SUITE_P(
    Boards, Populations,
    ::testing::Values(
        BoardCase{"one_dimm_ch0", {{dimm(1024, 8, 1), {}, {}, {}}}, 800, 3, 0x1, 0x0, {1024, 0, 0, 0}},
        BoardCase{"one_dimm_ch1", {{{}, {}, dimm(1024, 8, 1), {}}}, 800, 3, 0x0, 0x1, {0, 0, 1024, 0}},
        BoardCase{"dual_rank_both", {{dimm(512, 8, 2), {}, dimm(512, 8, 2), {}}}, 800, 3, 0x3, 0x3, {1024, 0, 1024, 0}},
        BoardCase{"four_ranks_ch0", {{dimm(1024, 8, 2), dimm(1024, 8, 2), {}, {}}}, 800, 3, 0xF, 0x0, {2048, 2048, 0, 0}},
        BoardCase{"four_dimms", {{dimm(1024, 8, 1), dimm(1024, 8, 1), dimm(1024, 8, 1), dimm(1024, 8, 1)}}, 800, 3, 0x5, 0x5, {1024, 1024, 1024, 1024}},
        BoardCase{"three_ranks_ch0", {{dimm(512, 8, 2), dimm(512, 8, 1), dimm(512, 8, 1), {}}}, 800, 3, 0x7, 0x1, {1024, 512, 512, 0}},
        BoardCase{"x16_single", {{dimm(1024, 16, 1), {}, dimm(1024, 16, 1), {}}}, 800, 3, 0x1, 0x1, {512, 0, 512, 0}},
        BoardCase{"x16_dual_beside_x8", {{dimm(1024, 16, 2), dimm(1024, 8, 1), dimm(1024, 16, 1), {}}}, 800, 3, 0x7, 0x1, {1024, 1024, 512, 0}},
        BoardCase{"ddr2_533_fsb533", {{dimm(1024, 8, 1, k533), {}, dimm(1024, 8, 1, k533), {}}}, 533, 1, 0x1, 0x1, {1024, 0, 1024, 0}},
        BoardCase{"ddr2_667_fsb800", {{dimm(1024, 8, 1, k667), {}, dimm(1024, 8, 1, k667), {}}}, 800, 2, 0x1, 0x1, {1024, 0, 1024, 0}},
        BoardCase{"ddr2_667_fsb1066", {{dimm(1024, 8, 1, k667), {}, dimm(512, 8, 2, k667), {}}}, 1066, 2, 0x1, 0x3, {1024, 0, 1024, 0}},
        BoardCase{"ddr2_800_fsb1066", {{dimm(1024, 8, 1), {}, dimm(1024, 8, 1), {}}}, 1066, 3, 0x1, 0x1, {1024, 0, 1024, 0}},
        BoardCase{"ddr2_800_666", {{dimm(1024, 8, 1, k800b), {}, dimm(1024, 8, 1, k800b), {}}}, 800, 3, 0x1, 0x1, {1024, 0, 1024, 0}},
        BoardCase{"big_2gb_remap_667", {{dimm(2048, 8, 2, k667), dimm(2048, 8, 2, k667), dimm(2048, 8, 2, k667), dimm(2048, 8, 2, k667)}}, 800, 2, 0xF, 0xF, {4096, 4096, 4096, 4096}},
        BoardCase{"small_256mb", {{dimm(256, 8, 1), {}, {}, {}}}, 800, 3, 0x1, 0x0, {256, 0, 0, 0}},
        BoardCase{"mixed_800_667", {{dimm(1024, 8, 1), {}, dimm(1024, 8, 1, k667), {}}}, 800, 2, 0x1, 0x1, {1024, 0, 1024, 0}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A dual-rank x16 DIMM has no population code; alone in its channel the I/O
// timing step has nothing to go by and refuses it.
TEST(Boot, LoneDualRankX16IsRefused) {
  sim::Machine m(test::board_with({{dimm(1024, 16, 2), {}, {}, {}}}));
  const auto r = m.run().at(0);
  EXPECT_EQ(r.outcome, Outcome::fatal);
  EXPECT_EQ(r.fatal_code.value_or(0), 0x70);
  EXPECT_EQ(r.last_progress, 0x30);
}

// A resume from a block that says the channels are stacked: channel 1's
// boundaries keep its own cumulative sizes below its highest present rank,
// and from that rank up hold the total of both channels; every rank is
// placed above channel 0's top and the memory works.
struct StackedCase : test::Named {
  test::Slots slots;
  std::array<sim::u16, 4> ch0_boundaries, ch1_boundaries;  // 64 MB
  sim::u16 total_mb;
};

class StackedResume : public ::testing::TestWithParam<StackedCase> {};

TEST_P(StackedResume, EveryRankAboveChannelZerosTop) {
  const StackedCase& c = GetParam();
  auto board = test::board_with(c.slots);
  sim::Machine probe(board);
  auto first = probe.run();
  ASSERT_EQ(first[0].outcome, Outcome::completed) << test::describe(first[0]);
  auto block = first[0].cmos_block_after;
  block[1] |= 0x01;  // word 0 bit 8: no_interleave
  board.scenario = {BootKind::resume};
  board.saved_block = block;
  sim::Machine m(board);
  const auto boots = m.run();
  ASSERT_EQ(boots.size(), 1u);
  const auto& r = boots[0];
  ASSERT_EQ(r.outcome, Outcome::completed) << test::describe(r);
  EXPECT_EQ(r.mc.get8(0x110), 0x58);
  EXPECT_EQ(r.mc.get16(0x104), 0);  // nothing interleaved
  EXPECT_EQ(r.mc.get16(0x102), c.total_mb);
  EXPECT_EQ(r.mc.get16(0x108), 0);
  EXPECT_EQ(r.mc.get16(0x10A), 0);
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(r.mc.get16(test::off(Ch::rank_boundary.plus(2 * i))), c.ch0_boundaries[i]) << "rank " << i;
    EXPECT_EQ(r.mc.get16(test::off(Ch::rank_boundary.plus(2 * i), 1)), c.ch1_boundaries[i])
        << "rank " << 4 + i;
  }
  ASSERT_TRUE(r.memory);
  EXPECT_TRUE(test::memory_works(r)) << test::memory_verdict(r);
  for (const auto& rank : r.memory->ranks) EXPECT_EQ(rank.reached, rank.capacity) << rank.rank;
  EXPECT_EQ(r.memory->reachable, sim::u64{c.total_mb} << 20);
}

INSTANTIATE_TEST_SUITE_P(
    Boot, StackedResume,
    ::testing::Values(
        // 1 GB in rank 0, two 512 MB ranks in channel 1: rank 4 ends at
        // 16 + 8 = 24, rank 5 at the total of 32.
        StackedCase{"one_rank_below_two", {{dimm(1024, 8, 1), {}, dimm(512, 8, 2), {}}},
                    {16, 16, 16, 16}, {8, 32, 32, 32}, 2048},
        // Two 512 MB ranks in channel 0, two 256 MB ranks in channel 1:
        // channel 1's boundaries 4, 24, 24, 24.
        StackedCase{"two_ranks_each", {{dimm(512, 8, 2), {}, dimm(256, 8, 2), {}}},
                    {8, 16, 16, 16}, {4, 24, 24, 24}, 1536},
        // Ranks 4 and 6 (two DIMMs in channel 1): absent rank 5 repeats
        // rank 4's boundary, the words from rank 6 up hold the total.
        StackedCase{"two_dimms_in_channel_1",
                    {{dimm(1024, 8, 1), {}, dimm(512, 8, 1), dimm(1024, 8, 1)}},
                    {16, 16, 16, 16}, {8, 8, 40, 40}, 2560}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace

namespace {

// The resume path programs the controller and the host bridge exactly as the
// cold boot it resumes did. One register legitimately differs: the DRAM
// command field CH 0x271 bits 5:1 keeps the last command the initialisation
// selected on the full path (EMRS(1), bits 5:4 = 1 under the normal-operation
// bits 3:1 that the setup after initialisation sets); the resume path issues
// no DRAM command, so those bits stay 0.
// Also for x16 DIMMs with 2 KB pages (tFAW 50 ns on both paths) beside x8.
TEST(Boot, ResumeLeavesEveryRegisterAsTheColdBoot) {
  for (const auto& [name, board0] :
       {std::pair{"default", test::default_board()},
        std::pair{"x16 beside x8", test::board_with({{dimm(1024, 16, 2), dimm(1024, 8, 1),
                                                       dimm(1024, 16, 1), {}}})}}) {
    SCOPED_TRACE(name);
    auto board = board0;
    board.scenario = {BootKind::cold, BootKind::resume};
    sim::Machine m(board);
    const auto boots = m.run();
    ASSERT_EQ(boots.size(), 2u);
    ASSERT_EQ(boots[1].outcome, Outcome::completed);
    const std::set<std::pair<char, sim::u32>> explained = {{'M', test::off(Ch::command, 0)},
                                                           {'M', test::off(Ch::command, 1)}};
    std::vector<std::string> differing;
    for (char region : {'M', 'H'}) {
      const auto& cold = region == 'M' ? boots[0].mc : boots[0].hb;
      const auto& resume = region == 'M' ? boots[1].mc : boots[1].hb;
      for (sim::u32 i = 0; i < sim::RegFile::kSize; ++i) {
        if (cold.get8(i) == resume.get8(i)) continue;
        if (explained.count({region, i}) != 0) {
          EXPECT_EQ(cold.get8(i) & 0xCF, resume.get8(i) & 0xCF) << "only bits 5:4 may differ";
          continue;
        }
        differing.push_back(fmt::format("{} {:03x}: cold {:02x}, resume {:02x}",
                                        region == 'M' ? "MC" : "HB", i, cold.get8(i), resume.get8(i)));
      }
    }
    EXPECT_TRUE(differing.empty()) << fmt::format("{}", fmt::join(differing, "\n"));
  }
}

}  // namespace
