// The reason of a stop in words: the fatal code with the progress code it
// follows, and the DIMM, SPD byte, register or setting behind it, from the
// table of stops (stops.hpp) and the boot's own values.
#pragma once

#include <optional>
#include <string>

#include "sim/machine.hpp"
#include "tools/spd/analysis.hpp"

namespace tool {

// The receive-enable lane whose status byte a boot read last.
struct LaneRead {
  unsigned channel, lane;
};

// What to suspect for a stop, in fields: the DIMM slot and SPD byte, the
// register or port, the caller's input field. Empty for a completed boot and
// where the stop names none of them.
struct StopCulprit {
  std::optional<unsigned> slot, spd_byte;
  std::string reg;    // e.g. "MC 0xC00 bits 6:4", "port 0x500"
  std::string input;  // e.g. "freq_override", "saved block (CMOS)"
};

struct StopContext {
  const sim::Board& board;
  const sim::BootResult& boot;
  const SpdAnalysis& spd;
  std::optional<LaneRead> last_lane{};
};
// One line: "fatal 0xE3 after progress 0x08: slot 1, SPD byte 13 (device
// width) is 4, neither 8 nor 16". Empty for a completed boot.
// With `culprit`, the same stop's culprit in fields as well.
std::string explain_stop(const StopContext& ctx, StopCulprit* culprit = nullptr);

}  // namespace tool
