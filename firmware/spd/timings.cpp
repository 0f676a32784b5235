// Timing derivation: the SPD timing minimums of every present DIMM turned
// into clock counts at the chosen frequency, each the maximum over the DIMMs.
#include "ddr2/module.hpp"
#include "ddr2/limits.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/saved_block.hpp"

namespace ddr2 {

namespace {

// Memory clock period in quarter nanoseconds, by frequency index.
constexpr u8 clock_period_qns[4] = {20, 15, 12, 10};

struct SpdValue {
  static constexpr u8 refresh_field = 0x7F;
  static constexpr u8 refresh_3_9us = 1;
  static constexpr u8 refresh_7_8us = 2;
  static constexpr u8 burst_8 = 0x08;
  static constexpr u8 trfc_ext_bit = 0x01;
  static constexpr u32 trfc_ext_ns = 256;
};

constexpr u32 kQnsPerNs = 4;

const TimingLimit& field(usize row) { return at(timing_limits, row); }

bool covers(const TimingLimit& f, u32 period, u8 stored, u32 need) {
  const u32 length = period * (u32{stored} + f.offset);
  if (f.unit == TimingUnit::ns) return need <= (length + kQnsPerNs - 1) / kQnsPerNs;
  return need <= length;
}

// Raises a stored count one by one until it covers the requirement; at its
// largest value without cover the module stops with the field's code.
u8 raise(const TimingLimit& f, u32 period, u8 stored, u32 need) {
  while (!covers(f, period, stored, need)) {
    if (stored >= f.largest) fatal_stop(f.fatal);
    ++stored;
  }
  return stored;
}

// A step of one DIMM that raises a count, in the order they are taken:
// the row of timing_limits, the progress code shown before it, the
// MemConfig byte it raises, and whether an SPD byte of 0 stops as well. The
// refresh and burst-length checks come between tRCD and tWR.
struct TimingStep {
  u8 row;
  u8 progress;
  u8 cfg_offset;
  bool zero_stops;
  bool refresh_and_burst_first;
};

#define DDR2_STEP(name, zero_stops, refresh_and_burst_first)                                 \
  {                                                                                          \
    Timing::name, Progress::timing_##name,                                                   \
        static_cast<u8>(__builtin_offsetof(MemConfig, name)), zero_stops,                   \
        refresh_and_burst_first                                                              \
  }
constexpr TimingStep timing_steps[] = {
    DDR2_STEP(tras, false, false),
    DDR2_STEP(trp, true, false),
    DDR2_STEP(trcd, false, false),  // a zero tRCD is accepted
    DDR2_STEP(twr, false, true),    // a zero tWR is accepted
    DDR2_STEP(trfc, false, false),
    DDR2_STEP(twtr, true, false),
    DDR2_STEP(trrd, true, false),
    DDR2_STEP(trtp, true, false),
};
#undef DDR2_STEP
constexpr bool steps_name_rows() {
  for (const TimingStep& s : timing_steps)
    if (s.row >= count_of(timing_limits)) return false;
  return true;
}
static_assert(steps_name_rows());

// Every count the derivation can store comes back unchanged from the saved
// block, so a resume programs the timings of the boot that saved it.
constexpr bool fits_saved(usize row, Field saved) { return timing_limits[row].largest <= saved.mask(); }
static_assert(fits_saved(Timing::tras, SavedLayout::tras) && fits_saved(Timing::trp, SavedLayout::trp) &&
              fits_saved(Timing::trcd, SavedLayout::trcd) && fits_saved(Timing::twr, SavedLayout::twr) &&
              fits_saved(Timing::trfc, SavedLayout::trfc) && fits_saved(Timing::twtr, SavedLayout::twtr) &&
              fits_saved(Timing::trrd, SavedLayout::trrd) && fits_saved(Timing::trtp, SavedLayout::trtp));
// And every register field holds its count: tRAS in CH 0x250 bits 15:11,
// tRCD in CH 0x256 bits 15:12, and tRP plus the eight-bank flag of any
// DIMM in CH 0x252 and 0x25B bits 12:9.
static_assert(timing_limits[Timing::tras].max_clocks() <= 31);
static_assert(timing_limits[Timing::trcd].max_clocks() <= 15);
static_assert(timing_limits[Timing::trp].max_clocks() + 1 <= 15);

}  // namespace

void derive_timings(const SpdBuffer* spd, MemConfig* cfg) {
  const u32 period = at(clock_period_qns, cfg->freq);

  cfg->tras = field(Timing::tras).start;
  cfg->trp = field(Timing::trp).start;
  cfg->trcd = field(Timing::trcd).start;
  cfg->twr = field(Timing::twr).start;
  cfg->trfc = field(Timing::trfc).start;
  cfg->twtr = field(Timing::twtr).start;
  cfg->trrd = field(Timing::trrd).start;
  cfg->trtp = field(Timing::trtp).start;
  cfg->fast_refresh = 0;

  for (u8 d = 0; d < kSlots; ++d) {
    if (cfg->rank_present[2u * d] == 0) continue;
    const auto& b = spd->slot[d].spd;

    for (const TimingStep& s : timing_steps) {
      if (s.refresh_and_burst_first) {
        // Never cleared for a later DIMM. The refresh interval programmed
        // is 7.8 us, and the saved block has no room for another: a DIMM
        // that needs 3.9 us is refused rather than refreshed half as often.
        post_code(Progress::timing_refresh);
        const u8 refresh = at(b, SpdByte::refresh) & SpdValue::refresh_field;
        if (refresh == SpdValue::refresh_3_9us || refresh == SpdValue::refresh_7_8us)
          cfg->fast_refresh = 1;
        if (refresh == SpdValue::refresh_3_9us) fatal_stop(Fatal::spd_type);

        // Burst length 8 must be supported.
        post_code(Progress::timing_burst);
        if ((at(b, SpdByte::burst_lengths) & SpdValue::burst_8) == 0) fatal_stop(Fatal::spd_burst);
      }

      // The count, raised to cover this DIMM.
      post_code(s.progress);
      const TimingLimit& f = timing_limits[s.row];  // a row of the table: asserted below
      const u8 spd_value = at(b, f.spd_byte);
      u32 need = spd_value;
      // tRFC: byte 40 bit 0 adds 256 ns; its fractional bits are ignored.
      if (s.row == Timing::trfc && (at(b, SpdByte::trfc_ext) & SpdValue::trfc_ext_bit) != 0)
        need += SpdValue::trfc_ext_ns;
      u8& stored = reinterpret_cast<u8*>(cfg)[s.cfg_offset];
      stored = raise(f, period, stored, need);
      if (s.zero_stops && spd_value == 0) fatal_stop(f.fatal);
    }
  }
}

}  // namespace ddr2
