// Final channel settings: the FSB-rate value, the read-return setting from
// the receive-enable results, the fixed per-channel control values and the
// rank-mode bits for uniform ranks.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"

namespace ddr2 {

namespace {

struct FsbValue {
  static constexpr McReg<u32> reg{0xFA8};             // MC, dword
  static constexpr u32 fsb_1066 = 0x00823555;   // decimal 8533333
  static constexpr u32 fsb_800 = 0x0061A800;    // decimal 6400000
};

// Registers the read-return setting reads and writes.
struct ReturnRegs {
  static constexpr u16 return_keep =
      static_cast<u16>(~(Ch::return_clocks.bits() | Ch::return_mask.bits()));
  static constexpr u8 ratio_bit = 0x02;
  static constexpr u8 enable_bit = 0x01;
};

// S = 4 coarse + 4 io delay + quarter - 2 ratio + 21, in quarter clocks;
// A = (T S + 4 ((185 M + 10350) / 10)) / 4, in 10 ps.
struct ReturnFormula {
  static constexpr u32 coarse_weight = 4;
  static constexpr u32 io_weight = 4;
  static constexpr u32 ratio_weight = 2;
  static constexpr u32 base_quarters = 21;
  static constexpr u32 fine_weight = 185;
  static constexpr u32 fine_base = 10350;
  static constexpr u32 fine_divisor = 10;
  static constexpr u32 quarters = 4;
  static constexpr u32 fsb_period_10ps = 375;   // FSB code 0
  static constexpr u32 high_word_shift = 16;   // CH 0x530 above CH 0x52C
  static constexpr u32 nibbles = 8;
  static constexpr u32 nibble_bits = 4;
  static constexpr u32 nibble_mask = 0xF;
};

// Offsets of the read-return candidates in 10 ps, by frequency index 2
// (667 MT/s, four candidates) and 3 (800 MT/s, two).
constexpr unsigned kMaxReturnCandidates = 4;
struct ReturnOffsets {
  u8 count;
  u16 offset[kMaxReturnCandidates];
};
constexpr u8 kFirstReturnFreq = FreqIndex::mts_667;
constexpr ReturnOffsets return_offsets_10ps[2] = {
    {4, {525, 450, 375, 300}},  // 667 MT/s
    {2, {375, 250, 0, 0}},      // 800 MT/s
};

// Fixed per-channel control values.
struct ChannelRegs {
  static constexpr u32 bit20 = 1u << 20;
  static constexpr u32 bit16 = 0x00010000;
  static constexpr u8 ctl_26c_set = 0x01;
  static constexpr ChReg<u32> ctl_278{0x278};         // CH, dword
  static constexpr u32 ctl_278_value = 0x08231082;
  static constexpr u16 ctl_27c_value = 0x0131;
  static constexpr u8 ctl_292_value = 0xF2;
  static constexpr ChReg<u16> ctl_272{0x272};         // CH, word
  static constexpr u16 ctl_272_set = 0x0100;
  static constexpr McReg<u32> global_120{0x120};      // MC, dword
  static constexpr u32 global_120_keep = 0xFFFC7F1F;
  static constexpr u32 global_120_set = 0x000C7F1F;
  static constexpr ChReg<u8> ctl_243{0x243};         // CH, byte
  static constexpr u8 ctl_243_keep = 0xFC;
  static constexpr ChReg<u32> ctl_288{0x288};         // CH, dword
  static constexpr u32 ctl_288_value = 0x08040200;
  static constexpr ChReg<u32> ctl_28c{0x28C};         // CH, dword
  static constexpr u32 ctl_28c_value = 0xFF402010;
  static constexpr ChReg<u32> ctl_290{0x290};         // CH, dword (also rewrites 0x292)
  static constexpr u32 ctl_290_value = 0x04F2091C;
  static constexpr u32 ctl_241_keep = 0xFFFFFFFE;
};

struct GlobalRegs {
  static constexpr McReg<u32> ctl_fa4{0xFA4};         // MC, dword
  static constexpr u32 ctl_fa4_set = 0x00100000;
  static constexpr McReg<u8> ctl_fa0{0xFA0};         // MC, byte
  static constexpr u8 ctl_fa0_value = 0x02;
};

struct RankModeRegs {
  static constexpr u8 rank_mode_keep = keep_outside<u8>(Mc::rank_mode_bits);
  static constexpr u8 rank_mode_bits = field_bits<u8>(Mc::rank_mode_bits);
  static constexpr u8 max_small_code = 3;       // codes 0..3 keep revision 0 out
};

// Rank-mode byte by the number of present ranks in the chosen channel, for
// uniform ranks and otherwise. A count of 3 leaves the register unchanged;
// a count of 0 cannot occur.
struct RankMode {
  bool write;
  u8 uniform;
  u8 mixed;
};
constexpr RankMode rank_mode_table[5] = {
    {false, 0, 0},        // no rank
    {true, 0x6C, 0x6C},   // one rank
    {true, 0x2C, 0x2C},   // two ranks
    {false, 0, 0},        // three ranks: unchanged
    {true, 0xAC, 0x2C},   // four ranks
};


// Reads the dword of channel 0, then of channel 1, and compares them.
bool channels_agree(ChReg<u32> r) {
  const u32 ch0 = r.read(0);
  return ch0 == r.read(1);
}


static_assert(return_offsets_10ps[0].count <= kMaxReturnCandidates &&
              return_offsets_10ps[1].count <= kMaxReturnCandidates);

// The read-return setting of a channel at FSB code 0 and 667 or 800 MT/s,
// with the candidate offsets and the clock period of that frequency.
void program_read_return(u32 c, const ReturnOffsets& offsets, u32 period) {

  // The largest per-lane fine value.
  const u32 high = Ch::fine_high.read(c);
  const u32 low = Ch::fine_low.read(c);
  const u32 fine = (high << ReturnFormula::high_word_shift) | low;
  u32 largest = 0;
  for (u32 i = 0; i < ReturnFormula::nibbles; ++i) {
    const u32 nibble = (fine >> (ReturnFormula::nibble_bits * i)) & ReturnFormula::nibble_mask;
    if (nibble > largest) largest = nibble;
  }

  // The receive-enable delay in quarter clocks.
  const u32 coarse = Ch::rcven_coarse.unpack(Ch::rcven.read(c));
  const u32 io = Ch::io_delay_field.unpack(Ch::io_delay.read(c));
  const u32 quarter = Ch::quarter_field.unpack(Ch::quarter.read(c));
  const u32 ratio = (Ch::dll_ctl.read(c) & ReturnRegs::ratio_bit) != 0 ? 1 : 0;
  const u32 quarters = ReturnFormula::coarse_weight * coarse + ReturnFormula::io_weight * io +
                       quarter + ReturnFormula::base_quarters - ReturnFormula::ratio_weight * ratio;

  // The arrival of the read data, in 10 ps.
  const u32 fine_10ps = (ReturnFormula::fine_weight * largest + ReturnFormula::fine_base) /
                        ReturnFormula::fine_divisor;
  const u32 arrival =
      (period * quarters + ReturnFormula::quarters * fine_10ps) / ReturnFormula::quarters;

  // Candidates in FSB clocks: the largest is the setting, the
  // smaller ones are marked in the mask (k below a count of at most
  // kMaxReturnCandidates, asserted above).
  u8 e[kMaxReturnCandidates] = {};
  u8 emax = 0;
  for (u32 k = 0; k < offsets.count; ++k) {
    const u32 fsb_clocks = (arrival - offsets.offset[k]) / ReturnFormula::fsb_period_10ps;
    e[k] = static_cast<u8>(fsb_clocks - 1);
    if (e[k] > emax) emax = e[k];
  }
  u16 mask = 0;
  for (u32 k = 0; k < offsets.count; ++k) {
    if (e[k] < emax) mask = static_cast<u16>(mask | (1u << k));
  }

  // The setting and mask into CH 0x248, then the read-return enable.
  Ch::rcven_word.update(c, ReturnRegs::return_keep, static_cast<u16>((u32{emax} << Ch::return_clocks.shift) | mask));
  Ch::ctl_274_byte.set(c, ReturnRegs::enable_bit);
}

void program_channel_controls(u32 c, const MemConfig* cfg) {
  // Read return.
  if (cfg->fsb == FsbCode::fsb_1066 && cfg->freq == FreqIndex::mts_667) {
    program_read_return(c, return_offsets_10ps[FreqIndex::mts_667 - kFirstReturnFreq],
                        clock_period_10ps[FreqIndex::mts_667]);
  } else if (cfg->fsb == FsbCode::fsb_1066 && cfg->freq == FreqIndex::mts_800) {
    program_read_return(c, return_offsets_10ps[FreqIndex::mts_800 - kFirstReturnFreq],
                        clock_period_10ps[FreqIndex::mts_800]);
  } else {
    Ch::ctl_274_byte.clear(c, ReturnRegs::enable_bit);
  }

  // Bit 20 of CH 0x244.
  u32 bit20_keep = 0xFFFFFFFF;
  u32 bit20_set = 0;
  if (cfg->freq == FreqIndex::mts_800 || (cfg->cas == 1 && cfg->alt_mode == 1)) {
    bit20_keep = ~ChannelRegs::bit20;
  } else if (cfg->freq == FreqIndex::mts_533 || cfg->freq == FreqIndex::mts_667) {
    bit20_set = ChannelRegs::bit20;
  }
  Ch::ctl_244.update(c, bit20_keep, bit20_set);

  // The fixed per-channel control values.
  Ch::ctl_244.set(c, ChannelRegs::bit16);
  Ch::ctl_26c.set(c, ChannelRegs::ctl_26c_set);
  ChannelRegs::ctl_278.write(c, ChannelRegs::ctl_278_value);
  Ch::ctl_27c_word.write(c, ChannelRegs::ctl_27c_value);
  Ch::ctl_292.write(c, ChannelRegs::ctl_292_value);
  ChannelRegs::ctl_272.set(c, ChannelRegs::ctl_272_set);
  ChannelRegs::global_120.update(ChannelRegs::global_120_keep, ChannelRegs::global_120_set);
  ChannelRegs::ctl_243.keep_only(c, ChannelRegs::ctl_243_keep);
  ChannelRegs::ctl_288.write(c, ChannelRegs::ctl_288_value);
  ChannelRegs::ctl_28c.write(c, ChannelRegs::ctl_28c_value);
  ChannelRegs::ctl_290.write(c, ChannelRegs::ctl_290_value);
  Ch::ctl_241.keep_only(c, ChannelRegs::ctl_241_keep);
}

// Rank-mode bits for interleaved or single-channel configurations
// with uniform ranks.
void program_rank_mode(const MemConfig* cfg) {
  const u32 a = cfg->ch_size_mb[0];
  const u32 b = cfg->ch_size_mb[1];

  // The channel whose ranks decide: channel 0 unless it is empty.
  const u32 chosen = a != 0 ? 0 : 1;

  // Both channels must have the same boundaries.
  bool uniform = true;
  if (a != 0 && b != 0) {
    if (!channels_agree(Ch::boundaries_01)) return;
    if (!channels_agree(Ch::boundaries_23)) return;
    if (!channels_agree(Ch::rank_geometry)) uniform = false;
  }

  // Revision 0 takes no small geometry codes.
  if (Hb::revision.read() == 0) {
    for (u32 rank = 0; rank < kRanks; ++rank) {
      const u32 c = rank / kRanksPerChannel;
      if (cfg->ch_size_mb[c] == 0 || cfg->rank_present[rank] == 0) continue;
      const u8 code = static_cast<u8>((cfg->geom[c] >> (8 * (rank % kRanksPerChannel))) &
                                      GeometryByte::code_mask);
      if (code <= RankModeRegs::max_small_code) return;
    }
  }

  // The chosen channel's present ranks, from its geometry register.
  u32 count = 0;
  u8 ref_size = 0;
  u8 ref_code = 0;
  for (u32 r = 0; r < kRanksPerChannel; ++r) {
    if (at(cfg->rank_present, kRanksPerChannel * chosen + r) != 1) continue;
    const u8 code =
        static_cast<u8>(Ch::rank_geometry_byte.plus(r).read(chosen) & GeometryByte::code_mask);
    const u8 size = at(geometry_table, code).size_64mb;
    if (count == 0) {
      ref_size = size;
      ref_code = code;
    } else if (size != ref_size) {
      return;
    } else if (code != ref_code) {
      uniform = false;
    }
    ++count;
  }

  // The rank-mode byte for this count of ranks, if any (one count a rank:
  // the table has a row for every count up to four).
  static_assert(count_of(rank_mode_table) == kRanksPerChannel + 1);
  const RankMode& mode = rank_mode_table[count];
  if (!mode.write) return;
  const u8 value = uniform ? mode.uniform : mode.mixed;
  Mc::rank_mode.update(RankModeRegs::rank_mode_keep, static_cast<u8>(value & RankModeRegs::rank_mode_bits));
}

}  // namespace

void finish_channel_settings(const MemConfig* cfg) {
  // FSB value; FSB code 1 leaves it unwritten.
  if (cfg->fsb == FsbCode::fsb_1066) {
    FsbValue::reg.write(FsbValue::fsb_1066);
  } else if (cfg->fsb == FsbCode::fsb_800) {
    FsbValue::reg.write(FsbValue::fsb_800);
  }

  // Populated channels, channel 0 first.
  for (u32 c = 0; c < kChannels; ++c) {
    if (cfg->rank_mask[c] != 0) program_channel_controls(c, cfg);
  }

  // The global control values.
  GlobalRegs::ctl_fa4.set(GlobalRegs::ctl_fa4_set);
  GlobalRegs::ctl_fa0.write(GlobalRegs::ctl_fa0_value);

  // Stacked channels keep their rank mode.
  if (cfg->no_interleave != 0) return;
  program_rank_mode(cfg);
}

}  // namespace ddr2
