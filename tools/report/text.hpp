// The report of a run for people.
#pragma once

#include <string>

#include "tools/run/run_board.hpp"

namespace tool {

struct TextOptions {
  bool margins = false;  // each DIMM's margin table in place of one line for them all
};
std::string text_report(const Run& run, const TextOptions& opts = {});
std::string summary_lines(const Run& run);  // one line per boot (--quiet)

}  // namespace tool
