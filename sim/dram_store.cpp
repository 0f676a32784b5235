/*
 * Sets up each rank's address folding and grows the open-addressed table behind locate(). Growth
 * copies the words in their old order, so handles, which are indexes into it, stay valid, while a
 * reference from word() does not.
 */
#include "sim/dram_store.hpp"

#include <bit>
#include <stdexcept>

namespace sim {

void DramStore::set_rank(unsigned rank, std::optional<RankGeometry> devices) {
  if (count_ != 0) throw std::logic_error("a rank's devices are set before any word is located");
  devices_.at(rank) = devices;
  Folding& f = folding_.at(rank);
  f = {};
  if (!devices) return;
  f.devices = true;
  f.row_mask = (u64{1} << devices->row_bits) - 1;
  f.bank_mask = (u64{1} << devices->bank_bits) - 1;
  f.col_mask = (u64{1} << devices->col_bits) - 1;
  f.bank_bits = devices->bank_bits;
  f.col_bits = devices->col_bits;
}

DramStore::Handle DramStore::grow_and_add(u64 key) {
  grow(count_ + 1);
  size_t i = place_of(key);
  while (table_[i] != 0) i = (i + 1) & mask_;
  return add(i, key);
}

void DramStore::grow(size_t words) {
  // For 49 words 4 * 49 / 3 + 1 is 66, which rounds up to 128 places and a limit of 96 words. The
  // quarter left empty is what ends a probe for an absent key.
  const size_t size = std::bit_ceil(std::max<size_t>(4 * words / 3 + 1, 64));
  table_.assign(size, 0);
  shift_ = static_cast<unsigned>(64 - std::countr_zero(size));
  mask_ = size - 1;
  limit_ = 3 * size / 4;
  auto room = std::make_unique_for_overwrite<Word[]>(limit_);
  for (size_t w = 0; w < count_; ++w) {
    room[w] = words_[w];
    size_t i = place_of(words_[w].key);
    while (table_[i] != 0) i = (i + 1) & mask_;
    table_[i] = static_cast<Handle>(w + 1);
  }
  words_ = std::move(room);
}

void DramStore::reserve(size_t n) {
  if (n > limit_) grow(n);
}

}  // namespace sim
