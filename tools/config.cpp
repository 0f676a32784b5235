/*
 * Unpacks the module's saved block into a ddr2::MemConfig and turns the coded timings in it into
 * clocks and nanoseconds. config_of_block reads the small fields through a table of bit positions
 * and the per-channel ones by shifts; with_overrides then lets the module's own code change a
 * copy. timing_values fetches each code by its key through config_field, so a key listed in
 * timing_fields() has to be known there too.
 */
#include "tools/config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "ddr2/module.hpp"

namespace tool {

SavedBlock block_of(const u8 (&bytes)[ddr2::kSavedBytes]) {
  SavedBlock b{};
  std::copy(std::begin(bytes), std::end(bytes), b.begin());
  return b;
}

// Two lower-case digits a byte without separators: 0x0A, 0xFF gives "0aff", and no bytes give an
// empty string.
std::string hex_string(std::span<const u8> bytes) {
  std::string s;
  for (u8 b : bytes) s += fmt::format("{:02x}", b);
  return s;
}

namespace {
// The block's layout, until the module exports its unpacking: word 0 and
// word 1 carry the small fields, words 2 and 3 the two geometry words.
struct Bits {
  // A field is width bits wide from bit lo upwards in the given word; it must fit the u8 member it
  // goes to.
  unsigned word, lo, width;
  u8 ddr2::MemConfig::*field;
};
// Bits 16 and up of word 0 are absent here because they repeat per channel; config_of_block takes
// them apart itself.
constexpr Bits kLayout[] = {
    {0, 0, 3, &ddr2::MemConfig::freq},        {0, 3, 1, &ddr2::MemConfig::tckmax_ok},
    {0, 4, 3, &ddr2::MemConfig::fsb},         {0, 7, 1, &ddr2::MemConfig::ecc},
    {0, 8, 1, &ddr2::MemConfig::no_interleave}, {0, 9, 1, &ddr2::MemConfig::fast_refresh},
    {0, 12, 3, &ddr2::MemConfig::cas},        {1, 0, 3, &ddr2::MemConfig::trcd},
    {1, 3, 3, &ddr2::MemConfig::trp},         {1, 6, 4, &ddr2::MemConfig::tras},
    {1, 10, 4, &ddr2::MemConfig::twr},        {1, 14, 6, &ddr2::MemConfig::trfc},
    {1, 20, 4, &ddr2::MemConfig::trrd},       {1, 24, 4, &ddr2::MemConfig::trtp},
    {1, 28, 4, &ddr2::MemConfig::twtr},
};
// Little-endian: bytes 78 56 34 12 make 0x12345678. Each byte is widened before its shift, so the
// top one cannot run into a sign bit.
u32 word(const SavedBlock& b, unsigned i) {
  return u32{b[4 * i]} | u32{b[4 * i + 1]} << 8 | u32{b[4 * i + 2]} << 16 |
         u32{b[4 * i + 3]} << 24;
}
}  // namespace

ddr2::MemConfig config_of_block(const SavedBlock& block) {
  ddr2::MemConfig c{};
  for (const Bits& f : kLayout)
    c.*f.field = static_cast<u8>((word(block, f.word) >> f.lo) & ((1u << f.width) - 1));
  const u32 w0 = word(block, 0);
  // Each channel has four bits of each kind: rank masks from bit 16, DIMM codes from bit 24. A
  // word 0 of 0x01030000 gives channel 0 the mask 3 and the code 1, and channel 1 zeros.
  for (unsigned ch = 0; ch < ddr2::kChannels; ++ch) {
    c.rank_mask[ch] = static_cast<u8>((w0 >> (16 + 4 * ch)) & 0xF);
    c.dimm_codes[ch] = static_cast<u8>((w0 >> (24 + 4 * ch)) & 0xF);
    c.geom[ch] = word(block, 2 + ch);
  }
  return c;
}

ddr2::MemConfig with_overrides(ddr2::MemConfig c, const ddr2::MemInitInput& in) {
  ddr2::apply_overrides(&in, &c);
  return c;
}

unsigned config_field(const ddr2::MemConfig& c, const char* key) {
  struct Named {
    const char* key;
    u8 ddr2::MemConfig::*field;
  };
  static constexpr Named fields[] = {
      {"freq", &ddr2::MemConfig::freq}, {"fsb", &ddr2::MemConfig::fsb},
      {"cas", &ddr2::MemConfig::cas},   {"trcd", &ddr2::MemConfig::trcd},
      {"trp", &ddr2::MemConfig::trp},   {"tras", &ddr2::MemConfig::tras},
      {"twr", &ddr2::MemConfig::twr},   {"trfc", &ddr2::MemConfig::trfc},
      {"trrd", &ddr2::MemConfig::trrd}, {"trtp", &ddr2::MemConfig::trtp},
      {"twtr", &ddr2::MemConfig::twtr},
  };
  for (const Named& n : fields)
    if (std::strcmp(n.key, key) == 0) return c.*n.field;
  // An unknown key is a mistake in the calling code, not in the input, hence a logic_error.
  throw std::logic_error(std::string("no configuration field ") + key);
}

std::vector<TimingValue> timing_values(const ddr2::MemConfig& c) {
  const unsigned ps = clock_ps(c.freq);
  std::vector<TimingValue> out;
  for (const TimingField& t : timing_fields()) {
    const unsigned clocks = config_field(c, t.key) + t.offset;
    // Stays empty when the frequency code has no known clock period; the clocks are still
    // reported.
    std::optional<double> ns;
    if (ps) ns = clocks * ps / 1000.0;
    out.push_back({t.name, t.key, clocks, ns});
  }
  return out;
}

const char* population_name(unsigned code) {
  static constexpr const char* names[] = {"empty", "single-rank x8", "dual-rank x8",
                                          "single-rank x16"};
  return code < 4 ? names[code] : "?";
}

}  // namespace tool
