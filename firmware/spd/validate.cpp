// DIMM validation: which DIMMs and ranks are present, refusal of unsupported
// DIMMs, and the per-DIMM facts the later SPD steps need.
#include "ddr2/module.hpp"
#include "ddr2/limits.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"

namespace ddr2 {

namespace {

struct SpdValue {
  static constexpr u8 ddr2_sdram = 8;
  static constexpr u8 unbuffered = 2;
  static constexpr u8 rank_field = 0x07;        // byte 5 bits 2:0: ranks - 1
  static constexpr u8 single_rank = 0;
  static constexpr u8 dual_rank = 1;
  static constexpr u8 dual_rows_limit = 16;     // byte 3 below this for a second rank
  static constexpr u8 width_x8 = 8;
  static constexpr u8 width_x16 = 16;
  static constexpr u8 banks4 = 4;
  static constexpr u8 banks8 = 8;
  static constexpr u8 tck_max_limit = 0x3D;     // 3.75 ns
};

}  // namespace

void validate_dimms(const SpdBuffer* spd, MemConfig* cfg) {
  cfg->tckmax_ok = 1;
  for (u8 d = 0; d < kSlots; ++d) {
    const SpdSlot& s = spd->slot[d];
    const usize first = 2u * d;
    const usize second = first + 1;

    // The first rank present, the second not yet.
    cfg->rank_present[first] = 1;
    cfg->rank_present[second] = 0;

    // A slot that was skipped or failed to read is an absent DIMM.
    if (s.read_ok == 0) {
      cfg->rank_present[first] = 0;
      continue;
    }

    // DDR2 SDRAM only.
    post_code(Progress::validate_memory_type);
    if (at(s.spd, SpdByte::memory_type) != SpdValue::ddr2_sdram) fatal_stop(Fatal::spd_type);

    // Raw unsigned comparison.
    if (at(s.spd, SpdByte::tck_max) < SpdValue::tck_max_limit) cfg->tckmax_ok = 0;

    // Unbuffered DIMMs only.
    post_code(Progress::validate_module_type);
    if (at(s.spd, SpdByte::module_type) != SpdValue::unbuffered) fatal_stop(Fatal::spd_type);

    // The rank check.
    post_code(Progress::validate_ranks_start);
    post_code(Progress::validate_ranks);

    // One or two ranks.
    const u8 ranks = at(s.spd, SpdByte::ranks) & SpdValue::rank_field;
    if (ranks == SpdValue::single_rank) {
      cfg->dual_rank[d] = 0;
    } else if (ranks == SpdValue::dual_rank) {
      // With too many row bits the DIMM is used as a single-rank DIMM.
      if (at(s.spd, SpdByte::row_bits) < SpdValue::dual_rows_limit) {
        cfg->dual_rank[d] = 1;
        cfg->rank_present[second] = 1;
      }
    } else {
      fatal_stop(Fatal::spd_ranks);
    }

    // x8 or x16 devices.
    post_code(Progress::validate_width);
    const u8 width = at(s.spd, SpdByte::device_width);
    if (width == SpdValue::width_x8) {
      cfg->x16[d] = 0;
    } else if (width == SpdValue::width_x16) {
      cfg->x16[d] = 1;
    } else {
      fatal_stop(Fatal::spd_width_banks);
    }

    // Copied unchecked; the geometry lookup judges them.
    cfg->rank_cols[first] = at(s.spd, SpdByte::col_bits);
    cfg->rank_cols[second] = at(s.spd, SpdByte::col_bits);
    cfg->rank_rows[first] = at(s.spd, SpdByte::row_bits);
    cfg->rank_rows[second] = at(s.spd, SpdByte::row_bits);

    // Four or eight banks.
    const u8 banks = at(s.spd, SpdByte::banks);
    if (banks == SpdValue::banks4) {
      cfg->banks8[d] = 0;
    } else if (banks == SpdValue::banks8) {
      cfg->banks8[d] = 1;
    } else {
      fatal_stop(Fatal::spd_width_banks);
    }
  }
}

u8 eight_bank_flag(const MemConfig* cfg) {
  // Over the DIMMs whose first rank is present.
  for (u32 d = 0; d < kSlots; ++d) {
    if (cfg->rank_present[2 * d] == 1 && cfg->banks8[d] == 1) return 1;
  }
  return 0;
}

}  // namespace ddr2
