// Outside input cannot take the module outside its tables: whatever the SPD
// bytes, the saved block or the caller's record hold, a boot ends completed,
// in a documented fatal stop, or in the geometry halt, and never in an
// access the platform rejects, a hang, or the internal table-index stop.
#include <random>
#include <set>

#include "boot_support.hpp"
#include "support.hpp"

namespace {

using sim::Outcome;

// Fatal codes an input can bring about (docs/stop-codes.md).
const std::set<int> kDocumentedFatal = {0x00, 0x10, 0x25, 0x40, 0x60, 0x62, 0x6F, 0x70,
                                        0x77, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6,
                                        0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF};

std::string check(const sim::BootResult& r) {
  switch (r.outcome) {
    case Outcome::completed:
    case Outcome::halted: return "";
    case Outcome::fatal:
      return kDocumentedFatal.count(r.fatal_code.value_or(0xFF)) ? ""
                                                                : fmt::format("fatal {:02x}", *r.fatal_code);
    default: return std::string(sim::outcome_name(r.outcome)) + ": " + r.detail;
  }
}

TEST(Robustness, AnySavedBlock) {
  std::mt19937 rng(20261222);
  std::map<std::string, int> seen;
  for (int i = 0; i < 300; ++i) {
    auto board = test::default_board();
    std::array<sim::u8, 16> block{};
    for (auto& b : block) b = static_cast<sim::u8>(rng());
    if (i % 4 != 0) {
      // A block the restore takes: frequency 0..3, FSB code 0..2, CAS 0..3,
      // geometry codes 0..9; everything else as random as it comes.
      block[0] = static_cast<sim::u8>((block[0] & 0x88) | (rng() % 4) | ((rng() % 3) << 4));
      block[1] = static_cast<sim::u8>((block[1] & 0x8F) | ((rng() % 4) << 4));
      for (int g = 8; g < 16; ++g) block[g] = static_cast<sim::u8>((block[g] & 0x80) | (block[g] % 10));
    }
    board.saved_block = block;
    board.scenario = {sim::BootKind::resume};
    sim::Machine m(board);
    const auto r = m.run().at(0);
    const std::string problem = check(r);
    EXPECT_EQ(problem, "") << "block " << sim::hex_bytes(block.data(), 16);
    ++seen[r.outcome == Outcome::fatal ? fmt::format("fatal {:02x}", *r.fatal_code)
                                       : sim::outcome_name(r.outcome)];
  }
  // The blocks reach past the restore: some complete, some stop later.
  EXPECT_GT(seen["completed"], 0);
  EXPECT_GT(seen["fatal e1"], 0);
  EXPECT_GT(seen.size(), 4u);
}

TEST(Robustness, AnySpdBytes) {
  std::mt19937 rng(4242);
  const auto base = test::default_board();
  int completed = 0;
  for (int i = 0; i < 300; ++i) {
    auto board = base;
    auto image = *board.spd[0];
    // A few random bytes among those the module reads, or all of them.
    const int n = i % 10 == 0 ? 48 : 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < n; ++k) image[rng() % 48] = static_cast<sim::u8>(rng());
    board.spd[0] = image;
    board.spd[static_cast<size_t>(1 + rng() % 3)] = image;
    sim::Machine m(board);
    const auto r = m.run().at(0);
    EXPECT_EQ(check(r), "") << "SPD " << sim::hex_bytes(image.data(), 48);
    completed += r.outcome == Outcome::completed;
  }
  EXPECT_GT(completed, 0);
}

TEST(Robustness, AnyInputRecord) {
  std::mt19937 rng(77);
  for (int i = 0; i < 200; ++i) {
    auto board = test::default_board();
    auto* bytes = reinterpret_cast<sim::u8*>(&board.input);
    for (size_t k = 1; k < sizeof board.input; ++k)
      if (rng() % 3 == 0) bytes[k] = static_cast<sim::u8>(rng() % 4 == 0 ? rng() : rng() % 10);
    board.scenario = {sim::BootKind::cold, sim::BootKind::resume};
    sim::Machine m(board);
    for (const auto& r : m.run())
      EXPECT_EQ(check(r), "") << sim::boot_label(r) << " input " << sim::hex_bytes(&board.input, sizeof board.input);
  }
}

}  // namespace
