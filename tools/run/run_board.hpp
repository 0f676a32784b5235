// Running a board: the module's own look at the board's DIMMs, the boots of
// its scenario, and for each boot what the reports show about it.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/machine.hpp"
#include "tools/explain/explain.hpp"
#include "tools/module/config.hpp"
#include "tools/module/readback.hpp"
#include "tools/run/hardware_time.hpp"

namespace tool {

// ---- everything the reports show about one boot ----------------------------
// A caller's override and what it replaced.
struct OverrideView {
  const char* name;              // "trcd_override"
  unsigned value;                // the input byte
  std::optional<unsigned> was;   // the field before it, when known
  unsigned now;                  // the field after it
};

struct BootView {
  const sim::BootResult* boot = nullptr;
  bool resume_path = false;
  std::optional<SavedBlock> saved;          // the block saved or restored
  std::optional<ddr2::MemConfig> cfg;       // decoded from it, or from the analysis
  bool cfg_from_analysis = false;           // no block: the SPD analysis and overrides
  std::vector<OverrideView> overrides;      // the overrides the boot applied
  std::optional<ProgrammedTimings> programmed;  // once the timing registers were written
  std::optional<MemoryMap> map;             // once the map step has run
  std::optional<std::array<std::optional<ChannelTraining>, 2>> training;
  unsigned freq = 0, fsb = 0;  // what the boot worked with; freq 0 = unknown
  std::string explanation;                  // for a boot that did not complete
  StopCulprit culprit;                      // the same in fields
  std::optional<LaneRead> last_lane;        // the receive-enable lane status read last
  HardwareTime hardware;                    // how long the boot would take on the real board
};

// The DRAM timings of a boot in clocks: read back from the channel's timing
// registers once they were programmed (`programmed`), else the
// configuration's counts. Empty without a configuration.
struct BootTimings {
  bool programmed = false;
  std::vector<TimingValue> values;  // in the order of timing_fields()
};
BootTimings boot_timings(const BootView& v);
// An override in words: "trcd_override 3: tRCD 3 clocks in place of 5".
std::string override_text(const OverrideView& o, const BootView& v);

struct Run {
  const sim::Board* board = nullptr;
  std::string board_path;               // the board file, "" for a built-in board
  std::vector<sim::BootResult> boots;
  std::vector<BootView> views;          // one per boot
  SpdAnalysis spd;                      // the module's analysis of the board's DIMMs
  double elapsed_ms = 0;                // wall-clock time of the whole run
  std::vector<double> boot_ms;          // wall-clock time of each boot
  // The board's expect holds: false when the command line changed the
  // board, whose expect is then for another board.
  bool expect_applies = true;
};

// Runs the board's scenario on the machine and builds the views of its
// boots. The trace goes to `trace` as it is made (and is dropped without one).
Run run_board(const sim::Board& board, sim::Machine& m, sim::TraceSink* trace = nullptr);

// The exit status of a completed boot whose memory check failed (timings or
// data), when no boot stopped.
inline constexpr int kExitCheckFailed = 3;

// A completed boot whose memory check failed.
inline bool check_failed(const sim::BootResult& b) {
  return b.outcome == sim::Outcome::completed && b.memory && !b.memory->passed();
}

// 0 every boot completed and its memory check passed (a boot that waits for
// a reset the platform then carries out counts as completed by the boot that
// follows); 1 the module stopped; kExitCheckFailed every boot completed but a
// memory check failed.
int exit_status(const Run& run);

// How each boot ended against the board's `expect`: one line per boot that
// ended otherwise ("boot 1 ended fatal e5 after 40; the board expects
// completed"), and one when the number of boots differs. Empty when every
// boot met it, the board expects nothing or its expect does not apply.
std::vector<std::string> expect_mismatches(const Run& run);
// "fatal e5 after 40", in the words of `expect`.
std::string outcome_words(const sim::BootResult& b);

}  // namespace tool
