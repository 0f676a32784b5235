// Timing derivation: the SPD timing minimums of every present DIMM turned
// into clock counts at the chosen frequency, each the maximum over the DIMMs.
#include "ddr2/module.hpp"
#include "ddr2/limits.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"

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

}  // namespace

void derive_timings(const SpdBuffer* spd, MemConfig* cfg) {
  const u32 period = at(clock_period_qns, cfg->freq);

  // tRP shares its four register bits with the eight-bank flag, so an
  // eight-bank DIMM anywhere leaves room for one clock less.
  const u32 trp_largest = u32{field(Timing::trp).largest} - eight_bank_flag(cfg);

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

    // tRAS.
    post_code(Progress::timing_tras);
    cfg->tras = raise(field(Timing::tras), period, cfg->tras, at(b, SpdByte::tras));

    // tRP, within the room the eight-bank flag leaves; an SPD tRP of 0 stops.
    post_code(Progress::timing_trp);
    cfg->trp = raise(field(Timing::trp), period, cfg->trp, at(b, SpdByte::trp));
    if (cfg->trp > trp_largest) fatal_stop(Fatal::spd_trp);
    if (at(b, SpdByte::trp) == 0) fatal_stop(Fatal::spd_trp);

    // A zero tRCD is accepted.
    post_code(Progress::timing_trcd);
    cfg->trcd = raise(field(Timing::trcd), period, cfg->trcd, at(b, SpdByte::trcd));

    // Never cleared for a later DIMM.
    post_code(Progress::timing_refresh);
    const u8 refresh = at(b, SpdByte::refresh) & SpdValue::refresh_field;
    if (refresh == SpdValue::refresh_3_9us || refresh == SpdValue::refresh_7_8us)
      cfg->fast_refresh = 1;

    // Burst length 8 must be supported.
    post_code(Progress::timing_burst);
    if ((at(b, SpdByte::burst_lengths) & SpdValue::burst_8) == 0) fatal_stop(Fatal::spd_burst);

    // A zero tWR is accepted.
    post_code(Progress::timing_twr);
    cfg->twr = raise(field(Timing::twr), period, cfg->twr, at(b, SpdByte::twr));

    // The fractional bits of byte 40 are ignored.
    post_code(Progress::timing_trfc);
    const u32 trfc_ns = at(b, SpdByte::trfc) +
                        ((at(b, SpdByte::trfc_ext) & SpdValue::trfc_ext_bit) != 0 ? SpdValue::trfc_ext_ns : 0);
    cfg->trfc = raise(field(Timing::trfc), period, cfg->trfc, trfc_ns);

    // tWTR; an SPD tWTR of 0 stops.
    post_code(Progress::timing_twtr);
    cfg->twtr = raise(field(Timing::twtr), period, cfg->twtr, at(b, SpdByte::twtr));
    if (at(b, SpdByte::twtr) == 0) fatal_stop(Fatal::spd_twtr);

    // tRRD; an SPD tRRD of 0 stops.
    post_code(Progress::timing_trrd);
    cfg->trrd = raise(field(Timing::trrd), period, cfg->trrd, at(b, SpdByte::trrd));
    if (at(b, SpdByte::trrd) == 0) fatal_stop(Fatal::spd_type);

    // tRTP; an SPD tRTP of 0 stops.
    post_code(Progress::timing_trtp);
    cfg->trtp = raise(field(Timing::trtp), period, cfg->trtp, at(b, SpdByte::trtp));
    if (at(b, SpdByte::trtp) == 0) fatal_stop(Fatal::spd_trtp);
  }
}

}  // namespace ddr2
