// The three forms of a run's report: text for people, JSON for programs
// (docs/json.md), and an SVG picture.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "sim/machine.hpp"
#include "tools/decode.hpp"

namespace tool {

struct Run {
  const sim::Board* board = nullptr;
  std::string board_path;               // the board file, "" for a built-in board
  std::vector<sim::BootResult> boots;
  std::vector<BootView> views;          // one per boot
  SpdAnalysis spd;                      // the module's analysis of the board's DIMMs
  double elapsed_ms = 0;                // wall-clock time of the whole run
  std::vector<double> boot_ms;          // wall-clock time of each boot
};

// Runs the board's scenario and builds the views of its boots. The trace is
// left in the machine for --trace.
Run run_board(const sim::Board& board, sim::Machine& m);

// 0: every boot completed (a boot that waits for a reset the platform then
// carries out counts as completed by the boot that follows); 1 otherwise.
int exit_status(const Run& run);

std::string text_report(const Run& run);
std::string summary_lines(const Run& run);  // one line per boot (--quiet)
nlohmann::json json_report(const Run& run);
std::string svg_report(const Run& run);

// The ddr2init spd command.
struct SpdReport {
  std::string file;
  std::vector<u8> image;
  SpdAnalysis analysis;
  sim::Board board;
};
SpdReport analyze_spd_image(const std::string& file, std::vector<u8> image);
std::string spd_text(const SpdReport& r);
nlohmann::json spd_json(const SpdReport& r);

}  // namespace tool
