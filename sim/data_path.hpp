// The data path of a completed boot as the platform model sees it: for every
// rank and byte lane, whether a read returns what was written, given what the
// boot programmed for the path (receive enable, read return, clock crossing,
// I/O timing, drive, the DRAM's mode registers). The model states its own
// expectations from the board's parameters (lane delays, the sampler's eye,
// the read round trip, the DIMMs' SPD) and reads the programmed registers
// after the boot; it makes no traced access. Computed once per boot; the
// memory test only looks up each rank's verdict.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "sim/regfile.hpp"
#include "sim/types.hpp"

namespace sim {

struct Board;
struct DramRankReport;

inline constexpr unsigned kDataLanes = 8;  // byte lanes of the 64-bit data path
inline constexpr unsigned kDataRanks = 8;

// How a lane's reads come back wrong.
enum class LaneFault : u8 {
  none,
  beat,  // captured a beat early or late: the neighbouring beat's byte
  bits,  // bits flipped on the way: the byte inverted
};

// One setting that is off: where it applies and the figures.
struct DataPathFault {
  unsigned channel = 0;
  unsigned rank = 0;      // with per_rank
  bool per_rank = false;  // one rank (mode registers) rather than the channel
  bool shared = false;    // a setting of both channels (told once, without a channel)
  u8 lanes = 0;           // the byte lanes it corrupts
  LaneFault fault = LaneFault::bits;
  std::string setting;    // "lane 3 receive enable 23.45 ns outside its preamble 18.75 to 21.25 ns ..."
  // The same in a few words for each word read back wrong ("" for setting).
  std::string brief;
};

struct DataPath {
  std::vector<DataPathFault> faults;
  // Per rank: the lanes whose reads come back wrong, and how.
  std::array<u8, kDataRanks> beat_lanes{}, bit_lanes{};

  bool ok() const { return faults.empty(); }
  u8 bad_lanes(unsigned rank) const { return beat_lanes[rank] | bit_lanes[rank]; }
  // What a read of `rank` returns where `stored` is held and `neighbour` is
  // the word of the neighbouring beat of its burst. A lane that takes the
  // wrong beat returns the neighbour's byte, or the byte inverted where the
  // neighbour holds the same byte, so that a wrong setting shows whatever
  // the pattern.
  u64 read(unsigned rank, u64 stored, u64 neighbour) const;
  // The settings that explain wrong data on `lanes` of `rank`, joined.
  std::string explain(unsigned rank, u8 lanes) const;
};

// The data path of a boot: the board, the controller's registers as the boot
// left them, the DRAM model's report of the ranks' mode registers and
// whether the boot issued DRAM commands (without commands and without a
// mode register, the ranks were initialised before the run: their mode
// registers are not judged).
DataPath model_data_path(const Board& board, const RegFile& mc, const std::vector<DramRankReport>& dram,
                         bool dram_commands_seen);

}  // namespace sim
