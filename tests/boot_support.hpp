// Boards for whole-boot tests, built from generated SPD images.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/machine.hpp"
#include "sim/spd_generator.hpp"
#include "sim/spd_image.hpp"

namespace test {

struct Slots {
  std::optional<sim::DimmRecipe> dimm[4];
};

inline sim::DimmRecipe dimm(unsigned density, unsigned width, unsigned ranks,
                          sim::SpeedBin bin = sim::SpeedBin::ddr2_800_555, unsigned banks = 0) {
  sim::DimmRecipe d;
  d.density_mbit = density;
  d.width = width;
  d.ranks = ranks;
  d.bin = bin;
  d.banks = banks;
  return d;
}

inline sim::Board board_with(const Slots& s, unsigned fsb_mts = 800) {
  sim::Board b;
  b.name = "test";
  b.fsb_mts = static_cast<sim::u16>(fsb_mts);
  for (int i = 0; i < 4; ++i)
    if (s.dimm[i]) b.spd[i] = sim::generate_spd(*s.dimm[i]);
  return b;
}

// Two single-rank x8 1 GB DDR2-800 DIMMs in slots 0 and 2, FSB 800, TPM.
inline sim::Board default_board() {
  sim::Board b;
  b.name = "default";
  const auto image = sim::load_spd_image(std::string(DDR2_SOURCE_DIR) +
                                         "/boards/spd/ddr2-800-555_1gb-x8_1r.hex");
  b.spd[0] = image;
  b.spd[2] = image;
  return b;
}

inline sim::u32 word_of(const std::array<sim::u8, 16>& block, unsigned w) {
  return block[4 * w] | block[4 * w + 1] << 8 | block[4 * w + 2] << 16 |
         static_cast<sim::u32>(block[4 * w + 3]) << 24;
}

// One line on how a boot ended, for failure messages.
inline std::string describe(const sim::BootResult& r) {
  return fmt::format("boot {} {}: {} fatal {:02x} after {:02x} {}", r.index, sim::boot_label(r),
                     sim::outcome_name(r.outcome), r.fatal_code.value_or(0), r.last_progress,
                     r.detail);
}

// Ranks the DRAM model reports, with any rule it saw broken.
inline std::string dram_verdict(const sim::BootResult& r) {
  std::string s;
  for (const auto& rank : r.dram) {
    s += "rank " + std::to_string(rank.rank) + (rank.initialised ? " ok" : " not initialised");
    for (const auto& v : rank.violations) s += "; " + v;
    s += "\n";
  }
  return s;
}

inline bool dram_all_valid(const sim::BootResult& r) {
  for (const auto& rank : r.dram)
    if (!rank.initialised || !rank.violations.empty()) return false;
  return !r.dram.empty();
}

// The memory check's verdict with every violation and failure, for messages.
inline std::string memory_verdict(const sim::BootResult& r) {
  if (!r.memory) return "no memory check";
  std::string s = r.memory->verdict() + "\n";
  for (const auto& p : r.memory->problems()) s += "  " + p + "\n";
  return s;
}

// The check shows exactly the given findings: every problem contains one of
// them and each of them shows. No findings: the check passed.
inline bool only_findings(const sim::MemoryCheck& m, const std::vector<std::string>& findings) {
  const auto problems = m.problems();
  for (const auto& p : problems) {
    bool known = false;
    for (const auto& f : findings) known = known || p.find(f) != std::string::npos;
    if (!known) return false;
  }
  for (const auto& f : findings) {
    bool shown = false;
    for (const auto& p : problems) shown = shown || p.find(f) != std::string::npos;
    if (!shown) return false;
  }
  return true;
}

// A completed boot whose memory works.
inline bool memory_works(const sim::BootResult& r) { return r.memory && r.memory->passed(); }

}  // namespace test
