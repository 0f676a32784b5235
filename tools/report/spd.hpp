// An SPD image explained in the module's terms: what its bytes say, who made
// it, what the module's SPD analysis makes of it, and the verdict of a boot
// of a board with the DIMM alone in slot 0; as text, JSON or a table column.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sim/spd_image.hpp"
#include "tools/run/run_board.hpp"
#include "tools/spd/bytes.hpp"

namespace tool {

// An image explained: the module's SPD analysis of it, and the boot of a
// board with that DIMM alone in slot 0 and default straps, whose outcome is
// the verdict.
struct SpdReport {
  std::string file;
  std::vector<u8> image;
  std::vector<std::size_t> unread;  // bytes the dump could not give (i2cdump XX)
  SpdAnalysis analysis;
  sim::Board board;
  sim::BootResult boot;
  std::optional<LaneRead> last_lane;
  bool ddr2() const { return image[2] == kDdr2MemoryType; }
  bool accepted() const { return boot.outcome == sim::Outcome::completed; }
};

// The image's report: the board built around it booted once.
SpdReport analyze_spd_image(const std::string& file, sim::SpdDump dump);

std::string spd_text(const SpdReport& r);
nlohmann::json spd_json(const SpdReport& r);

// The rows of the side-by-side table, and one image's column of it.
inline const std::vector<std::string> kTableLabels = {
    "file", "memory type", "module type", "size", "ranks x width", "banks", "rows x columns",
    "CAS latencies", "tRCD-tRP-tRAS", "fastest rate", "manufacturer", "part number",
    "serial number", "made", "verdict"};

std::vector<std::string> table_column(const SpdReport& r);

// Raised when a key changes meaning or goes (new keys keep it).
inline constexpr int kSpdSchemaVersion = 1;

}  // namespace tool
