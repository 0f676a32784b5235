/*
 * Turns a saved block into the module's MemConfig and answers questions about it. The module's own
 * code does the unpacking and applies overrides. Timings are then looked up by field name through
 * ddr2::saved_fields, while geometry comes from per-channel words.
 */
#include "tools/module/config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "ddr2/module.hpp"
#include "ddr2/saved_block.hpp"

namespace tool {

SavedBlock block_of(const u8 (&bytes)[ddr2::kSavedBytes]) {
  SavedBlock b{};
  std::copy(std::begin(bytes), std::end(bytes), b.begin());
  return b;
}

std::string hex_string(std::span<const u8> bytes) {
  std::string s;
  for (u8 b : bytes) s += fmt::format("{:02x}", b);
  return s;
}

// The configuration starts zeroed, so nothing is indeterminate before the block is unpacked into
// it.
ddr2::MemConfig config_of_block(const SavedBlock& block) {
  ddr2::MemConfig c{};
  ddr2::unpack_saved_block(block.data(), &c);
  return c;
}

ddr2::MemConfig with_overrides(ddr2::MemConfig c, const ddr2::MemInitInput& in) {
  ddr2::apply_overrides(&in, &c);
  return c;
}

// Reads the single byte at the field's cfg_offset; a key that matches no row throws
// std::logic_error.
unsigned config_field(const ddr2::MemConfig& c, std::string_view key) {
  for (unsigned i = 0; i < ddr2::kSavedFields; ++i)
    if (key == saved_field_name(i))
      return reinterpret_cast<const u8*>(&c)[ddr2::saved_fields[i].cfg_offset];
  throw std::logic_error(fmt::format("no configuration field {}", key));
}

unsigned saved_field_bits(std::string_view key) {
  for (unsigned i = 0; i < ddr2::kSavedFields; ++i)
    if (key == saved_field_name(i)) return ddr2::saved_fields[i].field.width;
  throw std::logic_error(fmt::format("no saved field {}", key));
}

std::vector<TimingValue> timing_values(const ddr2::MemConfig& c) {
  const unsigned ps = clock_ps(c.freq);
  std::vector<TimingValue> out;
  for (const TimingField& t : timing_fields()) {
    const unsigned clocks = config_field(c, t.key) + t.offset;
    std::optional<double> ns;
    // Dividing by 1000.0 keeps the fraction: 5 clocks of 3750 ps give 18.75 ns. An unknown clock
    // leaves ns empty.
    if (ps) ns = clocks * ps / 1000.0;
    out.push_back({t.name, t.key, clocks, ns});
  }
  return out;
}

unsigned geometry_byte(const ddr2::MemConfig& c, unsigned channel, unsigned rank) {
  // The modulo keeps the table index in range whatever the rank, but channel must be a valid index
  // of geom.
  return ddr2::SavedLayout::geometry_byte[rank % ddr2::kRanksPerChannel].unpack(c.geom[channel]);
}
unsigned geometry_code_of(const ddr2::MemConfig& c, unsigned channel, unsigned rank) {
  return geometry_byte(c, channel, rank) & ddr2::GeometryByte::code_mask;
}
bool eight_bank_flag(const ddr2::MemConfig& c, unsigned channel, unsigned rank) {
  return (geometry_byte(c, channel, rank) & ddr2::GeometryByte::eight_bank_flag) != 0;
}

const char* population_name(unsigned code) {
  static constexpr const char* names[] = {"empty", "single-rank x8", "dual-rank x8",
                                          "single-rank x16"};
  // Codes above 3 give "?" instead of reading past the table.
  return code < 4 ? names[code] : "?";
}

}  // namespace tool
