// The table of stops: every check of the module that ends in a fatal stop,
// in the order a boot meets them. The timing derivation's rows take their
// limits, SPD bytes and codes from the module's own timing limits.
#include "tools/explain/stops.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ddr2/codes.hpp"
#include "ddr2/limits.hpp"
#include "tools/explain/details.hpp"
#include "tools/module/terms.hpp"

namespace tool {

namespace {

using ddr2::Fatal;
using P = ddr2::Progress;
using K = CulpritKind;
namespace d = stop_detail;

// The culprits more than one row names.
constexpr Culprit kDimm{K::spd_byte};
// The defaults of Culprit: kind none and empty texts, for stops where no single part or setting
// can be named.
constexpr Culprit kNone{};
// The word lane stands for the lane number, and the address falls as it rises: lane 0 is at CH
// 0x5CC, lane 1 at 0x5BC, lane 2 at 0x5AC. The three receive-enable rows share this text.
constexpr const char* kLaneStatus = "CH 0x5CC - 0x10 x lane, bit 6 (lane status)";
constexpr const char* kPhaseSampler = "MC 0x184, MC 0x188 (phase sampler)";
// Shared by the two rows that judge the same read-back after the memory frequency step: one for a
// rate that differs from the one asked, one for a value without a clock-ratio row.
constexpr const char* kFrequencyTaken = "MC 0xC00 bits 6:4 (frequency taken)";

// A row of the timing derivation: the field's limit, its progress code, and
// whether an SPD byte of 0 stops it too.
struct TimingRow {
  // Index into ddr2::timing_limits and the argument of timing_name(), so the number, the SPD byte
  // and the name in a row belong to the same field. The progress code and the board are given by
  // hand and have to match it.
  std::size_t field;
  u8 progress;
  const char* board;
  // This only adds words to the condition. The check itself is in the module, so the flag has to
  // follow what the module does with a 0.
  bool zero_stops;
  // Put directly after the word clocks, so a text here has to bring its own leading space or
  // comma. The rows below all leave it empty.
  const char* limit;  // what else bounds the count, if anything
  // Put directly after "the memory clock" and so starts with its own separator, as in "; input
  // trp_override" or " and byte 40 bit 0".
  const char* also;   // more to check: another SPD byte, the override of the field
  DetailFn detail;
};

// Joins the hand-written part of a row with the module's own limit. The fatal code, the SPD byte,
// the unit and the largest count come from the limit, so a change there reaches the explanations
// without an edit here.
Stop timing_stop(const TimingRow& t) {
  const ddr2::TimingLimit& l = ddr2::timing_limits[t.field];
  // max_clocks() is the largest count still accepted, hence "more than": with a limit of 24, a
  // DIMM that needs 24 clocks passes and one that needs 25 stops.
  std::string condition = fmt::format("{} needs more than {} clocks{}", timing_name(t.field), l.max_clocks(), t.limit);
  if (t.zero_stops) condition += fmt::format(", or SPD byte {} is 0", l.spd_byte);
  // The unit tells the reader how to turn the SPD byte into time. A byte of 60 in quarter ns is 15
  // ns, which is 6 clocks of 2.5 ns at 800 MT/s; the same byte in ns would be 24 clocks. A unit
  // other than qns is shown as ns.
  const char* unit = l.unit == ddr2::TimingUnit::qns ? "quarter ns" : "ns";
  // The fields are given by position: code, steps, condition, culprit, check, detail. A timing row
  // has exactly one step, and its culprit is the general DIMM one, as the slot is known only from
  // a boot.
  return {l.fatal,
          {{t.progress, t.board}},
          condition,
          kDimm,
          fmt::format("SPD byte {} ({}, {}) of each DIMM against the memory clock{}", l.spd_byte,
                      timing_name(t.field), unit, t.also),
          t.detail};
}

// Builds the rows in five pieces appended in boot order. The order is part of the result:
// stop_codes.cpp sorts by code with a stable sort, so rows with the same code appear in the
// document as they stand here. Rows are filled by position, so a new member of Stop belongs at its
// end, with a default.
std::vector<Stop> make_stops() {
  using T = ddr2::Timing;
  // The checks from the saved block to the CAS search, before the first timing. Two rows share
  // spd_type and differ only in their progress code, so a code alone does not identify a row and
  // find_stop() needs both values.
  std::vector<Stop> rows = {
      {Fatal::saved_block,
       {{P::reset_check, "damaged-saved"}},
       "the saved block read from CMOS is damaged (resume path): frequency index above 3, FSB "
       "code above 2, CAS field above 3, a memory rate above the FSB rate, or a geometry code "
       "above 9 on a present rank",
       {K::reg_and_input, "CMOS 0x85..0x87, 0xA7..0xB3", "saved block"},
       "CMOS 0x85..0x87 and 0xA7..0xB3 (the saved block; ddr2init boot --saved HEX decodes one): "
       "the CMOS battery, or another writer of those bytes",
       d::saved},
      {Fatal::no_dimm,
       {{P::full_path, "no-dimm"}},
       "no DIMM in any slot",
       kNone,
       "the SPD EEPROMs on SMBus (addresses 0x50 to 0x53, ddr2init spd FILE for a dump), "
       "HB 0xE9 bits 4 and 5 (second slots / channel 1 not read), D31F3 0x40 (SMBus host "
       "enable)",
       d::no_dimm},
      {Fatal::spd_type,
       {{P::validate_memory_type, "ddr1"}},
       "SPD byte 2 (memory type) is not DDR2 SDRAM (0x08)",
       kDimm,
       "SPD byte 2 of each DIMM (ddr2init spd FILE)",
       d::memory_type},
      {Fatal::spd_type,
       {{P::validate_module_type, "registered"}},
       "SPD byte 20 (module type) is not an unbuffered DIMM (0x02)",
       kDimm,
       "SPD byte 20 of each DIMM: registered and SO-DIMMs are refused",
       d::module_type},
      {Fatal::spd_ranks,
       {{P::validate_ranks, "quad-rank"}},
       "SPD byte 5: more than two ranks",
       kDimm,
       "SPD byte 5 bits 2:0 (ranks - 1) of each DIMM",
       d::ranks},
      {Fatal::spd_width_banks,
       {{P::validate_width, "x4"}},
       "SPD byte 13 (device width) neither 8 nor 16, or byte 17 (banks) neither 4 nor 8",
       kDimm,
       "SPD bytes 13 and 17 of each DIMM: x4 devices are refused",
       d::width_banks},
      {Fatal::fsb_code,
       {{P::frequency_selection, "fsb-code-3"}},
       "the FSB code (MC 0xC00 bits 2:0) is above 2",
       {K::reg, "MC 0xC00 bits 2:0 (FSB code)"},
       "the FSB straps: MC 0xC00 bits 2:0 (0 = 1066, 1 = 533, 2 = 800 MT/s)",
       d::fsb},
      {Fatal::no_cas_latency,
       {{P::cas_search, "ddr2-400"}},
       "no frequency from the starting one down to 533 MT/s has a CAS latency every DIMM "
       "supports",
       kNone,
       "SPD byte 18 (CAS latencies) and the cycle/access times at each latency, bytes 9/10, "
       "23/24 and 25/26, of every DIMM (ddr2init spd FILE); the start is set by HB 0xE3 bits 7:6 "
       "(frequency cap), the FSB and input freq_override",
       d::no_cas},
      {Fatal::freq_override,
       {{P::cas_search, "freq-override-4"}},
       "input freq_override is above 3",
       {K::input, "", "freq_override"},
       "input freq_override (0 automatic, 1 = 533, 2 = 667, 3 = 800 MT/s)",
       d::freq_override},
  };
  // Split from more_timings below because the refresh and burst checks fall between tRCD and tWR.
  // Of these three only tRP also stops on an SPD byte of 0.
  const TimingRow timings[] = {
      {T::tras, P::timing_tras, "long-tras", false, "", "; input tras_override", d::tras},
      {T::trp, P::timing_trp, "long-trp", true, "", "; input trp_override", d::trp},
      {T::trcd, P::timing_trcd, "long-trcd", false, "", "; input trcd_override", d::trcd},
  };
  for (const TimingRow& t : timings) rows.push_back(timing_stop(t));
  // Written out rather than made by timing_stop(), as it compares a code and not a number of
  // clocks. Bit 7 of the byte is left out of the comparison, so 0x01 and 0x81 both stop. The fatal
  // code is the one of the memory and module type checks, and the progress code tells them apart.
  rows.push_back({Fatal::spd_type,
                  {{P::timing_refresh, "refresh-3-9us"}},
                  "SPD byte 12 bits 6:0 are 1: the DIMM needs a 3.9 us refresh period, and the "
                  "module programs 7.8 us (the saved block has no room for another)",
                  kDimm,
                  "SPD byte 12 (refresh rate) of each DIMM (ddr2init spd FILE): a DIMM rated for "
                  "7.8 us (2) or 15.6 us (0)",
                  d::refresh});
  // Bit 3 has the value 8 and stands for burst length 8: a byte of 0x0C passes, while 0x04 offers
  // only length 4 and stops.
  rows.push_back({Fatal::spd_burst,
                  {{P::timing_burst, "no-burst8"}},
                  "SPD byte 16: no burst length 8",
                  kDimm,
                  "SPD byte 16 bit 3 of each DIMM",
                  d::burst});
  // The timings after the burst check. The tRFC row names a second byte because one byte in ns
  // ends at 255: with byte 40 bit 0 set, a value of 71 means 256 + 71 = 327 ns. The last three
  // rows also stop on an SPD byte of 0.
  const TimingRow more_timings[] = {
      {T::twr, P::timing_twr, "long-twr", false, "", "", d::twr},
      {T::trfc, P::timing_trfc, "2gbit-800", false, "",
       " and byte 40 bit 0 (+256 ns); input trfc_override", d::trfc},
      {T::twtr, P::timing_twtr, "twtr-zero", true, "", "", d::twtr},
      {T::trrd, P::timing_trrd, "trrd-zero", true, "", "", d::trrd},
      {T::trtp, P::timing_trtp, "trtp-zero", true, "", "", d::trtp},
  };
  for (const TimingRow& t : more_timings) rows.push_back(timing_stop(t));

  // The stops of the programming sequence and the memory map. A step without a board is one no
  // shipped board shows, and a row that ends after its check text has a null detail, so users of
  // detail have to test it. table_index has three rows: two tied to a register read back, and the
  // last with an empty step list, which catches that code after any other step.
  std::vector<Stop> sequence = {
      {Fatal::rate_above_fsb,
       {{P::memory_frequency, "rate-above-fsb"}},
       "the memory data rate asked for is above the FSB data rate, or the controller took up "
       "another frequency than the one asked for (the timings were derived for the rate asked; "
       "a slower clock would stay across a warm start, which programs the rate asked)",
       {K::reg_and_input, kFrequencyTaken, "freq_override"},
       "input freq_override against the FSB (MC 0xC00 bits 2:0: 0 = 1066, 1 = 533, 2 = 800 "
       "MT/s); MC 0xC00 bits 6:4 as read back (the frequency the controller took); on a resume "
       "the saved block's frequency and FSB fields",
       d::rate},
      {Fatal::table_index,
       {{P::memory_frequency}},
       "the frequency the controller took (MC 0xC00 bits 6:4 read back) has no clock-ratio row",
       {K::reg, kFrequencyTaken},
       "MC 0xC00 bits 6:4 read back 4 to 7: the controller took a frequency the module never "
       "asks for (1 to 3 other than the one asked stops with 0x25 instead, and 0 with 0x40 after "
       "0x27)"},
      {Fatal::freq_zero,
       {{P::clock_ratio, "saved-freq-0", "when writing the clock-ratio patterns"},
        {P::frequency_settings, "", "when writing the frequency settings"},
        {P::latency, "", "when writing the latency tables"}},
       "frequency index 0",
       {K::input, "", "saved block"},
       "on a resume the saved block's frequency field (word 0 bits 2:0, CMOS 0x85 bits 2:0); "
       "MC 0xC00 bits 6:4 read back as 0"},
      {Fatal::pop_code,
       {{P::io_timing, "dual-rank-x16-alone"}},
       "a populated channel's population code is outside 1 to 15",
       kNone,
       "the DIMMs of the channel: a dual-rank x16 DIMM (SPD byte 5 = 1, byte 13 = 16) alone in "
       "its channel has no population code; on a resume the saved block's population codes "
       "(word 0 bits 27:24 and 31:28)",
       d::pop_code},
      {Fatal::io_freq_ch0,
       {{P::io_timing}},
       "frequency outside 533..800 MT/s on the I/O timing table path, channel 0",
       kNone,
       "the frequency index (saved block word 0 bits 2:0 on a resume)"},
      {Fatal::io_freq_ch1,
       {{P::io_timing}},
       "frequency outside 533..800 MT/s on the I/O timing table path, channel 1",
       kNone,
       "the frequency index (saved block word 0 bits 2:0 on a resume)"},
      {Fatal::phase_coarse,
       {{P::io_timing}},
       "the clock-crossing phase needs a coarse step above 15",
       {K::reg, kPhaseSampler},
       "the phase sampler MC 0x180 (control), 0x184/0x188 (samples) and the crossing phase MC "
       "0x190 it leads to; the clock routing of the board"},
      {Fatal::phase_fine,
       {{P::io_timing}},
       "the clock-crossing phase needs a fine step above 7",
       {K::reg, kPhaseSampler},
       "the phase sampler MC 0x180, 0x184/0x188 and the crossing phase MC 0x190 bits 6:4"},
      {Fatal::no_channel,
       {{P::io_timing, "saved-no-ranks"}},
       "no channel is populated",
       kNone,
       "on a resume the saved block's rank masks (word 0 bits 19:16 and 23:20) are both 0"},
      {Fatal::alt_cl4_800,
       {{P::latency, "alt-cl4-rev0"}},
       "alternative tables on host bridge revision 0 with CAS latency 4 at 800 MT/s",
       {K::reg_and_input, "HB 0x08 (host bridge revision)", "alt_mode_select"},
       "input alt_mode_select (2 = alternative tables), HB 0x08 (host bridge revision), the CAS "
       "latency chosen (cas_override, SPD byte 18) and the rate (freq_override)"},
      {Fatal::memory_or_cas,
       {{P::latency, "cas-override-7", "in the latency tables, which have no row for it"},
        {P::dram_init, "", "when building the mode register"}},
       "CAS field above 3: CAS latency above 6",
       {K::input, "", "cas_override"},
       "input cas_override (CL - 2, at most 4); on a resume the saved block's CAS field (word 0 "
       "bits 14:12)",
       d::cas_override},
      {Fatal::rcven_first,
       {{P::rcven, "rcven-late"}},
       "the receive-enable coarse delay would pass 15 while leaving the high region",
       {K::reg, kLaneStatus},
       "the receive-enable lane status CH 0x5CC - 0x10 x lane, bit 6, and the CAS latency (the "
       "search starts at CL + 4 clocks): a lane whose strobe comes late",
       d::rcven},
      {Fatal::rcven_high,
       {{P::rcven, "rcven-stuck-low"}},
       "the receive-enable coarse delay would pass 15 in the confirming step or while crossing "
       "the low region",
       {K::reg, kLaneStatus},
       "the receive-enable lane status CH 0x5CC - 0x10 x lane, bit 6, and the coarse delay CH "
       "0x248 bits 19:16; the strobe (DQS) routing of that lane",
       d::rcven},
      {Fatal::rcven_low,
       {{P::rcven, "rcven-no-preamble"}},
       "the receive-enable coarse delay would go below 0",
       {K::reg, kLaneStatus},
       "the receive-enable lane status CH 0x5CC - 0x10 x lane, bit 6: a lane that never shows "
       "the preamble; the strobe (DQS) routing of that lane",
       d::rcven},
      {Fatal::memory_or_cas,
       {{P::channel_mode, "small-memory"}},
       "less than 256 MB of memory in the two channels",
       kNone,
       "the DIMM sizes (SPD bytes 5 and 31) of every slot"},
      {Fatal::map_request,
       {{P::memory_map, "gfx-9"}},
       "graphics memory or translation table above 8 MB, a PCI hole above 4096 MB, or graphics "
       "memory and translation table together larger than the memory below the low top",
       {K::input, "", "gfx_mem_mb, gtt_mem_mb, pci_hole_mb"},
       "input gfx_mem_mb, gtt_mem_mb (at most 8 each) and pci_hole_mb (at most 4096, 0 = 1024)",
       d::gfx},
      {Fatal::table_index,
       {{P::finish}},
       "a geometry code read back (CH 0x208..0x20B) has no geometry row",
       {K::reg, "CH 0x208..0x20B (geometry bytes read back)"},
       "the geometry bytes CH 0x208..0x20B of channel 0, or of channel 1 when channel 0 is "
       "empty, read back above 9 on a present rank by the rank-mode step"},
      {Fatal::table_index,
       {},
       "internal check: a value has no entry in the table it indexes",
       kNone,
       "every table index is checked and the documented checks keep the indices that inputs can "
       "reach in range: after any other step this stop is a defect of the module (the board "
       "file and its trace show it)"},
  };
  // Moved rather than copied, as each row owns strings and a vector of steps. The elements of
  // sequence are left without useful content and must not be read after this.
  rows.insert(rows.end(), std::make_move_iterator(sequence.begin()),
              std::make_move_iterator(sequence.end()));
  return rows;
}

}  // namespace

std::span<const Stop> stops() {
  // Built on the first call and kept until the program ends; the language makes that first call
  // safe from several threads. The table is const and never grows, so the span and the row
  // pointers that find_stop() returns stay valid.
  static const std::vector<Stop> table = make_stops();
  return table;
}

// The result points into s.after and lives only as long as s, so s should be a row of the table
// and not a temporary copy. A row with an empty step list gives nullptr for each progress code;
// find_stop() handles that case itself.
const StopStep* step_of(const Stop& s, u8 progress) {
  const auto it = std::ranges::find(s.after, progress, &StopStep::progress);
  return it == s.after.end() ? nullptr : &*it;
}

// table_index after the memory frequency step gives the row for that step, and after I/O timing,
// which no row of that code lists, it gives the internal-check row. rate_above_fsb has no row for
// any step, so after a step other than memory_frequency the result is nullptr.
const Stop* find_stop(u8 code, u8 progress) {
  const Stop* any = nullptr;
  for (const Stop& s : stops()) {
    if (s.code != code) continue;
    // An exact step wins at once, wherever the row for any step stands in the table.
    if (step_of(s, progress)) return &s;
    // Only remembered, since a later row may still name the step; the first such row is kept.
    if (s.after.empty() && !any) any = &s;
  }
  return any;
}

std::string condition_at(const Stop& s, u8 progress) {
  const StopStep* step = step_of(s, progress);
  // The pointer is tested before the words are read, so a step the row does not follow gives the
  // plain condition. For frequency index 0 at the clock-ratio step the result is "frequency index
  // 0 when writing the clock-ratio patterns".
  return step && *step->words ? s.condition + " " + step->words : s.condition;
}

}  // namespace tool
