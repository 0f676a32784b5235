// DRAM that holds data: one sparse store per rank, addressed by bank, row and
// column of the rank's own devices. A 64-bit channel gives every column one
// 8-byte word. Pages (a run of columns of one row) are allocated on the
// first write; a word never written reads as 0.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "sim/memory_readings.hpp"
#include "sim/types.hpp"

namespace sim {

class DramStore {
 public:
  static constexpr unsigned kRanks = 8;

  // The devices of a rank; a rank without devices takes nothing.
  void set_rank(unsigned rank, std::optional<RankGeometry> devices);
  const std::optional<RankGeometry>& rank(unsigned r) const { return ranks_.at(r).devices; }

  // The word the devices hold at what the controller drives: the devices
  // take the address lines they have, so a larger row, column or bank number
  // lands on the cell its low bits name. nullptr for a rank without devices.
  // Valid until the next call (pages may move as the store grows).
  u64* cell(unsigned rank, unsigned bank, unsigned row, unsigned col);
  // The cell's index within the rank (bank, row, column folded as above).
  static u64 cell_index(const RankGeometry& g, unsigned bank, unsigned row, unsigned col);

  u64 pages() const;
  // Room for this many pages in every rank with devices, so that the first
  // writes allocate no more.
  void reserve_pages(size_t n);

 private:
  static constexpr unsigned kPageWordsBits = 3;  // 8 words (64 bytes) per page
  struct Rank {
    std::optional<RankGeometry> devices;
    std::unordered_map<u64, u32> pages;  // page number -> index into pool
    std::vector<std::array<u64, 1u << kPageWordsBits>> pool;
  };
  std::array<Rank, kRanks> ranks_;
};

}  // namespace sim
