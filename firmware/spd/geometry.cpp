// The SPD analysis driver and the rank geometry encoding: per-channel rank
// masks, geometry words and DIMM population codes.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"

namespace ddr2 {

namespace {

// Geometry code by (rows - 12) + 4 * (cols - 9) + 8 * x16 + 16 * banks8;
// 0xFF marks an unsupported geometry. Columns of each row: rows 12 to 15.
constexpr u8 kNoGeometry = 0xFF;
constexpr u8 geometry_codes[32] = {
    0xFF, 0xFF, 0xFF, 0xFF,  // 4 banks, x8, 9 columns
    0xFF, 0x00, 0x02, 0xFF,  // 4 banks, x8, 10 columns
    0xFF, 0x01, 0xFF, 0xFF,  // 4 banks, x16, 9 columns
    0xFF, 0x03, 0xFF, 0xFF,  // 4 banks, x16, 10 columns
    0xFF, 0xFF, 0xFF, 0xFF,  // 8 banks, x8, 9 columns
    0xFF, 0x04, 0x06, 0x08,  // 8 banks, x8, 10 columns
    0xFF, 0xFF, 0xFF, 0xFF,  // 8 banks, x16, 9 columns
    0x05, 0x07, 0x09, 0xFF,  // 8 banks, x16, 10 columns
};

struct GeometryIndex {
  static constexpr u8 rows_base = 12;
  static constexpr u8 rows_span = 4;      // rows 12 to 15
  static constexpr u8 cols_base = 9;
  static constexpr u8 cols_span = 2;      // columns 9 and 10
  static constexpr u8 cols_weight = 4;
  static constexpr u8 x16_weight = 8;
  static constexpr u8 banks8_weight = 16;
};

struct GeometryRegs {
};

struct GeometryValues {
  static constexpr u8 single_rank_x8 = 1;
  static constexpr u8 dual_rank_x8 = 2;
  static constexpr u8 x16_step = 2;
  static constexpr u8 largest_code = 3;     // a dual-rank x16 DIMM (4) is not recorded
  static constexpr u32 bits_per_dimm_code = 2;
  static constexpr u32 bits_per_rank_code = 8;
};

}  // namespace

u8 lookup_geometry_code(u8 rank, const MemConfig* cfg) {
  const u8 rows = static_cast<u8>(at(cfg->rank_rows, rank) - GeometryIndex::rows_base);
  const u8 cols = static_cast<u8>(at(cfg->rank_cols, rank) - GeometryIndex::cols_base);
  // A row or column count the table has no place for is refused like an
  // unsupported geometry.
  if (rows >= GeometryIndex::rows_span || cols >= GeometryIndex::cols_span) halt_forever();
  const u32 dimm = rank / 2u;
  const u32 index = rows + GeometryIndex::cols_weight * cols +
                    GeometryIndex::x16_weight * u32{at(cfg->x16, dimm)} +
                    GeometryIndex::banks8_weight * u32{at(cfg->banks8, dimm)};
  const u8 code = at(geometry_codes, index);
  // Stops for good without a fatal word: port 0x80 keeps showing 0x21.
  if (code == kNoGeometry) halt_forever();
  return code;
}

void encode_rank_geometry(MemConfig* cfg) {
  // Codes, geometry words and rank masks start empty.
  cfg->dimm_codes[0] = cfg->dimm_codes[1] = 0;
  post_code(Progress::geometry);
  cfg->geom[0] = cfg->geom[1] = 0;
  cfg->rank_mask[0] = cfg->rank_mask[1] = 0;

  // HB 0x08 is read afresh for each present rank.
  for (u8 r = 0; r < kRanks; ++r) {
    if (cfg->rank_present[r] == 0) continue;
    u8 code = lookup_geometry_code(r, cfg);
    const bool revised = Hb::revision.read() != 0;
    if (revised && at(cfg->banks8, r / 2u) == 1) code |= GeometryByte::eight_bank_flag;
    const u32 channel = r / kRanksPerChannel;
    const u32 within = r % kRanksPerChannel;
    cfg->geom[channel] |= u32{code} << (GeometryValues::bits_per_rank_code * within);
    cfg->rank_mask[channel] = static_cast<u8>(cfg->rank_mask[channel] | (1u << within));
  }

  // The population code of each present DIMM.
  for (u8 d = 0; d < kSlots; ++d) {
    if (cfg->rank_present[2u * d] == 0) continue;
    u8 v = cfg->dual_rank[d] == 1 ? GeometryValues::dual_rank_x8 : GeometryValues::single_rank_x8;
    if (cfg->x16[d] == 1) v = static_cast<u8>(v + GeometryValues::x16_step);
    if (v <= GeometryValues::largest_code) {
      const u32 shift = GeometryValues::bits_per_dimm_code * (d % 2u);
      cfg->dimm_codes[d / 2u] = static_cast<u8>(cfg->dimm_codes[d / 2u] | (v << shift));
    }
  }
}

void analyze_spd(const MemInitInput* input, const SpdBuffer* spd, MemConfig* cfg) {
  // Which DIMMs and ranks are present.
  validate_dimms(spd, cfg);

  // At least one DIMM.
  if (cfg->rank_present[0] == 0 && cfg->rank_present[2] == 0 && cfg->rank_present[4] == 0 &&
      cfg->rank_present[6] == 0)
    fatal_stop(Fatal::no_dimm);

  // A nonzero frequency override is the final frequency.
  post_code(Progress::frequency_selection);
  select_frequency_cas(input, spd, cfg);
  apply_freq_override(input, cfg);

  // The timing counts.
  post_code(Progress::timings);
  derive_timings(spd, cfg);

  // The rank geometry.
  post_code(Progress::geometry);
  encode_rank_geometry(cfg);
}

}  // namespace ddr2
