// The compatibility matrix of ddr2init check: a row per population of the
// DIMM slots, a cell per FSB and frequency cap, each the boot's rate and CAS
// latency or its stop; and the matrix as text, JSON, SVG and HTML.
#pragma once

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/run/run_board.hpp"

namespace tool {

// HB 0xE3 bits 7:6, the fastest memory rate the host bridge allows.
struct Cap {
  const char* name;
  u8 code;
};

// A DIMM of the command line: its SPD image and where it came from.
struct Dimm {
  std::string name;  // file name without directory and extension
  std::string file;
  std::vector<u8> image;
};

// One row of the matrix: what sits in the four slots.
struct Population {
  std::string label;
  std::array<const Dimm*, 4> slots{};
};

// The mark of a completed cell whose memory check failed.
constexpr const char* kCheckFailed = "!";

struct Cell {
  sim::Outcome outcome = sim::Outcome::completed;
  unsigned rate = 0, cl = 0;  // for a completed boot
  std::optional<u8> fatal_code;
  u8 last_progress = 0;
  std::string reason;  // the stop in words
  // A completed boot whose memory check failed, and the check's verdict.
  bool check_failed = false;
  std::string check_verdict;
  double hardware_ms = 0;  // how long the boot would take on the real board
  // "800/5", "E3@08", "H@21": the cell as the text matrix shows it.
  std::string tag() const;
};

struct Matrix {
  std::vector<unsigned> fsb;
  std::vector<const Cap*> caps;
  std::vector<Population> rows;
  std::vector<Cell> cells;  // row-major: row, fsb, cap
  double seconds = 0;
  unsigned threads = 0;
  const Cell& at(std::size_t row, std::size_t f, std::size_t c) const {
    return cells[(row * fsb.size() + f) * caps.size() + c];
  }
  bool all_completed() const {
    return std::ranges::all_of(cells,
                               [](const Cell& c) { return c.outcome == sim::Outcome::completed; });
  }
  // 0 every cell completed and passed its memory check, 1 some cell
  // stopped, 3 every cell completed but some memory check failed.
  int exit_status() const {
    if (!all_completed()) return 1;
    return std::ranges::any_of(cells, [](const Cell& c) { return c.check_failed; }) ? kExitCheckFailed : 0;
  }
};

std::string text_matrix(const Matrix& m);
nlohmann::json json_matrix(const Matrix& m);
std::string svg_matrix(const Matrix& m);
std::string html_matrix(const Matrix& m);

}  // namespace tool
