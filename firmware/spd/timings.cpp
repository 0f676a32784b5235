// Timing derivation: the SPD timing minimums of every present DIMM turned
// into clock counts at the chosen frequency, each the maximum over the DIMMs.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"

namespace ddr2 {

namespace {

// Memory clock period in quarter nanoseconds, by frequency index.
constexpr u8 clock_period_qns[4] = {20, 15, 12, 10};

// A clock-count field: stored value = clocks - offset, from start to largest.
// Requirements in whole nanoseconds are compared with the length of n clocks
// rounded up to a whole nanosecond; those in quarter nanoseconds directly.
enum class Unit : u8 { ns, qns };
struct TimingField {
  u8 start;
  u8 offset;
  u8 largest;
  Unit unit;
  u8 fatal;
};

struct Timing {
  static constexpr TimingField tras{0, 9, 31, Unit::ns, Fatal::spd_tras};
  static constexpr TimingField trp{0, 3, 15, Unit::qns, Fatal::spd_trp};
  static constexpr TimingField trcd{0, 3, 15, Unit::qns, Fatal::spd_trcd};
  static constexpr TimingField twr{3, 0, 15, Unit::qns, Fatal::spd_type};
  static constexpr TimingField trfc{0, 15, 63, Unit::ns, Fatal::spd_trfc};
  static constexpr TimingField twtr{2, 0, 15, Unit::qns, Fatal::spd_twtr};
  static constexpr TimingField trrd{2, 0, 15, Unit::qns, Fatal::spd_type};
  static constexpr TimingField trtp{2, 0, 15, Unit::qns, Fatal::spd_trtp};
};

struct SpdByte {
  static constexpr usize refresh = 12;
  static constexpr usize burst_lengths = 16;
  static constexpr usize trp = 27;
  static constexpr usize trrd = 28;
  static constexpr usize trcd = 29;
  static constexpr usize tras = 30;
  static constexpr usize twr = 36;
  static constexpr usize twtr = 37;
  static constexpr usize trtp = 38;
  static constexpr usize trfc_ext = 40;
  static constexpr usize trfc = 42;
};

struct SpdValue {
  static constexpr u8 refresh_field = 0x7F;
  static constexpr u8 refresh_3_9us = 1;
  static constexpr u8 refresh_7_8us = 2;
  static constexpr u8 burst_8 = 0x08;
  static constexpr u8 trfc_ext_bit = 0x01;
  static constexpr u32 trfc_ext_ns = 256;
};

struct TimingProgress {
  static constexpr u8 tras = 0x11, trp = 0x12, trcd = 0x13, refresh = 0x14, burst = 0x15;
  static constexpr u8 twr = 0x16, trfc = 0x17, twtr = 0x18, trrd = 0x19, trtp = 0x20;
};

constexpr u32 kQnsPerNs = 4;

bool covers(const TimingField& f, u32 period, u8 stored, u32 need) {
  const u32 length = period * (u32{stored} + f.offset);
  if (f.unit == Unit::ns) return need <= (length + kQnsPerNs - 1) / kQnsPerNs;
  return need <= length;
}

// Raises a stored count one by one until it covers the requirement; at its
// largest value without cover the module stops with the field's code.
u8 raise(const TimingField& f, u32 period, u8 stored, u32 need) {
  while (!covers(f, period, stored, need)) {
    if (stored >= f.largest) fatal_stop(f.fatal);
    ++stored;
  }
  return stored;
}

}  // namespace

void derive_timings(const SpdBuffer* spd, MemConfig* cfg) {
  const u32 period = at(clock_period_qns, cfg->freq);

  cfg->tras = Timing::tras.start;
  cfg->trp = Timing::trp.start;
  cfg->trcd = Timing::trcd.start;
  cfg->twr = Timing::twr.start;
  cfg->trfc = Timing::trfc.start;
  cfg->twtr = Timing::twtr.start;
  cfg->trrd = Timing::trrd.start;
  cfg->trtp = Timing::trtp.start;
  cfg->fast_refresh = 0;

  for (u8 d = 0; d < kSlots; ++d) {
    if (cfg->rank_present[2u * d] == 0) continue;
    const auto& b = spd->slot[d].spd;

    // 1.
    post_code(TimingProgress::tras);
    cfg->tras = raise(Timing::tras, period, cfg->tras, at(b, SpdByte::tras));

    // 2.
    post_code(TimingProgress::trp);
    cfg->trp = raise(Timing::trp, period, cfg->trp, at(b, SpdByte::trp));
    if (at(b, SpdByte::trp) == 0) fatal_stop(Fatal::spd_trp);

    // 3. A zero tRCD is accepted.
    post_code(TimingProgress::trcd);
    cfg->trcd = raise(Timing::trcd, period, cfg->trcd, at(b, SpdByte::trcd));

    // 4. Never cleared for a later DIMM.
    post_code(TimingProgress::refresh);
    const u8 refresh = at(b, SpdByte::refresh) & SpdValue::refresh_field;
    if (refresh == SpdValue::refresh_3_9us || refresh == SpdValue::refresh_7_8us)
      cfg->fast_refresh = 1;

    // 5.
    post_code(TimingProgress::burst);
    if ((at(b, SpdByte::burst_lengths) & SpdValue::burst_8) == 0) fatal_stop(Fatal::spd_burst);

    // 6. A zero tWR is accepted.
    post_code(TimingProgress::twr);
    cfg->twr = raise(Timing::twr, period, cfg->twr, at(b, SpdByte::twr));

    // 7. The fractional bits of byte 40 are ignored.
    post_code(TimingProgress::trfc);
    const u32 trfc_ns = at(b, SpdByte::trfc) +
                        ((at(b, SpdByte::trfc_ext) & SpdValue::trfc_ext_bit) != 0 ? SpdValue::trfc_ext_ns : 0);
    cfg->trfc = raise(Timing::trfc, period, cfg->trfc, trfc_ns);

    // 8.
    post_code(TimingProgress::twtr);
    cfg->twtr = raise(Timing::twtr, period, cfg->twtr, at(b, SpdByte::twtr));
    if (at(b, SpdByte::twtr) == 0) fatal_stop(Fatal::spd_twtr);

    // 9.
    post_code(TimingProgress::trrd);
    cfg->trrd = raise(Timing::trrd, period, cfg->trrd, at(b, SpdByte::trrd));
    if (at(b, SpdByte::trrd) == 0) fatal_stop(Fatal::spd_type);

    // 10.
    post_code(TimingProgress::trtp);
    cfg->trtp = raise(Timing::trtp, period, cfg->trtp, at(b, SpdByte::trtp));
    if (at(b, SpdByte::trtp) == 0) fatal_stop(Fatal::spd_trtp);
  }
}

}  // namespace ddr2
