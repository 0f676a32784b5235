// Frequency and CAS-latency selection on prepared SPD buffers.
#include <gtest/gtest.h>

#include <functional>

#include "tests/spd_fixture.hpp"
#include "tests/support.hpp"

using ddr2::Mc;

namespace {

using sim::Outcome;
using test::Spd;
using test::SpdImage;
using Dimms = std::array<std::optional<SpdImage>, 4>;

struct Setup {
  Dimms dimms;
  std::uint8_t fsb_code = 2;   // MC 0xC00 as read
  std::uint8_t hb_e3 = 0x00;
  std::uint8_t freq_override = 0;
};

struct Selected {
  sim::BootResult result;
  ddr2::MemConfig cfg{};
  std::vector<std::string> lines;
};

Selected select(const Setup& s) {
  sim::Board b;
  b.fsb_code = s.fsb_code;
  b.hb_e3 = s.hb_e3;
  b.input.freq_override = s.freq_override;
  const ddr2::SpdBuffer buf = test::spd_buffer(s.dimms);
  Selected r;
  for (unsigned d = 0; d < 4; ++d) r.cfg.rank_present[2 * d] = s.dimms[d] ? 1 : 0;
  test::Bench bench(b);
  bench.mc().put8(test::off(Mc::fsb_strap), s.fsb_code);  // raw, with any upper bits
  r.result = bench.call([&] { ddr2::select_frequency_cas(&b.input, &buf, &r.cfg); });
  r.lines = bench.lines();
  return r;
}

// CL 3, 4, 5 at 3.75, 3.0 and 2.5 ns (the fixture's default DIMM).
SpdImage cl345() { return SpdImage(); }
// CL 3 and 4 only: CL 4 at 3.0 ns / 0.45 ns, CL 3 at 3.75 ns / 0.50 ns.
SpdImage cl34() {
  return SpdImage()
      .set(Spd::cas_latencies, 0x18)
      .set(Spd::tck_cl_x, 0x30).set(Spd::tac_cl_x, 0x45)
      .set(Spd::tck_cl_x1, 0x3D).set(Spd::tac_cl_x1, 0x50);
}
// CL 3 to 6; CL 6, 5 and 4 all at 2.5 ns / 0.40 ns.
SpdImage cl3456() {
  return SpdImage()
      .set(Spd::cas_latencies, 0x78)
      .set(Spd::tck_cl_x1, 0x25).set(Spd::tac_cl_x1, 0x40)
      .set(Spd::tck_cl_x2, 0x25).set(Spd::tac_cl_x2, 0x40);
}
// CL 2 and 3: CL 3 at 3.75 ns, CL 2 fast enough for 800.
SpdImage cl23() {
  return SpdImage()
      .set(Spd::cas_latencies, 0x0C)
      .set(Spd::tck_cl_x, 0x3D).set(Spd::tac_cl_x, 0x50)
      .set(Spd::tck_cl_x1, 0x25).set(Spd::tac_cl_x1, 0x40);
}
// CL 3 and 4, CL 4 at 2.5 ns.
SpdImage cl34_fast() {
  return SpdImage().set(Spd::cas_latencies, 0x18).set(Spd::tck_cl_x1, 0x3D).set(Spd::tac_cl_x1, 0x50);
}
// CL 4 and 5: CL 5 at 3.75 ns, CL 4 at the given cycle time; 0.50 ns access.
SpdImage cl45_at_533(std::uint8_t cl4_cycle) {
  return SpdImage()
      .set(Spd::cas_latencies, 0x30)
      .set(Spd::tck_cl_x, 0x3D).set(Spd::tac_cl_x, 0x50)
      .set(Spd::tck_cl_x1, cl4_cycle).set(Spd::tac_cl_x1, 0x50);
}
// CL 4 only, at 2.5 ns with the given access time.
SpdImage cl4_only(std::uint8_t tac) {
  return SpdImage().set(Spd::cas_latencies, 0x10).set(Spd::tck_cl_x, 0x25).set(Spd::tac_cl_x, tac);
}

struct PickCase : test::Named {
  Setup setup;
  std::uint8_t freq, cas;
};

class SpdFrequencyPick : public testing::TestWithParam<PickCase> {};

TEST_P(SpdFrequencyPick, HighestFrequencyThenLowestLatency) {
  const PickCase& c = GetParam();
  const Selected r = select(c.setup);
  ASSERT_EQ(r.result.outcome, Outcome::completed);
  EXPECT_EQ(r.cfg.fsb, c.setup.fsb_code & 7);
  EXPECT_EQ(r.cfg.freq, c.freq);
  EXPECT_EQ(r.cfg.cas, c.cas);
  EXPECT_EQ(r.result.progress, (std::vector<std::uint8_t>{0x09, 0x09, 0x10}));
}

const Dimms kOne = {cl345(), std::nullopt, std::nullopt, std::nullopt};

INSTANTIATE_TEST_SUITE_P(
    Choices, SpdFrequencyPick,
    testing::Values(
        PickCase{"cl5_at_800", {kOne}, 3, 2},
        PickCase{"cap_1_starts_at_800", {kOne, 2, 0x40}, 3, 2},
        PickCase{"cap_2_starts_at_667", {kOne, 2, 0x80}, 2, 1},
        PickCase{"cap_3_starts_at_533", {kOne, 2, 0xC0}, 1, 0},
        PickCase{"cap_low_bits_ignored", {kOne, 2, 0x3F}, 3, 2},
        PickCase{"fsb_1066", {kOne, 0}, 3, 2},
        PickCase{"fsb_bits_above_2_0_ignored", {kOne, 0xFA}, 3, 2},
        PickCase{"fsb_533_only_533", {kOne, 1, 0x00, 3}, 1, 0},
        PickCase{"no_50_ohm_only_533", {{cl345().set(Spd::features, 0x01), std::nullopt, cl345(), std::nullopt}}, 1, 0},
        PickCase{"override_1_only_533", {kOne, 2, 0x00, 1}, 1, 0},
        PickCase{"override_2", {kOne, 2, 0x00, 2}, 2, 1},
        PickCase{"override_3_above_cap", {kOne, 2, 0xC0, 3}, 3, 2},
        // Common latencies 3 and 4: both dropped at 800, CL 4 tried again at 667.
        PickCase{"latency_retried_lower", {{cl345(), std::nullopt, std::nullopt, cl34()}}, 2, 1},
        PickCase{"latency_retried_lower_swapped", {{cl34(), std::nullopt, std::nullopt, cl345()}}, 2, 1},
        // Candidate 3 is three below the highest latency: no timing pair.
        PickCase{"distance_3_fails", {{cl3456(), std::nullopt, std::nullopt, std::nullopt}}, 3, 1},
        PickCase{"access_time_at_limit", {{cl4_only(0x40), std::nullopt, std::nullopt, std::nullopt}}, 3, 1},
        PickCase{"access_time_above_limit", {{cl4_only(0x41), std::nullopt, std::nullopt, std::nullopt}}, 2, 1},
        // CL 2 is no candidate: only CL 3 remains, good for 533 only.
        PickCase{"cl2_never_a_candidate", {{cl23(), std::nullopt, std::nullopt, std::nullopt}}, 1, 0},
        // At candidate 4 the CL 3-5 DIMM is one below its own highest latency
        // (3.0 ns), not at the highest common one.
        PickCase{"distance_from_each_dimms_own_highest",
                 {{cl345(), std::nullopt, cl34_fast(), std::nullopt}}, 2, 1},
        // 3.8 and 3.9 ns are above the 3.75 ns of 533 MT/s although their
        // bytes (0x38, 0x39) are below 0x3D: CL 4 of this CL 4/5 DIMM is
        // refused there and CL 5 at 3.75 ns taken; 3.66 ns (0x3C) passes.
        PickCase{"cycle_time_3_8ns_above_3_75", {{cl45_at_533(0x38), std::nullopt, std::nullopt, std::nullopt}}, 1, 2},
        PickCase{"cycle_time_3_9ns_above_3_75", {{cl45_at_533(0x39), std::nullopt, std::nullopt, std::nullopt}}, 1, 2},
        PickCase{"cycle_time_3_66ns_below_3_75", {{cl45_at_533(0x3C), std::nullopt, std::nullopt, std::nullopt}}, 1, 1},
        PickCase{"cycle_time_at_limit",
                 {{SpdImage().set(Spd::tck_cl_x1, 0x25).set(Spd::tac_cl_x1, 0x40), std::nullopt, std::nullopt,
                   std::nullopt}},
                 3, 1}),
    [](const testing::TestParamInfo<PickCase>& i) { return std::string(i.param.name); });

TEST(SpdFrequency, ReadsTheStrapsOnceEachBetweenItsProgressCodes) {
  const Selected r = select({kOne, 2, 0x00});
  EXPECT_EQ(r.lines, (std::vector<std::string>{"out8 0080 09", test::r(Mc::fsb_strap, 0x02),
                                               "out8 0080 09", "out8 0080 10", "r8 e00000e3 00"}));
}

struct StopCase : test::Named {
  Setup setup;
  std::vector<std::uint8_t> progress;
  std::uint8_t fatal;
};

class SpdFrequencyStop : public testing::TestWithParam<StopCase> {};

TEST_P(SpdFrequencyStop, Refusals) {
  const StopCase& c = GetParam();
  const Selected r = select(c.setup);
  ASSERT_EQ(r.result.outcome, Outcome::fatal);
  EXPECT_EQ(r.result.fatal_code, c.fatal);
  EXPECT_EQ(r.result.progress, c.progress);
  if (c.fatal == 0x10) {
    EXPECT_EQ(r.cfg.freq, 1);
    EXPECT_EQ(r.cfg.cas, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, SpdFrequencyStop,
    testing::Values(
        StopCase{"fsb_code_3", {kOne, 3}, {0x09}, 0xE9},
        StopCase{"fsb_code_7", {kOne, 7}, {0x09}, 0xE9},
        StopCase{"override_4", {kOne, 2, 0x00, 4}, {0x09, 0x09, 0x10}, 0xE6},
        StopCase{"override_255", {kOne, 1, 0xC0, 255}, {0x09, 0x09, 0x10}, 0xE6},
        // CL 3-5 next to CL 6 only: no common latency at all.
        StopCase{"no_common_latency",
                 {{cl345(), std::nullopt, SpdImage().set(Spd::cas_latencies, 0x40), std::nullopt}},
                 {0x09, 0x09, 0x10}, 0x10},
        StopCase{"cycle_time_zero", {{cl345().set(Spd::tck_cl_x, 0).set(Spd::tck_cl_x1, 0).set(Spd::tck_cl_x2, 0),
                                      std::nullopt, std::nullopt, std::nullopt}},
                 {0x09, 0x09, 0x10}, 0x10},
        StopCase{"access_time_zero", {{cl345().set(Spd::tac_cl_x, 0).set(Spd::tac_cl_x1, 0).set(Spd::tac_cl_x2, 0),
                                       std::nullopt, std::nullopt, std::nullopt}},
                 {0x09, 0x09, 0x10}, 0x10},
        StopCase{"too_slow_for_533", {{cl4_only(0x51), std::nullopt, std::nullopt, std::nullopt}},
                 {0x09, 0x09, 0x10}, 0x10}),
    [](const testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

TEST(SpdFrequency, OverrideHelperAndBitHelpers) {
  ddr2::MemInitInput in{};
  ddr2::MemConfig cfg{};
  cfg.freq = 2;
  EXPECT_EQ(ddr2::apply_freq_override(&in, &cfg), 0);
  EXPECT_EQ(cfg.freq, 2);
  in.freq_override = 3;
  EXPECT_EQ(ddr2::apply_freq_override(&in, &cfg), 1);
  EXPECT_EQ(cfg.freq, 3);

  struct Bits { std::uint8_t v, low, high; };
  for (const Bits& b : {Bits{0x01, 0, 0}, Bits{0x80, 7, 7}, Bits{0x38, 3, 5}, Bits{0x50, 4, 6}, Bits{0xFF, 0, 7}}) {
    EXPECT_EQ(ddr2::lowest_set_bit(b.v), b.low) << +b.v;
    EXPECT_EQ(ddr2::highest_set_bit(b.v), b.high) << +b.v;
  }
  EXPECT_EQ(ddr2::lowest_set_bit(0), 8);
}

}  // namespace
