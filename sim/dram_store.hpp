// DRAM that holds data: one sparse store per rank, addressed by bank, row and
// column of the rank's own devices. A 64-bit channel gives every column one
// 8-byte word. A word is kept from the first time it is located; a word
// never written reads as 0.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "sim/memory_readings.hpp"
#include "sim/types.hpp"

namespace sim {

class DramStore {
 public:
  static constexpr unsigned kRanks = 8;
  DramStore() { grow(0); }

  // The devices of a rank; a rank without devices takes nothing. Set before
  // any word is located.
  void set_rank(unsigned rank, std::optional<RankGeometry> devices);
  const std::optional<RankGeometry>& rank(unsigned r) const { return devices_.at(r); }

  // The word the devices hold at what the controller drives: the devices
  // take the address lines they have, so a larger row, column or bank number
  // lands on the cell its low bits name. A word is named by a handle, which
  // stays valid as the store grows; kNoWord for a rank without devices.
  using Handle = u32;
  static constexpr Handle kNoWord = ~Handle{0};
  [[gnu::always_inline]] Handle locate(unsigned rank, unsigned bank, unsigned row, unsigned col) {
    const Folding& f = folding_.at(rank);
    if (!f.devices) return kNoWord;
    // A rank holds fewer than 2^34 cells: the rank and the cell fit one key.
    const u64 cell = (((row & f.row_mask) << f.bank_bits | (bank & f.bank_mask)) << f.col_bits) |
                     (col & f.col_mask);
    const u64 key = (u64{rank} << 56) | cell;
    for (size_t i = place_of(key);; i = (i + 1) & mask_) {
      const Handle held = table_[i];
      if (held == 0) return add(i, key);
      if (words_[held - 1].key == key) return held - 1;
    }
  }
  u64& word(Handle h) { return words_[h].value; }
  // The cell's index within the rank (bank, row, column folded as above).
  static u64 cell_index(const RankGeometry& g, unsigned bank, unsigned row, unsigned col) {
    const u64 c = col & ((u64{1} << g.col_bits) - 1);
    const u64 b = bank & ((u64{1} << g.bank_bits) - 1);
    const u64 r = row & ((u64{1} << g.row_bits) - 1);
    return (((r << g.bank_bits) | b) << g.col_bits) | c;
  }

  // Words located so far.
  size_t words() const { return count_; }
  // Room for this many words, so that locating them allocates no more.
  void reserve(size_t n);

 private:
  size_t place_of(u64 key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_); }
  // A word for a key the table does not hold, at its empty place i.
  [[gnu::always_inline]] Handle add(size_t i, u64 key) {
    if (count_ >= limit_) [[unlikely]]
      return grow_and_add(key);
    table_[i] = static_cast<Handle>(count_ + 1);
    words_[count_] = {key, 0};  // a word never written reads 0
    return static_cast<Handle>(count_++);
  }
  [[gnu::noinline]] Handle grow_and_add(u64 key);
  void grow(size_t words);
  std::array<std::optional<RankGeometry>, kRanks> devices_{};
  // The devices' address lines of each rank, as masks and shifts.
  struct Folding {
    bool devices = false;
    u64 row_mask = 0, bank_mask = 0, col_mask = 0;
    unsigned bank_bits = 0, col_bits = 0;
  };
  std::array<Folding, kRanks> folding_{};
  // Open addressing: a place holds 1 + the word it names (0: empty); a
  // power of two in size, at most three quarters full (limit_ words),
  // hashed by the top bits.
  std::vector<Handle> table_;
  unsigned shift_ = 64;
  size_t mask_ = 0, limit_ = 0;
  // The words located so far, in the first count_ places; the table's
  // limit is the words' room.
  struct Word {
    u64 key, value;
  };
  std::unique_ptr<Word[]> words_;
  size_t count_ = 0;
};

}  // namespace sim
