// Receive-enable calibration: for every byte lane of every populated channel,
// find the delay at which the read receiver must open by sampling the lane's
// status bit while a three-level delay (coarse clocks, quarter clocks, fine
// steps) moves, then program one common coarse and quarter-clock setting per
// channel from the earliest lane and a fine value per lane for the rest.
#include "ddr2/module.hpp"
#include "ddr2/limits.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"

namespace ddr2 {

// The split of the earliest lane value into the common setting; defined
// below, outside the local helpers, so that its carry can be driven alone.
u16 write_common_setting(u32 channel, u16 earliest, u32 clock);

namespace {

// Global registers used around the search.
struct RcvenGlobal {
  // MC 0x1A8: bit 5 set while the receive-enable logic prepares.
  struct PrepStatus : McFields<u8, PrepStatus> {
    static constexpr F<5, 1> busy{};
  };
  static constexpr PrepStatus prep_status{0x1A8};
};

// Per-channel registers (CH x) of the search besides the catalogue's delay
// registers (coarse CH 0x248, quarter CH 0x53D, fine CH 0x52C and 0x530).
struct RcvenRegs {
  // CH 0x534 and CH 0x538: a 3-bit strobe field per lane, lanes 0-3 and
  // lanes 4-7.
  struct Strobe : ChFields<u16, Strobe> {
    static constexpr F<0, 3> lane0{};
    static constexpr F<0, 12> lanes{};  // the four lanes' fields
  };
  static constexpr Strobe strobe_low{0x534};
  static constexpr Strobe strobe_high{0x538};
  static constexpr u32 strobe_value = 4;  // lane 0's field during its search
  struct LaneEnable : ChFields<u8, LaneEnable> {
    static constexpr F<0, 1> bit0{};
  };
  static constexpr LaneEnable lane_enable{0x53C};
  static constexpr ChReg<u32> lane_sync{0x540};     // dword, read after a lane's set-up
  // CH 0x5C4 for lane 0, 0x10 lower per lane: the lane number in bits 14:12.
  struct LaneReg : ChFields<u32, LaneReg> {
    static constexpr F<12, 3> lane{};
  };
  static constexpr LaneReg lane_reg_lane0{0x5C4};
  static constexpr u32 lane_stride = 0x10;
};

// The four plain writes that end a channel's calibration.
constexpr u8 lane_enable_sequence[4] = {0xFC, 0xF0, 0xC0, 0x00};

// MC 0x1AC bits 11:7, by frequency index.
constexpr u8 rcven_timing_value[] = {6, 7, 9, 11, 15};
static_assert(count_of(rcven_timing_value) == kFreqIndexes);

constexpr u32 kDataLanes = 8;
constexpr u32 kAllLanes = 9;           // lane 8 = ECC
constexpr u32 kSearchStartClocks = 4;  // coarse start: cas + 4
constexpr u32 kMaxCoarse = 15;
constexpr u32 kMaxQuarter = 3;
constexpr u32 kQuarters = 4;
constexpr u32 kMaxFine = 14;
constexpr u32 kLaneUnitsPerPeriod = 10;  // clock in lane-value units = 10 x T
constexpr u32 kOffsetCount = 4;          // lane values carry four offsets
constexpr u32 kSamples = 3;
constexpr u32 kLastLowLane = 3;
constexpr u32 kLastHighLane = 7;
constexpr u16 kFineShift = 12;
constexpr u16 kFineDrop = 4;
constexpr u16 kStrobeMark = 0x4000;
constexpr u16 kStrobeDrop = 3;
constexpr u32 kChannelSpan = 0x20000000;  // four ranks of one channel

// ---- the delay fields: one read-modify-write of the field each ----------
// The coarse and quarter writes and the flushed fine write are called from
// many places of the search: they stay out of line (one copy is smaller in
// the image than one at every call).

[[gnu::noinline]] void write_coarse(u32 c, u32 n) {
  Ch::rcven.update(c, Ch::Rcven::coarse.to_placed(n));
}
[[gnu::noinline]] void write_quarter(u32 c, u32 j) {
  Ch::quarter.update(c, Ch::Quarter::quarters.to_placed(j));
}
void write_fine(u32 c, u32 k) {
  Ch::fine_low.update(c, Ch::FineValues::lane0.to_placed(k));
}
// During the search every write is flushed by a dword read of its address.
void read_back(u32 c, ChReg<u32> r) { (void)r.read(c); }
void write_coarse_rb(u32 c, u32 n) {
  write_coarse(c, n);
  read_back(c, Ch::rcven);
}
void write_quarter_rb(u32 c, u32 j) {
  write_quarter(c, j);
  read_back(c, Ch::quarter.as<u32>());
}
[[gnu::noinline]] void write_fine_rb(u32 c, u32 k) {
  write_fine(c, k);
  read_back(c, Ch::fine_low.as<u32>());
}

void write_lane_number(u32 c, RcvenRegs::LaneReg lane_reg, u32 lane) {
  lane_reg.update(c, RcvenRegs::LaneReg::lane.to_placed(lane));
}

// The status byte of a lane of channel c, as a controller register.
McReg<u8> status_reg(u32 c, u32 lane) { return RcvenLaneStatus::reg(lane).of_channel(c); }
RcvenRegs::LaneReg lane_reg(u32 lane) {
  return RcvenRegs::lane_reg_lane0.minus(RcvenRegs::lane_stride * lane);
}

// One sample: pulse both channels' sample bit, read the DRAM, settle, and
// return the status byte.
u8 take_sample(McReg<u8> status, u32 probe_addr) {
  for (u32 c = 0; c < kChannels; ++c) {
    Ch::rcven_ctl.clear(c, Ch::RcvenCtl::sample_pulse);
    Ch::rcven_ctl.set(c, Ch::RcvenCtl::sample_pulse);
  }
  (void)dram_read32(probe_addr);
  io_delay();
  return status.read();
}

// The search position of one lane.
struct Position {
  u32 n;  // coarse clocks
  u32 j;  // quarter clocks
  u32 k;  // fine steps
};

struct LaneScale {
  u32 clock;   // one clock in lane-value units
  u32 step;    // one fine step
  u32 offset;  // the fixed offset, four times in each lane value
};

u16 lane_value(const Position& p, const LaneScale& s) {
  return static_cast<u16>(s.clock * p.n + s.clock * p.j / kQuarters + s.step * p.k +
                          kOffsetCount * s.offset);
}

// The search of one lane; returns its lane value.
u16 search_lane(u32 c, u32 lane, u32 probe_addr, u32 start, const LaneScale& scale) {
  const McReg<u8> status = status_reg(c, lane);
  Position p{start, 0, 0};

  // Start position.
  write_quarter_rb(c, p.j);
  write_coarse_rb(c, p.n);
  RcvenRegs::strobe_low.update(c, RcvenRegs::Strobe::lane0.to(RcvenRegs::strobe_value));
  read_back(c, RcvenRegs::strobe_low.as<u32>());
  write_fine_rb(c, p.k);
  write_lane_number(c, lane_reg(lane), 0);
  (void)RcvenRegs::lane_sync.read(c);

  // Leave the high region a quarter clock at a time.
  while (probe_all_high(status, probe_addr) != 0) {
    if (++p.j > kMaxQuarter) {
      p.j = 0;
      if (++p.n > kMaxCoarse) fatal_stop(Fatal::rcven_first);
      write_coarse_rb(c, p.n);
    }
    write_quarter_rb(c, p.j);
  }

  // Confirm one quarter clock on; back to where the region was left if
  // the strobe reads high again there.
  const Position left = p;
  if (++p.j > kMaxQuarter) {
    p.j = 0;
    if (++p.n > kMaxCoarse) fatal_stop(Fatal::rcven_high);
    write_coarse_rb(c, p.n);
  }
  write_quarter_rb(c, p.j);
  if (probe_all_high(status, probe_addr) != 0) {
    p = left;
    write_quarter_rb(c, p.j);
    write_coarse_rb(c, p.n);
  }

  // Cross the low region in fine steps.
  while (probe_all_low(status, probe_addr) != 0) {
    if (++p.k > kMaxFine) {
      p.k = 0;
      if (++p.j > kMaxQuarter) {
        p.j = 0;
        if (++p.n > kMaxCoarse) fatal_stop(Fatal::rcven_high);
        write_coarse_rb(c, p.n);
      }
      write_quarter_rb(c, p.j);
    }
    write_fine_rb(c, p.k);
  }

  // Back off three quarter clocks (n >= cas + 4 here).
  p.n -= 1;
  if (++p.j > kMaxQuarter) {
    p.j = 0;
    p.n += 1;
  }
  write_coarse(c, p.n);
  write_quarter(c, p.j);
  read_back(c, Ch::rcven);
  read_back(c, Ch::quarter.as<u32>());

  // Step back whole clocks while the strobe reads high.
  while (probe_all_high(status, probe_addr) != 0) {
    if (p.n == 0) fatal_stop(Fatal::rcven_low);
    p.n -= 1;
    write_coarse_rb(c, p.n);
  }

  // One quarter clock on.
  if (++p.j > kMaxQuarter) {
    p.j = 0;
    p.n += 1;
    write_coarse(c, p.n);
  }
  write_quarter(c, p.j);

  // The lane value of the position.
  return lane_value(p, scale);
}

// The strobe word G after a number of lanes: (G | 0x4000) >> 3 for each,
// from 0. It does not depend on the lanes' values, and after lane 3 and
// after lane 7 its bits 11:0 are the same (0x924).
constexpr u16 strobe_word(u32 lanes) {
  u16 g = 0;
  for (u32 lane = 0; lane < lanes; ++lane) g = static_cast<u16>((g | kStrobeMark) >> kStrobeDrop);
  return g;
}
constexpr u16 kStrobeFields = strobe_word(kLastLowLane + 1) & RcvenRegs::Strobe::lanes.bits();
static_assert(kStrobeFields == (strobe_word(kLastHighLane + 1) & RcvenRegs::Strobe::lanes.bits()));

// The rest of a channel: remaining delays, fine values, lane numbers.
void program_lanes(u32 c, const u16 (&values)[kAllLanes], u16 earliest, u16 below_quarter,
                   const LaneScale& scale) {
  u16 f_word = 0;
  for (u32 lane = 0; lane < kDataLanes; ++lane) {
    const u16 remaining = static_cast<u16>(values[lane] - earliest + below_quarter);
    u32 f = remaining / scale.step;
    if (f > kMaxFine) f = kMaxFine;
    f_word = static_cast<u16>((f << kFineShift) | (f_word >> kFineDrop));
    if (lane == kLastLowLane || lane == kLastHighLane) {
      const bool low = lane == kLastLowLane;
      (low ? Ch::fine_low : Ch::fine_high).write(c, f_word);
      (low ? RcvenRegs::strobe_low : RcvenRegs::strobe_high)
          .update(c, RcvenRegs::Strobe::lanes.in_place(kStrobeFields));
    }
    write_lane_number(c, lane_reg(lane), lane);
  }
  for (u8 v : lane_enable_sequence) RcvenRegs::lane_enable.write(c, v);
}

}  // namespace

// The common setting from the earliest lane value. Returns the
// part of it below one quarter clock. A quarter count of 4 (at 533 MT/s,
// where a clock is not a whole number of quarters) is carried into the
// coarse count, as the search steps do.
u16 write_common_setting(u32 c, u16 earliest, u32 clock) {
  const u32 quarter = clock / kQuarters;
  u32 q = earliest / clock;
  const u32 rem = earliest % clock;
  u32 j0 = rem / quarter;
  const u32 below_quarter = rem % quarter;
  if (j0 > kMaxQuarter) {
    j0 = 0;
    q += 1;
  }
  write_quarter(c, j0);
  write_coarse(c, q);
  return static_cast<u16>(below_quarter);
}

u8 probe_all_high(McReg<u8> status_reg, u32 probe_addr) {
  u32 high = 0;
  for (u32 i = 0; i < kSamples; ++i)
    if (RcvenLaneStatus::strobe.unpack(take_sample(status_reg, probe_addr)) != 0) ++high;
  return high == kSamples ? 1 : 0;
}

u8 probe_all_low(McReg<u8> status_reg, u32 probe_addr) {
  u32 low = 0;
  for (u32 i = 0; i < kSamples; ++i)
    if (RcvenLaneStatus::strobe.unpack(take_sample(status_reg, probe_addr)) == 0) ++low;
  return low == kSamples ? 1 : 0;
}

void rcven_calibrate(MemConfig* cfg) {
  // Wait for the receive-enable logic to be ready.
  while (RcvenGlobal::PrepStatus::busy.in(RcvenGlobal::prep_status.read())) {
  }
  const u32 v = at(rcven_timing_value, cfg->freq);
  Mc::rcven_timing.update(Mc::RcvenTiming::by_freq.to_placed(v));
  // The search.
  train_receive_enable(cfg);
}

void train_receive_enable(MemConfig* cfg) {
  const u32 period = at(clock_period_10ps, cfg->freq);
  // A frequency index without a clock period has no lane scale.
  if (period == 0) fatal_stop(Fatal::table_index);
  const FineWeights& w = at(rcven_fine_weights, rcven_fine_row(cfg->freq, cfg->fsb));
  const LaneScale scale{kLaneUnitsPerPeriod * period, w.step, w.offset};

  // Sample modes and the sequence flag cleared, then read back.
  for (u32 c = 0; c < kChannels; ++c)
    Ch::rcven_ctl.clear(c, Ch::RcvenCtl::mode);
  Mc::seq_flag.clear(Mc::SeqFlag::running);
  for (u32 c = 0; c < kChannels; ++c) (void)Ch::rcven_ctl_dword.read(c);
  (void)Mc::seq_flag_dword.read();

  // Each populated channel.
  for (u32 c = 0; c < kChannels; ++c) {
    const u8 mask = cfg->rank_mask[c];
    if (mask == 0) continue;
    // The coarse field holds at most 15: a start beyond it cannot be searched.
    const u32 start = u32{cfg->cas} + kSearchStartClocks;
    if (start > kMaxCoarse) fatal_stop(Fatal::rcven_first);

    // The probe address in the channel's first present rank; lane enable bit 0 cleared.
    const u32 probe_addr = kChannelSpan * c + AddressMap::rank_stride * lowest_set_bit(mask);
    RcvenRegs::lane_enable.clear(c, RcvenRegs::LaneEnable::bit0);
    read_back(c, RcvenRegs::lane_enable.as<u32>());
    const u32 lanes = cfg->ecc != 0 ? kAllLanes : kDataLanes;

    // Every lane searched.
    u16 values[kAllLanes];  // lanes 0 to lanes - 1 written below, only those read
    for (u32 lane = 0; lane < lanes; ++lane)
      values[lane] = search_lane(c, lane, probe_addr, start, scale);

    // The common setting from the earliest lane.
    u16 earliest = values[0];
    for (u32 lane = 1; lane < lanes; ++lane)
      if (values[lane] < earliest) earliest = values[lane];
    const u16 below_quarter = write_common_setting(c, earliest, scale.clock);

    // The remaining delays, the fine values and the lane numbers.
    program_lanes(c, values, earliest, below_quarter, scale);
  }

  // Closing, on both channels.
  for (u32 c = 0; c < kChannels; ++c)
    Ch::rcven_ctl.clear(c, Ch::RcvenCtl::sample_pulse | Ch::RcvenCtl::mode);
  for (u32 c = 0; c < kChannels; ++c)
    Ch::rcven_ctl.set(c, Ch::RcvenCtl::sample_pulse);
  for (u32 c = 0; c < kChannels; ++c)
    Ch::rcven_ctl.set(c, Ch::RcvenCtl::mode_low);
  for (u32 c = 0; c < kChannels; ++c)
    Ch::rcven_ctl.set(c, Ch::RcvenCtl::mode_high);
}

}  // namespace ddr2
