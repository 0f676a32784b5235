/*
 * Turns the raw state of a simulated boot (saved block, register files, SPD bytes, progress codes)
 * into named values that can be shown. Most functions are small decoders without side effects,
 * which answer zero, an empty optional or an "unknown" text for codes they have no entry for.
 * analyze_board_spd instead runs the module's own SPD code on a simulated machine. make_view ties
 * the parts together: it picks the best source for the configuration, then uses the progress codes
 * to decide which registers already hold meaningful values.
 */
#include "tools/decode.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ddr2/module.hpp"
#include "ddr2/tables.hpp"

namespace tool {

std::string hex_string(std::span<const u8> bytes) {
  std::string s;
  for (u8 b : bytes) s += fmt::format("{:02x}", b);
  return s;
}

// ---- saved block ---------------------------------------------------------

namespace {

// Words are stored low byte first; i runs from 0 to 3 over the 16 bytes.
u32 word(const std::array<u8, 16>& b, unsigned i) {
  return u32{b[4 * i]} | u32{b[4 * i + 1]} << 8 | u32{b[4 * i + 2]} << 16 |
         u32{b[4 * i + 3]} << 24;
}

// Both ends are included: bits(0x7000, 14, 12) is 7. The range must be narrower than 32 bits,
// since a shift by 32 is undefined; whole words are taken without this helper.
unsigned bits(u32 w, unsigned hi, unsigned lo) {
  return (w >> lo) & ((1u << (hi - lo + 1)) - 1);
}

}  // namespace

// Yields the stored codes, not clocks; timing_values adds the offsets. Bits 10, 11 and 15 of word
// 0 are not read.
SavedFields decode_saved(const std::array<u8, 16>& block) {
  const u32 w0 = word(block, 0), w1 = word(block, 1);
  SavedFields f;
  f.freq = bits(w0, 2, 0);
  f.tckmax_ok = bits(w0, 3, 3);
  f.fsb = bits(w0, 6, 4);
  f.ecc = bits(w0, 7, 7);
  f.no_interleave = bits(w0, 8, 8);
  f.fast_refresh = bits(w0, 9, 9);
  f.cas = bits(w0, 14, 12);
  // Channel 0 has the lower four bits of each pair, channel 1 the upper four.
  f.rank_mask = {bits(w0, 19, 16), bits(w0, 23, 20)};
  f.dimm_codes = {bits(w0, 27, 24), bits(w0, 31, 28)};
  f.trcd = bits(w1, 2, 0);
  f.trp = bits(w1, 5, 3);
  f.tras = bits(w1, 9, 6);
  f.twr = bits(w1, 13, 10);
  f.trfc = bits(w1, 19, 14);
  f.trrd = bits(w1, 23, 20);
  f.trtp = bits(w1, 27, 24);
  f.twtr = bits(w1, 31, 28);
  f.geom = {word(block, 2), word(block, 3)};
  return f;
}

// Gives a configuration from the analysis the same form as decode_saved gives a block, so
// make_view can use either. A new field has to be added in both.
SavedFields fields_of(const ddr2::MemConfig& c) {
  SavedFields f;
  f.freq = c.freq;
  f.tckmax_ok = c.tckmax_ok;
  f.fsb = c.fsb;
  f.ecc = c.ecc;
  f.no_interleave = c.no_interleave;
  f.fast_refresh = c.fast_refresh;
  f.cas = c.cas;
  f.rank_mask = {c.rank_mask[0], c.rank_mask[1]};
  f.dimm_codes = {c.dimm_codes[0], c.dimm_codes[1]};
  f.trcd = c.trcd;
  f.trp = c.trp;
  f.tras = c.tras;
  f.twr = c.twr;
  f.trfc = c.trfc;
  f.trrd = c.trrd;
  f.trtp = c.trtp;
  f.twtr = c.twtr;
  f.geom = {c.geom[0], c.geom[1]};
  return f;
}

SavedFields with_overrides(SavedFields f, const ddr2::MemInitInput& in) {
  const auto take = [](unsigned& field, u8 value) {
    // Zero means no override; other values are the stored code plus one, so that code 0 can be
    // asked for too. An override of 1 stores 0, and a tRAS override of 7 stores 6, which is 15
    // clocks.
    if (value != 0) field = static_cast<u8>(value - 1);
  };
  take(f.cas, in.cas_override);
  take(f.trcd, in.trcd_override);
  take(f.trp, in.trp_override);
  take(f.tras, in.tras_override);
  take(f.trfc, in.trfc_override);
  return f;
}

// Codes come from three-bit fields and may lie past the end of the table; zero then stands for an
// unknown rate.
unsigned data_rate_mts(unsigned freq) {
  return freq < std::size(ddr2::data_rate_mts) ? ddr2::data_rate_mts[freq] : 0;
}
unsigned fsb_rate_mts(unsigned fsb) {
  return fsb < std::size(ddr2::fsb_rate_mts) ? ddr2::fsb_rate_mts[fsb] : 0;
}
// The table counts in units of 10 ps, so an entry of 300 means 3000 ps. Callers must test for zero
// before they use the period.
unsigned clock_ps(unsigned freq) {
  return freq < std::size(ddr2::clock_period_10ps) ? 10u * ddr2::clock_period_10ps[freq] : 0;
}

std::vector<TimingValue> timing_values(const SavedFields& f) {
  // Stored value plus the offset of its field gives clocks.
  struct Row {
    const char* name;
    const char* field;
    unsigned SavedFields::*value;
    unsigned offset;
  };
  // The offsets are what the stored codes leave out. They have to agree with the module's
  // encoding, or the clocks shown are wrong by a constant.
  static constexpr Row rows[] = {
      {"tRCD", "trcd", &SavedFields::trcd, 3}, {"tRP", "trp", &SavedFields::trp, 3},
      {"tRAS", "tras", &SavedFields::tras, 9}, {"tWR", "twr", &SavedFields::twr, 0},
      {"tRFC", "trfc", &SavedFields::trfc, 15}, {"tRRD", "trrd", &SavedFields::trrd, 0},
      {"tRTP", "trtp", &SavedFields::trtp, 0}, {"tWTR", "twtr", &SavedFields::twtr, 0},
  };
  const unsigned ps = clock_ps(f.freq);
  std::vector<TimingValue> out;
  for (const Row& r : rows) {
    // At a clock of 2500 ps a stored tRAS of 9 gives 9 + 9 = 18 clocks, or 45 ns.
    const unsigned clocks = f.*r.value + r.offset;
    // Left empty when the frequency code is unknown, so that no false 0 ns is shown.
    std::optional<double> ns;
    if (ps) ns = clocks * ps / 1000.0;
    out.push_back({r.name, r.field, clocks, ns});
  }
  return out;
}

const char* population_name(unsigned code) {
  static constexpr const char* names[] = {"empty", "single-rank x8", "dual-rank x8",
                                          "single-rank x16"};
  // The codes are four bits wide in the saved block, so values from 4 to 15 can arrive here.
  return code < 4 ? names[code] : "?";
}

// ---- memory map ------------------------------------------------------------

MemoryMap decode_memory_map(const sim::RegFile& hb) {
  MemoryMap m;
  // The low four bits are not part of the address; the rest counts megabytes: 0x7F80 gives 2040
  // MB.
  m.low_top_mb = hb.get16(0xB0) >> 4;
  // Counted in units of 64 MB: 0x20 gives 2048 MB. The value is widened before the shift so that
  // no high bits are lost.
  m.top_of_memory_mb = u32{hb.get16(0xA0)} << 6;
  // The remap registers are written only with a window; the base is at
  // least 4 GB then, so a zero base means no window.
  if (hb.get16(0x98) != 0) {
    // Also in units of 64 MB, so a base of 4 GB reads as 0x40. Without a window both fields keep
    // their defaults.
    m.remap_base_mb = u32{hb.get16(0x98)} << 6;
    m.remap_limit_mb = u32{hb.get16(0x9A)} << 6;
  }
  m.upper_top_mb = hb.get16(0xA2);
  m.gfx_base = hb.get32(0xA4);
  m.gtt_base = hb.get32(0xAC);
  return m;
}

// ---- receive enable --------------------------------------------------------

namespace {
// Offsets of channel 0; channel 1 has the same registers one stride higher, its coarse field at
// 0x648 for example.
struct RcvenRegs {
  static constexpr u32 coarse = 0x248;  // dword, bits 20:16
  static constexpr u32 quarter = 0x53D; // byte, bits 3:2
  static constexpr u32 fine_lo = 0x52C; // word, lanes 0..3
  static constexpr u32 fine_hi = 0x530; // word, lanes 4..7
  static constexpr u32 stride = 0x400;
};
// The fine weight by row (row 1 at 533 MT/s, else the FSB code), in ps.
constexpr unsigned kFineWeight[3] = {180, 183, 186};
}  // namespace

ChannelTraining decode_training(const sim::RegFile& mc, unsigned c) {
  ChannelTraining t;
  t.channel = c;
  const u32 base = RcvenRegs::stride * c;
  t.coarse = bits(mc.get32(base + RcvenRegs::coarse), 20, 16);
  t.quarter = bits(mc.get8(base + RcvenRegs::quarter), 3, 2);
  const u16 lo = mc.get16(base + RcvenRegs::fine_lo), hi = mc.get16(base + RcvenRegs::fine_hi);
  // Each lane has four bits, lowest lane first, so lane 5 is bits 7:4 of the upper word.
  for (unsigned l = 0; l < 4; ++l) {
    t.fine[l] = (lo >> (4 * l)) & 0xF;
    t.fine[4 + l] = (hi >> (4 * l)) & 0xF;
  }
  return t;
}

unsigned fine_step_ps(unsigned freq, unsigned fsb) {
  // Frequency code 1 takes row 1 whatever the FSB code is; otherwise the FSB code is the row.
  // Codes from 3 up have no row and give zero.
  const unsigned row = freq == 1 ? 1 : fsb;
  return row < 3 ? kFineWeight[row] : 0;
}

std::optional<LanePositions> lane_positions(const ChannelTraining& t, unsigned freq, unsigned fsb) {
  const unsigned p = clock_ps(freq), w = fine_step_ps(freq, fsb);
  // Without a clock period or a fine weight no position can be worked out, and zeros would look
  // like real ones.
  if (p == 0 || w == 0) return std::nullopt;
  LanePositions l;
  // Coarse steps are whole clocks and quarter steps a fourth of one, rounded down to whole ps.
  // With a clock of 3000 ps, coarse 4 and quarter 1 the common part is 12750 ps; a lane with fine
  // 5 at 183 ps lands at 13665 ps.
  l.common_ps = t.coarse * p + t.quarter * (p / 4);
  for (unsigned i = 0; i < kLanes; ++i) l.lane_ps[i] = l.common_ps + t.fine[i] * w;
  return l;
}

// ---- SPD bytes ---------------------------------------------------------------

const char* memory_type_name(u8 b) {
  switch (b) {
    case 0x04: return "SDRAM";
    case 0x07: return "DDR SDRAM";
    case 0x08: return "DDR2 SDRAM";
    case 0x09: return "DDR2 FB-DIMM";
    case 0x0B: return "DDR3 SDRAM";
    case 0x0C: return "DDR4 SDRAM";
    default: return "unknown memory type";
  }
}

const char* module_type_name(u8 b) {
  switch (b) {
    case 0x01: return "registered DIMM";
    case 0x02: return "unbuffered DIMM";
    case 0x04: return "SO-DIMM";
    case 0x08: return "Micro-DIMM";
    case 0x10: return "Mini-RDIMM";
    case 0x20: return "Mini-UDIMM";
    default: return "unknown module type";
  }
}

// The high digit is whole nanoseconds and the low one tenths, except that 10 to 13 stand for
// fractions tenths cannot express: 0x25 is 2.5 ns, 0x3D is 3.75 ns. Codes 14 and 15 add nothing.
double spd_cycle_ns(u8 b) {
  static constexpr double tenths[16] = {0.0, 0.1, 0.2,  0.3,  0.4,  0.5, 0.6, 0.7,
                                        0.8, 0.9, 0.25, 0.33, 0.66, 0.75, 0.0, 0.0};
  return (b >> 4) + tenths[b & 0xF];
}

// High digit tenths, low digit hundredths of a nanosecond: 0x45 is 0.45 ns.
double spd_access_ns(u8 b) { return (b >> 4) / 10.0 + (b & 0xF) / 100.0; }

const char* refresh_name(u8 b) {
  static constexpr const char* names[] = {"15.6 us", "3.9 us", "7.8 us", "31.3 us", "62.5 us",
                                          "125 us"};
  // Bit 7 is a flag apart from the period and is masked off, so 0x82 and 0x02 both read as 7.8 us.
  const unsigned v = b & 0x7F;
  return v < std::size(names) ? names[v] : "unknown refresh period";
}

unsigned spd_rank_mb(u8 b) {
  // Bits 7:5 name 512, 256 and 128 MB; bits 4:0 name 16 GB down to 1 GB.
  static constexpr unsigned sizes[8] = {1024, 2048, 4096, 8192, 16384, 128, 256, 512};
  // The byte has to match one bit exactly; none or several set give zero, which describe_dimm
  // takes as size unknown.
  for (unsigned i = 0; i < 8; ++i)
    if (b == (1u << i)) return sizes[i];
  return 0;
}

// The table holds rows less 12 and columns less 9, so 14 rows and 10 columns match an entry with 2
// and 1. A device that is not x16 matches any entry of another width, and the first match is
// returned.
std::optional<unsigned> geometry_code(unsigned rows, unsigned cols, bool x16, bool banks8) {
  for (unsigned g = 0; g < ddr2::kGeometryCodes; ++g) {
    const auto& r = ddr2::geometry_table[g];
    if (r.rows_minus_12 + 12u == rows && r.cols_minus_9 + 9u == cols &&
        (r.width == 16) == x16 && (r.banks8 != 0) == banks8)
      return g;
  }
  return std::nullopt;
}

std::string describe_dimm(std::span<const u8> spd) {
  // The bytes used go up to 31, so an empty or short image has to be turned away before they are
  // indexed.
  if (spd.size() < 64) return "no SPD";
  // The low three bits hold the ranks less one: 0x61 means two ranks. The size printed is that of
  // the whole DIMM, rank size times ranks, and is left out when the rank size is unknown.
  const unsigned ranks = (spd[5] & 7) + 1;
  const unsigned rank_mb = spd_rank_mb(spd[31]);
  std::string size = rank_mb ? fmt::format("{} MB ", rank_mb * ranks) : std::string();
  const char* type = spd[2] == 0x08 ? "DDR2" : memory_type_name(spd[2]);
  return fmt::format("{}{} {}, {} rank{} of x{}, {} banks, {} rows x {} columns", size, type,
                     module_type_name(spd[20]), ranks, ranks == 1 ? "" : "s", spd[13], spd[17],
                     spd[3], spd[4]);
}

// ---- the module's SPD analysis ------------------------------------------------

SpdAnalysis analyze_board_spd(const sim::Board& board) {
  // Only the two SPD steps run, on a machine made for this call, so the boot being explained is
  // not touched. The input record is copied because the module takes it by a pointer and the board
  // is const.
  SpdAnalysis a;
  sim::Machine m(board);
  ddr2::MemInitInput input = board.input;
  a.result = m.call([&] {
    ddr2::read_spd_all(&a.spd);
    ddr2::analyze_spd(&input, &a.spd, &a.cfg);
  });
  return a;
}

// ---- progress codes ----------------------------------------------------------

const char* progress_name(u8 code) {
  // The codes step like decimal digits, 0x09 being followed by 0x10, so 0x0A to 0x0F have no
  // entry. A code that is not listed gets the fallback text.
  struct Name {
    u8 code;
    const char* name;
  };
  static constexpr Name names[] = {
      {0xA0, "entry"},
      {0x01, "host bridge set-up and controller window"},
      {0x02, "TPM wait done"},
      {0x03, "in-progress check"},
      {0xDD, "full path: SPD analysis"},
      {0x04, "DIMM validation: memory type"},
      {0x05, "DIMM validation: module type"},
      {0x06, "DIMM validation"},
      {0x07, "DIMM validation: ranks"},
      {0x08, "DIMM validation: device width and banks"},
      {0x09, "frequency selection: FSB code"},
      {0x10, "frequency and CAS-latency search"},
      {0x11, "timing derivation: tRAS"},
      {0x12, "timing derivation: tRP"},
      {0x13, "timing derivation: tRCD"},
      {0x14, "timing derivation: refresh"},
      {0x15, "timing derivation: burst length"},
      {0x16, "timing derivation: tWR"},
      {0x17, "timing derivation: tRFC"},
      {0x18, "timing derivation: tWTR"},
      {0x19, "timing derivation: tRRD"},
      {0x20, "timing derivation: tRTP"},
      {0x21, "rank geometry and population codes"},
      {0x22, "programming sequence: warm-start check"},
      {0x23, "channel-done bits"},
      {0x24, "memory frequency"},
      {0x25, "clock set-up"},
      {0x26, "clock set-up"},
      {0x27, "clock-ratio patterns"},
      {0x28, "frequency settings"},
      {0x29, "DRAM timing registers"},
      {0x30, "I/O timing and clock-crossing set-up"},
      {0x31, "drive settings"},
      {0x32, "latency tables"},
      {0x33, "compensation result"},
      {0x34, "default rank map"},
      {0x35, "channel set-up before DRAM initialisation"},
      {0x36, "DRAM initialisation commands"},
      {0x37, "channel set-up after DRAM initialisation"},
      {0x38, "receive-enable calibration"},
      {0x39, "rank boundaries"},
      {0x40, "channel mode"},
      {0x41, "memory map"},
      {0x42, "final channel settings"},
      {0x43, "closing writes"},
      {0x44, "done"},
      {0x45, "done"},
  };
  for (const Name& n : names)
    if (n.code == code) return n.name;
  return "unknown progress code";
}

// ---- views -------------------------------------------------------------------

namespace {
// Tells that a step was begun, not that it ended. To know that a step is complete, make_view asks
// for the code of the one after it.
bool reached(const sim::BootResult& r, u8 code) {
  return std::find(r.progress.begin(), r.progress.end(), code) != r.progress.end();
}
}  // namespace

BootView make_view(const StopContext& ctx) {
  const sim::BootResult& r = ctx.boot;
  BootView v;
  // The view points into the context and does not copy the boot, so the context has to outlive it.
  v.boot = &r;
  v.resume_path = r.input_before.boot_mode == 1;
  // A written output record comes first, on either path. Otherwise only a resume whose input
  // record now equals the CMOS block counts as having a saved block.
  if (r.output_written) {
    std::array<u8, 16> b{};
    std::copy(std::begin(r.output.saved), std::end(r.output.saved), b.begin());
    v.saved = b;
  } else if (v.resume_path &&
             std::equal(std::begin(r.input_after.saved), std::end(r.input_after.saved),
                        r.cmos_block_before.begin())) {
    // The resume path restored the block into the input record.
    v.saved = r.cmos_block_before;
  }
  if (v.saved) {
    v.cfg = decode_saved(*v.saved);
    // The full path saved its configuration with the overrides in it; the
    // resume path applies them to the block it restored, once the restore
    // has let it go on to the programming sequence.
    if (!r.output_written && v.resume_path && reached(r, 0x22))
      v.cfg = with_overrides(*v.cfg, r.input_before);
  } else if (!v.resume_path && ctx.spd.accepted() && reached(r, 0x22)) {
    // A full boot that stopped in the programming sequence saved nothing:
    // show what the module's SPD analysis and the overrides gave it.
    ddr2::MemConfig c = ctx.spd.cfg;
    // Works on the copy, so the analysis in the context keeps its own values. The input as it was
    // before the boot supplies the overrides.
    ddr2::apply_overrides(&r.input_before, &c);
    v.cfg = fields_of(c);
    v.cfg_from_analysis = true;
  }
  // The rates can be known when the full configuration is not: a full boot that stopped before
  // step 0x22 still gets them from an accepted analysis.
  if (v.cfg) {
    v.freq = v.cfg->freq;
    v.fsb = v.cfg->fsb;
  } else if (!v.resume_path && ctx.spd.accepted()) {
    v.freq = ctx.spd.cfg.freq;
    v.fsb = ctx.spd.cfg.fsb;
  }

  // The host bridge holds the real map once the map step has returned.
  if (reached(r, 0x42)) v.map = decode_memory_map(r.hb);

  // Receive enable has run (or been restored) once the boundaries step starts.
  if (reached(r, 0x39)) {
    // Zero masks remain when neither a configuration nor an accepted analysis exists; training is
    // then set, but with both channels empty.
    std::array<unsigned, 2> masks{};
    if (v.cfg)
      masks = v.cfg->rank_mask;
    else if (ctx.spd.accepted())
      masks = {ctx.spd.cfg.rank_mask[0], ctx.spd.cfg.rank_mask[1]};
    std::array<std::optional<ChannelTraining>, 2> t;
    // A channel without ranks is left empty, so its register contents are not shown as a training
    // result.
    for (unsigned c = 0; c < 2; ++c)
      if (masks[c] != 0) t[c] = decode_training(r.mc, c);
    v.training = t;
  }
  v.explanation = explain_stop(ctx);
  return v;
}

}  // namespace tool
