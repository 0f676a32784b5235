// Whether the memory works after a completed boot: the programmed timings of
// every rank against the SPD minimums of the DIMMs of its channel, and a
// memory test the platform runs through the programmed address decode on
// DRAM that holds data. Nothing here is traced: the check reads the register
// files and the SPD images after the boot.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/regfile.hpp"
#include "sim/types.hpp"

namespace sim {

struct Board;
struct DramRankReport;
class Device;

// One line of a DIMM's margin table: what the channel's registers (or the
// rank's mode register) hold against what the DIMM needs.
struct TimingRow {
  // Texts of the check's own (static storage).
  std::string_view name;             // "tRCD"
  std::string_view source;           // where the requirement comes from: "SPD byte 29"
  std::string_view programmed_in;    // register or mode register; "" when not programmed
  bool at_most = false;              // the programmed value must not exceed the requirement
  std::optional<unsigned> programmed_clocks;
  std::optional<u64> programmed_ps;
  std::optional<unsigned> required_clocks;
  std::optional<u64> required_ps;
  bool ok = true;                    // false: a violation (always true when not programmed)
  // Short of the minimum only by the rounding of a whole-nanosecond byte:
  // the clocks' length rounded up to a whole ns covers it (ok stays true).
  bool rounding_note = false;

  // The margin in ps, positive when the requirement is met with room (for
  // an at-most row, below it); none when either side is not known.
  std::optional<long long> margin_ps() const {
    if (!programmed_ps || !required_ps) return std::nullopt;
    const long long diff = static_cast<long long>(*programmed_ps) - static_cast<long long>(*required_ps);
    return at_most ? -diff : diff;
  }
};

struct DimmMargins {
  unsigned slot = 0;
  unsigned channel = 0;
  std::vector<TimingRow> rows;
};

struct RankReach {
  unsigned rank = 0;
  u64 capacity = 0;   // bytes the rank's devices hold
  u64 reached = 0;    // bytes of it some system address reaches
};

// Two verdicts: "timings" (the programmed timings against every DIMM's
// minimums) and "data" (the data path's settings and the memory test).
struct MemoryCheck {
  // Timings.
  unsigned data_rate_mts = 0;
  u64 tck_ps = 0;
  std::vector<DimmMargins> dimms;
  std::vector<std::string> timing_violations;
  // Shortfalls within the documented rounding of a whole-ns byte: no failure.
  std::vector<std::string> timing_notes;
  // Data: the settings of the data path that are off (each corrupts reads of
  // its lanes), and the memory test's failures.
  std::vector<std::string> data_path_faults;
  std::vector<RankReach> ranks;
  u64 reachable = 0;      // bytes reached, all ranks
  u64 expected = 0;       // DIMM sizes less what the holes take
  u64 addresses_tested = 0;
  u64 blocks_tested = 0;
  std::vector<std::string> data_failures;
  // Per rank 0..7: the byte lanes (bit per lane) of the words the memory
  // test read back wrong.
  std::array<u8, 8> lanes_read_wrong{};

  bool timings_passed() const { return timing_violations.empty(); }
  bool data_passed() const { return data_path_faults.empty() && data_failures.empty(); }
  // Both verdicts passed (notes do not fail it).
  bool passed() const { return timings_passed() && data_passed(); }
  // "timings: passed" / "timings: passed, 1 note" / "timings: 2 violations".
  std::string timings_verdict() const;
  // "data: passed on 2048 MB" / "data: 3 failures".
  std::string data_verdict() const;
  // Both, "timings: passed; data: passed on 2048 MB".
  std::string verdict() const;
  // Every violation, data-path fault and failure, each with its verdict's
  // name ("timings: rank 0: tRCD ...", "data: ...").
  std::vector<std::string> problems() const;
};

struct MemoryTestOptions {
  // Addresses written in each 64 MB block besides the walking address bits.
  unsigned extra_samples_per_block = 8;
};

// The check as a completed boot runs it: the register files as the boot left
// them, the board's SPD images and the DRAM model's report of every rank's
// mode registers (dram_commands_seen: BootResult::dram_checked).
MemoryCheck check_memory(const Board& board, const RegFile& mc, const RegFile& hb,
                         const std::vector<DramRankReport>& dram, bool dram_commands_seen,
                         const MemoryTestOptions& options = {});

// The ranks of the DIMM in `slot` that sit on the memory bus: none where the
// host bridge's capability byte (HB 0xE9) removes the slot (bit 4 the second
// DIMM of each channel, slots 1 and 3; bit 5 channel 1, slots 2 and 3), else
// the DIMM's own (dimm_rank_count).
unsigned wired_rank_count(const Board& board, unsigned slot);

// Nanoseconds from picoseconds, without trailing zeros ("11.25", "3").
std::string format_ns(u64 ps);
// A margin in ns with its sign: "+0", "-1.25".
std::string format_signed_ns(long long ps);
// The margin table of one DIMM as text lines.
std::vector<std::string> margin_table_lines(const DimmMargins& d);

// The device that fills BootResult::memory at the end of a completed boot;
// nullptr for a machine without DRAM (no DRAM model).
std::unique_ptr<Device> make_memory_check(const Board& b);

}  // namespace sim
