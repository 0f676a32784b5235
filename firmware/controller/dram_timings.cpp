// DRAM timing registers: the same timing values into every populated
// channel, from the frequency, the CAS latency and the timing counts of the
// configuration, with the caller's tRCD, tRP, tRAS and tRFC overrides.
#include "ddr2/limits.hpp"
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"
#include "ddr2/timing_registers.hpp"

namespace ddr2 {

namespace {

struct TimingValues {
  static constexpr u32 ras_fixed = 0x29;
  static constexpr u32 wr_extra = TimingRegs::wr_extra;
  static constexpr u32 rcd_fixed = 0x468;
  static constexpr u32 rcd_cl_fixed = 0x546;
  static constexpr u32 cl_extra_258 = TimingRegs::cl_extra;
  static constexpr u32 ctl_260_bits_9_1 = 0xC8;
  static constexpr u32 cl_base_29c = 3;     // CL - 3
  static constexpr u16 ctl_25e_value = 0x15F5;
  static constexpr u32 cl_extra_264 = 9;    // CL + 9
  static constexpr u16 ctl_241_default = 0x0110;
  static constexpr u16 ctl_241_800_fsb1066 = 0x0060;
  static constexpr u16 ctl_241_800 = 0x0050;
  static constexpr u16 ctl_244_low = 0x2310;
};

// The CAS-latency pattern: bit 16 from CL 4, the two nibbles from CL 5.
struct ClPatternFrom {
  static constexpr u8 cl4 = 4;
  static constexpr u8 cl5 = 5;
};

constexpr u32 kClExtraForQ = 8;             // CL + 8 memory clocks
constexpr u32 kByte = 0xFF;

// tFAW in memory clocks by freq - 1: column 0 for 37.5 ns, column 1 for
// 50 ns. Devices with 2 KB pages (x16 with 10 column bits) need 50 ns; a
// channel pair with such a DIMM anywhere takes column 1.
constexpr u8 faw_clocks[][2] = {{10, 14}, {13, 17}, {15, 20}};
static_assert(count_of(faw_clocks) == kServedFreqs);
constexpr usize kFaw37ns = 0;
constexpr usize kFaw50ns = 1;
constexpr u8 kTwoKbPageCols = 10;  // column bits of an x16 device with 2 KB pages

// The 7.8 us refresh interval in memory clocks, by freq - 1.
constexpr u16 refi_clocks[] = {2080, 2600, 3120};
static_assert(count_of(refi_clocks) == kServedFreqs);

// Bit 17 of CH 0x244, by [fsb][freq - 1] (FSB 1066, 533, 800, 1333).
constexpr u8 ctl_244_bit17[][kServedFreqs] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
static_assert(count_of(ctl_244_bit17) == kFsbCodesListed);
static_assert(fsb_period_10ps[0] != 0 && fsb_period_10ps[1] != 0 && fsb_period_10ps[2] != 0 &&
              fsb_period_10ps[3] != 0,
              "every FSB code with a bit-17 row has a period to divide by");
// Every entry is 0: the lookup bounds the FSB code and the column, and the
// bit is written as the cleared bit it always is.
static_assert(values_below(ctl_244_bit17, 1));  // all 0

// Everything written, computed once per call.
struct TimingSet {
  u16 ras_wr, rcd, rp_rfc_low, ctl_241;
  u32 rp_rfc, rcd_cl, cl_29c, cl_pattern, cl_264, refi, fsb_clocks;
};

u8 with_bias(u8 stored, u8 override_byte, u8 bias) {
  return static_cast<u8>(stored + (override_byte != 0 ? TimingBias::overridden : bias));
}

u32 cl_pattern(u8 cl) {
  using P = TimingRegs::ClPattern;
  u32 v = 0;
  if (cl >= ClPatternFrom::cl4) v |= P::cl4.bits();
  if (cl >= ClPatternFrom::cl5) {
    const u32 f = P::low.mask() & static_cast<u32>(cl - ClPatternFrom::cl4);
    v |= P::high.place(f) | P::low.place(f);
  }
  return v;
}

TimingSet compute_timings(const MemInitInput* input, const MemConfig* cfg) {
  const u8 cl = static_cast<u8>(cfg->cas + TimingBias::cas);
  const u8 trcd = with_bias(cfg->trcd, input->trcd_override, TimingBias::trcd);
  const u8 trp = with_bias(cfg->trp, input->trp_override, TimingBias::trp);
  const u8 tras = with_bias(cfg->tras, input->tras_override, TimingBias::tras);
  const u8 trfc = with_bias(cfg->trfc, input->trfc_override, TimingBias::trfc);
  const u8 twr = cfg->twr;

  // DIMM flags over the slots whose first rank is present.
  const u32 eight_bank = eight_bank_flag(cfg);
  bool two_kb_page = false;
  for (u32 d = 0; d < kSlots; ++d) {
    if (cfg->rank_present[2 * d] != 1) continue;
    if (cfg->x16[d] == 1 && cfg->rank_cols[2 * d] == kTwoKbPageCols) two_kb_page = true;
  }
  const u32 four_bank_only = eight_bank ^ 1u;

  const usize column = static_cast<usize>(cfg->freq) - 1;
  const u32 faw = at(at(faw_clocks, column), two_kb_page ? kFaw50ns : kFaw37ns);
  const u32 refi = at(refi_clocks, column);
  (void)at(at(ctl_244_bit17, cfg->fsb), column);

  // CL + 8 memory clocks in whole FSB clocks. The row of the bit-17 table
  // above bounds the FSB code to codes that have a period.
  const u32 q = u32{at(clock_period_10ps, cfg->freq)} * (u32{cl} + kClExtraForQ) /
                at(fsb_period_10ps, cfg->fsb);

  using R = TimingRegs;
  const u32 rp_bank = u32{trp} + eight_bank;
  const u32 rp_rfc = R::RpRfc::rp_bank.place(rp_bank) | R::RpRfc::trfc.place(trfc);

  TimingSet t{};
  t.ras_wr = static_cast<u16>(R::RasWr::tras.place(tras) |
                              R::RasWr::wr.place(u32{cl} + twr + TimingValues::wr_extra) |
                              R::RasWr::fixed.place(TimingValues::ras_fixed));
  t.rp_rfc = R::RpRfc::tfaw.place(faw) | R::RpRfc::four_bank_only.place(four_bank_only) |
             R::RpRfc::bit20.bits() | R::RpRfc::bit18.bits() | R::RpRfc::trp.place(trp) | rp_rfc;
  t.rcd = static_cast<u16>(R::Rcd::trcd.place(trcd) | R::Rcd::fixed.place(TimingValues::rcd_fixed));
  t.rcd_cl = R::RcdCl::trcd.place(trcd) |
             R::RcdCl::cl.place(u32{cl} + TimingValues::cl_extra_258) |
             R::RcdCl::fixed.place(TimingValues::rcd_cl_fixed);
  t.rp_rfc_low = static_cast<u16>(rp_rfc);
  t.cl_29c = Ch::Ctl29c::cl_setting.place(static_cast<u8>(cl - TimingValues::cl_base_29c));
  t.cl_pattern = cl_pattern(cl);
  t.cl_264 = Ch::Ctl264::cl_setting.place(u32{cl} + TimingValues::cl_extra_264);
  t.refi = Ch::Ctl268::refi.place(refi);
  t.fsb_clocks = Ch::ReadReturn::clocks.place(q & kByte);
  if (cfg->freq != FreqIndex::mts_800) {
    t.ctl_241 = TimingValues::ctl_241_default;
  } else {
    t.ctl_241 = cfg->fsb == FsbCode::fsb_1066 ? TimingValues::ctl_241_800_fsb1066 : TimingValues::ctl_241_800;
  }
  return t;
}

void program_channel_timings(u32 c, const TimingSet& t) {
  using R = TimingRegs;
  R::ras_wr.write(c, t.ras_wr);
  R::rp_rfc.write(c, t.rp_rfc);
  R::rcd.write(c, t.rcd);
  R::rcd_cl.write(c, t.rcd_cl);
  R::rp_rfc_low.write(c, t.rp_rfc_low);
  Ch::ctl_260_word.update(c, Ch::Ctl260Word::bits_9_1.to(TimingValues::ctl_260_bits_9_1));
  Ch::ctl_29c.update(c, Ch::Ctl29c::cl_setting.in_place(t.cl_29c));
  R::cl_pattern.update(c, R::ClPattern::pattern.in_place(t.cl_pattern));
  R::ctl_25e.write(c, TimingValues::ctl_25e_value);
  Ch::ctl_264.update(c, Ch::Ctl264::cl_setting.in_place(t.cl_264));
  Ch::ctl_268.update(c, Ch::Ctl268::refi.in_place(t.refi));
  Ch::ctl_244.update(c, Ch::Ctl244::bit19.zeros() | Ch::Ctl244::bit18.ones());
  Ch::rcven_word.update(c, Ch::ReadReturn::clocks.in_place(static_cast<u16>(t.fsb_clocks)));
  Ch::ctl_274_byte.set(c, Ch::Ctl274Byte::read_return);
  Ch::ctl_241_word.write(c, t.ctl_241);
  Ch::ctl_244.clear(c, Ch::Ctl244::bit17);
  Ch::ctl_244_word.write(c, TimingValues::ctl_244_low);
  R::ctl_265.clear(c, R::Ctl265::bits_4_0);
  R::ctl_269.set(c, R::Ctl269::bits_19_14);
}

}  // namespace

void program_dram_timings(const MemInitInput* input, const MemConfig* cfg) {
  const TimingSet t = compute_timings(input, cfg);
  for (u32 c = 0; c < kChannels; ++c) {
    if (cfg->rank_mask[c] != 0) program_channel_timings(c, t);
  }
  // Also when no channel is populated.
  TimingRegs::done.set(TimingRegs::Done::all_written);
}

}  // namespace ddr2
