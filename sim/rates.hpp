// The data rates a board offers and a caller can ask for: the FSB rates with
// the strap code MC 0xC00 bits 2:0 reports for each, and the memory rates
// with the freq_override byte that asks for each. The board file, the
// command line and the fuzz seeds take their lists from here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/types.hpp"

namespace sim {

struct FsbRate {
  u16 mts;
  u8 code;  // MC 0xC00 bits 2:0
};
// In rising order.
inline constexpr FsbRate kFsbRates[] = {{533, 1}, {800, 2}, {1066, 0}};

struct MemoryRate {
  u16 mts;
  u8 freq_override;  // the caller's byte 48
};
inline constexpr MemoryRate kMemoryRates[] = {{533, 1}, {667, 2}, {800, 3}};

// The strap code of an FSB rate, if a board can have it.
constexpr std::optional<u8> fsb_code_of(unsigned mts) {
  for (const FsbRate& f : kFsbRates)
    if (f.mts == mts) return f.code;
  return std::nullopt;
}

// The freq_override byte that asks for a memory rate, if one does.
constexpr std::optional<u8> freq_override_of(unsigned mts) {
  for (const MemoryRate& m : kMemoryRates)
    if (m.mts == mts) return m.freq_override;
  return std::nullopt;
}

// The rates as numbers and in words: "533, 800 or 1066", "533, 800, 1066".
std::vector<unsigned> fsb_rates_mts();
std::vector<unsigned> memory_rates_mts();
std::string rates_or(const std::vector<unsigned>& rates);
std::string rates_comma(const std::vector<unsigned>& rates);

}  // namespace sim
