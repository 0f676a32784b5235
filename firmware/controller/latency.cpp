// Latency and population table settings: per populated channel, a word
// chosen by the DIMM population and four registers chosen by the memory
// frequency and the CAS latency, with a second table set for alt_mode.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"

namespace ddr2 {

namespace {

constexpr unsigned kFreqs = 3;
constexpr unsigned kCasRows = 4;   // cas 0 to 3: CL 3 to 6
constexpr unsigned kLatencyRegs = 4;
constexpr unsigned kPopCodes = 16;
constexpr u8 kCasCl4 = 1;

struct LatencyReg {
  ChReg<u32> reg;
  u32 keep;   // bits that survive the read-modify-write
};

// The four table-driven registers, in the order they are written.
constexpr LatencyReg latency_regs[kLatencyRegs] = {
    {{0x298}, 0x0000FFFF},
    {Ch::ctl_29c, 0x00000000},
    {Ch::ctl_260, 0xFFFF3FFF},
    {{0x2C0}, 0xFFFFFFFC},
};

struct LatencyRegs {
  static constexpr ChReg<u16> pop_word{0x298};     // CH, word: low half of the dword
  static constexpr u32 ctl_260_keep = 0xFBF6CFFF;
  static constexpr u32 ctl_260_set = 0x03060C00;
  static constexpr u8 ctl_264_value = 0xFF;
};

// By [freq - 1][cas][register j]: 48 dwords each.
constexpr u32 latency_values[kFreqs][kCasRows][kLatencyRegs] = {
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

constexpr u32 latency_values_alt[kFreqs][kCasRows][kLatencyRegs] = {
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

// Revision-0 host bridge with the alternative tables at CL 4: the four
// registers once more, by freq - 1 for 533 and 667 MT/s. 800 MT/s has no
// such setting and stops.
constexpr u32 cl4_rev0_values[2][kLatencyRegs] = {
    {0x08A00000, 0x00222200, 0x00004000, 0x00000002},
    {0x08B00000, 0x00222200, 0x00004000, 0x00000003},
};

// Low half of CH 0x298, by [population code][freq - 1].
constexpr u16 pop_word_298[kPopCodes][kFreqs] = {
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

void write_latency_regs(u32 c, const u32 (&values)[kLatencyRegs]) {
  for (u32 j = 0; j < kLatencyRegs; ++j) {
    const LatencyReg& r = at(latency_regs, j);
    r.reg.update(c, r.keep, at(values, j));
  }
}

}  // namespace

void program_latency_settings(const MemConfig* cfg) {
  // No register is written for a frequency index 0 or a CAS latency the
  // tables have no row for.
  if (cfg->freq == 0) fatal_stop(Fatal::freq_zero);
  if (cfg->cas >= kCasRows) fatal_stop(Fatal::memory_or_cas);
  const usize column = static_cast<usize>(cfg->freq) - 1;
  const auto& table = cfg->alt_mode != 0 ? latency_values_alt : latency_values;
  const u32(&values)[kLatencyRegs] = at(at(table, column), cfg->cas);

  // Each populated channel.
  for (u32 c = 0; c < kChannels; ++c) {
    if (cfg->rank_mask[c] == 0) continue;
    const u8 p = cfg->dimm_codes[c];
    // The population word.
    LatencyRegs::pop_word.write(c, at(at(pop_word_298, p), column));
    // The four table-driven registers.
    write_latency_regs(c, values);
    // Revision 0 with the alternative tables at CL 4: the registers once more.
    if (cfg->alt_mode != 0 && Hb::revision.read() == 0 && cfg->cas == kCasCl4) {
      if (cfg->freq != FreqIndex::mts_533 && cfg->freq != FreqIndex::mts_667) fatal_stop(Fatal::alt_cl4_800);
      write_latency_regs(c, at(cl4_rev0_values, column));
    }
    // Fixed CH 0x260 fields.
    Ch::ctl_260.update(c, LatencyRegs::ctl_260_keep, LatencyRegs::ctl_260_set);
    // The low byte of CH 0x264 to 0xFF.
    (void)Ch::ctl_264_byte.read(c);
    Ch::ctl_264_byte.write(c, LatencyRegs::ctl_264_value);
  }
}

}  // namespace ddr2
