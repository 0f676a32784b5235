// What a boot left in the machine, read back from its register files: the
// host bridge's memory map, the receive-enable result of each channel and
// the DRAM timings the controller was programmed with.
#pragma once

#include <array>
#include <optional>

#include "ddr2/limits.hpp"
#include "ddr2/memory_map.hpp"
#include "ddr2/records.hpp"
#include "ddr2/timing_registers.hpp"
#include "sim/regfile.hpp"
#include "tools/module/terms.hpp"

namespace tool {

// ---- the memory map in the host bridge (after the map step) ----------------
struct MemoryMap {
  u32 low_top_mb = 0;         // HB 0xB0 >> 4
  u32 top_of_memory_mb = 0;   // HB 0xA0 * 64
  std::optional<u32> remap_base_mb, remap_limit_mb;  // HB 0x98, 0x9A * 64
  u32 upper_top_mb = 0;       // HB 0xA2
  u32 gfx_base = 0, gtt_base = 0;  // HB 0xA4, HB 0xAC (bytes)
  u32 gfx_mb() const { return low_top_mb - (gfx_base >> ddr2::MapUnits::bytes_shift); }
  u32 gtt_mb() const {
    return (gfx_base >> ddr2::MapUnits::bytes_shift) - (gtt_base >> ddr2::MapUnits::bytes_shift);
  }
};
MemoryMap read_memory_map(const sim::RegFile& hb);

// ---- receive enable, per channel -------------------------------------------
inline constexpr unsigned kLanes = 8;  // lanes with a fine value
struct ChannelTraining {
  unsigned channel = 0;
  unsigned coarse = 0;   // CH 0x248 bits 20:16, memory clocks
  unsigned quarter = 0;  // CH 0x53D bits 3:2, quarter clocks
  std::array<unsigned, kLanes> fine{};  // CH 0x52C / 0x530 nibbles
};
ChannelTraining read_training(const sim::RegFile& mc, unsigned channel);

// Where the common setting and each lane are programmed on the delay line,
// in ps on the lane model's scale: coarse x tCK + floor(quarter x tCK / 4)
// + the line's fixed insertion delay (common_ps), plus fine x the fine step
// (lane_ps). The module takes its common setting from lane values that
// already carry the insertion delay, so a lane is programmed about one
// insertion delay beyond its own delay: lane_ps - insertion_ps - step_ps <
// delay < lane_ps - insertion_ps + step_ps. Empty when the frequency or the
// FSB code has no row.
struct LanePositions {
  unsigned common_ps = 0;
  unsigned step_ps = 0;
  unsigned insertion_ps = 0;
  std::array<unsigned, kLanes> lane_ps{};
};
std::optional<LanePositions> lane_positions(const ChannelTraining& t, unsigned freq, unsigned fsb);

// ---- the DRAM timing registers of a channel (CH 0x250 .. 0x25B) -------------
// Each field as the module declares it (ddr2::TimingRegs).
struct ProgrammedTimings {
  unsigned tras = 0;        // tras of CH 0x250
  unsigned cl_twr = 0;      // wr of CH 0x250: CL + tWR + kTwrFieldExtra
  unsigned trp = 0;         // trp of CH 0x252
  unsigned trfc_field = 0;  // trfc of CH 0x252: tRFC clocks + kTrfcFieldExtra
  unsigned trcd = 0;        // trcd of CH 0x258
  unsigned cl = 0;          // cl of CH 0x258, less its cl_extra
};
ProgrammedTimings read_timings(const sim::RegFile& mc, unsigned channel);
// The tRFC field counts this many clocks beyond tRFC, the CL + tWR field
// this many beyond the two.
inline constexpr unsigned kTrfcFieldExtra = ddr2::TimingBias::trfc_field_extra;
inline constexpr unsigned kTwrFieldExtra = ddr2::TimingRegs::wr_extra;

}  // namespace tool
