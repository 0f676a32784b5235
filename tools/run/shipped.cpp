/*
 * Boots the .toml boards of a directory in parallel and keeps a summary of how their boots ended.
 * Paths are sorted before the work is shared out, so the result comes in path order whichever
 * board finishes first.
 */
#include "tools/run/shipped.hpp"

#include <algorithm>

#include "sim/board_file.hpp"
#include "tools/run/pool.hpp"
#include "tools/run/run_board.hpp"

namespace tool {

std::vector<ShippedBoard> boot_shipped_boards(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With the error code, a missing directory gives an empty range instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().extension() == ".toml") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  // One slot per file, sized before the workers start: each writes only its own element, and a
  // slot left empty marks a board that did not load.
  std::vector<std::optional<ShippedBoard>> out(files.size());
  parallel_for(files.size(), [&](std::size_t i) {
    sim::Board board;
    try {
      board = sim::load_board_file(files[i]);
    } catch (const sim::BoardFileError&) {
      return;
    }
    sim::Machine m(board);
    const Run run = run_board(board, m);
    ShippedBoard b{files[i].stem().string(), files[i], {}};
    for (std::size_t k = 0; k < run.boots.size(); ++k) {
      const sim::BootResult& r = run.boots[k];
      b.boots.push_back({r.index, sim::boot_label(r), r.outcome, r.fatal_code, r.last_progress,
                         r.progress, run.views[k].explanation});
    }
    out[i] = std::move(b);
  });
  std::vector<ShippedBoard> boards;
  for (auto& b : out)
    if (b) boards.push_back(std::move(*b));
  return boards;
}

}  // namespace tool
