// The saved configuration block: packed into 16 bytes at the end of a full
// boot, written to CMOS and handed to the caller; read back and unpacked on a
// resume boot.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"

namespace ddr2 {

namespace {

// Upper-bank CMOS index of each byte of the block.
constexpr u8 cmos_index[kSavedBytes] = {0x85, 0x86, 0x87, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB,
                                        0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3};

// One field of a packed word: its lowest bit and its width.
struct Field {
  u8 shift;
  u8 width;
  constexpr u32 mask() const { return (1u << width) - 1u; }
  constexpr u32 pack(u32 value) const { return (value & mask()) << shift; }
  constexpr u32 unpack(u32 word) const { return (word >> shift) & mask(); }
};

// Word 0.
struct Word0 {
  static constexpr Field freq{0, 3}, tckmax_ok{3, 1}, fsb{4, 3}, ecc{7, 1};
  static constexpr Field no_interleave{8, 1}, fast_refresh{9, 1}, cas{12, 3};
  static constexpr Field rank_mask[kChannels] = {{16, 4}, {20, 4}};
  static constexpr Field dimm_codes[kChannels] = {{24, 4}, {28, 4}};
};

// Word 1.
struct Word1 {
  static constexpr Field trcd{0, 3}, trp{3, 3}, tras{6, 4}, twr{10, 4};
  static constexpr Field trfc{14, 6}, trrd{20, 4}, trtp{24, 4}, twtr{28, 4};
};

// Highest frequency index, FSB code and CAS field the later steps can serve.
struct SavedLimits {
  static constexpr u32 freq_max = 3;
  static constexpr u32 fsb_max = 2;
  static constexpr u32 cas_max = 3;
  static constexpr u32 geometry_max = kGeometryCodes - 1;
  static constexpr u8 geometry_code_mask = 0x7F;
};

constexpr u32 kRanksPerChannel = 4;

u32 load_word(const u8* b) {
  return u32{b[0]} | (u32{b[1]} << 8) | (u32{b[2]} << 16) | (u32{b[3]} << 24);
}

void store_word(u8* b, u32 w) {
  b[0] = static_cast<u8>(w);
  b[1] = static_cast<u8>(w >> 8);
  b[2] = static_cast<u8>(w >> 16);
  b[3] = static_cast<u8>(w >> 24);
}

u8 geom_byte(u32 geom, u32 rank_in_channel) {
  return static_cast<u8>(geom >> (8 * rank_in_channel));
}

// A block whose values no later step can serve: a frequency index or CAS
// field beyond the tables, an FSB code the controller cannot have reported,
// a memory rate above the FSB rate, or a present rank with a geometry code
// that has no row.
bool block_is_damaged(u32 w0, u32 geom0, u32 geom1) {
  if (Word0::freq.unpack(w0) > SavedLimits::freq_max) return true;
  if (Word0::fsb.unpack(w0) > SavedLimits::fsb_max) return true;
  if (Word0::cas.unpack(w0) > SavedLimits::cas_max) return true;
  // A memory rate above the FSB rate: the rate check refuses it on a cold
  // resume, and a warm start, which skips that check, would program the
  // placeholder clock-ratio row of the pairing. Index 0 is refused later.
  const u32 freq = Word0::freq.unpack(w0);
  if (freq != 0 && at(data_rate_mts, freq) > at(fsb_rate_mts, Word0::fsb.unpack(w0))) return true;
  const u32 geom[kChannels] = {geom0, geom1};
  for (u32 c = 0; c < kChannels; ++c) {
    const u32 mask = Word0::rank_mask[c].unpack(w0);
    for (u32 i = 0; i < kRanksPerChannel; ++i) {
      const u32 code = geom_byte(at(geom, c), i) & SavedLimits::geometry_code_mask;
      if ((mask & (1u << i)) != 0 && code > SavedLimits::geometry_max) return true;
    }
  }
  return false;
}

}  // namespace

void save_config(const MemConfig* cfg, MemInitOutput* output) {
  // 1. Pack words 0 and 1; the geometry words go in whole.
  const u32 w0 = Word0::freq.pack(cfg->freq) | Word0::tckmax_ok.pack(cfg->tckmax_ok) |
                 Word0::fsb.pack(cfg->fsb) | Word0::ecc.pack(cfg->ecc) |
                 Word0::no_interleave.pack(cfg->no_interleave) |
                 Word0::fast_refresh.pack(cfg->fast_refresh) | Word0::cas.pack(cfg->cas) |
                 Word0::rank_mask[0].pack(cfg->rank_mask[0]) |
                 Word0::rank_mask[1].pack(cfg->rank_mask[1]) |
                 Word0::dimm_codes[0].pack(cfg->dimm_codes[0]) |
                 Word0::dimm_codes[1].pack(cfg->dimm_codes[1]);
  const u32 w1 = Word1::trcd.pack(cfg->trcd) | Word1::trp.pack(cfg->trp) |
                 Word1::tras.pack(cfg->tras) | Word1::twr.pack(cfg->twr) |
                 Word1::trfc.pack(cfg->trfc) | Word1::trrd.pack(cfg->trrd) |
                 Word1::trtp.pack(cfg->trtp) | Word1::twtr.pack(cfg->twtr);
  store_word(&output->saved[0], w0);
  store_word(&output->saved[4], w1);
  store_word(&output->saved[8], cfg->geom[0]);
  store_word(&output->saved[12], cfg->geom[1]);

  // 2. Into CMOS, index then data, byte 0 first.
  for (u32 i = 0; i < kSavedBytes; ++i) {
    port_out8(Ports::cmos_index, at(cmos_index, i));
    port_out8(Ports::cmos_data, output->saved[i]);
  }

  // 3. The rest of the output record.
  output->no_interleave = cfg->no_interleave;
  output->freq = cfg->freq;
  for (u32 d = 0; d < kSlots; ++d) output->dimm_size_mb[d] = cfg->dimm_size_mb[d];
  output->zero_49 = 0;
}

void restore_config(MemConfig* cfg, MemInitInput* input) {
  // 1. Out of CMOS into the caller's record, byte 0 first.
  for (u32 i = 0; i < kSavedBytes; ++i) {
    port_out8(Ports::cmos_index, at(cmos_index, i));
    input->saved[i] = port_in8(Ports::cmos_data);
  }

  const u32 w0 = load_word(&input->saved[0]);
  const u32 w1 = load_word(&input->saved[4]);
  const u32 geom0 = load_word(&input->saved[8]);
  const u32 geom1 = load_word(&input->saved[12]);

  // A block that would take a later step outside its tables is refused
  // before anything else happens.
  if (block_is_damaged(w0, geom0, geom1)) fatal_stop(Fatal::saved_block);

  // 2. Every field from its bits.
  cfg->freq = static_cast<u8>(Word0::freq.unpack(w0));
  cfg->tckmax_ok = static_cast<u8>(Word0::tckmax_ok.unpack(w0));
  cfg->fsb = static_cast<u8>(Word0::fsb.unpack(w0));
  cfg->ecc = static_cast<u8>(Word0::ecc.unpack(w0));
  cfg->no_interleave = static_cast<u8>(Word0::no_interleave.unpack(w0));
  cfg->fast_refresh = static_cast<u8>(Word0::fast_refresh.unpack(w0));
  cfg->cas = static_cast<u8>(Word0::cas.unpack(w0));
  for (u32 c = 0; c < kChannels; ++c) {
    cfg->rank_mask[c] = static_cast<u8>(at(Word0::rank_mask, c).unpack(w0));
    cfg->dimm_codes[c] = static_cast<u8>(at(Word0::dimm_codes, c).unpack(w0));
  }
  cfg->trcd = static_cast<u8>(Word1::trcd.unpack(w1));
  cfg->trp = static_cast<u8>(Word1::trp.unpack(w1));
  cfg->tras = static_cast<u8>(Word1::tras.unpack(w1));
  cfg->twr = static_cast<u8>(Word1::twr.unpack(w1));
  cfg->trfc = static_cast<u8>(Word1::trfc.unpack(w1));
  cfg->trrd = static_cast<u8>(Word1::trrd.unpack(w1));
  cfg->trtp = static_cast<u8>(Word1::trtp.unpack(w1));
  cfg->twtr = static_cast<u8>(Word1::twtr.unpack(w1));
  cfg->geom[0] = geom0;
  cfg->geom[1] = geom1;

  // 3. The per-rank fields.
  for (u32 r = 0; r < kRanks; ++r) {
    const u32 c = r / kRanksPerChannel;
    const u32 i = r % kRanksPerChannel;
    if ((cfg->rank_mask[c] & (1u << i)) != 0) {
      const u32 g = geom_byte(cfg->geom[c], i) & SavedLimits::geometry_code_mask;
      const GeometryRow& row = at(geometry_table, g);
      cfg->rank_present[r] = 1;
      cfg->rank_cols[r] = static_cast<u8>(row.cols_minus_9 + 9);
      cfg->rank_rows[r] = static_cast<u8>(row.rows_minus_12 + 12);
    } else {
      cfg->rank_present[r] = 0;
      cfg->rank_rows[r] = 0;
      cfg->rank_cols[r] = 0;
    }
  }

  // 4. The eight-bank flag of each DIMM, from the geometry of its first
  // present rank, so that the timing registers come out as on the full boot
  // this block was saved by.
  for (u32 d = 0; d < kSlots; ++d) {
    cfg->banks8[d] = 0;
    for (u32 r = 2 * d; r < 2 * d + 2; ++r) {
      if (cfg->rank_present[r] == 0) continue;
      const u32 g = geom_byte(at(cfg->geom, r / kRanksPerChannel), r % kRanksPerChannel) &
                    SavedLimits::geometry_code_mask;
      cfg->banks8[d] = at(geometry_table, g).banks8;
      break;
    }
  }
}

}  // namespace ddr2
