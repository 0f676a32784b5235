// The module's configuration as the tools see it: decoded from a saved
// block, or taken from the module's own SPD analysis, always as the
// module's ddr2::MemConfig.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ddr2/records.hpp"
#include "tools/module/terms.hpp"

namespace tool {

using SavedBlock = std::array<u8, ddr2::kSavedBytes>;
SavedBlock block_of(const u8 (&bytes)[ddr2::kSavedBytes]);
std::string hex_string(std::span<const u8> bytes);

// Every field the saved block carries, as the resume path restores them.
ddr2::MemConfig config_of_block(const SavedBlock& block);
// The configuration after the caller's overrides, as the module applies them.
ddr2::MemConfig with_overrides(ddr2::MemConfig c, const ddr2::MemInitInput& in);

// A field the saved block carries, by the module's name for it ("trcd",
// "rank_mask[1]", ...).
unsigned config_field(const ddr2::MemConfig& c, std::string_view key);

// Width in bits of a field of the saved block ("cas", "trfc", ...).
unsigned saved_field_bits(std::string_view key);

// A DRAM timing in clocks, and in nanoseconds when the frequency is known.
struct TimingValue {
  const char* name;   // "tRCD"
  const char* key;    // "trcd"
  unsigned clocks;
  std::optional<double> ns;
};
// The clock counts the configuration holds.
std::vector<TimingValue> timing_values(const ddr2::MemConfig& c);

// A rank's geometry byte of a channel's geometry word (rank 0 to 3 of the
// channel), its geometry code, and whether the eight-bank flag is set.
unsigned geometry_byte(const ddr2::MemConfig& c, unsigned channel, unsigned rank);
unsigned geometry_code_of(const ddr2::MemConfig& c, unsigned channel, unsigned rank);
bool eight_bank_flag(const ddr2::MemConfig& c, unsigned channel, unsigned rank);

// "single-rank x8" and so on, for a two-bit population code.
const char* population_name(unsigned code);

}  // namespace tool
