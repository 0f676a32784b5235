// Memory frequency and clock-ratio setup: the frequency field of the
// controller, the per-channel clock-ratio pattern registers and the
// frequency-dependent bits, all chosen by the pair (fsb, freq).
#include "ddr2/distinct.hpp"
#include "ddr2/frequency_registers.hpp"
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"

namespace ddr2 {

namespace {

constexpr u8 kHighestServedFreq = 3;  // the last frequency index the ratio rows serve
constexpr unsigned kPatterns = 4;

// One row per (fsb, freq): the pattern registers A0..A3 and B0..B3,
// MC 0xC04, MC 0x1FA bits 2:0 and MC 0x1F8.
struct RatioRow {
  u32 a[kPatterns];
  u32 b[kPatterns];
  u32 mc_c04;
  u8 mc_1fa;
  u16 mc_1f8;
};

// Indexed [fsb][freq - 1]. FSB 533 cannot carry 667 or 800 MT/s: those rows
// hold all-ones patterns and zeros, and set_memory_frequency refuses them.
constexpr u32 kNone = 0xFFFFFFFF;
constexpr RatioRow ratio_settings[][kServedFreqs] = {
    {
        // FSB 1066
        {{0, 0, 0, 0}, {0x04080102, 0x08010204, 0, 0x08020000}, 0x0F0F0F0F, 1, 0x9A01},
        {{0, 0, 0, 0x10000000}, {0x04080102, 0x10010208, 0x00000400, 0x40800208}, 0x0F0F0F0F, 6,
         0x6320},
        {{0, 0, 0, 0}, {0x01020000, 0x04010000, 0x00020000, 0x04080200}, 0x03030303, 6, 0x6320},
    },
    {
        // FSB 533
        {{0, 0, 0, 0}, {0x00020001, 0x01040000, 0x08020000, 0x08010204}, 0x03030505, 1, 0x9A01},
        {{kNone, kNone, kNone, kNone}, {kNone, kNone, kNone, kNone}, 0, 0, 0},
        {{kNone, kNone, kNone, kNone}, {kNone, kNone, kNone, kNone}, 0, 0, 0},
    },
    {
        // FSB 800
        {{0, 0, 0, 0}, {0x00040102, 0x08010400, 0x00020000, 0x04020000}, 0x07070707, 1, 0x9E01},
        {{0x02000000, 0, 0, 0x10000000}, {0x00040001, 0x10020800, 0x01000400, 0x20010204},
         0x07070D0B, 6, 0x6320},
        {{0, 0, 0, 0}, {0x00020001, 0x08020000, 0x01040000, 0x08010204}, 0x03030505, 6, 0x6B20},
    },
};
static_assert(count_of(ratio_settings) == kFsbCodes);

// Per-frequency bits, by freq - 1: CH 0x5F8 bit 1 and CH 0x5D0 bit 31.
constexpr u8 dll_bit_by_freq[] = {1, 0, 1};
static_assert(count_of(dll_bit_by_freq) == kServedFreqs);
static_assert(values_below(dll_bit_by_freq, Ch::DllCtl::ratio.mask() + 1));
constexpr u8 io_bit_by_freq[] = {1, 1, 1};
static_assert(count_of(io_bit_by_freq) == kServedFreqs);

// The table as stored: its dwords hold few distinct values, each kept once;
// a stored row holds the number of each of its dwords.
constexpr unsigned kRatioFsbs = 3, kRatioFreqs = 3;
constexpr unsigned kRowDwords = 2 * kPatterns + 1;  // A0..A3, B0..B3, MC 0xC04

struct RatioDwords {
  u32 dword[kRatioFsbs * kRatioFreqs * kRowDwords];
};
constexpr u32 row_dword(const RatioRow& r, unsigned k) {
  return k < kPatterns ? r.a[k] : k < 2 * kPatterns ? r.b[k - kPatterns] : r.mc_c04;
}
constexpr RatioDwords ratio_dwords = [] {
  RatioDwords d{};
  for (unsigned f = 0; f < kRatioFsbs; ++f)
    for (unsigned q = 0; q < kRatioFreqs; ++q)
      for (unsigned k = 0; k < kRowDwords; ++k)
        d.dword[(f * kRatioFreqs + q) * kRowDwords + k] = row_dword(ratio_settings[f][q], k);
  return d;
}();
constexpr usize kRatioValues = distinct_count(ratio_dwords.dword);
constexpr auto ratio_values = distinct_values<kRatioValues>(ratio_dwords.dword);

struct StoredRatioRow {
  u8 dword[kRowDwords];  // numbers of A0..A3, B0..B3 and MC 0xC04 in ratio_values
  u8 mc_1fa;
  u16 mc_1f8;
};
struct StoredRatioRows {
  StoredRatioRow row[kRatioFsbs][kRatioFreqs];
};
constexpr StoredRatioRows stored_ratio_rows = [] {
  StoredRatioRows s{};
  for (unsigned f = 0; f < kRatioFsbs; ++f)
    for (unsigned q = 0; q < kRatioFreqs; ++q) {
      const RatioRow& r = ratio_settings[f][q];
      for (unsigned k = 0; k < kRowDwords; ++k)
        s.row[f][q].dword[k] = static_cast<u8>(ratio_values.number_of(row_dword(r, k)));
      s.row[f][q].mc_1fa = r.mc_1fa;
      s.row[f][q].mc_1f8 = r.mc_1f8;
    }
  return s;
}();

// A dword of a stored row: its numbers are the table's own and all below
// the count of values (the proof below reads through every one of them).
constexpr u32 dword_of(const StoredRatioRow& r, unsigned k) { return ratio_values.value[r.dword[k]]; }

// Every cell of the table as written comes back out of the stored rows.
constexpr bool packing_keeps_every_row() {
  for (unsigned f = 0; f < kRatioFsbs; ++f)
    for (unsigned q = 0; q < kRatioFreqs; ++q) {
      const StoredRatioRow& s = stored_ratio_rows.row[f][q];
      const RatioRow& r = ratio_settings[f][q];
      for (unsigned k = 0; k < kRowDwords; ++k)
        if (dword_of(s, k) != row_dword(r, k)) return false;
      if (s.mc_1fa != r.mc_1fa || s.mc_1f8 != r.mc_1f8) return false;
    }
  return true;
}
static_assert(packing_keeps_every_row());
// Every frequency select fits its field: it is written without a mask.
constexpr bool selects_fit() {
  for (const auto& fsb_rows : ratio_settings)
    for (const RatioRow& r : fsb_rows)
      if (r.mc_1fa > FreqRegs::FreqSel::select.mask()) return false;
  return true;
}
static_assert(selects_fit());

// The ratio row of the configuration; an FSB code or frequency index outside
// the table stops instead of landing in a neighbouring row.
const StoredRatioRow& ratio_row(const MemConfig* cfg) {
  return at(at(stored_ratio_rows.row, cfg->fsb), static_cast<usize>(cfg->freq) - 1);
}

}  // namespace

void set_memory_frequency(MemConfig* cfg) {
  // The rate of the frequency requested.
  const u16 rate = at(data_rate_mts, cfg->freq);

  // The frequency field, with its enable bit.
  Mc::freq_ctl.update(Mc::FreqCtl::freq.to(cfg->freq) | Mc::FreqCtl::enable.ones());

  // Adopt the frequency the controller took.
  const u8 requested = cfg->freq;
  const u32 taken = Mc::freq_ctl.read();
  if (Mc::FreqCtl::freq.get(taken) != cfg->freq) {
    const u32 again = Mc::freq_ctl.read();
    cfg->freq = static_cast<u8>(Mc::FreqCtl::freq.get(again));
  }

  // The memory may not run faster than the FSB.
  const u16 fsb_rate = at(fsb_rate_mts, cfg->fsb);
  if (rate > fsb_rate) fatal_stop(Fatal::rate_above_fsb);

  // An adopted frequency: an index no ratio row serves is an internal stop,
  // and any other rate than the one asked for stops like a rate the DIMMs
  // cannot take. A faster one runs them faster than the timings were
  // derived for (that also covers an adopted rate above the FSB's, the
  // requested one having passed that check). A slower one would serve this
  // boot, but leaves the controller at a clock the configuration does not
  // name: a warm start keeps that clock and programs the timings of the
  // rate its SPD analysis asks for, the refresh interval of 800 MT/s at
  // 533 MT/s among them. An adopted 0 is left to the ratio step's own stop.
  if (cfg->freq != requested && cfg->freq != 0) {
    if (cfg->freq > kHighestServedFreq) fatal_stop(Fatal::table_index);
    fatal_stop(Fatal::rate_above_fsb);
  }
}

void program_clock_ratio(const MemConfig* cfg) {
  // No ratio row for frequency index 0.
  if (cfg->freq == 0) fatal_stop(Fatal::freq_zero);

  // The ratio row of (fsb, freq).
  const StoredRatioRow& row = ratio_row(cfg);

  // Pattern registers in register order, each value to both channels.
  for (u32 i = 0; i < kPatterns; ++i) {
    const ChReg<u32> a = FreqRegs::pattern_a(i);
    const ChReg<u32> b = FreqRegs::pattern_b(i);
    for (u32 c = 0; c < kChannels; ++c) a.write(c, dword_of(row, i));
    for (u32 c = 0; c < kChannels; ++c) b.write(c, dword_of(row, kPatterns + i));
  }

  // The clock-ratio control word.
  FreqRegs::ratio_ctl.write(dword_of(row, 2 * kPatterns));

  // Bit 0 only for 533 MT/s on the 1066 FSB.
  const bool mode = cfg->fsb == FsbCode::fsb_1066 && cfg->freq == FreqIndex::mts_533;
  FreqRegs::ratio_mode.update(FreqRegs::RatioMode::mode.to(mode ? 1 : 0));

  // Enable the new ratio.
  FreqRegs::ratio_enable.set(FreqRegs::RatioEnable::enable);
}

void program_frequency_settings(const MemConfig* cfg) {
  // No settings for frequency index 0.
  if (cfg->freq == 0) fatal_stop(Fatal::freq_zero);

  // The row and the per-frequency bits.
  const StoredRatioRow& row = ratio_row(cfg);
  const usize column = static_cast<usize>(cfg->freq) - 1;
  const u8 dll_bit = at(dll_bit_by_freq, column);

  // The frequency select field and the frequency timing word.
  FreqRegs::freq_sel.update(FreqRegs::FreqSel::select.to_placed(row.mc_1fa));
  Mc::freq_timing.write(row.mc_1f8);

  // CH 0x5F8 bit 1 of both channels.
  for (u32 c = 0; c < kChannels; ++c)
    Ch::dll_ctl.update(c, Ch::DllCtl::ratio.to_placed(dll_bit));

  // CH 0x5D0 bit 31 of both channels: 1 at every frequency, so set in place.
  static_assert(values_equal(io_bit_by_freq, 1));
  for (u32 c = 0; c < kChannels; ++c) Ch::io_5d0.set(c, Ch::Io5d0::bit31);

  // At 800 MT/s, CH 0x5D0 bits 29:9 as well.
  if (cfg->freq == FreqIndex::mts_800) {
    for (u32 c = 0; c < kChannels; ++c) Ch::io_5d0.set(c, Ch::Io5d0::bits_29_9);
  }
}

}  // namespace ddr2
