// The clock-phase alignment and the crossing-phase centring, run against the
// phase sampler model.
#include <algorithm>
#include <string>
#include <vector>

#include "ddr2/clock_crossing_registers.hpp"
#include "support.hpp"

using ddr2::Mc;
using ddr2::SamplerRegs;

namespace {

using test::Bench;
using test::mc;

// Each eye has one character per phase position: 1 reads back all ones, 0 all zeros and x the
// mixed word. The last character holds for later positions, so "1" alone serves a whole sweep.
sim::Board sampler_board(const std::string& clock_eye, const std::string& crossing_eye) {
  sim::Board b;
  b.sampler.clock_eye = clock_eye;
  b.sampler.crossing_eye = crossing_eye;
  return b;
}

// Only the FSB and memory speed are filled in. They select the step count N in the alignment and
// the class used for rounding in the centring.
ddr2::MemConfig config(ddr2::u8 fsb, ddr2::u8 freq) {
  ddr2::MemConfig cfg{};
  cfg.fsb = fsb;
  cfg.freq = freq;
  return cfg;
}

// The sampler traffic as letters: s a clock-phase step, t a start, r a reading.
std::string signature(const Bench& b) {
  std::string s;
  for (const sim::Access& a : b.accesses()) {
    if (a.kind == sim::Access::write && a.addr == test::addr(Mc::freq_timing)) s += 's';
    // Polling the control register only reads it, so waiting adds no letter and each start counts
    // once.
    if (a.kind == sim::Access::write && a.addr == test::addr(SamplerRegs::control)) s += 't';
    // A reading takes two word reads; only the low one is counted, so one sample gives one r.
    if (a.kind == sim::Access::read && a.addr == test::addr(SamplerRegs::sample_low)) s += 'r';
  }
  return s;
}

std::string times(const std::string& s, unsigned n) {
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += s;
  return out;
}

// std::count returns a signed type; the cast lets the result compare with the size_t fields
// without a sign mismatch.
size_t count(const std::string& s, char c) { return static_cast<size_t>(std::count(s.begin(), s.end(), c)); }

TEST(PhaseSampler, StartThenReadBothWords) {
  sim::Board board = sampler_board("x", "x");
  // The two halves differ, so swapped words would show: 0x5678 is read first and ends up in bits
  // 15:0.
  board.sampler.mixed_word = 0x12345678;
  // Control reads 0x0010 for these two polls, then 0x0100, and only then may the sample words be
  // read.
  board.sampler.busy_polls = 2;
  Bench b(board);
  ddr2::u32 word = 0;
  ASSERT_EQ(b.call([&] {
              ddr2::start_sampler();
              word = ddr2::read_sampler();
            }).outcome,
            sim::Outcome::completed);
  EXPECT_EQ(word, 0x12345678u);
  const std::vector<std::string> expected = {
      "r8 fed14180 00",   "w8 fed14180 10",   "r16 fed14180 0010", "r16 fed14180 0010",
      "r16 fed14180 0100", "r16 fed14184 5678", "r16 fed14188 1234"};
  EXPECT_EQ(b.lines(), expected);
}

TEST(PhaseSampler, ClockStepSetsBit19ThenSettles) {
  Bench b;
  // Bits already set must survive the step: 0x00006B20 becomes 0x00086B20. The three port 0x61
  // reads that follow are the settling delay.
  b.mc().put32(test::off(Mc::clock_phase), 0x00006B20);
  b.call([] { ddr2::step_clock_phase(); });
  const std::vector<std::string> expected = {test::r(Mc::clock_phase, 0x00006B20),
                                             test::w(Mc::clock_phase, 0x00086B20),
                                             "in8 0061 20", "in8 0061 20", "in8 0061 20"};
  EXPECT_EQ(b.lines(), expected);
}

// Coarse is in bits 3:0 and fine in bits 6:4, and the sweep stops only at fine 2 and 6. From 0x63
// the coarse value moves first (0x64), then fine returns to 2 (0x24), as two separate writes. At
// coarse 15, fine 6 the step reads the register and writes nothing, so the phase never wraps.
TEST(PhaseSampler, CrossingStepWrites) {
  struct Case {
    ddr2::u8 before;
    std::vector<std::string> lines;
  };
  // Accesses to the crossing phase.
  auto r = [](sim::u32 v) { return test::r(Mc::crossing, v); };
  auto w = [](sim::u32 v) { return test::w(Mc::crossing, v); };
  const Case cases[] = {
      {0x00, {r(0x00), w(0x20)}},                    // fine 0
      {0x22, {r(0x22), w(0x62)}},                    // fine 2 -> 6
      {0xA5, {r(0xA5), w(0xE5)}},                    // bit 7 kept
      {0x63, {r(0x63), w(0x64), r(0x64), w(0x24)}},  // next coarse
      {0xE3, {r(0xE3), w(0xE4), r(0xE4), w(0xA4)}},
      {0x6F, {r(0x6F)}},                             // end of sweep
      {0xEF, {r(0xEF)}},
      {0x75, {r(0x75), w(0x25)}},                    // fine 7
      {0x97, {r(0x97), w(0xA7)}},                    // fine 1
  };
  for (const Case& c : cases) {
    Bench b;
    b.mc().put8(test::off(Mc::crossing), c.before);
    b.call([] { ddr2::step_crossing_phase(); });
    // Widened to unsigned because a byte would be streamed as a character.
    EXPECT_EQ(b.lines(), c.lines) << std::hex << unsigned{c.before};
  }
}

// ---- center_crossing_phase ---------------------------------------------------

struct CentreCase : test::Named {
  ddr2::u8 fsb, freq;
  std::string crossing_eye;
  ddr2::u8 result;
  // Counting eight fine steps to a coarse one, a window from (3,6) = 30 to (5,2) = 42 has its
  // middle at 36, which is (4,4) or 0x44. From 26 to 38 the middle is 32, and class 2 rounds it up
  // to 33, which is (4,1) or 0x14.
  ddr2::u8 phase;  // MC 0x190 afterwards; bit 7 was set before
  // Starts exceed readings by one when the search gives up: the last sample is started but not
  // read.
  size_t readings, starts;
};

class Centring : public ::testing::TestWithParam<CentreCase> {};

TEST_P(Centring, EndsWithPhase) {
  const CentreCase& c = GetParam();
  Bench b(sampler_board("1", c.crossing_eye));
  // Bit 7 is not part of the phase and has to come through the whole sweep unchanged.
  b.mc().put8(test::off(Mc::crossing), 0x80);
  const ddr2::MemConfig cfg = config(c.fsb, c.freq);
  // 0xEE is neither of the two expected results, so a result that was not stored cannot pass.
  ddr2::u8 result = 0xEE;
  ASSERT_EQ(b.call([&] { result = ddr2::center_crossing_phase(&cfg); }).outcome,
            sim::Outcome::completed);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(b.mc().get8(test::off(Mc::crossing)), c.phase);
  const std::string sig = signature(b);
  EXPECT_EQ(count(sig, 'r'), c.readings);
  EXPECT_EQ(count(sig, 't'), c.starts);
  // Centring may move only the crossing phase; a clock step here would shift the clock alignment
  // it relies on.
  EXPECT_EQ(count(sig, 's'), 0u);
}

// Crossing eye: one character per sweep position (0,2), (0,6), (1,2), ...
INSTANTIATE_TEST_SUITE_P(
    ClockCrossing, Centring,
    ::testing::Values(
        // Middles: class 2 (3,6)..(5,2), class 2 (3,2)..(4,6), class 1 (2,2)..(3,6).
        CentreCase{"class2_rounded_exact", 0, 3, "1111111xxx0", 0, 0x80 | 0x44, 11, 11},
        CentreCase{"class2_rounded_up", 0, 2, "111111xxx0", 0, 0x80 | 0x14, 10, 10},
        CentreCase{"class1_no_rest", 2, 2, "1111xxx0", 0, 0x80 | 0x03, 8, 8},
        CentreCase{"zeros_at_first_position", 2, 3, "0", 0, 0x80 | 0x20, 1, 1},
        CentreCase{"ones_then_zeros_without_mixed", 2, 3, "1110", 0, 0x80 | 0x61, 4, 4},
        CentreCase{"ones_to_the_end_71_readings", 2, 3, "1", 1, 0x80 | 0x6F, 71, 72},
        CentreCase{"window_open_at_15_6", 2, 3, "1x", 1, 0x80 | 0x6F, 2 + 71, 2 + 72},
        CentreCase{"ones_inside_the_window", 2, 3, "11xx1x0", 1, 0x80 | 0x22, 5, 5}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- align_clock_phase -------------------------------------------------------

struct AlignCase : test::Named {
  // N is the number of clock steps from the edge, where ones turn to zeros, to the reading that
  // checks for ones. A failed check lowers N by one and the search resumes; with N already 0 it
  // returns 1.
  ddr2::u8 fsb, freq;  // N = 6 (0,2), 3 (0,3), 0 (1,2), 5 (2,2), 4 (2,3)
  std::string clock_eye;
  ddr2::u8 result;
  std::string signature;
};

class Alignment : public ::testing::TestWithParam<AlignCase> {};

TEST_P(Alignment, FollowsTheStates) {
  const AlignCase& c = GetParam();
  Bench b(sampler_board(c.clock_eye, "0"));
  const ddr2::MemConfig cfg = config(c.fsb, c.freq);
  ddr2::u8 result = 0xEE;
  ASSERT_EQ(b.call([&] { result = ddr2::align_clock_phase(&cfg); }).outcome,
            sim::Outcome::completed);
  EXPECT_EQ(result, c.result);
  // The whole string is compared, so the order and number of steps between readings are checked as
  // well as the result.
  EXPECT_EQ(signature(b), c.signature);
}

// Sixteen full rounds, then a seventeenth that steps and starts but gives up before reading.
const std::string kGiveUp17 = times("str", 16) + "st";

// In edge_zeros_n_shrinks, step 1 is the edge and three more steps reach position 4, still zero,
// so N drops to 2. Single steps then find ones at 6 and 7 and the next edge at 8; two more steps
// reach position 10, which reads ones, and the result is 0.
INSTANTIATE_TEST_SUITE_P(
    ClockCrossing, Alignment,
    ::testing::Values(
        // Default eye: the edge at step 12, all ones again 4 steps later.
        AlignCase{"default_eye_aligns", 2, 3, sim::SamplerParams{}.clock_eye, 0,
                  "tr" + times("str", 12) + "sssstr"},
        AlignCase{"n0_edge_reads_zeros", 1, 2, "1100", 1, "tr" "str" "str" "tr"},
        // N = 3 lands in zeros: N becomes 2 and the search goes on in ZERO.
        AlignCase{"edge_zeros_n_shrinks", 0, 3, "10000011001", 0,
                  "tr" "str" "ssstr" "str" "str" "str" "str" "sstr"},
        // N = 4 lands on mixed: N becomes 3 and the search goes on in MIXED.
        AlignCase{"edge_mixed_n_shrinks", 2, 3, "10111x10001", 0,
                  "tr" "str" "sssstr" "str" "str" "ssstr"},
        AlignCase{"zero_mixed_then_zeros", 2, 3, "00x0", 1, "tr" "str" "str" "str"},
        AlignCase{"ones_17th_iteration", 2, 3, "1", 1, "tr" + kGiveUp17},
        AlignCase{"zero_17th_iteration", 2, 3, "0", 1, "tr" + kGiveUp17},
        AlignCase{"mixed_17th_iteration", 2, 3, "x", 1, "tr" + kGiveUp17},
        // The counter starts again on entering ZERO-MIXED.
        AlignCase{"zero_mixed_17th_iteration", 2, 3, "0" + std::string(20, 'x'), 1,
                  "tr" "str" + kGiveUp17}),
    [](const auto& i) { return std::string(i.param.name); });

// The default sampler is a healthy board: both searches succeed at 667 and
// 800 MT/s, and the crossing phase lands in the middle of its window.
TEST(ClockCrossing, DefaultBoardCalibrates) {
  struct Case {
    ddr2::u8 fsb, freq, phase;
  };
  // Both FSB settings expect coarse 4; fine 1 instead of 0 on FSB 0 is the class 2 rounding.
  const Case cases[] = {{0, 2, 0x14}, {0, 3, 0x14}, {2, 2, 0x04}, {2, 3, 0x04}};
  for (const Case& c : cases) {
    // A fresh bench for each case, since both searches leave their phases moved.
    Bench b;
    const ddr2::MemConfig cfg = config(c.fsb, c.freq);
    ddr2::u8 aligned = 0xEE, centred = 0xEE;
    // Both run on one bench, so the centring starts from the clock phase the alignment left.
    b.call([&] {
      aligned = ddr2::align_clock_phase(&cfg);
      centred = ddr2::center_crossing_phase(&cfg);
    });
    EXPECT_EQ(aligned, 0) << "fsb " << unsigned{c.fsb} << " freq " << unsigned{c.freq};
    EXPECT_EQ(centred, 0) << "fsb " << unsigned{c.fsb} << " freq " << unsigned{c.freq};
    EXPECT_EQ(b.mc().get8(test::off(Mc::crossing)), c.phase)
        << "fsb " << unsigned{c.fsb} << " freq " << unsigned{c.freq};
  }
}

}  // namespace
