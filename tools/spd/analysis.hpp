// What the module makes of a board's DIMMs: its own SPD reading and
// analysis, run on a fresh machine of the board, and why a DIMM the board
// has was not found.
#pragma once

#include <optional>
#include <string>

#include "ddr2/records.hpp"
#include "sim/machine.hpp"

namespace tool {

// The module's own SPD reading and analysis, run on a fresh machine of the
// board: read_spd_all, then analyze_spd.
struct SpdAnalysis {
  sim::BootResult result;
  ddr2::SpdBuffer spd{};
  ddr2::MemConfig cfg{};
  bool accepted() const { return result.outcome == sim::Outcome::completed; }
};
SpdAnalysis analyze_board_spd(const sim::Board& board);
// Why the module did not find a DIMM the board has in a slot ("not read: HB
// 0xE9 bit 4 ...", "its SPD read failed: ..."); nullopt for an empty slot or
// a DIMM the module read.
std::optional<std::string> dimm_not_found(const sim::Board& board, const SpdAnalysis& a,
                                          unsigned slot);

}  // namespace tool
