// The module's own vocabulary as the tools use it: names of progress
// codes, rates and clock periods by index, the limits of the timing
// fields, and the receive-enable scale. Each concept is answered here and
// only here, from the module's tables where it exports them.
#pragma once

#include "ddr2/limits.hpp"

#include <optional>
#include <span>

#include "sim/types.hpp"

namespace tool {

using sim::u16;
using sim::u32;
using sim::u64;
using sim::u8;

// The step a progress code stands for (progress_names.hpp); "unknown
// progress code" otherwise.
const char* progress_name(u8 code);

// MT/s of a frequency index and of an FSB code; 0 where the tables hold none.
unsigned data_rate_mts(unsigned freq);
unsigned fsb_rate_mts(unsigned fsb);
// One memory clock in picoseconds at a frequency index; 0 when unknown.
unsigned clock_ps(unsigned freq);

// A DRAM timing field of the configuration: stored value = clocks - offset,
// derived from an SPD byte (whole or quarter nanoseconds), at most
// `largest_clocks` before the derivation stops with `fatal`.
struct TimingField {
  const char* name;   // "tRCD"
  const char* key;    // "trcd"
  unsigned spd_byte;
  unsigned offset;
  unsigned largest_clocks;
  bool quarter_ns;
  u8 fatal;
};
std::span<const TimingField> timing_fields();
const TimingField& timing_field(const char* key);
// The name of a row of the module's timing_limits ("tRAS" for Timing::tras).
const char* timing_name(ddr2::usize row);

// The name of a row of the module's saved_fields, after its configuration
// field ("trcd", "rank_mask[0]"). The image carries no names: they live here.
const char* saved_field_name(unsigned row);

// The straps of HB 0xE9 that make slots unusable: bit 4 the second slot of
// each channel (1 and 3), bit 5 channel 1 (slots 2 and 3).
inline constexpr u8 kStrapNoSecondDimm = ddr2::SlotStraps::Straps::no_second_dimm.bits(),
                   kStrapNoChannel1 = ddr2::SlotStraps::Straps::no_channel1.bits();

// CAS latency in clocks from the cas field.
unsigned cas_latency(unsigned cas);

// Receive enable: the byte the calibration reads for a lane's status, and
// the fine step and fixed insertion delay (in ps) the module weighs lane
// values with at a frequency index and FSB code; nullopt when no row serves.
u32 rcven_lane_status(unsigned channel, unsigned lane);  // CH offset of the status byte
inline constexpr unsigned kStatusLanes = 9;               // lane 8 = ECC
// The channel and lane whose status byte lies at an MC offset, if any: one
// lookup for the sinks that watch every controller read.
struct StatusLane {
  unsigned channel, lane;
};
std::optional<StatusLane> rcven_status_lane(u32 mc_offset);
struct FineScale {
  unsigned step_ps;
  unsigned insertion_ps;
};
std::optional<FineScale> rcven_fine_scale(unsigned freq, unsigned fsb);

}  // namespace tool
