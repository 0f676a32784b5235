/*
 * Turns single SPD bytes into names, times and sizes, and puts several of them together into a
 * one-line description of a DIMM. Bytes outside the known codes give an "unknown" text or 0, so
 * the callers need no check of their own before decoding.
 */
#include "tools/spd/bytes.hpp"

#include <fmt/format.h>

#include <iterator>

#include "ddr2/tables.hpp"

namespace tool {

const char* memory_type_name(u8 b) {
  switch (b) {
    case 0x04: return "SDRAM";
    case 0x07: return "DDR SDRAM";
    case 0x08: return "DDR2 SDRAM";
    case 0x09: return "DDR2 FB-DIMM";
    case 0x0B: return "DDR3 SDRAM";
    case 0x0C: return "DDR4 SDRAM";
    default: return "unknown memory type";
  }
}

const char* module_type_name(u8 b) {
  switch (b) {
    case 0x01: return "registered DIMM";
    case 0x02: return "unbuffered DIMM";
    case 0x04: return "SO-DIMM";
    case 0x08: return "Micro-DIMM";
    case 0x10: return "Mini-RDIMM";
    case 0x20: return "Mini-UDIMM";
    default: return "unknown module type";
  }
}

double spd_cycle_ns(u8 b) {
  static constexpr double tenths[16] = {0.0, 0.1, 0.2,  0.3,  0.4,  0.5, 0.6, 0.7,
                                        0.8, 0.9, 0.25, 0.33, 0.66, 0.75, 0.0, 0.0};
  return (b >> 4) + tenths[b & 0xF];
}

// Tenths in the high nibble, hundredths in the low one: 0x45 gives 0.45 ns.
double spd_access_ns(u8 b) { return (b >> 4) / 10.0 + (b & 0xF) / 100.0; }

const char* refresh_name(u8 b) {
  static constexpr const char* names[] = {"15.6 us", "3.9 us", "7.8 us", "31.3 us", "62.5 us",
                                          "125 us"};
  // Bit 7 is not part of the period, so 0x82 and 0x02 both give 7.8 us.
  const unsigned v = b & 0x7F;
  return v < std::size(names) ? names[v] : "unknown refresh period";
}

unsigned spd_rank_mb(u8 b) {
  // Bits 7:5 name 512, 256 and 128 MB; bits 4:0 name 16 GB down to 1 GB.
  static constexpr unsigned sizes[8] = {1024, 2048, 4096, 8192, 16384, 128, 256, 512};
  // Only a byte with exactly one bit set matches: 0x80 gives 512 and 0x01 gives 1024, while 0x00
  // or 0x81 falls through to 0.
  for (unsigned i = 0; i < 8; ++i)
    if (b == (1u << i)) return sizes[i];
  return 0;
}

std::optional<unsigned> geometry_code(unsigned rows, unsigned cols, bool x16, bool banks8) {
  // The table holds rows less 12 and columns less 9, so 14 rows and 10 columns match an entry with
  // 2 and 1. The first match is the code.
  for (unsigned g = 0; g < ddr2::kGeometryCodes; ++g) {
    const auto& r = ddr2::geometry_table[g];
    if (r.rows_minus_12 + 12u == rows && r.cols_minus_9 + 9u == cols &&
        (r.width == 16) == x16 && (r.banks8 != 0) == banks8)
      return g;
  }
  return std::nullopt;
}

std::string describe_dimm(std::span<const u8> spd) {
  // This check covers the fixed indexes used below, the highest being 31.
  if (spd.size() < 64) return "no SPD";
  if (spd[2] != kDdr2MemoryType)
    return fmt::format("{} (SPD byte 2 = 0x{:02x}), not DDR2", memory_type_name(spd[2]), spd[2]);
  // The low three bits hold the rank count less one: 0x61 means 2 ranks, which at 512 MB each
  // print as "1024 MB".
  const unsigned ranks = (spd[5] & 7) + 1;
  const unsigned rank_mb = spd_rank_mb(spd[31]);
  std::string size = rank_mb ? fmt::format("{} MB ", rank_mb * ranks) : std::string();
  return fmt::format("{}DDR2 {}, {} rank{} of x{}, {} banks, {} rows x {} columns", size,
                     module_type_name(spd[20]), ranks, ranks == 1 ? "" : "s", spd[13], spd[17],
                     spd[3], spd[4]);
}

}  // namespace tool
