// DIMM validation on prepared SPD buffers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>

#include <functional>

#include "tests/spd_fixture.hpp"
#include "tests/support.hpp"

namespace {

using sim::Outcome;
using test::Spd;
using test::SpdImage;
using Dimms = std::array<std::optional<SpdImage>, 4>;

struct Validated {
  sim::BootResult result;
  ddr2::MemConfig cfg{};
  std::vector<std::string> lines;
};

// Each call gets a new Bench, so nothing carries over between cases. The cfg starts zeroed, so a 1
// found in it was written by validate_dimms.
Validated validate(const Dimms& dimms) {
  Validated r;
  const ddr2::SpdBuffer buf = test::spd_buffer(dimms);
  test::Bench bench;
  r.result = bench.call([&] { ddr2::validate_dimms(&buf, &r.cfg); });
  r.lines = bench.lines();
  return r;
}

// Progress codes of one accepted DIMM, in order. A refused DIMM shows the leading part of this
// list that StopCase::codes counts.
const std::vector<std::uint8_t> kCodes = {0x04, 0x05, 0x06, 0x07, 0x08};

TEST(SpdValidate, RecordsTheFactsOfEachPresentDimm) {
  // Slot 0: single rank x8, 8 banks; slot 1 empty; slot 2: dual rank x16,
  // 4 banks, 15 rows 9 columns; slot 3: dual rank in byte 5 but 16 rows.
  const Validated r = validate({SpdImage(), std::nullopt, SpdImage().dual_rank().x16().banks4().rows_cols(15, 9),
                          SpdImage().dual_rank().rows_cols(16, 10)});
  ASSERT_EQ(r.result.outcome, Outcome::completed);
  const ddr2::MemConfig& c = r.cfg;
  // Ranks are numbered two per slot: slot 2 owns entries 4 and 5, slot 3 entries 6 and 7. Slot 3
  // has 16 rows, so its second rank is not recorded: entry 7 stays 0, and so does its dual_rank
  // below.
  EXPECT_EQ(std::vector<std::uint8_t>(c.rank_present, c.rank_present + 8),
            (std::vector<std::uint8_t>{1, 0, 0, 0, 1, 1, 1, 0}));
  EXPECT_EQ(std::vector<std::uint8_t>(c.dual_rank, c.dual_rank + 4), (std::vector<std::uint8_t>{0, 0, 1, 0}));
  EXPECT_EQ(std::vector<std::uint8_t>(c.x16, c.x16 + 4), (std::vector<std::uint8_t>{0, 0, 1, 0}));
  EXPECT_EQ(std::vector<std::uint8_t>(c.banks8, c.banks8 + 4), (std::vector<std::uint8_t>{1, 0, 0, 1}));
  // Rows and columns go to both ranks of a present DIMM, unchecked.
  EXPECT_EQ(std::vector<std::uint8_t>(c.rank_rows, c.rank_rows + 8),
            (std::vector<std::uint8_t>{14, 14, 0, 0, 15, 15, 16, 16}));
  EXPECT_EQ(std::vector<std::uint8_t>(c.rank_cols, c.rank_cols + 8),
            (std::vector<std::uint8_t>{10, 10, 0, 0, 9, 9, 10, 10}));
  EXPECT_EQ(c.tckmax_ok, 1);
  // Progress codes for the three present DIMMs only, and no register access.
  std::vector<std::string> expected;
  // Three DIMMs times five codes make 15 lines; comparing the whole list also shows that no other
  // access was made.
  for (int d = 0; d < 3; ++d)
    for (auto code : kCodes) expected.push_back(fmt::format("out8 0080 {:02x}", code));
  EXPECT_EQ(r.lines, expected);
}

TEST(SpdValidate, NoDimmAtAll) {
  // A failed slot holds whatever was read before the failure: it is ignored.
  ddr2::SpdBuffer buf = test::spd_buffer({SpdImage().set(Spd::memory_type, 7), std::nullopt, std::nullopt, std::nullopt});
  // Memory type 7 would stop the run with 0xE0 if the slot were checked, so completing shows that
  // read_ok counts first.
  buf.slot[0].read_ok = 0;
  ddr2::MemConfig cfg{};
  // Starts at ones, so the zeros expected below must come from validate_dimms.
  std::memset(cfg.rank_present, 1, sizeof cfg.rank_present);
  test::Bench bench;
  ASSERT_EQ(bench.call([&] { ddr2::validate_dimms(&buf, &cfg); }).outcome, Outcome::completed);
  for (unsigned r = 0; r < 8; ++r) EXPECT_EQ(cfg.rank_present[r], 0) << "rank " << r;
  // The cfg started with 0 here, so the flag has to be set even when there is no DIMM.
  EXPECT_EQ(cfg.tckmax_ok, 1);
  EXPECT_TRUE(bench.lines().empty());
}

struct TckCase {
  std::uint8_t slot0, slot2;  // SPD byte 43 of the two DIMMs
  std::uint8_t tckmax_ok;
};

TEST(SpdValidate, TckMaxBelowThreeSeventyFiveClearsTheFlag) {
  // 0x3D, the 3.75 of the test's name, still passes; 0x3C is just below it. The low byte sits in
  // either slot, as one DIMM is enough to clear the flag.
  const TckCase cases[] = {{0x3D, 0x80, 1}, {0xFF, 0x3D, 1}, {0x3C, 0x80, 0},
                           {0x80, 0x30, 0}, {0x00, 0x80, 0}};
  for (const TckCase& c : cases) {
    const Validated r = validate({SpdImage().set(Spd::tck_max, c.slot0), std::nullopt, SpdImage().set(Spd::tck_max, c.slot2),
                            std::nullopt});
    ASSERT_EQ(r.result.outcome, Outcome::completed);
    EXPECT_EQ(r.cfg.tckmax_ok, c.tckmax_ok) << std::hex << +c.slot0 << " " << +c.slot2;
  }
}

// The change is applied to a default SpdImage, which passes as it stands, so the refusal comes
// from the change alone.
struct StopCase : test::Named {
  std::function<void(SpdImage&)> change;
  unsigned codes;  // progress codes 0x04.. shown for the failing DIMM
  std::uint8_t fatal;
};

class SpdValidateStop : public testing::TestWithParam<StopCase> {};

TEST_P(SpdValidateStop, StopsAfterTheProgressCodeOfTheCheck) {
  const StopCase& c = GetParam();
  // Slot 0 passes; slot 1 holds the DIMM that is refused; slot 2 is not reached.
  SpdImage bad;
  c.change(bad);
  const Validated r = validate({SpdImage(), bad, SpdImage().set(Spd::memory_type, 7), std::nullopt});
  ASSERT_EQ(r.result.outcome, Outcome::fatal);
  EXPECT_EQ(r.result.fatal_code, c.fatal);
  std::vector<std::uint8_t> expected = kCodes;
  // Slot 0 gives all five codes, then the bad DIMM its first c.codes: with 4, 04 to 08 is followed
  // by 04 to 07. A code from slot 2 would make the list too long.
  expected.insert(expected.end(), kCodes.begin(), kCodes.begin() + c.codes);
  EXPECT_EQ(r.result.progress, expected);
}

// type_first and eight_ranks each break two rules and so pin the order of the checks: memory type
// before module type, rank count before width. eight_ranks must end with 0xE2 after four codes,
// not 0xE3 after five.
INSTANTIATE_TEST_SUITE_P(
    Refusals, SpdValidateStop,
    testing::Values(
        StopCase{"ddr", [](SpdImage& s) { s.set(Spd::memory_type, 7); }, 1, 0xE0},
        StopCase{"type_first", [](SpdImage& s) { s.set(Spd::memory_type, 7).set(Spd::module_type, 1); }, 1, 0xE0},
        StopCase{"registered", [](SpdImage& s) { s.set(Spd::module_type, 1); }, 2, 0xE0},
        StopCase{"three_ranks", [](SpdImage& s) { s.set(Spd::ranks, 0x62); }, 4, 0xE2},
        StopCase{"eight_ranks", [](SpdImage& s) { s.set(Spd::ranks, 0x07).set(Spd::width, 4); }, 4, 0xE2},
        StopCase{"x4", [](SpdImage& s) { s.set(Spd::width, 4); }, 5, 0xE3},
        StopCase{"two_banks", [](SpdImage& s) { s.set(Spd::banks, 2); }, 5, 0xE3}),
    [](const testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

}  // namespace
