// The boot's own values behind each stop: the DIMM and SPD byte a check
// looked at, the clock counts it needed, the register read back, the input.
#include "tools/explain/details.hpp"

#include <fmt/format.h>

#include <array>

#include "ddr2/limits.hpp"
#include "ddr2/module.hpp"
#include "ddr2/saved_block.hpp"
#include "ddr2/tables.hpp"
#include "tools/module/config.hpp"
#include "tools/spd/bytes.hpp"

namespace tool {

namespace {

using B = ddr2::SpdByte;

// Notes the DIMM and SPD byte a detail names.
void note_byte(const Detail& d, unsigned byte) {
  // The row of the table decides whether a byte is blamed: a detail may print a byte, yet the
  // culprit is filled in only when the row's kind is spd_byte. The pointer is null when
  // explain_stop builds the Detail for a geometry halt.
  if (d.culprit && d.slot && d.stop && d.stop->culprit.kind == CulpritKind::spd_byte) {
    d.culprit->slot = *d.slot;
    d.culprit->spd_byte = byte;
  }
}

// Shared start of the SPD messages; it also notes the byte, so callers need not call note_byte
// themselves.
std::string slot_byte(const Detail& d, unsigned byte, const char* what) {
  if (!d.slot || !d.spd) return {};
  note_byte(d, byte);
  return fmt::format("slot {}, SPD byte {} ({}) is {}", *d.slot, byte, what, d.spd[byte]);
}

// Quarter-nanosecond SPD timings: the clock count needed at the analysis
// frequency, which the stop says is too many.
std::string quarter_ns(const Detail& d, const char* key) {
  // An empty string makes explain_stop fall back to the row's own condition.
  if (!d.slot || !d.spd) return {};
  const TimingField& t = timing_field(key);
  const unsigned byte = t.spd_byte, max_clocks = t.largest_clocks;
  const char* name = t.name;
  note_byte(d, byte);
  const u8 v = d.spd[byte];
  if (v == 0) return fmt::format("slot {}, SPD byte {} ({}) is 0", *d.slot, byte, name);
  // An unknown frequency gives 0 here; the test of p below then drops the clock count and avoids a
  // division by zero. A 3750 ps clock gives 15 quarters.
  const unsigned p = clock_ps(d.freq) / 250;  // quarter nanoseconds per clock
  std::string need;
  // Rounds up to whole clocks. With p = 15, a byte of 60 (15 ns) needs 74 / 15 = 4 clocks, and 61
  // already needs 75 / 15 = 5.
  if (p) need = fmt::format(", {} clocks at {} MT/s", (v + p - 1) / p, data_rate_mts(d.freq));
  return fmt::format("slot {}, SPD byte {} ({}) is {} ({:.2f} ns){}; at most {} clocks fit", *d.slot,
                     byte, name, v, v / 4.0, need, max_clocks);
}

// Counterpart of quarter_ns for values in whole nanoseconds. It takes the value ready-made,
// because tRFC is put together from two bytes, and leaves note_byte to the caller.
std::string whole_ns(const Detail& d, const char* what, unsigned ns, unsigned max_clocks) {
  if (!d.slot) return {};
  // n clocks cover a whole-nanosecond value when it is at most (P n + 3) / 4.
  const unsigned p = clock_ps(d.freq) / 250;
  std::string need;
  // Solves the rule above for the smallest n: P n must reach 4 ns - 3, rounded up. With p = 15, 49
  // ns needs (196 - 3 + 14) / 15 = 13 clocks, where plain rounding up of 196 / 15 would say 14.
  // For ns = 0 the unsigned subtraction wraps and the additions bring it back, giving 0 clocks.
  if (p) need = fmt::format(", {} clocks at {} MT/s", (4 * ns - 3 + p - 1) / p, data_rate_mts(d.freq));
  return fmt::format("slot {}, {} is {} ns{}; at most {} clocks fit", *d.slot, what, ns, need,
                     max_clocks);
}

const u8* spd_of(const SpdAnalysis& a, unsigned slot) { return a.spd.slot[slot].spd; }

}  // namespace

namespace stop_detail {

std::string memory_type(const Detail& d) {
  // This test is needed besides the one in slot_byte, since the suffix indexes spd itself.
  // detail_of sets spd only when it found a slot, so a non-null spd also means slot_byte has
  // something to say.
  if (!d.spd) return {};
  return slot_byte(d, B::memory_type, "memory type") +
         fmt::format(" ({}), not 8 (DDR2 SDRAM)", memory_type_name(d.spd[B::memory_type]));
}
std::string module_type(const Detail& d) {
  if (!d.spd) return {};
  return slot_byte(d, B::module_type, "module type") +
         fmt::format(" ({}), not 2 (unbuffered DIMM)", module_type_name(d.spd[B::module_type]));
}
std::string ranks(const Detail& d) {
  if (!d.spd) return {};
  // The low three bits hold the rank count minus 1, so 0x61 means 2 ranks and 0x62 means 3; the
  // upper bits are masked off.
  return slot_byte(d, B::ranks, "ranks") +
         fmt::format(": {} ranks, at most 2 are supported", (d.spd[B::ranks] & 7) + 1);
}
std::string width_banks(const Detail& d) {
  if (!d.spd) return {};
  // One check covers two bytes. The width is judged first, and the banks byte is blamed only when
  // the width is 8 or 16, so just one byte is noted as the culprit.
  if (d.spd[B::device_width] != 8 && d.spd[B::device_width] != 16)
    return slot_byte(d, B::device_width, "device width") + ", neither 8 nor 16";
  return slot_byte(d, B::banks, "banks per device") + ", neither 4 nor 8";
}
std::string tras(const Detail& d) {
  if (!d.spd) return {};
  const TimingField& t = timing_field("tras");
  note_byte(d, t.spd_byte);
  // The temporary string behind c_str() lives until the end of this full expression, and whole_ns
  // has formatted it into its result by then.
  return whole_ns(d, fmt::format("SPD byte {} ({})", t.spd_byte, t.name).c_str(), d.spd[t.spd_byte],
                  t.largest_clocks);
}
// The key picks the row of timing_field that supplies the SPD byte, the printed name and the
// largest clock count.
std::string trp(const Detail& d) { return quarter_ns(d, "trp"); }
std::string trcd(const Detail& d) { return quarter_ns(d, "trcd"); }
std::string twr(const Detail& d) { return quarter_ns(d, "twr"); }
std::string twtr(const Detail& d) { return quarter_ns(d, "twtr"); }
std::string trrd(const Detail& d) { return quarter_ns(d, "trrd"); }
std::string trtp(const Detail& d) { return quarter_ns(d, "trtp"); }
std::string trfc(const Detail& d) {
  if (!d.spd) return {};
  // The requirement is byte 42 plus 256 ns for bit 0 of byte 40.
  const TimingField& t = timing_field("trfc");
  note_byte(d, t.spd_byte);
  // With 72 in the low byte and the extension bit set this is 328 ns, which whole_ns turns into 88
  // clocks at a 3750 ps clock. Only the low byte is noted as the culprit.
  const unsigned ns = d.spd[t.spd_byte] + 256u * (d.spd[B::trfc_ext] & 1);
  return whole_ns(d, fmt::format("{} (SPD bytes {} and {})", t.name, t.spd_byte, B::trfc_ext).c_str(), ns,
                  t.largest_clocks);
}
std::string refresh(const Detail& d) {
  if (!d.spd) return {};
  return slot_byte(d, B::refresh, "refresh rate") +
         fmt::format(" (0x{:02x}): a 3.9 us refresh period", d.spd[B::refresh]);
}
std::string burst(const Detail& d) {
  if (!d.spd) return {};
  return slot_byte(d, B::burst_lengths, "burst lengths") +
         fmt::format(" (0x{:02x}): no burst length 8", d.spd[B::burst_lengths]);
}

// This stop concerns all slots together, so it ignores d.slot and gives a reason for each of the
// four.
std::string no_dimm(const Detail& d) {
  const sim::Board& b = d.ctx.board;
  std::string s;
  for (unsigned slot = 0; slot < 4; ++slot) {
    const auto missing = dimm_not_found(b, d.ctx.spd, slot);
    // For a slot with a DIMM, no reason from dimm_not_found means that it was read.
    const std::string why = b.spd[slot] ? missing.value_or("read") : "empty";
    s += fmt::format("{}slot {}: {}", s.empty() ? "" : "; ", slot, why);
  }
  return "no DIMM in any slot: " + s;
}

std::string fsb(const Detail& d) {
  // The code is taken from the board, not from d.fsb, which holds the analysis result or the
  // restored block's value.
  return fmt::format("the FSB code in MC 0xC00 bits 2:0 is {}; codes above {} are not supported",
                     sim::board_fsb_code(d.ctx.board), ddr2::kFsbCodes - 1);
}

std::string no_cas(const Detail& d) {
  // Each DIMM's latencies 3 to 6 with the cycle and access times the search
  // weighs them by: SPD bytes 9 and 10 at the DIMM's highest latency, 23 and
  // 24 one below, 25 and 26 two below; none further down.
  std::string s;
  for (unsigned slot = 0; slot < 4; ++slot) {
    if (!d.ctx.spd.spd.slot[slot].read_ok) continue;
    const u8* spd = spd_of(d.ctx.spd, slot);
    // The search runs over all eight bits, not just 3 to 6, because the timing bytes are counted
    // down from the DIMM's top latency even when that lies above 6.
    unsigned highest = 0;
    for (unsigned b = 0; b < 8; ++b)
      if (spd[B::cas_latencies] & (1u << b)) highest = b;
    std::string cls;
    for (unsigned cl = 3; cl <= 6; ++cl) {
      if (!(spd[B::cas_latencies] & (1u << cl))) continue;
      // Cannot wrap: the bit for cl is set, so highest is at least cl. For a latency byte of 0x38
      // highest is 5, so CL 5 uses bytes 9 and 10, CL 4 uses 23 and 24, and CL 3 uses 25 and 26.
      const unsigned dist = highest - cl;
      cls += cls.empty() ? "" : ", ";
      if (dist < std::size(ddr2::cl_timing_bytes))
        cls += fmt::format("CL {} {:.2f}/{:.2f} ns", cl, spd_cycle_ns(spd[ddr2::cl_timing_bytes[dist].cycle_time]),
                           spd_access_ns(spd[ddr2::cl_timing_bytes[dist].access_time]));
      else
        cls += fmt::format("CL {} without cycle and access times", cl);
    }
    // Reached for a byte of 0 as well as for one whose set bits all lie outside 3 to 6.
    if (cls.empty()) cls = fmt::format("no CAS latency from 3 to 6 (byte {} = 0x{:02x})", B::cas_latencies,
                                  spd[B::cas_latencies]);
    s += fmt::format("{}slot {}: {}", s.empty() ? "" : "; ", slot, cls);
  }
  return "no frequency and CAS latency that every DIMM supports (533 MT/s, the slowest, needs a "
         "cycle time of at most 3.75 ns and an access time of at most 0.50 ns): " + s;
}

std::string freq_override(const Detail& d) {
  return fmt::format("freq_override is {}; it must be 0 (automatic) or 1 to 3",
                     d.ctx.board.input.freq_override);
}

// The rate asked for above the FSB's, or another one the controller took
// (MC 0xC00 bits 6:4 read back).
std::string rate(const Detail& d) {
  // Two causes share this text. A rate above the FSB's is reported first, whatever was read back;
  // the readback is blamed only when the request itself was within the FSB rate.
  const unsigned asked = data_rate_mts(d.freq), fsb = fsb_rate_mts(d.fsb);
  const std::optional<u8> taken = d.ctx.board.controller.freq_readback;
  if (asked <= fsb && taken && *taken != d.freq)
    return fmt::format("MC 0xC00 bits 6:4 read back {}: the controller took {} MT/s, {} than "
                       "the {} MT/s asked{}",
                       *taken, data_rate_mts(*taken), *taken > d.freq ? "faster" : "slower", asked,
                       data_rate_mts(*taken) > fsb ? fmt::format(" and than the FSB at {} MT/s", fsb) : "");
  return fmt::format("memory at {} MT/s is faster than the FSB at {} MT/s", asked, fsb);
}

std::string gfx(const Detail& d) {
  const auto& in = d.ctx.boot.input_before;
  // Without a hole size there is no value to blame, so the row's condition stands.
  if (in.pci_hole_mb == 0) return {};
  if (in.pci_hole_mb > 4096) return fmt::format("pci_hole_mb is {}, above 4096", in.pci_hole_mb);
  // The order matters: once both sizes are within their limit of 8, what remains is that they do
  // not fit together below the low top. Otherwise at least one size is out of range and the last
  // message applies.
  if (in.gfx_mem_mb <= 8 && in.gtt_mem_mb <= 8)
    return fmt::format("gfx_mem_mb {} and gtt_mem_mb {} do not fit below the low top",
                       in.gfx_mem_mb, in.gtt_mem_mb);
  return fmt::format("gfx_mem_mb is {} and gtt_mem_mb {}; each may be at most 8", in.gfx_mem_mb,
                     in.gtt_mem_mb);
}

std::string cas_override(const Detail& d) {
  const unsigned o = d.ctx.boot.input_before.cas_override;
  // An override is stored plus 1 and the cas field is CL - 3, so the latency is o - 1 + 3 = o + 2:
  // 4 asks for CL 6, 5 for CL 7.
  if (o > 4) return fmt::format("cas_override is {}: CAS latency {}, above 6", o, o + 2);
  return {};
}

// A damaged saved block: name the fields that hold what no table covers.
std::string saved(const Detail& d) {
  const SavedBlock block = block_of(d.ctx.boot.input_after.saved);
  const ddr2::MemConfig f = config_of_block(block);
  std::string s;
  // Collects every offending field instead of stopping at the first, since a damaged block may
  // hold several.
  auto add = [&](std::string t) { s += (s.empty() ? "" : ", ") + t; };
  using Limits = ddr2::SavedLimits;
  if (f.freq > Limits::freq_max) add(fmt::format("freq {} above {}", f.freq, Limits::freq_max));
  if (f.fsb > Limits::fsb_max) add(fmt::format("fsb {} above {}", f.fsb, Limits::fsb_max));
  if (f.cas > Limits::cas_max) add(fmt::format("cas {} above {}", f.cas, Limits::cas_max));
  // Compares rates only when both indices are in range. An FSB code outside the table has rate 0,
  // so without the limits it would be reported a second time here.
  if (f.freq != 0 && f.freq <= Limits::freq_max && f.fsb <= Limits::fsb_max &&
      data_rate_mts(f.freq) > fsb_rate_mts(f.fsb))
    add(fmt::format("freq {} ({} MT/s) above the rate of fsb {} ({} MT/s)", f.freq,
                    data_rate_mts(f.freq), f.fsb, fsb_rate_mts(f.fsb)));
  // Ranks absent from the mask are skipped, as their geometry codes do not matter. The printed
  // rank number runs on across the channels.
  for (unsigned c = 0; c < ddr2::kChannels; ++c)
    for (unsigned r = 0; r < ddr2::kRanksPerChannel; ++r)
      if ((f.rank_mask[c] >> r & 1) && geometry_code_of(f, c, r) > Limits::geometry_max)
        add(fmt::format("geometry code {} for rank {}", geometry_code_of(f, c, r),
                        ddr2::kRanksPerChannel * c + r));
  return fmt::format("saved block {}{}{}", hex_string(block), s.empty() ? "" : ": ", s);
}

// A populated channel without a population code: the channel, and on the
// full path the DIMM that has none.
std::string pop_code(const Detail& d) {
  // A resume takes masks and codes from the restored block; the full path takes them from the SPD
  // analysis.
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
    // Codes 1 to 15 are valid, and a channel without ranks needs none. The first channel that
    // breaks this is reported.
    if (masks[c] == 0 || (codes[c] >= 1 && codes[c] <= 15)) continue;
    std::string s = fmt::format("channel {} has ranks (mask 0x{:x}) but population code {}", c,
                                masks[c], codes[c]);
    // Channel c owns slots 2c and 2c + 1, so channel 1 looks at slots 2 and 3. A resume works from
    // the block, so no DIMM is named there.
    if (!resume)
      for (unsigned slot = 2 * c; slot < 2 * c + 2; ++slot)
        if (d.ctx.spd.cfg.dual_rank[slot] && d.ctx.spd.cfg.x16[slot])
          s += fmt::format(": slot {} holds a dual-rank x16 DIMM, which has none", slot);
    return s;
  }
  return {};
}

std::string rcven(const Detail& d) {
  // The lane being searched is the one whose status byte was read last.
  if (!d.ctx.last_lane) return {};
  // Needs d.stop, which detail_of sets; the row's condition is kept and only prefixed with the
  // place.
  return fmt::format("channel {}, lane {}: {}", d.ctx.last_lane->channel, d.ctx.last_lane->lane,
                     d.stop->condition);
}

// explain_stop calls this with no slot, row or SPD pointer set, so it goes through the DIMMs
// itself and reports the first whose organisation has no code.
std::string geometry(const Detail& d) {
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
  // Every DIMM read has a code; explain_stop then gives its halt message without a reason.
  return {};
}

}  // namespace stop_detail

}  // namespace tool
