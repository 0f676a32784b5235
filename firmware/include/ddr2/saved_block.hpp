// The saved configuration block: 16 bytes in upper-bank CMOS and in the
// caller's records, four little-endian words. Word 0 and word 1 hold the
// configuration fields below; words 2 and 3 are the geometry words of
// channels 0 and 1, one geometry byte per rank.
#pragma once

#include "ddr2/field.hpp"
#include "ddr2/records.hpp"
#include "ddr2/tables.hpp"
#include "ddr2/types.hpp"

namespace ddr2 {

// Upper-bank CMOS index of each byte of the block, byte 0 first.
inline constexpr u8 cmos_index[kSavedBytes] = {0x85, 0x86, 0x87, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB,
                                               0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3};

// The bits of each configuration field in its word.
struct SavedLayout {
  // Word 0.
  static constexpr Field freq{0, 3}, tckmax_ok{3, 1}, fsb{4, 3}, ecc{7, 1};
  static constexpr Field no_interleave{8, 1}, fast_refresh{9, 1}, cas{12, 3};
  static constexpr Field rank_mask[kChannels] = {{16, 4}, {20, 4}};
  static constexpr Field dimm_codes[kChannels] = {{24, 4}, {28, 4}};
  // Word 1.
  static constexpr Field trcd{0, 3}, trp{3, 3}, tras{6, 4}, twr{10, 4};
  static constexpr Field trfc{14, 6}, trrd{20, 4}, trtp{24, 4}, twtr{28, 4};
  // Words 2 and 3: the geometry words; a geometry byte per rank.
  static constexpr unsigned geom_word[kChannels] = {2, 3};
  static constexpr Field geometry_byte[kRanksPerChannel] = {{0, 8}, {8, 8}, {16, 8}, {24, 8}};
};

// One configuration field of the block: the word it is packed into, its
// bits there, and the byte of MemConfig it comes from and goes back to.
struct SavedField {
  u8 word;
  Field field;
  u8 cfg_offset;
};

#define DDR2_SAVED(word, field, member) \
  { word, SavedLayout::field, static_cast<u8>(__builtin_offsetof(MemConfig, member)) }
inline constexpr SavedField saved_fields[] = {
    DDR2_SAVED(0, freq, freq),
    DDR2_SAVED(0, tckmax_ok, tckmax_ok),
    DDR2_SAVED(0, fsb, fsb),
    DDR2_SAVED(0, ecc, ecc),
    DDR2_SAVED(0, no_interleave, no_interleave),
    DDR2_SAVED(0, fast_refresh, fast_refresh),
    DDR2_SAVED(0, cas, cas),
    DDR2_SAVED(0, rank_mask[0], rank_mask[0]),
    DDR2_SAVED(0, rank_mask[1], rank_mask[1]),
    DDR2_SAVED(0, dimm_codes[0], dimm_codes[0]),
    DDR2_SAVED(0, dimm_codes[1], dimm_codes[1]),
    DDR2_SAVED(1, trcd, trcd),
    DDR2_SAVED(1, trp, trp),
    DDR2_SAVED(1, tras, tras),
    DDR2_SAVED(1, twr, twr),
    DDR2_SAVED(1, trfc, trfc),
    DDR2_SAVED(1, trrd, trrd),
    DDR2_SAVED(1, trtp, trtp),
    DDR2_SAVED(1, twtr, twtr),
};
inline constexpr unsigned kSavedFields = count_of(saved_fields);
#undef DDR2_SAVED

// Highest frequency index, FSB code, CAS field and geometry code the later
// steps can serve.
struct SavedLimits {
  static constexpr u32 freq_max = kServedFreqs;
  static constexpr u32 fsb_max = kFsbCodes - 1;
  static constexpr u32 cas_max = 3;
  static constexpr u32 geometry_max = kGeometryCodes - 1;
};

// Word i of a block, little endian.
constexpr u32 saved_word(const u8* block16, unsigned i) {
  const u8* b = block16 + 4 * i;
  return u32{b[0]} | (u32{b[1]} << 8) | (u32{b[2]} << 16) | (u32{b[3]} << 24);
}

// The block of a configuration. Makes no access.
void pack_saved_block(const MemConfig* cfg, u8* block16);

// A block whose values no later step can serve: a frequency index or CAS
// field beyond the tables, an FSB code the controller cannot have reported,
// or a present rank with a geometry code that has no row. Makes no access.
bool saved_block_damaged(const u8* block16);

// Every field of the block into the configuration, with the per-rank fields
// and the eight-bank and x16 flags derived from the geometry words, exactly
// as restore_config sets them. Makes no access. On a block
// saved_block_damaged refuses, a present rank without a geometry row gets
// rows and columns 0.
void unpack_saved_block(const u8* block16, MemConfig* cfg);

}  // namespace ddr2
