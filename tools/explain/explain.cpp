// The reason of a stop, in words: every fatal code of the module with the
// progress code it follows, and the DIMM, SPD byte or setting behind it.
#include <fmt/format.h>

#include <algorithm>

#include "ddr2/codes.hpp"
#include "ddr2/limits.hpp"
#include "ddr2/module.hpp"
#include "ddr2/saved_block.hpp"
#include "ddr2/tables.hpp"
#include "tools/explain/explain.hpp"
#include "tools/module/config.hpp"
#include "tools/module/terms.hpp"
#include "tools/spd/bytes.hpp"

namespace tool {

namespace {

constexpr int kAnyProgress = -1;
using B = ddr2::SpdByte;
using P = ddr2::Progress;

struct Detail;
using DetailFn = std::string (*)(const Detail&);

// One check of the module: its fatal code, the progress code it follows
// (kAnyProgress where the stop may come from more than one step), what it
// means, and how to name the culprit.
struct StopMeaning {
  u8 code;
  int progress;
  const char* meaning;
  DetailFn detail;
};

struct Detail {
  const StopContext& ctx;
  std::optional<unsigned> slot;  // the DIMM being looked at, when an SPD step stopped
  const u8* spd = nullptr;       // its SPD bytes as the module read them
  unsigned freq = 0;             // the frequency the boot worked at
  unsigned fsb = 0;              // the FSB code the boot worked with
  const char* meaning = "";      // of the check that stopped
  StopCulprit* culprit = nullptr;  // filled where the detail names an SPD byte
};

// Notes the DIMM and SPD byte a detail names.
void note_byte(const Detail& d, unsigned byte) {
  if (d.culprit && d.slot) {
    d.culprit->slot = *d.slot;
    d.culprit->spd_byte = byte;
  }
}

// ---- helpers -----------------------------------------------------------------

std::string slot_byte(const Detail& d, unsigned byte, const char* what) {
  if (!d.slot || !d.spd) return {};
  note_byte(d, byte);
  return fmt::format("slot {}, SPD byte {} ({}) is {}", *d.slot, byte, what, d.spd[byte]);
}

// Quarter-nanosecond SPD timings: the clock count needed at the analysis
// frequency, which the stop says is too many; `fewer` clocks fit less than
// the field's largest count (tRP next to an eight-bank DIMM).
std::string quarter_ns(const Detail& d, const char* key, unsigned fewer = 0) {
  if (!d.slot || !d.spd) return {};
  const TimingField& t = timing_field(key);
  const unsigned byte = t.spd_byte, max_clocks = t.largest_clocks - fewer;
  const char* name = t.name;
  note_byte(d, byte);
  const u8 v = d.spd[byte];
  if (v == 0) return fmt::format("slot {}, SPD byte {} ({}) is 0", *d.slot, byte, name);
  const unsigned p = clock_ps(d.freq) / 250;  // quarter nanoseconds per clock
  std::string need;
  if (p) need = fmt::format(", {} clocks at {} MT/s", (v + p - 1) / p, data_rate_mts(d.freq));
  return fmt::format("slot {}, SPD byte {} ({}) is {} ({:.2f} ns){}; at most {} clocks fit", *d.slot,
                     byte, name, v, v / 4.0, need, max_clocks);
}

std::string whole_ns(const Detail& d, const char* what, unsigned ns, unsigned max_clocks) {
  if (!d.slot) return {};
  // n clocks cover a whole-nanosecond value when it is at most (P n + 3) / 4.
  const unsigned p = clock_ps(d.freq) / 250;
  std::string need;
  if (p) need = fmt::format(", {} clocks at {} MT/s", (4 * ns - 3 + p - 1) / p, data_rate_mts(d.freq));
  return fmt::format("slot {}, {} is {} ns{}; at most {} clocks fit", *d.slot, what, ns, need,
                     max_clocks);
}

const u8* spd_of(const SpdAnalysis& a, unsigned slot) { return a.spd.slot[slot].spd; }

// ---- details of each check ----------------------------------------------

std::string d_memory_type(const Detail& d) {
  if (!d.spd) return {};
  return slot_byte(d, B::memory_type, "memory type") +
         fmt::format(" ({}), not 8 (DDR2 SDRAM)", memory_type_name(d.spd[B::memory_type]));
}
std::string d_module_type(const Detail& d) {
  if (!d.spd) return {};
  return slot_byte(d, B::module_type, "module type") +
         fmt::format(" ({}), not 2 (unbuffered DIMM)", module_type_name(d.spd[B::module_type]));
}
std::string d_ranks(const Detail& d) {
  if (!d.spd) return {};
  return slot_byte(d, B::ranks, "ranks") +
         fmt::format(": {} ranks, at most 2 are supported", (d.spd[B::ranks] & 7) + 1);
}
std::string d_width_banks(const Detail& d) {
  if (!d.spd) return {};
  if (d.spd[B::device_width] != 8 && d.spd[B::device_width] != 16)
    return slot_byte(d, B::device_width, "device width") + ", neither 8 nor 16";
  return slot_byte(d, B::banks, "banks per device") + ", neither 4 nor 8";
}
std::string d_tras(const Detail& d) {
  if (!d.spd) return {};
  const TimingField& t = timing_field("tras");
  note_byte(d, t.spd_byte);
  return whole_ns(d, fmt::format("SPD byte {} ({})", t.spd_byte, t.name).c_str(), d.spd[t.spd_byte],
                  t.largest_clocks);
}
// tRP shares its register bits with the eight-bank flag of the DIMMs.
std::string d_trp(const Detail& d) { return quarter_ns(d, "trp", ddr2::eight_bank_flag(&d.ctx.spd.cfg)); }
std::string d_trcd(const Detail& d) { return quarter_ns(d, "trcd"); }
std::string d_twr(const Detail& d) { return quarter_ns(d, "twr"); }
std::string d_twtr(const Detail& d) { return quarter_ns(d, "twtr"); }
std::string d_trrd(const Detail& d) { return quarter_ns(d, "trrd"); }
std::string d_trtp(const Detail& d) { return quarter_ns(d, "trtp"); }
std::string d_trfc(const Detail& d) {
  if (!d.spd) return {};
  // The requirement is byte 42 plus 256 ns for bit 0 of byte 40.
  const TimingField& t = timing_field("trfc");
  note_byte(d, t.spd_byte);
  const unsigned ns = d.spd[t.spd_byte] + 256u * (d.spd[B::trfc_ext] & 1);
  return whole_ns(d, fmt::format("{} (SPD bytes {} and {})", t.name, t.spd_byte, B::trfc_ext).c_str(), ns,
                  t.largest_clocks);
}
std::string d_burst(const Detail& d) {
  if (!d.spd) return {};
  return slot_byte(d, B::burst_lengths, "burst lengths") +
         fmt::format(" (0x{:02x}): no burst length 8", d.spd[B::burst_lengths]);
}

std::string d_no_dimm(const Detail& d) {
  const sim::Board& b = d.ctx.board;
  std::string s;
  for (unsigned slot = 0; slot < 4; ++slot) {
    const auto missing = dimm_not_found(b, d.ctx.spd, slot);
    const std::string why = b.spd[slot] ? missing.value_or("read") : "empty";
    s += fmt::format("{}slot {}: {}", s.empty() ? "" : "; ", slot, why);
  }
  return "no DIMM in any slot: " + s;
}

std::string d_fsb(const Detail& d) {
  return fmt::format("the FSB code in MC 0xC00 bits 2:0 is {}; codes above 2 are not supported",
                     sim::board_fsb_code(d.ctx.board));
}

std::string d_no_cas(const Detail& d) {
  // Each DIMM's latencies 3 to 6 with the cycle and access times the search
  // weighs them by: SPD bytes 9 and 10 at the DIMM's highest latency, 23 and
  // 24 one below, 25 and 26 two below; none further down.
  std::string s;
  for (unsigned slot = 0; slot < 4; ++slot) {
    if (!d.ctx.spd.spd.slot[slot].read_ok) continue;
    const u8* spd = spd_of(d.ctx.spd, slot);
    unsigned highest = 0;
    for (unsigned b = 0; b < 8; ++b)
      if (spd[B::cas_latencies] & (1u << b)) highest = b;
    std::string cls;
    for (unsigned cl = 3; cl <= 6; ++cl) {
      if (!(spd[B::cas_latencies] & (1u << cl))) continue;
      const unsigned dist = highest - cl;
      cls += cls.empty() ? "" : ", ";
      if (dist < std::size(ddr2::cl_timing_bytes))
        cls += fmt::format("CL {} {:.2f}/{:.2f} ns", cl, spd_cycle_ns(spd[ddr2::cl_timing_bytes[dist].cycle_time]),
                           spd_access_ns(spd[ddr2::cl_timing_bytes[dist].access_time]));
      else
        cls += fmt::format("CL {} without cycle and access times", cl);
    }
    if (cls.empty()) cls = fmt::format("no CAS latency from 3 to 6 (byte {} = 0x{:02x})", B::cas_latencies,
                                  spd[B::cas_latencies]);
    s += fmt::format("{}slot {}: {}", s.empty() ? "" : "; ", slot, cls);
  }
  return "no frequency and CAS latency that every DIMM supports (533 MT/s, the slowest, needs a "
         "cycle time of at most 3.75 ns and an access time of at most 0.50 ns): " + s;
}

std::string d_freq_override(const Detail& d) {
  return fmt::format("freq_override is {}; it must be 0 (automatic) or 1 to 3",
                     d.ctx.board.input.freq_override);
}

// The rate asked for above the FSB's, or a faster one the controller took
// (MC 0xC00 bits 6:4 read back).
std::string d_rate(const Detail& d) {
  const unsigned asked = data_rate_mts(d.freq), fsb = fsb_rate_mts(d.fsb);
  const std::optional<u8> taken = d.ctx.board.controller.freq_readback;
  if (asked <= fsb && taken && *taken != d.freq)
    return fmt::format("MC 0xC00 bits 6:4 read back {}: the controller took {} MT/s, faster than "
                       "the {} MT/s asked{}",
                       *taken, data_rate_mts(*taken), asked,
                       data_rate_mts(*taken) > fsb ? fmt::format(" and than the FSB at {} MT/s", fsb) : "");
  return fmt::format("memory at {} MT/s is faster than the FSB at {} MT/s", asked, fsb);
}

std::string d_gfx(const Detail& d) {
  const auto& in = d.ctx.boot.input_before;
  if (in.pci_hole_mb == 0) return {};
  if (in.pci_hole_mb > 4096) return fmt::format("pci_hole_mb is {}, above 4096", in.pci_hole_mb);
  if (in.gfx_mem_mb <= 8 && in.gtt_mem_mb <= 8)
    return fmt::format("gfx_mem_mb {} and gtt_mem_mb {} do not fit below the low top",
                       in.gfx_mem_mb, in.gtt_mem_mb);
  return fmt::format("gfx_mem_mb is {} and gtt_mem_mb {}; each may be at most 8", in.gfx_mem_mb,
                     in.gtt_mem_mb);
}

std::string d_cas_override(const Detail& d) {
  const unsigned o = d.ctx.boot.input_before.cas_override;
  if (o > 4) return fmt::format("cas_override is {}: CAS latency {}, above 6", o, o + 2);
  return {};
}

// A damaged saved block: name the fields that hold what no table covers.
std::string d_saved(const Detail& d) {
  const SavedBlock block = block_of(d.ctx.boot.input_after.saved);
  const ddr2::MemConfig f = config_of_block(block);
  std::string s;
  auto add = [&](std::string t) { s += (s.empty() ? "" : ", ") + t; };
  using Limits = ddr2::SavedLimits;
  if (f.freq > Limits::freq_max) add(fmt::format("freq {} above {}", f.freq, Limits::freq_max));
  if (f.fsb > Limits::fsb_max) add(fmt::format("fsb {} above {}", f.fsb, Limits::fsb_max));
  if (f.cas > Limits::cas_max) add(fmt::format("cas {} above {}", f.cas, Limits::cas_max));
  if (f.freq != 0 && f.freq <= Limits::freq_max && f.fsb <= Limits::fsb_max &&
      data_rate_mts(f.freq) > fsb_rate_mts(f.fsb))
    add(fmt::format("freq {} ({} MT/s) above the rate of fsb {} ({} MT/s)", f.freq,
                    data_rate_mts(f.freq), f.fsb, fsb_rate_mts(f.fsb)));
  for (unsigned c = 0; c < ddr2::kChannels; ++c)
    for (unsigned r = 0; r < ddr2::kRanksPerChannel; ++r)
      if ((f.rank_mask[c] >> r & 1) && geometry_code_of(f, c, r) > Limits::geometry_max)
        add(fmt::format("geometry code {} for rank {}", geometry_code_of(f, c, r),
                        ddr2::kRanksPerChannel * c + r));
  return fmt::format("saved block {}{}{}", hex_string(block), s.empty() ? "" : ": ", s);
}

// A populated channel without a population code: the channel, and on the
// full path the DIMM that has none.
std::string d_pop_code(const Detail& d) {
  const bool resume = d.ctx.boot.input_before.boot_mode == 1;
  std::array<unsigned, 2> masks{}, codes{};
  if (resume) {
    const ddr2::MemConfig f = config_of_block(block_of(d.ctx.boot.input_after.saved));
    masks = {f.rank_mask[0], f.rank_mask[1]};
    codes = {f.dimm_codes[0], f.dimm_codes[1]};
  } else {
    const ddr2::MemConfig& c = d.ctx.spd.cfg;
    masks = {c.rank_mask[0], c.rank_mask[1]};
    codes = {c.dimm_codes[0], c.dimm_codes[1]};
  }
  for (unsigned c = 0; c < 2; ++c) {
    if (masks[c] == 0 || (codes[c] >= 1 && codes[c] <= 15)) continue;
    std::string s = fmt::format("channel {} has ranks (mask 0x{:x}) but population code {}", c,
                                masks[c], codes[c]);
    if (!resume)
      for (unsigned slot = 2 * c; slot < 2 * c + 2; ++slot)
        if (d.ctx.spd.cfg.dual_rank[slot] && d.ctx.spd.cfg.x16[slot])
          s += fmt::format(": slot {} holds a dual-rank x16 DIMM, which has none", slot);
    return s;
  }
  return {};
}

std::string d_rcven(const Detail& d) {
  // The lane being searched is the one whose status byte was read last.
  if (!d.ctx.last_lane) return {};
  return fmt::format("channel {}, lane {}: {}", d.ctx.last_lane->channel, d.ctx.last_lane->lane,
                     d.meaning);
}

std::string d_geometry(const Detail& d) {
  const SpdAnalysis& a = d.ctx.spd;
  for (unsigned slot = 0; slot < 4; ++slot) {
    if (!a.spd.slot[slot].read_ok) continue;
    const u8* spd = spd_of(a, slot);
    const bool x16 = spd[B::device_width] == 16, banks8 = spd[B::banks] == 8;
    if (!geometry_code(spd[B::row_bits], spd[B::col_bits], x16, banks8))
      return fmt::format("slot {}: {} row bits, {} column bits, x{}, {} banks is no supported "
                         "organisation (no geometry code)",
                         slot, spd[B::row_bits], spd[B::col_bits], x16 ? 16 : 8, banks8 ? 8 : 4);
  }
  return {};
}

constexpr StopMeaning kStops[] = {
    {ddr2::Fatal::spd_type, P::validate_memory_type, "memory type is not DDR2 SDRAM", d_memory_type},
    {ddr2::Fatal::spd_type, P::validate_module_type, "module type is not an unbuffered DIMM", d_module_type},
    {ddr2::Fatal::spd_ranks, P::validate_ranks, "more than two ranks", d_ranks},
    {ddr2::Fatal::spd_width_banks, P::validate_width, "device width neither x8 nor x16, or banks neither 4 nor 8",
     d_width_banks},
    {ddr2::Fatal::no_dimm, kAnyProgress, "no DIMM present", d_no_dimm},
    {ddr2::Fatal::fsb_code, P::frequency_selection, "FSB code above 2", d_fsb},
    {ddr2::Fatal::no_cas_latency, P::cas_search, "no frequency and CAS latency for every DIMM", d_no_cas},
    {ddr2::Fatal::freq_override, kAnyProgress, "freq_override above 3", d_freq_override},
    {ddr2::Fatal::spd_tras, P::timing_tras, "tRAS needs more than 31 clocks", d_tras},
    {ddr2::Fatal::spd_trp, P::timing_trp, "tRP needs more than 15 clocks (14 with an eight-bank DIMM), or SPD byte 27 is 0", d_trp},
    {ddr2::Fatal::spd_trcd, P::timing_trcd, "tRCD needs more than 15 clocks", d_trcd},
    {ddr2::Fatal::spd_burst, P::timing_burst, "no burst length 8", d_burst},
    {ddr2::Fatal::spd_type, P::timing_twr, "tWR needs more than 8 clocks", d_twr},
    {ddr2::Fatal::spd_trfc, P::timing_trfc, "tRFC needs more than 78 clocks", d_trfc},
    {ddr2::Fatal::spd_twtr, P::timing_twtr, "tWTR needs more than 15 clocks, or SPD byte 37 is 0", d_twtr},
    {ddr2::Fatal::spd_type, P::timing_trrd, "tRRD needs more than 15 clocks, or SPD byte 28 is 0", d_trrd},
    {ddr2::Fatal::spd_trtp, P::timing_trtp, "tRTP needs more than 15 clocks, or SPD byte 38 is 0", d_trtp},
    {ddr2::Fatal::rate_above_fsb, P::memory_frequency,
     "memory data rate above the FSB data rate, or the controller took a faster one than asked", d_rate},
    {ddr2::Fatal::freq_zero, P::clock_ratio, "frequency index 0 when writing the clock-ratio patterns", nullptr},
    {ddr2::Fatal::freq_zero, P::frequency_settings, "frequency index 0 when writing the frequency settings", nullptr},
    {ddr2::Fatal::freq_zero, P::latency, "frequency index 0 when writing the latency tables", nullptr},
    {ddr2::Fatal::alt_cl4_800, P::latency,
     "alternative tables on host bridge revision 0 with CAS latency 4 at 800 MT/s", nullptr},
    {ddr2::Fatal::memory_or_cas, P::latency, "CAS latency above 6 has no latency-table row",
     d_cas_override},
    {ddr2::Fatal::phase_coarse, P::io_timing, "clock-crossing phase needs a coarse step above 15", nullptr},
    {ddr2::Fatal::phase_fine, P::io_timing, "clock-crossing phase needs a fine step above 7", nullptr},
    {ddr2::Fatal::pop_code, P::io_timing,
     "a populated channel's population code is outside 1 to 15 (a dual-rank x16 DIMM alone in "
     "its channel has none)",
     d_pop_code},
    {ddr2::Fatal::io_freq_ch0, P::io_timing, "frequency index outside 1 to 3 for the I/O timing tables, channel 0",
     nullptr},
    {ddr2::Fatal::io_freq_ch1, P::io_timing, "frequency index outside 1 to 3 for the I/O timing tables, channel 1",
     nullptr},
    {ddr2::Fatal::no_channel, P::io_timing, "no channel is populated", nullptr},
    {ddr2::Fatal::memory_or_cas, P::dram_init, "CAS latency above 6 when building the mode register",
     d_cas_override},
    {ddr2::Fatal::rcven_first, P::rcven,
     "receive-enable coarse delay would pass 15 while leaving the high region", d_rcven},
    {ddr2::Fatal::rcven_high, P::rcven, "receive-enable coarse delay would pass 15", d_rcven},
    {ddr2::Fatal::rcven_low, P::rcven, "receive-enable coarse delay would go below 0", d_rcven},
    {ddr2::Fatal::memory_or_cas, P::channel_mode, "less than 256 MB of memory in the two channels", nullptr},
    {ddr2::Fatal::map_request, P::memory_map,
     "graphics memory or translation table above 8 MB, or PCI hole above 4096 MB", d_gfx},
    {ddr2::Fatal::saved_block, kAnyProgress, "the saved configuration block is damaged", d_saved},
    {ddr2::Fatal::table_index, kAnyProgress,
     "internal check: a value has no entry in the table it indexes", nullptr},
};

// The slot an SPD step was looking at: SPD steps post their codes once per
// present DIMM, in slot order, so the number of times the last code was
// shown tells which present DIMM it was. Timing derivation's 0x11 is also
// shown once by the analysis before its first DIMM.
std::optional<unsigned> spd_slot(const StopContext& ctx) {
  const u8 p = ctx.boot.last_progress;
  const bool validation = p >= P::validate_memory_type && p <= P::validate_width;
  const bool timings = p >= P::timing_tras && p <= P::timing_trtp;
  if (!validation && !timings) return std::nullopt;
  long n = std::count(ctx.boot.progress.begin(), ctx.boot.progress.end(), p);
  if (p == P::timings) --n;
  for (unsigned slot = 0; slot < 4; ++slot) {
    if (!ctx.spd.spd.slot[slot].read_ok) continue;
    if (--n == 0) return slot;
  }
  return std::nullopt;
}

}  // namespace

namespace {

// The check a fatal code stands for after the progress code shown: the
// entry for that step, else one that follows any step.
const StopMeaning* find_meaning(u8 code, u8 last_progress) {
  const StopMeaning* any = nullptr;
  for (const StopMeaning& m : kStops) {
    if (m.code != code) continue;
    if (m.progress == last_progress) return &m;
    if (m.progress == kAnyProgress && !any) any = &m;
  }
  return any;
}

Detail detail_of(const StopContext& ctx, const StopMeaning& m, StopCulprit* culprit = nullptr) {
  const sim::BootResult& r = ctx.boot;
  Detail d{ctx, spd_slot(ctx), nullptr, ctx.spd.cfg.freq, ctx.spd.cfg.fsb, m.meaning, culprit};
  if (r.input_before.boot_mode == 1) {
    // The resume path works at the frequency and FSB code of the restored
    // block, whatever the straps say.
    const ddr2::MemConfig f = config_of_block(block_of(r.input_after.saved));
    d.freq = f.freq;
    d.fsb = f.fsb;
  }
  if (d.slot) d.spd = spd_of(ctx.spd, *d.slot);
  return d;
}

// What to suspect for the stops that name no SPD byte: a register or port
// read back, or an input field, by fatal code and the progress code before
// it (kAnyProgress: after any step).
struct CulpritAt {
  u8 code;
  int progress;
  const char* reg;
  const char* input;
};
constexpr CulpritAt kCulprits[] = {
    {ddr2::Fatal::fsb_code, kAnyProgress, "MC 0xC00 bits 2:0 (FSB code)", ""},
    {ddr2::Fatal::rate_above_fsb, kAnyProgress, "MC 0xC00 bits 6:4 (frequency taken)", "freq_override"},
    {ddr2::Fatal::freq_override, kAnyProgress, "", "freq_override"},
    {ddr2::Fatal::map_request, kAnyProgress, "", "gfx_mem_mb, gtt_mem_mb, pci_hole_mb"},
    {ddr2::Fatal::saved_block, kAnyProgress, "CMOS 0x85..0x87, 0xA7..0xB3", "saved block"},
    {ddr2::Fatal::freq_zero, kAnyProgress, "", "saved block"},
    {ddr2::Fatal::memory_or_cas, P::latency, "", "cas_override"},
    {ddr2::Fatal::memory_or_cas, P::dram_init, "", "cas_override"},
    {ddr2::Fatal::alt_cl4_800, kAnyProgress, "HB 0x08 (host bridge revision)", "alt_mode_select"},
    {ddr2::Fatal::table_index, P::memory_frequency, "MC 0xC00 bits 6:4 (frequency taken)", ""},
    {ddr2::Fatal::table_index, P::finish, "CH 0x208..0x20B (geometry bytes read back)", ""},
    {ddr2::Fatal::rcven_first, kAnyProgress, "CH 0x5CC - 0x10 x lane, bit 6 (lane status)", ""},
    {ddr2::Fatal::rcven_high, kAnyProgress, "CH 0x5CC - 0x10 x lane, bit 6 (lane status)", ""},
    {ddr2::Fatal::rcven_low, kAnyProgress, "CH 0x5CC - 0x10 x lane, bit 6 (lane status)", ""},
    {ddr2::Fatal::phase_coarse, kAnyProgress, "MC 0x184, MC 0x188 (phase sampler)", ""},
    {ddr2::Fatal::phase_fine, kAnyProgress, "MC 0x184, MC 0x188 (phase sampler)", ""},
};

// The register a hang's poll reads, from the model's words for it.
std::string hang_register(const std::string& detail) {
  struct Poll {
    const char* says;
    const char* reg;
  };
  static constexpr Poll kPolls[] = {
      {"TPM access register", "TPM access register (0xFED40000) bit 7"},
      {"SMBus host status", "port 0x500 (SMBus host status) bits 4:1"},
      {"MC 0x130", "MC 0x130 bit 0 (compensation busy)"},
      {"MC 0x180", "MC 0x180 bit 8 (phase sampler done)"},
      {"MC 0x1A8", "MC 0x1A8 bit 5 (receive-enable preparation)"},
  };
  for (const Poll& p : kPolls)
    if (detail.find(p.says) != std::string::npos) return p.reg;
  return {};
}

}  // namespace

std::string explain_stop(const StopContext& ctx, StopCulprit* culprit) {
  const sim::BootResult& r = ctx.boot;
  StopCulprit ignored;
  StopCulprit& c = culprit ? *culprit : ignored;
  c = {};
  switch (r.outcome) {
    case sim::Outcome::completed: {
      // A completed boot is explained only when its memory check failed:
      // the first row that failed, timings or data.
      if (!r.memory || r.memory->passed()) return {};
      return fmt::format("completed, but the memory check failed: {}", r.memory->problems().front());
    }
    case sim::Outcome::fatal: break;
    case sim::Outcome::halted: {
      if (r.last_progress == P::geometry) {
        Detail d{ctx, std::nullopt, nullptr, ctx.spd.cfg.freq, ctx.spd.cfg.fsb};
        std::string why = d_geometry(d);
        return fmt::format("halted after progress 0x21 without a fatal code: unsupported rank "
                           "geometry{}{}",
                           why.empty() ? "" : ": ", why);
      }
      return fmt::format("halted after progress 0x{:02x} ({}) without a fatal code", r.last_progress,
                         progress_name(r.last_progress));
    }
    case sim::Outcome::reset_wait: {
      const u8 v = r.reset_requests.empty() ? 0 : r.reset_requests.back().value;
      return fmt::format("waiting for the platform reset requested with 0x{:02x} on port 0xCF9 "
                         "after progress 0x{:02x}",
                         v, r.last_progress);
    }
    case sim::Outcome::hang:
      c.reg = hang_register(r.detail);
      return fmt::format("hang after progress 0x{:02x} ({}): {}", r.last_progress,
                         progress_name(r.last_progress), r.detail);
    case sim::Outcome::fault:
      return fmt::format("platform fault after progress 0x{:02x} ({}): {}", r.last_progress,
                         progress_name(r.last_progress), r.detail);
    case sim::Outcome::power_loss:
      // A loss placed at a write says which write it came before.
      return fmt::format("power lost after progress 0x{:02x} ({}){}", r.last_progress,
                         progress_name(r.last_progress), r.detail.empty() ? "" : ", " + r.detail);
  }
  const u8 code = r.fatal_code.value_or(0);
  for (const CulpritAt& at : kCulprits) {
    if (at.code != code || (at.progress != kAnyProgress && at.progress != r.last_progress)) continue;
    c.reg = at.reg;
    c.input = at.input;
    break;
  }
  const StopMeaning* m = find_meaning(code, r.last_progress);
  std::string head = fmt::format("fatal 0x{:02X} after progress 0x{:02x}", code, r.last_progress);
  if (!m) {
    // A code the table does not pair with this step: name the code's meaning.
    for (const StopMeaning& s : kStops)
      if (s.code == code) {
        return fmt::format("{}: {} (this code normally follows progress 0x{:02x}; here it "
                           "follows {})",
                           head, s.meaning, s.progress, progress_name(r.last_progress));
      }
    return fmt::format("{}: unknown fatal code", head);
  }
  const Detail d = detail_of(ctx, *m, &c);
  std::string detail = m->detail ? m->detail(d) : std::string();
  return fmt::format("{}: {}", head, detail.empty() ? m->meaning : detail);
}


}  // namespace tool
