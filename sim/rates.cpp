/*
 * Copies the constant rate tables into plain number lists, in table order, and joins such lists
 * into text.
 */
#include "sim/rates.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace sim {

std::vector<unsigned> fsb_rates_mts() {
  std::vector<unsigned> v;
  for (const FsbRate& f : kFsbRates) v.push_back(f.mts);
  return v;
}

std::vector<unsigned> memory_rates_mts() {
  std::vector<unsigned> v;
  for (const MemoryRate& m : kMemoryRates) v.push_back(m.mts);
  return v;
}

std::string rates_comma(const std::vector<unsigned>& rates) { return fmt::format("{}", fmt::join(rates, ", ")); }

std::string rates_or(const std::vector<unsigned>& rates) {
  // One rate has no "or" to place, and an empty list must not reach back(); the comma form gives
  // "" for it.
  if (rates.size() < 2) return rates_comma(rates);
  const std::vector<unsigned> head(rates.begin(), rates.end() - 1);
  return fmt::format("{} or {}", rates_comma(head), rates.back());
}

}  // namespace sim
