// Latency and population table settings: per populated channel, a word
// chosen by the DIMM population and four registers chosen by the memory
// frequency and the CAS latency, with a second table set for alt_mode.
#include "ddr2/distinct.hpp"
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"

namespace ddr2 {

namespace {

constexpr unsigned kCasRows = 4;   // cas 0 to 3: CL 3 to 6
constexpr unsigned kLatencyRegs = 4;
constexpr unsigned kPopCodes = 16;
constexpr u8 kCasCl4 = 1;

// The registers of the latency tables besides CH 0x29C and CH 0x260, whose
// meaning is not known beyond the fields the tables write.
struct LatencyRegs {
  struct R298 : ChFields<u32, R298> {
    static constexpr F<16, 16> bits_31_16{};
  };
  static constexpr R298 r298{0x298};
  static constexpr ChReg<u16> pop_word{0x298};  // the population word: the low half
  struct R2c0 : ChFields<u32, R2c0> {
    static constexpr F<0, 2> bits_1_0{};
  };
  static constexpr R2c0 r2c0{0x2C0};
  static constexpr u8 ctl_264_value = 0xFF;
};

// A register of the tables and the field of it they write, as one of the
// list: the register's own field, taken where the list is made.
struct TableReg : ChFields<u32, TableReg> {};
struct LatencyReg {
  TableReg reg;
  TableReg::Fields kept;  // the bits outside the field, which the update keeps
};
template <class R, u8 S, u8 W>
consteval LatencyReg latency_reg(const R& reg, RegField<R, u32, S, W> field) {
  return {{reg.offset}, TableReg::Fields::of_table(static_cast<u32>(~field.bits()))};
}

// The four table-driven registers, in the order they are written.
constexpr LatencyReg latency_regs[kLatencyRegs] = {
    latency_reg(LatencyRegs::r298, LatencyRegs::R298::bits_31_16),
    latency_reg(Ch::ctl_29c, Ch::Ctl29c::whole),
    latency_reg(Ch::ctl_260, Ch::Ctl260::bits_15_14),
    latency_reg(LatencyRegs::r2c0, LatencyRegs::R2c0::bits_1_0),
};

// By [freq - 1][cas][register j]: 48 dwords each.
constexpr u32 latency_values[][kCasRows][kLatencyRegs] = {
    {
        // 533 MT/s
        {0x00000000, 0x00000000, 0x00000000, 0x00000000},
        {0x10A00000, 0x00222200, 0x00000000, 0x00000003},
        {0x10A00000, 0x00342200, 0x00000000, 0x00000000},
        {0x19300000, 0x00462200, 0x00000000, 0x00000000},
    },
    {
        // 667 MT/s
        {0x00000000, 0x00000000, 0x00000000, 0x00000000},
        {0x10B00000, 0x00222200, 0x00000000, 0x00000003},
        {0x10B00000, 0x00342200, 0x00000000, 0x00000000},
        {0x19300000, 0x00462200, 0x00000000, 0x00000000},
    },
    {
        // 800 MT/s
        {0x00000000, 0x00000000, 0x00000000, 0x00000000},
        {0x10B00000, 0x00222200, 0x00004000, 0x00000003},
        {0x10B00000, 0x00342200, 0x00000000, 0x00000000},
        {0x19300000, 0x00462200, 0x00000000, 0x00000000},
    },
};
static_assert(count_of(latency_values) == kServedFreqs);

constexpr u32 latency_values_alt[][kCasRows][kLatencyRegs] = {
    {
        // 533 MT/s
        {0x00000000, 0x00000000, 0x00000000, 0x00000000},
        {0x10A00000, 0x00222200, 0x00004000, 0x00000003},
        {0x10A00000, 0x00342200, 0x00000000, 0x00000000},
        {0x19300000, 0x00462200, 0x00000000, 0x00000000},
    },
    {
        // 667 MT/s
        {0x00000000, 0x00000000, 0x00000000, 0x00000000},
        {0x10B00000, 0x00222200, 0x00004000, 0x00000003},
        {0x10B00000, 0x00342200, 0x00000000, 0x00000003},
        {0x19300000, 0x00462200, 0x00000000, 0x00000000},
    },
    {
        // 800 MT/s
        {0x00000000, 0x00000000, 0x00000000, 0x00000000},
        {0x10B00000, 0x00222200, 0x00004000, 0x00000003},
        {0x10B00000, 0x00342200, 0x00000000, 0x00000003},
        {0x19300000, 0x00462200, 0x00000000, 0x00000000},
    },
};
static_assert(count_of(latency_values_alt) == kServedFreqs);

// Revision-0 host bridge with the alternative tables at CL 4: the four
// registers once more, by freq - 1 for 533 and 667 MT/s. 800 MT/s has no
// such setting and stops.
constexpr u32 cl4_rev0_values[2][kLatencyRegs] = {
    {0x08A00000, 0x00222200, 0x00004000, 0x00000002},
    {0x08B00000, 0x00222200, 0x00004000, 0x00000003},
};

// Low half of CH 0x298, by [population code][freq - 1].
constexpr u16 pop_word_298[][kServedFreqs] = {
    {0x0000, 0x0000, 0x0000},  // code 0
    {0x0001, 0x0001, 0x0001},  // code 1
    {0x0001, 0x0001, 0x0001},  // code 2
    {0x0001, 0x0001, 0x0001},  // code 3
    {0x0040, 0x0040, 0x0040},  // code 4
    {0x1414, 0x1414, 0x1414},  // code 5
    {0x1435, 0x1414, 0x1414},  // code 6
    {0x1414, 0x1414, 0x1414},  // code 7
    {0x0040, 0x0040, 0x0040},  // code 8
    {0x145C, 0x1414, 0x1414},  // code 9
    {0x143C, 0x1414, 0x1414},  // code 10
    {0x145C, 0x1414, 0x1414},  // code 11
    {0x0040, 0x0040, 0x0040},  // code 12
    {0x1414, 0x1414, 0x1414},  // code 13
    {0x1435, 0x1414, 0x1414},  // code 14
    {0x1414, 0x1414, 0x1414},  // code 15
};
static_assert(count_of(pop_word_298) == kPopCodes);

// ---- the tables as stored --------------------------------------------------
// The three register tables hold few distinct rows of four values, and the
// population words few distinct words: each is stored once, and every cell
// as the number of its row or word. A row keeps each value in 16 bits,
// moved down by its register's shift: the values have no bits outside them
// (the proof below would fail otherwise).
constexpr u8 kStoredShift[kLatencyRegs] = {16, 8, 0, 0};

struct LatencyRow {
  u16 word[kLatencyRegs];
  constexpr u32 value(usize j) const { return u32{word[j]} << kStoredShift[j]; }
  constexpr bool operator==(const LatencyRow&) const = default;
};
constexpr LatencyRow stored_row(const u32 (&values)[kLatencyRegs]) {
  LatencyRow r{};
  for (usize j = 0; j < kLatencyRegs; ++j) r.word[j] = static_cast<u16>(values[j] >> kStoredShift[j]);
  return r;
}

template <usize N>
struct LatencyRows {
  LatencyRow row[N];
};

constexpr LatencyRows<kServedFreqs * kCasRows> rows_of(const u32 (&t)[kServedFreqs][kCasRows][kLatencyRegs]) {
  LatencyRows<kServedFreqs * kCasRows> r{};
  for (usize f = 0; f < kServedFreqs; ++f)
    for (usize cas = 0; cas < kCasRows; ++cas)
      r.row[f * kCasRows + cas] = stored_row(t[f][cas]);
  return r;
}
constexpr LatencyRows<2> rows_of(const u32 (&t)[2][kLatencyRegs]) {
  LatencyRows<2> r{};
  for (usize f = 0; f < 2; ++f) r.row[f] = stored_row(t[f]);
  return r;
}

constexpr auto normal_rows = rows_of(latency_values);
constexpr auto alt_rows = rows_of(latency_values_alt);
constexpr auto cl4_rows = rows_of(cl4_rev0_values);
constexpr usize kLatencyRows = distinct_count(normal_rows.row, alt_rows.row, cl4_rows.row);
constexpr auto latency_rows = distinct_values<kLatencyRows>(normal_rows.row, alt_rows.row, cl4_rows.row);

// The number of each cell's row, by [alt_mode][freq - 1][cas], and of the
// revision-0 rows by freq - 1.
struct LatencyNumbers {
  u8 table[2][kServedFreqs][kCasRows];
  u8 cl4_rev0[2];
};
constexpr LatencyNumbers latency_numbers = [] {
  LatencyNumbers n{};
  for (usize f = 0; f < kServedFreqs; ++f)
    for (usize cas = 0; cas < kCasRows; ++cas) {
      n.table[0][f][cas] = static_cast<u8>(latency_rows.number_of(normal_rows.row[f * kCasRows + cas]));
      n.table[1][f][cas] = static_cast<u8>(latency_rows.number_of(alt_rows.row[f * kCasRows + cas]));
    }
  for (usize f = 0; f < 2; ++f) n.cl4_rev0[f] = static_cast<u8>(latency_rows.number_of(cl4_rows.row[f]));
  return n;
}();

struct PopWords {
  u16 word[kPopCodes * kServedFreqs];
};
constexpr PopWords pop_word_cells = [] {
  PopWords w{};
  for (usize p = 0; p < kPopCodes; ++p)
    for (usize f = 0; f < kServedFreqs; ++f) w.word[p * kServedFreqs + f] = pop_word_298[p][f];
  return w;
}();
constexpr usize kPopWords = distinct_count(pop_word_cells.word);
constexpr auto pop_words = distinct_values<kPopWords>(pop_word_cells.word);

// The number of each population word, by [population code][freq - 1].
struct PopWordNumbers {
  u8 number[kPopCodes][kServedFreqs];
};
constexpr PopWordNumbers pop_word_numbers = [] {
  PopWordNumbers n{};
  for (usize p = 0; p < kPopCodes; ++p)
    for (usize f = 0; f < kServedFreqs; ++f) n.number[p][f] = static_cast<u8>(pop_words.number_of(pop_word_298[p][f]));
  return n;
}();

// The row of the tables and the population word. The numbers are the
// stored tables' own, all below the count of rows and words (the proof
// below reads through every one of them, and a number past the end would
// fail it), so only the indexes from the configuration are checked.
constexpr const LatencyRow& latency_row(bool alt, usize column, usize cas) {
  return latency_rows.value[at(at(latency_numbers.table[alt ? 1 : 0], column), cas)];
}
constexpr const LatencyRow& cl4_rev0_row(usize column) {
  return latency_rows.value[at(latency_numbers.cl4_rev0, column)];
}
constexpr u16 pop_word(usize code, usize column) {
  return pop_words.value[at(at(pop_word_numbers.number, code), column)];
}

// Looking every cell up again gives the tables as written.
constexpr bool packing_keeps_every_cell() {
  for (usize f = 0; f < kServedFreqs; ++f) {
    for (usize cas = 0; cas < kCasRows; ++cas)
      for (usize j = 0; j < kLatencyRegs; ++j)
        if (latency_row(false, f, cas).value(j) != latency_values[f][cas][j] ||
            latency_row(true, f, cas).value(j) != latency_values_alt[f][cas][j])
          return false;
    for (usize p = 0; p < kPopCodes; ++p)
      if (pop_word(p, f) != pop_word_298[p][f]) return false;
  }
  for (usize f = 0; f < 2; ++f)
    for (usize j = 0; j < kLatencyRegs; ++j)
      if (cl4_rev0_row(f).value(j) != cl4_rev0_values[f][j]) return false;
  return true;
}
static_assert(packing_keeps_every_cell());

void write_latency_regs(u32 c, const LatencyRow& values) {
  for (u32 j = 0; j < kLatencyRegs; ++j) {
    const LatencyReg& r = at(latency_regs, j);
    r.reg.update(c, r.kept.keeping(values.value(j)));
  }
}

}  // namespace

void program_latency_settings(const MemConfig* cfg) {
  // No register is written for a frequency index 0 or a CAS latency the
  // tables have no row for.
  if (cfg->freq == 0) fatal_stop(Fatal::freq_zero);
  if (cfg->cas >= kCasRows) fatal_stop(Fatal::memory_or_cas);
  const usize column = static_cast<usize>(cfg->freq) - 1;
  const LatencyRow& values = latency_row(cfg->alt_mode != 0, column, cfg->cas);

  // Each populated channel.
  for (u32 c = 0; c < kChannels; ++c) {
    if (cfg->rank_mask[c] == 0) continue;
    const u8 p = cfg->dimm_codes[c];
    // The population word.
    LatencyRegs::pop_word.write(c, pop_word(p, column));
    // The four table-driven registers.
    write_latency_regs(c, values);
    // Revision 0 with the alternative tables at CL 4: the registers once more.
    if (cfg->alt_mode != 0 && Hb::revision.read() == 0 && cfg->cas == kCasCl4) {
      if (cfg->freq != FreqIndex::mts_533 && cfg->freq != FreqIndex::mts_667) fatal_stop(Fatal::alt_cl4_800);
      write_latency_regs(c, cl4_rev0_row(column));
    }
    // Fixed CH 0x260 fields.
    using C = Ch::Ctl260;
    Ch::ctl_260.update(c, C::bits_26_24.to(3) | C::bits_19_16.to(6) | C::bits_13_10.to(3));
    // The low byte of CH 0x264 to 0xFF.
    (void)Ch::ctl_264_byte.read(c);
    Ch::ctl_264_byte.write(c, LatencyRegs::ctl_264_value);
  }
}

}  // namespace ddr2
