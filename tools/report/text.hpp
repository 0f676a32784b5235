// The report of a run for people.
#pragma once

#include <string>

#include "tools/run/run_board.hpp"

namespace tool {

std::string text_report(const Run& run);
std::string summary_lines(const Run& run);  // one line per boot (--quiet)

}  // namespace tool
