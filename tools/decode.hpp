// Reading what a boot left behind: the saved block, the timings it encodes,
// the host bridge's memory map, the receive-enable result, the SPD bytes of
// a DIMM, and the reason of a stop.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ddr2/records.hpp"
#include "sim/machine.hpp"

namespace tool {

using sim::u16;
using sim::u32;
using sim::u64;
using sim::u8;

std::string hex_string(std::span<const u8> bytes);

// ---- the saved block: the MemConfig fields it carries -------------------
struct SavedFields {
  unsigned freq = 0, tckmax_ok = 0, fsb = 0, ecc = 0, no_interleave = 0, fast_refresh = 0, cas = 0;
  std::array<unsigned, 2> rank_mask{}, dimm_codes{};
  unsigned trcd = 0, trp = 0, tras = 0, twr = 0, trfc = 0, trrd = 0, trtp = 0, twtr = 0;
  std::array<u32, 2> geom{};
};
SavedFields decode_saved(const std::array<u8, 16>& block);
// The same fields straight from a MemConfig (nothing truncated).
SavedFields fields_of(const ddr2::MemConfig& c);
// The fields as the module leaves them after applying the caller's
// overrides: each nonzero override byte minus 1 (8-bit) replaces its field.
SavedFields with_overrides(SavedFields f, const ddr2::MemInitInput& in);

// MT/s of a frequency index and of an FSB code; 0 where the tables hold none.
unsigned data_rate_mts(unsigned freq);
unsigned fsb_rate_mts(unsigned fsb);
// One memory clock in picoseconds at a frequency index; 0 when unknown.
unsigned clock_ps(unsigned freq);

// A DRAM timing in clocks, and in nanoseconds when the frequency is known.
struct TimingValue {
  const char* name;   // "tRCD"
  const char* field;  // "trcd"
  unsigned clocks;
  std::optional<double> ns;
};
std::vector<TimingValue> timing_values(const SavedFields& f);
// CAS latency in clocks from the cas field (CL - 3).
inline unsigned cas_latency(unsigned cas) { return cas + 3; }
// "single-rank x8" and so on, for a two-bit population code.
const char* population_name(unsigned code);

// ---- the memory map in the host bridge (after the map step) ----------------
struct MemoryMap {
  u32 low_top_mb = 0;         // HB 0xB0 >> 4
  u32 top_of_memory_mb = 0;   // HB 0xA0 * 64
  std::optional<u32> remap_base_mb, remap_limit_mb;  // HB 0x98, 0x9A * 64
  u32 upper_top_mb = 0;       // HB 0xA2
  u32 gfx_base = 0, gtt_base = 0;  // HB 0xA4, HB 0xAC (bytes)
  u32 gfx_mb() const { return low_top_mb - (gfx_base >> 20); }
  u32 gtt_mb() const { return (gfx_base >> 20) - (gtt_base >> 20); }
};
MemoryMap decode_memory_map(const sim::RegFile& hb);

// ---- receive enable, per channel -------------------------------------------
inline constexpr unsigned kLanes = 8;  // lanes with a fine value
struct ChannelTraining {
  unsigned channel = 0;
  unsigned coarse = 0;   // CH 0x248 bits 20:16, memory clocks
  unsigned quarter = 0;  // CH 0x53D bits 3:2, quarter clocks
  std::array<unsigned, kLanes> fine{};  // CH 0x52C / 0x530 nibbles
};
ChannelTraining decode_training(const sim::RegFile& mc, unsigned channel);
// The fine step in picoseconds the module weighs a fine value with.
unsigned fine_step_ps(unsigned freq, unsigned fsb);
// Where the common setting and each lane landed, in ps on the scale of the
// lane values (coarse x tCK + quarter x floor(tCK / 4) + fine x fine step);
// a lane's own delay lies less than one fine step beyond it. Empty when the
// frequency is unknown.
struct LanePositions {
  unsigned common_ps = 0;
  std::array<unsigned, kLanes> lane_ps{};
};
std::optional<LanePositions> lane_positions(const ChannelTraining& t, unsigned freq, unsigned fsb);

// ---- SPD bytes of one DIMM -------------------------------------------------
const char* memory_type_name(u8 byte2);
const char* module_type_name(u8 byte20);
// Cycle-time bytes (9, 23, 25, 43) and access-time bytes (10, 24, 26), in ns.
double spd_cycle_ns(u8 b);
double spd_access_ns(u8 b);
const char* refresh_name(u8 byte12);
// Rank size from SPD byte 31, MB; 0 when the byte names none.
unsigned spd_rank_mb(u8 byte31);
// The geometry code of an organisation, from geometry_table.
std::optional<unsigned> geometry_code(unsigned rows, unsigned cols, bool x16, bool banks8);
// Short description: "1024 MB DDR2 unbuffered DIMM, 1 rank of x8, 8 banks".
std::string describe_dimm(std::span<const u8> spd);

// ---- what the module made of a board's DIMMs ---------------------------------
// The module's own SPD reading and analysis, run on a fresh machine of the
// board: read_spd_all, then analyze_spd.
struct SpdAnalysis {
  sim::BootResult result;
  ddr2::SpdBuffer spd{};
  ddr2::MemConfig cfg{};
  bool accepted() const { return result.outcome == sim::Outcome::completed; }
};
SpdAnalysis analyze_board_spd(const sim::Board& board);

// ---- names of progress codes and the reason of a stop -------------------------
const char* progress_name(u8 code);

struct StopContext {
  const sim::Board& board;
  const sim::BootResult& boot;
  const SpdAnalysis& spd;
  std::span<const sim::Access> trace;  // the boot's accesses
};
// One line: "fatal 0xE3 after progress 0x08: slot 1, SPD byte 13 (device
// width) is 4, neither 8 nor 16". Empty for a completed boot.
std::string explain_stop(const StopContext& ctx);

// ---- everything the reports show about one boot ----------------------------
struct BootView {
  const sim::BootResult* boot = nullptr;
  bool resume_path = false;
  std::optional<std::array<u8, 16>> saved;  // the block saved or restored
  std::optional<SavedFields> cfg;           // decoded from it, or from the analysis
  bool cfg_from_analysis = false;           // no block: the SPD analysis and overrides
  std::optional<MemoryMap> map;             // once the map step has run
  std::optional<std::array<std::optional<ChannelTraining>, 2>> training;
  unsigned freq = 0, fsb = 0;  // what the boot worked with; freq 0 = unknown
  std::string explanation;                  // for a boot that did not complete
};
BootView make_view(const StopContext& ctx);

}  // namespace tool
