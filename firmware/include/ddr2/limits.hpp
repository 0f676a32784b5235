// What the module reads from the SPD bytes and the limits it holds them to:
// the SPD byte numbers, the clock-count fields with their ranges and stops,
// the cycle-time limits of the frequency search, and the receive-enable
// lane status and fine-delay weights.
#pragma once

#include "ddr2/codes.hpp"
#include "ddr2/records.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/types.hpp"

namespace ddr2 {

// ---- SPD bytes -----------------------------------------------------------------

// The SPD byte numbers the module reads (byte n of a DIMM is SpdSlot::spd[n]).
struct SpdByte {
  static constexpr usize memory_type = 2;
  static constexpr usize row_bits = 3;
  static constexpr usize col_bits = 4;
  static constexpr usize ranks = 5;             // bits 2:0: ranks - 1
  static constexpr usize refresh = 12;
  static constexpr usize device_width = 13;
  static constexpr usize burst_lengths = 16;
  static constexpr usize banks = 17;
  static constexpr usize cas_latencies = 18;
  static constexpr usize module_type = 20;
  static constexpr usize features = 22;         // bit 1: 50-ohm termination
  static constexpr usize trp = 27;
  static constexpr usize trrd = 28;
  static constexpr usize trcd = 29;
  static constexpr usize tras = 30;
  static constexpr usize twr = 36;
  static constexpr usize twtr = 37;
  static constexpr usize trtp = 38;
  static constexpr usize trfc_ext = 40;         // bit 0: 256 ns more tRFC
  static constexpr usize trfc = 42;
  static constexpr usize tck_max = 43;
};

// SPD byte numbers of the cycle time and access time, by the distance between
// a DIMM's highest supported CAS latency and the candidate; none further down.
struct ClTimingPair {
  u8 cycle_time;
  u8 access_time;
};
inline constexpr ClTimingPair cl_timing_bytes[3] = {
    {9, 10},   // highest latency
    {23, 24},  // one below
    {25, 26},  // two below
};

// Largest SPD cycle-time and access-time bytes a DIMM may report at the
// candidate latency, by frequency index; raw SPD encoding, inclusive.
struct CycleLimit {
  u8 cycle_time;
  u8 access_time;
};
inline constexpr CycleLimit freq_cycle_limits[4] = {
    {0x50, 0x70},  // 400 MT/s: 5.0 ns, 0.70 ns
    {0x3D, 0x50},  // 533 MT/s: 3.75 ns, 0.50 ns
    {0x30, 0x45},  // 667 MT/s: 3.0 ns, 0.45 ns
    {0x25, 0x40},  // 800 MT/s: 2.5 ns, 0.40 ns
};

// ---- clock-count fields --------------------------------------------------------

// A clock-count field of the configuration: stored value = clocks - offset,
// raised from start up to largest until it covers the DIMMs' requirement;
// beyond largest the module stops with the field's fatal code. Requirements
// in whole nanoseconds are compared with the length of n clocks rounded up
// to a whole nanosecond; those in quarter nanoseconds directly.
enum class TimingUnit : u8 { ns, qns };
struct TimingLimit {
  u8 spd_byte;
  u8 start;
  u8 offset;
  u8 largest;
  TimingUnit unit;
  u8 fatal;
  // The most clocks the field can hold.
  constexpr unsigned max_clocks() const { return unsigned{largest} + offset; }
};

// Rows of timing_limits, in the order the timing derivation takes them. A
// row's largest value is the most that both the register field its count is
// programmed into and its field of the saved block hold: a count either
// cannot hold would wrap there, in this boot's registers or in those a
// resume programs from the block.
struct Timing {
  static constexpr usize tras = 0, trp = 1, trcd = 2, twr = 3, trfc = 4, twtr = 5, trrd = 6,
                         trtp = 7;
};
inline constexpr TimingLimit timing_limits[8] = {
    // The saved block's 4 bits hold 9 to 24 clocks (CH 0x250 bits 15:11
    // would hold 31).
    {SpdByte::tras, 0, 9, 15, TimingUnit::ns, Fatal::spd_tras},
    // The saved block's 3 bits hold 3 to 10 clocks (CH 0x252 and 0x25B bits
    // 12:9 hold tRP plus the eight-bank flag, up to 15).
    {SpdByte::trp, 0, 3, 7, TimingUnit::qns, Fatal::spd_trp},
    // The saved block's 3 bits hold 3 to 10 clocks (CH 0x256 bits 15:12
    // would hold 15).
    {SpdByte::trcd, 0, 3, 7, TimingUnit::qns, Fatal::spd_trcd},
    // The mode register's write recovery (A11:A9) holds 2 to 8 clocks.
    {SpdByte::twr, 3, 0, 8, TimingUnit::qns, Fatal::spd_type},
    // The tRFC field (CH 0x252 bits 8:0, the count plus 10) and the saved
    // block's 6 bits hold every count.
    {SpdByte::trfc, 0, 15, 63, TimingUnit::ns, Fatal::spd_trfc},
    // tWTR, tRRD and tRTP go into no timing register, only the saved block.
    {SpdByte::twtr, 2, 0, 15, TimingUnit::qns, Fatal::spd_twtr},
    {SpdByte::trrd, 2, 0, 15, TimingUnit::qns, Fatal::spd_type},
    {SpdByte::trtp, 2, 0, 15, TimingUnit::qns, Fatal::spd_trtp},
};

// ---- receive enable ------------------------------------------------------------

// The status byte of a lane during the receive-enable search: CH 0x5CC for
// lane 0, 0x10 lower for each further lane, the strobe level in bit 6.
struct RcvenLaneStatus {
  static constexpr ChReg<u8> lane0{0x5CC};
  static constexpr u32 lane_stride = 0x10;
  static constexpr Field strobe{6, 1};
  static constexpr ChReg<u8> reg(u32 lane) { return lane0.minus(lane_stride * lane); }
};

// The strap bits of HB 0xE9 that make DIMM slots unusable: the SPD reading
// skips those slots.
struct SlotStraps {
  struct Straps : HbFields<u8, Straps> {
    static constexpr F<4, 1> no_second_dimm{};  // slots 1 and 3 unusable
    static constexpr F<5, 1> no_channel1{};     // slots 2 and 3 unusable
  };
  static constexpr Straps reg{0xE9};
};

// What the timing registers take for a stored count: the stored value plus
// `overridden` when the caller overrode it, else plus the field's bias (so a
// tRFC field holds the tRFC clock count plus 10).
struct TimingBias {
  static constexpr u8 cas = 3;
  static constexpr u8 overridden = 1;
  static constexpr u8 trcd = 3, trp = 3, tras = 9, trfc = 25;
  // Clocks the tRFC field counts beyond tRFC itself.
  static constexpr u8 trfc_field_extra = trfc - 15;
};

// Base of each of the seven signal groups of the drive settings (CH); a
// group's registers sit at fixed offsets from it.
inline constexpr u16 sig_group_base[7] = {0x031C, 0x0348, 0x0374, 0x03A0, 0x03CC, 0x03F8, 0x0424};

// Fine step weight and offset of the lane values, in picoseconds: row 1 at
// 533 MT/s, else by FSB code. The first word of each row is carried but
// unused.
struct FineWeights {
  u16 unused;
  u16 step;    // one fine step
  u16 offset;  // a lane value carries four times this
};
inline constexpr FineWeights rcven_fine_weights[] = {
    {0, 180, 22},
    {0, 183, 23},
    {0, 186, 23},
};
static_assert(count_of(rcven_fine_weights) == kFsbCodes);
inline constexpr usize kRcvenFineRow533 = 1;
constexpr usize rcven_fine_row(u8 freq, u8 fsb) {
  return freq == FreqIndex::mts_533 ? kRcvenFineRow533 : usize{fsb};
}

}  // namespace ddr2
