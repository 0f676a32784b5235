// The DRAM initialisation command sequence: every present rank is taken
// through the DDR2 power-up sequence. A command is selected in the channel's
// command register and issued by a dword read inside the rank; mode-register
// values travel in the address bits of that read (DRAM address bit An at
// system address bit n + 3).
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"

namespace ddr2 {

namespace {

// Command bytes for CH 0x271, in the command field's place (bits 5:4 bank
// select, bits 3:1 command); bits 7, 6 and 0 of the register are kept.
struct DramCommand {
  static constexpr u8 nop = 0x02;
  static constexpr u8 precharge_all = 0x04;
  static constexpr u8 mode_register_set = 0x06;
  static constexpr u8 refresh = 0x0C;
  static constexpr u8 emrs1 = 0x18;
  static constexpr u8 emrs2 = 0x28;
  static constexpr u8 emrs3 = 0x38;
};
static_assert(((DramCommand::nop | DramCommand::precharge_all | DramCommand::mode_register_set |
                DramCommand::refresh | DramCommand::emrs1 | DramCommand::emrs2 | DramCommand::emrs3) &
               ~Ch::Command::code.bits()) == 0,
              "every command byte lies in the command field");

// Mode-register set offsets (mode-register value shifted left by 3).
struct ModeOffset {
  static constexpr u32 fixed = 0x858;          // burst length 8, interleaved, DLL reset
  static constexpr u32 dll_reset = 0x800;      // A8
  static constexpr u32 twr_shift = 12;         // write recovery - 1 in A11:A9
  static constexpr u32 ocd_default = 0x1C00;   // EMRS(1) A9:A7 all set
};

// CAS latency 3 to 6 in A6:A4, by cas.
constexpr u16 mrs_cas_part[4] = {0x180, 0x200, 0x280, 0x300};
constexpr u8 kMaxCas = 3;

// Rank layout during initialisation.
struct RankLayout {
  static constexpr u32 ranks_per_dimm = 2;
  static constexpr u32 group_divisor = 2;      // frequency group = freq / 2
};

// EMRS(1) offsets (on-die termination only): by frequency group (0 for
// 533 MT/s, 1 for 667 and 800 MT/s), the channel's dimm_codes byte and the
// rank within the channel. 0x20 = 75 ohm, 0x200 = 150 ohm, 0x220 = 50 ohm.
constexpr u16 emrs1_values[2][16][4] = {
    {
        {0, 0, 0, 0},                  // code 0x0: empty
        {0x20, 0, 0, 0},               // code 0x1: single-rank x8, empty
        {0x20, 0x20, 0, 0},            // code 0x2: dual-rank x8, empty
        {0x20, 0, 0, 0},               // code 0x3: single-rank x16, empty
        {0, 0, 0x20, 0},               // code 0x4: empty, single-rank x8
        {0x20, 0, 0x20, 0},            // code 0x5: single-rank x8, single-rank x8
        {0x200, 0x200, 0x20, 0},       // code 0x6: dual-rank x8, single-rank x8
        {0x20, 0, 0x20, 0},            // code 0x7: single-rank x16, single-rank x8
        {0, 0, 0x20, 0x20},            // code 0x8: empty, dual-rank x8
        {0x20, 0, 0x200, 0x200},       // code 0x9: single-rank x8, dual-rank x8
        {0x20, 0x20, 0x20, 0x20},      // code 0xA: dual-rank x8, dual-rank x8
        {0x20, 0, 0x200, 0x200},       // code 0xB: single-rank x16, dual-rank x8
        {0, 0, 0x20, 0},               // code 0xC: empty, single-rank x16
        {0x20, 0, 0x20, 0},            // code 0xD: single-rank x8, single-rank x16
        {0x200, 0x200, 0x20, 0},       // code 0xE: dual-rank x8, single-rank x16
        {0x20, 0, 0x20, 0},            // code 0xF: single-rank x16, single-rank x16
    },
    {
        {0, 0, 0, 0},                  // code 0x0: empty
        {0x20, 0, 0, 0},               // code 0x1: single-rank x8, empty
        {0x20, 0x20, 0, 0},            // code 0x2: dual-rank x8, empty
        {0x20, 0, 0, 0},               // code 0x3: single-rank x16, empty
        {0, 0, 0x20, 0},               // code 0x4: empty, single-rank x8
        {0x220, 0, 0x220, 0},          // code 0x5: single-rank x8, single-rank x8
        {0x220, 0x220, 0x220, 0},      // code 0x6: dual-rank x8, single-rank x8
        {0x220, 0, 0x220, 0},          // code 0x7: single-rank x16, single-rank x8
        {0, 0, 0x20, 0x20},            // code 0x8: empty, dual-rank x8
        {0x220, 0, 0x220, 0x220},      // code 0x9: single-rank x8, dual-rank x8
        {0x220, 0x220, 0x220, 0x220},  // code 0xA: dual-rank x8, dual-rank x8
        {0x220, 0, 0x220, 0x220},      // code 0xB: single-rank x16, dual-rank x8
        {0, 0, 0x20, 0},               // code 0xC: empty, single-rank x16
        {0x220, 0, 0x220, 0},          // code 0xD: single-rank x8, single-rank x16
        {0x220, 0x220, 0x220, 0},      // code 0xE: dual-rank x8, single-rank x16
        {0x220, 0, 0x220, 0},          // code 0xF: single-rank x16, single-rank x16
    },
};
static_assert(sizeof(emrs1_values) == 128 * sizeof(u16));

// The table as stored: each offset is a choice of two address bits, A2
// (0x20) and A6 (0x200), so the four ranks of a code fit in one byte, rank
// i in bits 2i (A2) and 2i + 1 (A6).
constexpr unsigned kInitRanks = 4;
struct Emrs1Bit {
  static constexpr u32 a2 = 0x20, a6 = 0x200;
  static constexpr u32 a6_shift = 8;  // bit 1 of a rank's pair to A6
};

constexpr u8 emrs1_pair(u16 offset) {
  return static_cast<u8>(((offset & Emrs1Bit::a2) != 0 ? 1 : 0) | ((offset & Emrs1Bit::a6) != 0 ? 2 : 0));
}

struct PackedEmrs1 {
  u8 ranks[2][16];
};

constexpr PackedEmrs1 pack_emrs1() {
  PackedEmrs1 p{};
  for (unsigned g = 0; g < 2; ++g)
    for (unsigned code = 0; code < 16; ++code)
      for (unsigned i = 0; i < kInitRanks; ++i)
        p.ranks[g][code] = static_cast<u8>(p.ranks[g][code] | emrs1_pair(emrs1_values[g][code][i]) << (2 * i));
  return p;
}

constexpr PackedEmrs1 packed_emrs1 = pack_emrs1();

// The EMRS(1) offset of rank i (below four) of a channel: the frequency
// group and the channel's dimm_codes byte are checked.
constexpr u32 emrs1_offset(u32 group, u32 code, u32 i) {
  const u32 pair = u32{at(at(packed_emrs1.ranks, group), code)} >> (2 * i);
  return (pair & 1u) * Emrs1Bit::a2 | (pair & 2u) << Emrs1Bit::a6_shift;
}

// Unpacking gives every offset of the table as written.
constexpr bool packing_keeps_emrs1() {
  for (unsigned g = 0; g < 2; ++g)
    for (unsigned code = 0; code < 16; ++code)
      for (unsigned i = 0; i < kInitRanks; ++i)
        if (emrs1_offset(g, code, i) != emrs1_values[g][code][i]) return false;
  return true;
}
static_assert(packing_keeps_emrs1());
static_assert(kInitRanks == kRanksPerChannel);

// Selects a command in the channel's command register.
void select_command(u32 channel, u8 command) {
  Ch::command.update(channel, Ch::Command::code.in_place(command));
}

}  // namespace

void dram_init_sequence(const MemConfig* cfg) {
  for (u32 r = 0; r < kRanks; ++r) {
    const u32 p = r * AddressMap::rank_stride;

    // Absent ranks, and second ranks of single-rank DIMMs, get nothing.
    if (at(cfg->rank_present, r) == 0) continue;
    if ((r & 1u) != 0 && at(cfg->dual_rank, r / RankLayout::ranks_per_dimm) == 0) continue;

    // The command register of the rank's channel.
    const u32 c = r / kRanksPerChannel;

    // NOP.
    select_command(c, DramCommand::nop);
    (void)dram_read32(p);
    // Precharge all.
    select_command(c, DramCommand::precharge_all);
    (void)dram_read32(p);
    // EMRS(2), all mode bits 0.
    select_command(c, DramCommand::emrs2);
    (void)dram_read32(p);
    // EMRS(3).
    select_command(c, DramCommand::emrs3);
    (void)dram_read32(p);
    // EMRS(1): DLL enabled, termination for this rank.
    const u32 group = cfg->freq / RankLayout::group_divisor;
    const u32 e = emrs1_offset(group, at(cfg->dimm_codes, c), r % kRanksPerChannel);
    select_command(c, DramCommand::emrs1);
    (void)dram_read32(p | e);

    // The mode register value: CAS latency, write recovery, burst
    // length 8, interleaved burst, DLL reset.
    if (cfg->cas > kMaxCas) fatal_stop(Fatal::memory_or_cas);
    const u32 m = u32{at(mrs_cas_part, cfg->cas)} |
                  ((u32{cfg->twr} - 1) << ModeOffset::twr_shift) | ModeOffset::fixed;

    // MRS with DLL reset.
    select_command(c, DramCommand::mode_register_set);
    (void)dram_read32(p | m);
    // Precharge all.
    select_command(c, DramCommand::precharge_all);
    (void)dram_read32(p);
    // Two refreshes under one selection.
    select_command(c, DramCommand::refresh);
    (void)dram_read32(p);
    (void)dram_read32(p);
    // MRS without DLL reset.
    select_command(c, DramCommand::mode_register_set);
    (void)dram_read32(p | (m & ~ModeOffset::dll_reset));
    // EMRS(1): off-chip-driver calibration default, then exit.
    select_command(c, DramCommand::emrs1);
    (void)dram_read32(p | e | ModeOffset::ocd_default);
    (void)dram_read32(p | e);
  }
}

}  // namespace ddr2
