// The saved configuration block: packed into 16 bytes at the end of a full
// boot, written to CMOS and handed to the caller; read back and unpacked on a
// resume boot.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/saved_block.hpp"

namespace ddr2 {

namespace {

constexpr unsigned kSavedWords = kSavedBytes / 4;
constexpr u8 kX16Width = 16;  // geometry_table width of an x16 device

void store_word(u8* b, u32 w) {
  b[0] = static_cast<u8>(w);
  b[1] = static_cast<u8>(w >> 8);
  b[2] = static_cast<u8>(w >> 16);
  b[3] = static_cast<u8>(w >> 24);
}

// The rank masks of the two channels lie side by side in word 0.
constexpr u32 kRankMaskStride = 4;
static_assert(SavedLayout::rank_mask[1].shift == SavedLayout::rank_mask[0].shift + kRankMaskStride &&
              SavedLayout::rank_mask[0].width == kRankMaskStride &&
              SavedLayout::rank_mask[1].width == kRankMaskStride);

// The geometry words of the two channels follow each other, last in the
// block.
static_assert(SavedLayout::geom_word[1] == SavedLayout::geom_word[0] + 1 &&
              SavedLayout::geom_word[1] == kSavedWords - 1);

// The geometry bytes of a word lie a byte apart, rank 0 lowest.
constexpr bool geometry_bytes_in_order() {
  for (u32 i = 0; i < kRanksPerChannel; ++i)
    if (SavedLayout::geometry_byte[i].shift != 8 * i || SavedLayout::geometry_byte[i].width != 8)
      return false;
  return true;
}
static_assert(geometry_bytes_in_order());

// The geometry code of rank i (0 to 3) of a channel, flag bit dropped.
u32 geometry_code(u32 geom, u32 i) {
  return (geom >> (8 * (i % kRanksPerChannel))) & GeometryByte::code_mask;
}

}  // namespace

// Every field of the table lies in word 0 or word 1.
constexpr bool fields_in_words_0_and_1() {
  for (const SavedField& f : saved_fields)
    if (f.word > 1) return false;
  return true;
}
static_assert(fields_in_words_0_and_1());

void pack_saved_block(const MemConfig* cfg, u8* block16) {
  u32 words[kSavedWords] = {};
  const auto* bytes = reinterpret_cast<const u8*>(cfg);
  for (const SavedField& f : saved_fields) {
    words[f.word] |= f.field.pack(bytes[f.cfg_offset]);
  }
  for (u32 c = 0; c < kChannels; ++c) words[SavedLayout::geom_word[0] + c] = cfg->geom[c];
  for (u32 i = 0; i < kSavedWords; ++i) store_word(block16 + 4 * i, words[i]);
}

bool saved_block_damaged(const u8* block16) {
  const u32 w0 = saved_word(block16, 0);
  if (SavedLayout::freq.unpack(w0) > SavedLimits::freq_max) return true;
  if (SavedLayout::fsb.unpack(w0) > SavedLimits::fsb_max) return true;
  if (SavedLayout::cas.unpack(w0) > SavedLimits::cas_max) return true;
  // A memory rate above the FSB rate: the rate check refuses it on a cold
  // resume, and a warm start, which skips that check, would program the
  // placeholder clock-ratio row of the pairing. Index 0 is refused later.
  const u32 freq = SavedLayout::freq.unpack(w0);
  if (freq != 0 && at(data_rate_mts, freq) > at(fsb_rate_mts, SavedLayout::fsb.unpack(w0))) {
    return true;
  }
  for (u32 c = 0; c < kChannels; ++c) {
    const u32 mask = (w0 >> (SavedLayout::rank_mask[0].shift + kRankMaskStride * c)) &
                     SavedLayout::rank_mask[0].mask();
    const u32 geom = saved_word(block16, SavedLayout::geom_word[0] + c);
    for (u32 i = 0; i < kRanksPerChannel; ++i) {
      if ((mask & (1u << i)) != 0 && geometry_code(geom, i) > SavedLimits::geometry_max) {
        return true;
      }
    }
  }
  return false;
}

void unpack_saved_block(const u8* block16, MemConfig* cfg) {
  // Every field from its bits; the geometry words whole.
  auto* bytes = reinterpret_cast<u8*>(cfg);
  for (const SavedField& f : saved_fields) {
    bytes[f.cfg_offset] = static_cast<u8>(f.field.unpack(saved_word(block16, f.word)));
  }
  for (u32 c = 0; c < kChannels; ++c) {
    cfg->geom[c] = saved_word(block16, SavedLayout::geom_word[0] + c);
  }

  // The per-rank fields of the present ranks, and the eight-bank and x16
  // flags of each DIMM from the geometry of its first present rank, so that
  // the timing registers come out as on the full boot this block was saved
  // by.
  for (u32 r = 0; r < kRanks; ++r) {
    const u32 c = r / kRanksPerChannel;
    const u32 i = r % kRanksPerChannel;
    const u32 d = r / 2;
    const bool first_of_dimm = (r % 2) == 0 || cfg->rank_present[r - 1] == 0;
    if ((r % 2) == 0) {
      cfg->banks8[d] = 0;
      cfg->x16[d] = 0;
    }
    cfg->rank_present[r] = 0;
    cfg->rank_rows[r] = 0;
    cfg->rank_cols[r] = 0;
    if ((cfg->rank_mask[c] & (1u << i)) == 0) continue;
    cfg->rank_present[r] = 1;
    const u32 g = geometry_code(cfg->geom[c], i);
    if (g >= kGeometryCodes) continue;
    const GeometryRow& row = at(geometry_table, g);
    cfg->rank_cols[r] = static_cast<u8>(row.cols_minus_9 + 9);
    cfg->rank_rows[r] = static_cast<u8>(row.rows_minus_12 + 12);
    if (first_of_dimm) {
      cfg->banks8[d] = row.banks8;
      cfg->x16[d] = row.width == kX16Width ? 1 : 0;
    }
  }
}

void save_config(const MemConfig* cfg, MemInitOutput* output) {
  pack_saved_block(cfg, output->saved);

  // Into CMOS, index then data, byte 0 first.
  for (u32 i = 0; i < kSavedBytes; ++i) {
    port_out8(Ports::cmos_index, at(cmos_index, i));
    port_out8(Ports::cmos_data, output->saved[i]);
  }

  // The rest of the output record.
  output->no_interleave = cfg->no_interleave;
  output->freq = cfg->freq;
  for (u32 d = 0; d < kSlots; ++d) output->dimm_size_mb[d] = cfg->dimm_size_mb[d];
  output->zero_49 = 0;
}

void restore_config(MemConfig* cfg, MemInitInput* input) {
  // Out of CMOS into the caller's record, byte 0 first.
  for (u32 i = 0; i < kSavedBytes; ++i) {
    port_out8(Ports::cmos_index, at(cmos_index, i));
    input->saved[i] = port_in8(Ports::cmos_data);
  }

  // A block that would take a later step outside its tables is refused
  // before anything else happens.
  if (saved_block_damaged(input->saved)) fatal_stop(Fatal::saved_block);

  unpack_saved_block(input->saved, cfg);
}

}  // namespace ddr2
