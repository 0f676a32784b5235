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
  static constexpr u32 ras_const = 0x29;
  static constexpr u32 wr_extra = TimingRegs::wr_extra;
  static constexpr u32 rp_const = 0xA0;     // bits 18 and 20 once shifted
  static constexpr u32 rcd_const = 0x468;
  static constexpr u32 rcd_cl_const = 0x546;
  static constexpr u32 cl_extra_258 = TimingRegs::cl_extra;
  static constexpr u16 keep_260 = 0xFC01;
  static constexpr u16 set_260 = 0x0190;
  static constexpr u32 keep_29c = 0xFFF1FFFF;
  static constexpr u32 cl_base_29c = 3;     // CL - 3
  static constexpr u32 keep_24c = 0xFFFE00FF;
  static constexpr u16 const_25e = 0x15F5;
  static constexpr u32 keep_264 = 0xFFC0FFFF;
  static constexpr u32 cl_extra_264 = 9;    // CL + 9
  static constexpr u32 keep_268 = 0xFFC000FF;
  static constexpr u32 keep_244 = 0xFFF7FFFF;  // bit 19 cleared
  static constexpr u32 set_244 = 0x00040000;   // bit 18 set
  static constexpr u16 keep_248 = keep_outside<u16>(Ch::return_clocks);
  static constexpr u8 set_274 = 0x01;
  static constexpr u16 ctl_241_default = 0x0110;
  static constexpr u16 ctl_241_800_fsb1066 = 0x0060;
  static constexpr u16 ctl_241_800 = 0x0050;
  static constexpr u32 keep_bit17 = ~(1u << 17);
  static constexpr u16 low_244 = 0x2310;
  static constexpr u32 keep_265 = 0xFFFFFFE0;
  static constexpr u32 set_269 = 0x000FC000;
  static constexpr u8 done_bit = 0x01;
};

struct ClPattern {
  static constexpr u8 cl_bit16 = 4;         // bit 16 from CL 4
  static constexpr u8 cl_fields = 5;        // bits 15:12 and 11:8 from CL 5
  static constexpr u32 bit16 = 1u << 16;
  static constexpr u32 field = 0xF;
  static constexpr u32 high_shift = 12, low_shift = 8;
};

struct FieldShift {
  static constexpr u32 tras = TimingRegs::tras.shift, wr = TimingRegs::cl_twr.shift;
  static constexpr u32 faw = TimingRegs::faw.shift, four_bank = TimingRegs::four_bank.shift,
                       rp = TimingRegs::trp.shift, rp_bank = TimingRegs::rp_bank.shift;
  static constexpr u32 rcd = TimingRegs::rcd_word.shift, rcd_dword = TimingRegs::rcd_dword.shift,
                       cl_258 = TimingRegs::cl.shift;
  static constexpr u32 cl_29c = 17, cl_264 = 16, refi = 8, fsb_clocks = Ch::return_clocks.shift;
};

constexpr u32 kClExtraForQ = 8;             // CL + 8 memory clocks
constexpr u32 kByte = 0xFF;
constexpr u32 kWord = 0xFFFF;

// tFAW in memory clocks by freq - 1: column 0 for 37.5 ns, column 1 for
// 50 ns. Devices with 2 KB pages (x16 with 10 column bits) need 50 ns; a
// channel pair with such a DIMM anywhere takes column 1.
constexpr u8 faw_clocks[3][2] = {{10, 14}, {13, 17}, {15, 20}};
constexpr usize kFaw37ns = 0;
constexpr usize kFaw50ns = 1;
constexpr u8 kTwoKbPageCols = 10;  // column bits of an x16 device with 2 KB pages

// The 7.8 us refresh interval in memory clocks, by freq - 1.
constexpr u16 refi_clocks[3] = {2080, 2600, 3120};

// Bit 17 of CH 0x244, by [fsb][freq - 1] (FSB 1066, 533, 800, 1333).
constexpr u8 ctl_244_bit17[4][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
static_assert(fsb_period_10ps[0] != 0 && fsb_period_10ps[1] != 0 && fsb_period_10ps[2] != 0 &&
              fsb_period_10ps[3] != 0,
              "every FSB code with a bit-17 row has a period to divide by");
// Every entry is 0: the lookup bounds the FSB code and the column, and the
// bit is written as the cleared bit it always is.
static_assert(values_below(ctl_244_bit17, 1));  // all 0

// Everything written, computed once per call.
struct TimingSet {
  u16 ras_wr, rcd, rp_rfc_b, ctl_241;
  u32 rp_rfc, rcd_cl, cl_29c, cl_pattern, cl_264, refi, fsb_clocks;
};

u8 with_bias(u8 stored, u8 override_byte, u8 bias) {
  return static_cast<u8>(stored + (override_byte != 0 ? TimingBias::overridden : bias));
}

u32 cl_pattern(u8 cl) {
  u32 v = 0;
  if (cl >= ClPattern::cl_bit16) v |= ClPattern::bit16;
  if (cl >= ClPattern::cl_fields) {
    const u32 f = static_cast<u32>(cl - ClPattern::cl_bit16) & ClPattern::field;
    v |= (f << ClPattern::high_shift) | (f << ClPattern::low_shift);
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

  const u32 rp_bank = u32{trp} + eight_bank;
  const u32 rp_rfc = (rp_bank << FieldShift::rp_bank) | trfc;

  TimingSet t{};
  t.ras_wr = static_cast<u16>(((u32{tras} << FieldShift::tras) |
                               ((u32{cl} + twr + TimingValues::wr_extra) << FieldShift::wr) |
                               TimingValues::ras_const) & kWord);
  t.rp_rfc = (faw << FieldShift::faw) | (four_bank_only << FieldShift::four_bank) |
             ((TimingValues::rp_const | trp) << FieldShift::rp) | rp_rfc;
  t.rcd = static_cast<u16>(((u32{trcd} << FieldShift::rcd) | TimingValues::rcd_const) & kWord);
  t.rcd_cl = (u32{trcd} << FieldShift::rcd_dword) |
             ((u32{cl} + TimingValues::cl_extra_258) << FieldShift::cl_258) |
             TimingValues::rcd_cl_const;
  t.rp_rfc_b = static_cast<u16>(rp_rfc & kWord);
  t.cl_29c = static_cast<u32>(static_cast<u8>(cl - TimingValues::cl_base_29c))
             << FieldShift::cl_29c;
  t.cl_pattern = cl_pattern(cl);
  t.cl_264 = (u32{cl} + TimingValues::cl_extra_264) << FieldShift::cl_264;
  t.refi = refi << FieldShift::refi;
  t.fsb_clocks = (q & kByte) << FieldShift::fsb_clocks;
  if (cfg->freq != FreqIndex::mts_800) {
    t.ctl_241 = TimingValues::ctl_241_default;
  } else {
    t.ctl_241 = cfg->fsb == FsbCode::fsb_1066 ? TimingValues::ctl_241_800_fsb1066 : TimingValues::ctl_241_800;
  }
  return t;
}

void program_channel_timings(u32 c, const TimingSet& t) {
  TimingRegs::ras_wr.write(c, t.ras_wr);
  TimingRegs::rp_rfc.write(c, t.rp_rfc);
  TimingRegs::rcd.write(c, t.rcd);
  TimingRegs::rcd_cl.write(c, t.rcd_cl);
  TimingRegs::rp_rfc_b.write(c, t.rp_rfc_b);
  Ch::ctl_260_word.update(c, TimingValues::keep_260, TimingValues::set_260);
  Ch::ctl_29c.update(c, TimingValues::keep_29c, t.cl_29c);
  TimingRegs::cl_pattern.update(c, TimingValues::keep_24c, t.cl_pattern);
  TimingRegs::ctl_25e.write(c, TimingValues::const_25e);
  Ch::ctl_264.update(c, TimingValues::keep_264, t.cl_264);
  Ch::ctl_268.update(c, TimingValues::keep_268, t.refi);
  Ch::ctl_244.update(c, TimingValues::keep_244, TimingValues::set_244);
  Ch::rcven_word.update(c, TimingValues::keep_248, static_cast<u16>(t.fsb_clocks));
  Ch::ctl_274_byte.set(c, TimingValues::set_274);
  Ch::ctl_241_word.write(c, t.ctl_241);
  Ch::ctl_244.keep_only(c, TimingValues::keep_bit17);
  Ch::ctl_244_word.write(c, TimingValues::low_244);
  TimingRegs::ctl_265.keep_only(c, TimingValues::keep_265);
  TimingRegs::ctl_269.set(c, TimingValues::set_269);
}

}  // namespace

void program_dram_timings(const MemInitInput* input, const MemConfig* cfg) {
  const TimingSet t = compute_timings(input, cfg);
  for (u32 c = 0; c < kChannels; ++c) {
    if (cfg->rank_mask[c] != 0) program_channel_timings(c, t);
  }
  // Also when no channel is populated.
  TimingRegs::done.set(TimingValues::done_bit);
}

}  // namespace ddr2
