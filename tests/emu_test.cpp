// The flash image under the CPU emulator: the same boots as the host build,
// access for access, and the emulator's own handling of what an image does.
#include <cstring>
#include <sstream>

#include "boot_support.hpp"
#include "emu/emulator.hpp"
#include "support.hpp"

namespace {

using sim::BootKind;
using sim::Outcome;

const emu::Image& flash_image() {
  static const emu::Image image = emu::load_image(DDR2_IMAGE_PATH);
  return image;
}

// The first line where two traces part, with its number.
std::string first_difference(const std::string& host, const std::string& image) {
  std::istringstream a(host), b(image);
  std::string la, lb;
  for (unsigned n = 1;; ++n) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) return "";
    if (!more_a || !more_b || la != lb)
      return fmt::format("line {}: host \"{}\", image \"{}\"", n, more_a ? la : "<end>",
                         more_b ? lb : "<end>");
  }
}

// ---- the image boots as the host build does --------------------------------

struct ParityCase {
  const char* name;
  sim::Board (*board)();
  std::vector<Outcome> outcomes;  // one per boot
  std::optional<sim::u8> fatal;   // of the last boot
};
void PrintTo(const ParityCase& c, std::ostream* os) { *os << c.name; }

sim::Board default_cold() { return test::default_board(); }
sim::Board default_cold_resume() {
  auto b = test::default_board();
  b.scenario = {BootKind::cold, BootKind::resume};
  return b;
}
sim::Board with_spd_byte(unsigned byte, sim::u8 value) {
  auto b = test::default_board();
  (*b.spd[0])[byte] = value;
  return b;
}
sim::Board x4_dimm() { return with_spd_byte(13, 4); }
// x8 with four banks and 9 column bits: no geometry code.
sim::Board unsupported_geometry() {
  auto b = with_spd_byte(4, 9);
  (*b.spd[0])[17] = 4;
  return b;
}
sim::Board no_dimm() {
  sim::Board b;
  b.name = "empty";
  return b;
}
// A resume from the default board's own block with rank 0's geometry code
// made 10, which has no table row.
sim::Board damaged_block_resume() {
  sim::Machine first(test::default_board());
  auto block = first.run().at(0).cmos_block_after;
  block[8] = static_cast<sim::u8>((block[8] & 0x80) | 10);
  auto b = test::default_board();
  b.saved_block = block;
  b.scenario = {BootKind::resume};
  return b;
}

class SameAsHost : public ::testing::TestWithParam<ParityCase> {};

TEST_P(SameAsHost, TraceOutcomeAndRecords) {
  const ParityCase& c = GetParam();
  sim::Machine host(c.board());
  const auto host_boots = host.run();

  emu::Emulator emulator(flash_image());
  sim::Machine image(c.board());
  emulator.attach(image);
  const auto image_boots = image.run();

  ASSERT_EQ(host_boots.size(), c.outcomes.size());
  for (size_t i = 0; i < host_boots.size(); ++i)
    ASSERT_EQ(host_boots[i].outcome, c.outcomes[i]) << "host boot " << i + 1 << ": " << host_boots[i].detail;
  EXPECT_EQ(host_boots.back().fatal_code, c.fatal);

  EXPECT_EQ(first_difference(host.trace_text(), image.trace_text()), "");
  ASSERT_EQ(image_boots.size(), host_boots.size());
  ASSERT_EQ(emulator.history().size(), host_boots.size());
  for (size_t i = 0; i < host_boots.size(); ++i) {
    const auto &h = host_boots[i], &e = image_boots[i];
    SCOPED_TRACE(fmt::format("boot {}", i + 1));
    EXPECT_EQ(e.outcome, h.outcome) << e.detail;
    EXPECT_EQ(e.fatal_code, h.fatal_code);
    EXPECT_EQ(e.last_progress, h.last_progress);
    EXPECT_EQ(e.output_written, h.output_written);
    EXPECT_EQ(0, std::memcmp(&e.output, &h.output, sizeof h.output));
    EXPECT_EQ(0, std::memcmp(&e.input_after, &h.input_after, sizeof h.input_after));
    EXPECT_EQ(e.cmos_block_after, h.cmos_block_after);
    EXPECT_GT(emulator.history()[i].instructions, 0u);
    EXPECT_GT(emulator.history()[i].max_stack_bytes, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, SameAsHost,
    ::testing::Values(
        ParityCase{"default_cold", default_cold, {Outcome::completed}, std::nullopt},
        ParityCase{"default_cold_resume", default_cold_resume, {Outcome::completed, Outcome::completed}, std::nullopt},
        ParityCase{"x4_dimm", x4_dimm, {Outcome::fatal}, 0xE3},
        ParityCase{"no_dimm", no_dimm, {Outcome::fatal}, 0xE8},
        ParityCase{"damaged_block_resume", damaged_block_resume, {Outcome::fatal}, 0xE1},
        ParityCase{"unsupported_geometry", unsupported_geometry, {Outcome::halted}, std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
