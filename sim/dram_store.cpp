#include "sim/dram_store.hpp"

namespace sim {

void DramStore::set_rank(unsigned rank, std::optional<RankGeometry> devices) {
  Rank& r = ranks_.at(rank);
  r.devices = devices;
  r.pages.clear();
  r.pool.clear();
}

u64 DramStore::cell_index(const RankGeometry& g, unsigned bank, unsigned row, unsigned col) {
  const u64 c = col & ((u64{1} << g.col_bits) - 1);
  const u64 b = bank & ((u64{1} << g.bank_bits) - 1);
  const u64 r = row & ((u64{1} << g.row_bits) - 1);
  return (((r << g.bank_bits) | b) << g.col_bits) | c;
}

u64* DramStore::cell(unsigned rank, unsigned bank, unsigned row, unsigned col) {
  Rank& r = ranks_.at(rank);
  if (!r.devices) return nullptr;
  const u64 index = cell_index(*r.devices, bank, row, col);
  const auto [it, added] = r.pages.try_emplace(index >> kPageWordsBits, static_cast<u32>(r.pool.size()));
  if (added) r.pool.emplace_back();  // a fresh page reads 0
  return &r.pool[it->second][index & ((1u << kPageWordsBits) - 1)];
}

void DramStore::reserve_pages(size_t n) {
  for (Rank& r : ranks_) {
    if (!r.devices) continue;
    r.pool.reserve(n);
    r.pages.reserve(n);
  }
}

u64 DramStore::pages() const {
  u64 n = 0;
  for (const Rank& r : ranks_) n += r.pages.size();
  return n;
}

}  // namespace sim
