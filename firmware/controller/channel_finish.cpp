// Final channel settings: the FSB-rate value, the read-return setting from
// the receive-enable results, the fixed per-channel control values and the
// rank-mode bits for uniform ranks.
#include "ddr2/channel_finish_registers.hpp"
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"

namespace ddr2 {

namespace {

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
  static constexpr u32 lanes = 8;
};
// A lane's fine value: lane i in bits 4i + 3 .. 4i of CH 0x530:0x52C.
constexpr u32 lane_fine(u32 fine, u32 lane) {
  return (fine >> (Ch::FineValues::lane0.width * lane)) & Ch::FineValues::lane0.mask();
}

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

// Global control values, of registers whose meaning is not known.
struct GlobalRegs {
  struct CtlFa4 : McFields<u32, CtlFa4> {
    static constexpr F<20, 1> bit20{};
  };
  static constexpr CtlFa4 ctl_fa4{0xFA4};
  static constexpr McReg<u8> ctl_fa0{0xFA0};
  static constexpr u8 ctl_fa0_value = 0x02;
};

// Geometry codes 0 to 3 keep revision 0 out of the rank mode.
constexpr u8 kMaxSmallCode = 3;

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
  for (u32 i = 0; i < ReturnFormula::lanes; ++i) {
    const u32 nibble = lane_fine(fine, i);
    if (nibble > largest) largest = nibble;
  }

  // The receive-enable delay in quarter clocks.
  const u32 coarse = Ch::rcven.get(c, Ch::Rcven::coarse);
  const u32 io = Ch::io_delay.get(c, Ch::IoDelay::delay);
  const u32 quarter = Ch::quarter.get(c, Ch::Quarter::quarters);
  const u32 ratio = Ch::DllCtl::ratio.in(Ch::dll_ctl.read(c)) ? 1 : 0;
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
  Ch::rcven_word.update(c, (Ch::ReadReturn::clocks | Ch::ReadReturn::mask)
                              .in_place(static_cast<u16>(Ch::ReadReturn::clocks.place(emax) | mask)));
  Ch::ctl_274_byte.set(c, Ch::Ctl274Byte::read_return);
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
    Ch::ctl_274_byte.clear(c, Ch::Ctl274Byte::read_return);
  }

  // Bit 20 of CH 0x244: cleared, set, or written back as read.
  Ch::Ctl244::Values bit20;
  if (cfg->freq == FreqIndex::mts_800 || (cfg->cas == 1 && cfg->alt_mode == 1)) {
    bit20 = Ch::Ctl244::bit20.zeros();
  } else if (cfg->freq == FreqIndex::mts_533 || cfg->freq == FreqIndex::mts_667) {
    bit20 = Ch::Ctl244::bit20.ones();
  }
  Ch::ctl_244.update(c, bit20);

  // The fixed per-channel control values.
  Ch::ctl_244.set(c, Ch::Ctl244::bit16);
  Ch::ctl_26c.set(c, Ch::Ctl26c::bit0);
  ChannelRegs::ctl_278.write(c, ChannelRegs::ctl_278_value);
  Ch::ctl_27c_word.write(c, ChannelRegs::ctl_27c_value);
  Ch::ctl_292.write(c, ChannelRegs::ctl_292_value);
  ChannelRegs::ctl_272.set(c, ChannelRegs::Ctl272::bit8);
  ChannelRegs::global_120.update(
      ChannelRegs::Global120::bits_19_0.to(ChannelRegs::global_120_bits_19_0));
  ChannelRegs::ctl_243.clear(c, ChannelRegs::Ctl243::bits_1_0);
  ChannelRegs::ctl_288.write(c, ChannelRegs::ctl_288_value);
  ChannelRegs::ctl_28c.write(c, ChannelRegs::ctl_28c_value);
  ChannelRegs::ctl_290.write(c, ChannelRegs::ctl_290_value);
  Ch::ctl_241.clear(c, Ch::Ctl241::bit0);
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
      if (code <= kMaxSmallCode) return;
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
  Mc::rank_mode.update(Mc::RankMode::mode.in_place(static_cast<u8>(value & Mc::RankMode::mode.bits())));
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
  GlobalRegs::ctl_fa4.set(GlobalRegs::CtlFa4::bit20);
  GlobalRegs::ctl_fa0.write(GlobalRegs::ctl_fa0_value);

  // Stacked channels keep their rank mode.
  if (cfg->no_interleave != 0) return;
  program_rank_mode(cfg);
}

}  // namespace ddr2
